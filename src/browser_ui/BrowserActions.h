#pragma once

// The file browser's commands as actions: one `QAction` per command, its enabled state, text,
// tooltip and symbol computed from the store, and the dialogs the commands open. The top bar's
// buttons, the context menus and the move sheet are all driven through these actions, so each
// command is written once.
//
//     auto *actions = new BrowserActions(store, view);           // acts on the selection
//     button->bind(actions->action(BrowserActions::Delete));
//     auto *menuActions = new BrowserActions(store, view, item, menu); // acts on one item
//     menu->addAction(menuActions->action(BrowserActions::Rename));
//
// Every action has an object name ("download", "delete", …) so tests trigger it by name:
//
//     view.findChild<QAction *>("newFolder")->trigger();
//
// Without an item the actions work on the store's selection (download, move and delete need one);
// with an item they work on that item the way its context menu does (move and delete take the
// selection when the item is part of it). "Move Here" always moves the store's selection, into the
// folder named by its data (the move sheet sets it right before triggering; it is used once);
// `moveFinished` follows when the move returned. An action's "symbol" property names its symbol
// and "destructive" marks the red ones. The store is held weakly: a command after the store went does
// nothing. `host` parents the dialogs.
//
// The view options live here too, as the view-mode and auxiliary-files actions' state: the list
// view (`isListView`) and whether companion files show (`showAuxiliaryFiles`, kept in the settings
// under "loomcast.showAuxiliaryFiles"); `viewOptionsChanged` follows both.

#include "adapter_api/FileRecords.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAction;

namespace loomcast {

class FileBrowserStore;

class BrowserActions : public QObject
{
    Q_OBJECT
public:
    enum Command {
        Back,
        Download,
        DownloadAsVP4,
        DownloadAsPES,
        DownloadAsEXP,
        Select,
        Rename,
        Move,
        MoveHere,
        Upload,
        NewFolder,
        Delete,
        ViewMode,
        AuxiliaryFiles,
        Refresh,
        CommandCount
    };
    BrowserActions(FileBrowserStore *store, QWidget *host, std::optional<RemoteFileItem> item = std::nullopt,
                   QObject *parent = nullptr);

    QAction *action(Command command) const { return m_actions.at(command); }
    const std::optional<RemoteFileItem> &item() const { return m_item; }
    FileBrowserStore *store() const { return m_store; }
    QWidget *host() const { return m_host; }

    bool isListView() const { return m_listView; }
    void setListView(bool list);
    bool showAuxiliaryFiles() const { return m_showAuxiliaryFiles; }
    // Also stores the choice in the settings.
    void setShowAuxiliaryFiles(bool show);

    // The dialogs behind the commands (also for callers that name the item themselves).
    void showNewFolderDialog();
    void showRenameDialog(const RemoteFileItem &item);
    void confirmDeleteItem(const RemoteFileItem &item);
    void confirmDeleteSelection();
    void showMoveSheet();
    // What "Move Here" does: moves the store's selection into `destination`.
    void moveSelectionTo(const QString &destination);
    void refresh();

    // Computes every action's enabled state, text and symbol again (the store's signals call it).
    void update();

signals:
    void uploadFromPickerRequested();
    void viewOptionsChanged();
    // A move started by `moveSelectionTo` returned (the store reported any failure).
    void moveFinished();

private:
    QAction *make(Command command, const char *name, const QString &symbol, bool destructive = false);
    void setSymbol(QAction *action, const QString &symbol);
    void trigger(Command command);

    QPointer<FileBrowserStore> m_store;
    QPointer<QWidget> m_host;
    std::optional<RemoteFileItem> m_item;
    QList<QAction *> m_actions;
    bool m_listView = false;
    bool m_showAuxiliaryFiles = false;
};

} // namespace loomcast
