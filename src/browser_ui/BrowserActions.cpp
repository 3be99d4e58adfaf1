#include "browser_ui/BrowserActions.h"

#include "browser/FileBrowserStore.h"
#include "browser_ui/FileBrowserModel.h"
#include "browser_ui/MovePicker.h"
#include "common/Async.h"
#include "common/SettingsKeys.h"
#include "devices/AppPreferences.h"
#include "ui_kit/Alert.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/Symbols.h"

#include <QAction>
#include <QSettings>

namespace loomcast {

BrowserActions::BrowserActions(FileBrowserStore *store, QWidget *host, std::optional<RemoteFileItem> item,
                               QObject *parent)
    : QObject(parent ? parent : host), m_store(store), m_host(host), m_item(std::move(item))
{
    m_showAuxiliaryFiles = QSettings().value(QLatin1String(SettingsKeys::showAuxiliaryFiles), false).toBool();
    m_actions.resize(CommandCount);
    make(Back, "back", QStringLiteral("chevron.left"))->setText(tr("Back"));
    make(Download, "download", QStringLiteral("arrow.down.circle"))->setText(tr("Download"));
    make(DownloadAsVP4, "downloadAsVP4", QStringLiteral("arrow.down.circle"))->setText(tr("As VP4"));
    make(DownloadAsPES, "downloadAsPES", QStringLiteral("arrow.triangle.2.circlepath"))->setText(tr("As PES"));
    make(DownloadAsEXP, "downloadAsEXP", QStringLiteral("arrow.triangle.2.circlepath"))->setText(tr("As EXP"));
    make(Select, "select", QStringLiteral("checkmark.circle"))->setText(tr("Select"));
    make(Rename, "rename", QStringLiteral("pencil"))->setText(tr("Rename"));
    make(Move, "move", QStringLiteral("arrow.right.circle"))->setText(tr("Move"));
    make(MoveHere, "moveHere", QStringLiteral("arrow.right.circle"))->setText(tr("Move Here"));
    make(Upload, "upload", QStringLiteral("arrow.up.circle"))->setText(tr("Upload Files or Folders"));
    make(NewFolder, "newFolder", QStringLiteral("folder.badge.plus"))->setText(tr("New Folder"));
    make(Delete, "delete", QStringLiteral("trash"), true)->setText(tr("Delete"));
    make(ViewMode, "viewMode", QStringLiteral("list.bullet"));
    make(AuxiliaryFiles, "auxiliaryFiles", QStringLiteral("eye.slash"));
    make(Refresh, "refresh", QStringLiteral("arrow.clockwise"))->setText(tr("Refresh"));

    if (store) {
        for (auto signal : {&FileBrowserStore::selectionChanged, &FileBrowserStore::itemsChanged,
                            &FileBrowserStore::pathStackChanged, &FileBrowserStore::isLoadingChanged})
            connect(store, signal, this, &BrowserActions::update);
    }
    update();
}

QAction *BrowserActions::make(Command command, const char *name, const QString &symbol, bool destructive)
{
    auto *action = new QAction(this);
    action->setObjectName(QLatin1String(name));
    action->setProperty("destructive", destructive);
    setSymbol(action, symbol);
    connect(action, &QAction::triggered, this, [this, command] { trigger(command); });
    m_actions[command] = action;
    return action;
}

void BrowserActions::setSymbol(QAction *action, const QString &symbol)
{
    if (action->property("symbol").toString() == symbol)
        return;
    action->setProperty("symbol", symbol);
    // QAction::changed does not follow dynamic properties: the buttons listen to this one.
    emit action->changed();
}

void BrowserActions::update()
{
    const QSet<QString> selection = m_store ? m_store->selection() : QSet<QString>{};
    const QList<RemoteFileItem> items = m_store ? m_store->items() : QList<RemoteFileItem>{};
    const bool alive = m_store;
    const bool any = alive && (m_item || !selection.isEmpty());

    action(Back)->setEnabled(alive && !m_store->pathStack().isEmpty() && !m_store->isLoading());
    QAction *download = action(Download);
    download->setEnabled(any);
    if (m_item) {
        download->setText(m_item->isDirectory ? tr("Download as ZIP") : tr("Download"));
        setSymbol(download, m_item->isDirectory ? QStringLiteral("archivebox") : QStringLiteral("arrow.down.circle"));
        download->setToolTip(download->text());
    } else {
        download->setToolTip(browser_model::downloadTooltip(selection, items));
    }
    const bool vp4 = alive && m_item && browser_model::extensionOf(m_item->name) == u"vp4";
    for (Command c : {DownloadAsVP4, DownloadAsPES, DownloadAsEXP})
        action(c)->setEnabled(vp4);
    action(Select)->setEnabled(alive && m_item && !selection.contains(m_item->path));
    action(Rename)->setEnabled(alive && (m_item || browser_model::selectedSingleItem(selection, items)));
    action(Move)->setEnabled(any);
    action(MoveHere)->setEnabled(alive && !selection.isEmpty());
    action(Delete)->setEnabled(any);
    action(Upload)->setEnabled(alive);
    action(NewFolder)->setEnabled(alive);
    action(Refresh)->setEnabled(alive);

    QAction *mode = action(ViewMode);
    mode->setText(m_listView ? tr("Grid View") : tr("List View"));
    setSymbol(mode, m_listView ? QStringLiteral("square.grid.2x2") : QStringLiteral("list.bullet"));
    QAction *eye = action(AuxiliaryFiles);
    eye->setText(m_showAuxiliaryFiles ? tr("Hide Auxiliary Files") : tr("Show Auxiliary Files"));
    setSymbol(eye, m_showAuxiliaryFiles ? QStringLiteral("eye") : QStringLiteral("eye.slash"));
    for (QAction *a : m_actions) {
        if (a != download)
            a->setToolTip(a->text());
    }
}

void BrowserActions::setListView(bool list)
{
    if (list == m_listView)
        return;
    m_listView = list;
    update();
    emit viewOptionsChanged();
}

void BrowserActions::setShowAuxiliaryFiles(bool show)
{
    m_showAuxiliaryFiles = show;
    QSettings().setValue(QLatin1String(SettingsKeys::showAuxiliaryFiles), show);
    update();
    emit viewOptionsChanged();
}

void BrowserActions::trigger(Command command)
{
    if (!m_store)
        return;
    FileBrowserStore *store = m_store;
    switch (command) {
    case Back:
        launch(store, store->goBack());
        break;
    case Download:
        if (m_item)
            launch(store, store->downloadItem(*m_item));
        else if (const auto single = browser_model::selectedSingleItem(store->selection(), store->items()))
            launch(store, store->downloadItem(*single));
        else
            launch(store, store->downloadSelection());
        break;
    case DownloadAsVP4:
        if (m_item)
            launch(store, store->downloadItem(*m_item));
        break;
    case DownloadAsPES:
    case DownloadAsEXP:
        if (m_item)
            launch(store, store->downloadConverted(*m_item, command == DownloadAsPES ? QStringLiteral("pes")
                                                                                     : QStringLiteral("exp")));
        break;
    case Select:
        if (m_item)
            store->setSelection({m_item->path});
        break;
    case Rename:
        if (m_item)
            showRenameDialog(*m_item);
        else if (const auto single = browser_model::selectedSingleItem(store->selection(), store->items()))
            showRenameDialog(*single);
        break;
    case Move:
        if (m_item && !store->selection().contains(m_item->path))
            store->setSelection({m_item->path});
        showMoveSheet();
        break;
    case MoveHere: {
        // The destination is set for this one trigger.
        const QVariant destination = action(MoveHere)->data();
        action(MoveHere)->setData(QVariant());
        if (destination.isValid())
            moveSelectionTo(destination.toString());
        break;
    }
    case Upload:
        emit uploadFromPickerRequested();
        break;
    case NewFolder:
        showNewFolderDialog();
        break;
    case Delete:
        if (m_item && !(store->selection().contains(m_item->path) && store->selection().size() > 1))
            confirmDeleteItem(*m_item);
        else
            confirmDeleteSelection();
        break;
    case ViewMode:
        setListView(!m_listView);
        break;
    case AuxiliaryFiles:
        setShowAuxiliaryFiles(!m_showAuxiliaryFiles);
        break;
    case Refresh:
        refresh();
        break;
    case CommandCount:
        break;
    }
}

// --- Dialogs ---

void BrowserActions::showNewFolderDialog()
{
    QPointer<FileBrowserStore> store = m_store;
    Alert::show(m_host,
                {tr("New Folder"),
                 {},
                 {{tr("Create"), Alert::Default}, {tr("Cancel"), Alert::Cancel}},
                 true,
                 tr("Folder Name")},
                [store](Alert::Answer answer) {
                    // The store trims the name and ignores an empty one.
                    if (answer.button == 0 && store)
                        launch(store, store->createFolder(answer.text));
                });
}

void BrowserActions::showRenameDialog(const RemoteFileItem &item)
{
    QPointer<FileBrowserStore> store = m_store;
    Alert::show(m_host,
                {tr("Rename"),
                 item.name,
                 {{tr("Rename"), Alert::Default}, {tr("Cancel"), Alert::Cancel}},
                 true,
                 tr("New Name"),
                 item.name},
                [store, item](Alert::Answer answer) {
                    if (answer.button == 0 && store)
                        launch(store, store->rename(item, answer.text));
                });
}

void BrowserActions::confirmDeleteItem(const RemoteFileItem &item)
{
    QPointer<FileBrowserStore> store = m_store;
    Alert::confirm(m_host, browser_model::deleteItemTitle(item), {}, tr("Delete"), Alert::Destructive,
                   [store, item](bool yes) {
                       if (yes && store)
                           launch(store, store->deleteItem(item));
                   });
}

void BrowserActions::confirmDeleteSelection()
{
    if (!m_store)
        return;
    QPointer<FileBrowserStore> store = m_store;
    Alert::confirm(m_host, browser_model::deleteSelectionTitle(m_store->selection(), m_store->items()), {},
                   tr("Delete"), Alert::Destructive, [store](bool yes) {
                       if (yes && store)
                           launch(store, store->deleteSelection());
                   });
}

void BrowserActions::showMoveSheet()
{
    if (!m_store || !m_host)
        return;
    // An item's actions go with their context menu: the sheet then gets a set of its own.
    BrowserActions *actions = m_item ? new BrowserActions(m_store, m_host) : this;
    auto *picker = new MovePicker(actions, m_host);
    if (actions != this)
        actions->setParent(picker);
    presentDialog(picker);
}

void BrowserActions::moveSelectionTo(const QString &destination)
{
    if (!m_store)
        return;
    QPointer<BrowserActions> self = this;
    launch(m_store, m_store->moveSelection(destination), [self] {
        if (self)
            emit self->moveFinished();
    });
}

void BrowserActions::refresh()
{
    if (!m_store)
        return;
    if (AppPreferences::shared().previewEnabled())
        m_store->bumpPreviewVersion();
    launch(m_store, m_store->refresh());
}

} // namespace loomcast
