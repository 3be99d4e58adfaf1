#pragma once

// The file browser's commands as actions: one `QAction` per command, its enabled state, text,
// tooltip and symbol computed from the store, and the dialogs the commands open. The view makes
// one set; its top bar's buttons, its context menus and its move sheet are all driven through it,
// so each command is written once.
//
//     auto *actions = new BrowserActions(store, view);           // acts on the selection
//     button->bind(actions->action(BrowserActions::Delete));
//     menu->addAction(actions->itemAction(BrowserActions::Rename, item, menu)); // on one item
//
// Every action has an object name ("download", "delete", …) so tests trigger it by name:
//
//     view.findChild<QAction *>("newFolder")->trigger();
//
// The shared actions work on the store's selection (download, move and delete need one). An item's
// action (`itemAction`, made for one context menu and owned by it) works on that item the way its
// context menu does (move and delete take the selection when the item is part of it). The move
// sheet moves the store's selection with `moveSelectionTo`, naming the folder; `moveFinished`
// follows when the move returned. An action's "symbol" property names its symbol and
// "destructive" marks the red ones. The store is held weakly: a command after the store went does
// nothing. `host` parents the dialogs.
//
// The view options live here too, as the view-mode and auxiliary-files actions' state: the list
// view (`isListView`) and whether companion files show (`showAuxiliaryFiles`, kept in the settings
// under "loomcast.showAuxiliaryFiles"); `viewOptionsChanged` follows both.

#include "adapter_api/FileRecords.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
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
        Upload,
        NewFolder,
        Delete,
        ViewMode,
        AuxiliaryFiles,
        Refresh,
        CommandCount
    };
    BrowserActions(FileBrowserStore *store, QWidget *host, QObject *parent = nullptr);

    QAction *action(Command command) const { return m_actions.at(command); }
    // A new action for `command` on `item`, as the item's context menu shows it, owned by `owner`.
    QAction *itemAction(Command command, const RemoteFileItem &item, QObject *owner);
    // Runs `command` on `item` (as its context menu does), or on the selection without one.
    void run(Command command, const std::optional<RemoteFileItem> &item = std::nullopt);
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
    // The same dialog holding `typed`, with `refusal` said under the field (none when empty).
    void showRenameDialog(const RemoteFileItem &item, const QString &typed, const QString &refusal);
    void confirmDeleteItem(const RemoteFileItem &item);
    void confirmDeleteSelection();
    void showMoveSheet();
    // What the move sheet's "Move Here" does: moves the store's selection into `destination`.
    void moveSelectionTo(const QString &destination);
    void refresh();

    // Computes every action's enabled state, text and symbol again (the store's signals call it).
    void update();

signals:
    void uploadFromPickerRequested();
    void viewOptionsChanged();
    // A move started by `moveSelectionTo` returned (the store reported any failure).
    void moveFinished();
    // A change of the storage started here (`change` numbers it): it will list `path` (a renamed
    // or new item), or take `paths` out of the listing (deleted or moved), and then it ended,
    // whatever became of it. The content puts the keyboard on the item or the neighbour.
    void willList(quint64 change, const QString &path);
    void willRemove(quint64 change, const QStringList &paths);
    void changeEnded(quint64 change);

private:
    QAction *make(Command command, QObject *owner, const std::optional<RemoteFileItem> &item);
    // The action's enabled state, text, tooltip and symbol for the selection or for `item`.
    void applyLook(QAction *action, Command command, const std::optional<RemoteFileItem> &item);
    void setSymbol(QAction *action, const QString &symbol);
    // Runs `task`, announced by `announce` (given the change's number); at its end `ended`, then
    // `changeEnded`.
    void runChange(QCoro::Task<> task, const std::function<void(quint64)> &announce, std::function<void()> ended = {});
    // The listed paths that deleting `paths` takes away: them and their companion files.
    QStringList withCompanionPaths(const QSet<QString> &paths) const;

    QPointer<FileBrowserStore> m_store;
    QPointer<QWidget> m_host;
    QList<QAction *> m_actions;
    bool m_listView = false;
    bool m_showAuxiliaryFiles = false;
    quint64 m_changes = 0;
};

} // namespace loomcast
