/*
 * Builds the actions from one table and carries out what they trigger on a weakly held store.
 * Every trigger ends in `run`, which launches a store task, changes a view option or opens a
 * dialog whose answer starts the task. In the other direction the store's signals call `update`,
 * and `applyLook` derives each action's look from the store's current state. Creating, renaming,
 * deleting and moving go through `runChange`, which numbers the change, announces it and later
 * reports its end. Rename and delete dialogs may be answered after this object is gone; their
 * handlers then use the store directly.
 */
#include "browser_ui/BrowserActions.h"

#include "browser/FileBrowserStore.h"
#include "browser_ui/FileBrowserModel.h"
#include "browser_ui/MovePicker.h"
#include "common/AppPreferences.h"
#include "common/Async.h"
#include "common/SettingsKeys.h"
#include "common/VisibleName.h"
#include "ui_kit/Alert.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/Symbols.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

#include <iterator>

namespace loomcast {

namespace {

// One row of the table below. `destructive` defaults to false, so only the delete row has to state
// it.
struct CommandInfo
{
    const char *name;
    const char *symbol;
    bool destructive = false;
};

// Object name and first symbol of each command, in the order of the enumeration.
constexpr CommandInfo kCommands[] = {
    {"back", "chevron.left"},
    {"download", "arrow.down.circle"},
    {"downloadAsVP4", "arrow.down.circle"},
    {"downloadAsPES", "arrow.triangle.2.circlepath"},
    {"downloadAsEXP", "arrow.triangle.2.circlepath"},
    {"select", "checkmark.circle"},
    {"rename", "pencil"},
    {"move", "arrow.right.circle"},
    {"upload", "arrow.up.circle"},
    {"newFolder", "folder.badge.plus"},
    {"delete", "trash", true},
    {"viewMode", "list.bullet"},
    {"auxiliaryFiles", "eye.slash"},
    {"refresh", "arrow.clockwise"},
};
// Catches a missing or extra row, but not two rows in the wrong order: `make` indexes the table by
// the command's value, so a new command needs its row at the same position as in the enumeration.
static_assert(std::size(kCommands) == BrowserActions::CommandCount);

} // namespace

BrowserActions::BrowserActions(FileBrowserStore *store, QWidget *host, QObject *parent)
    : QObject(parent ? parent : host), m_store(store), m_host(host)
{
    // Read before the actions get their look, so the auxiliary-files action starts with the text
    // and symbol of the saved choice.
    m_showAuxiliaryFiles = QSettings().value(QLatin1String(SettingsKeys::showAuxiliaryFiles), false).toBool();
    m_actions.resize(CommandCount);
    for (int c = 0; c < CommandCount; ++c)
        m_actions[c] = make(Command(c), this, std::nullopt);

    // Without a store the actions still exist, so callers can bind to them, but `applyLook` leaves
    // each of them disabled.
    if (store) {
        // These four signals cover what `applyLook` reads from the store: selection, items, path
        // stack and loading state. A look that depends on anything more needs its signal added
        // here.
        for (auto signal : {&FileBrowserStore::selectionChanged, &FileBrowserStore::itemsChanged,
                            &FileBrowserStore::pathStackChanged, &FileBrowserStore::isLoadingChanged})
            connect(store, signal, this, &BrowserActions::update);
    }
    update();
}

// The item is captured by value, so the action keeps working on the item as it was when the menu
// was made, even if the listing changes. Without an item, the selection is looked up when the
// action is triggered. The action belongs to `owner`, while the connection also ends with this
// object.
QAction *BrowserActions::make(Command command, QObject *owner, const std::optional<RemoteFileItem> &item)
{
    const CommandInfo &info = kCommands[command];
    auto *action = new QAction(owner);
    action->setObjectName(QLatin1String(info.name));
    action->setProperty("destructive", info.destructive);
    setSymbol(action, QLatin1String(info.symbol));
    connect(action, &QAction::triggered, this, [this, command, item] { run(command, item); });
    return action;
}

// The look is computed once. `update` goes over `m_actions` only, so an item's action does not
// follow later changes of the store and is meant to be made anew for each menu.
QAction *BrowserActions::itemAction(Command command, const RemoteFileItem &item, QObject *owner)
{
    QAction *action = make(command, owner, item);
    applyLook(action, command, item);
    return action;
}

void BrowserActions::setSymbol(QAction *action, const QString &symbol)
{
    // `update` comes through here on every store signal, so an unchanged symbol must not make the
    // buttons refresh.
    if (action->property("symbol").toString() == symbol)
        return;
    action->setProperty("symbol", symbol);
    // QAction::changed does not follow dynamic properties: the buttons listen to this one.
    emit action->changed();
}

void BrowserActions::update()
{
    for (int c = 0; c < CommandCount; ++c)
        applyLook(m_actions.at(c), Command(c), std::nullopt);
}

// Handles both kinds of action: with `item` the look is that of a context menu entry, without it
// that of a shared action. The text is set here and not in `make`, because several commands change
// it with the state.
void BrowserActions::applyLook(QAction *action, Command command, const std::optional<RemoteFileItem> &item)
{
    const QSet<QString> selection = m_store ? m_store->selection() : QSet<QString>{};
    const QList<RemoteFileItem> items = m_store ? m_store->items() : QList<RemoteFileItem>{};
    const bool alive = m_store;
    // An item is enough on its own, even when nothing is selected.
    const bool any = alive && (item || !selection.isEmpty());
    // Needs an item, so the shared "As VP4", "As PES" and "As EXP" actions stay disabled whatever
    // is selected.
    const bool vp4 = alive && item && browser_model::extensionOf(item->name) == u"vp4";
    // Commands that set no rule of their own below, such as upload, new folder and refresh, need
    // only a living store.
    bool enabled = alive;
    switch (command) {
    case Back:
        action->setText(tr("Back"));
        // Off at the top level, where the path stack is empty, and while a listing is loading.
        enabled = alive && !m_store->pathStack().isEmpty() && !m_store->isLoading();
        break;
    case Download:
        enabled = any;
        // A folder is offered as a ZIP with its own symbol. The shared action never gets an item,
        // so its symbol stays the one from the table.
        if (item) {
            action->setText(item->isDirectory ? tr("Download as ZIP") : tr("Download"));
            setSymbol(action, item->isDirectory ? QStringLiteral("archivebox") : QStringLiteral("arrow.down.circle"));
        } else {
            action->setText(tr("Download"));
        }
        break;
    case DownloadAsVP4:
        action->setText(tr("As VP4"));
        enabled = vp4;
        break;
    case DownloadAsPES:
        action->setText(tr("As PES"));
        enabled = vp4;
        break;
    case DownloadAsEXP:
        action->setText(tr("As EXP"));
        enabled = vp4;
        break;
    case Select:
        action->setText(tr("Select"));
        // Off for an item that is already selected, even when others are selected with it.
        enabled = alive && item && !selection.contains(item->path);
        break;
    case Rename:
        action->setText(tr("Rename"));
        // Renaming takes exactly one target: the menu's item, or the one `selectedSingleItem`
        // finds in the selection.
        enabled = alive && (item || browser_model::selectedSingleItem(selection, items));
        break;
    case Move:
        action->setText(tr("Move"));
        enabled = any;
        break;
    case Upload:
        action->setText(tr("Upload Files or Folders"));
        break;
    case NewFolder:
        action->setText(tr("New Folder"));
        break;
    case Delete:
        action->setText(tr("Delete"));
        enabled = any;
        break;
    case ViewMode:
        // Text and symbol both show the view a click leads to, not the current one: in the list
        // view the action reads "Grid View" and carries the grid symbol.
        action->setText(m_listView ? tr("Grid View") : tr("List View"));
        setSymbol(action, m_listView ? QStringLiteral("square.grid.2x2") : QStringLiteral("list.bullet"));
        break;
    case AuxiliaryFiles:
        // Here the text names what a click does, while the symbol shows the current state: "Hide
        // Auxiliary Files" goes with the open eye.
        action->setText(m_showAuxiliaryFiles ? tr("Hide Auxiliary Files") : tr("Show Auxiliary Files"));
        setSymbol(action, m_showAuxiliaryFiles ? QStringLiteral("eye") : QStringLiteral("eye.slash"));
        break;
    case Refresh:
        action->setText(tr("Refresh"));
        break;
    case CommandCount:
        break;
    }
    action->setEnabled(enabled);
    // Must follow the switch, since the tooltip is normally the text just set. Only the shared
    // download action gets a tooltip worked out from the selection.
    action->setToolTip(command == Download && !item ? browser_model::downloadTooltip(selection, items)
                                                    : action->text());
}

// Unlike the auxiliary-files choice, this one is not written to the settings and lasts as long as
// this object.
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
    // Stored, written and announced even when the value is the same as before.
    m_showAuxiliaryFiles = show;
    QSettings().setValue(QLatin1String(SettingsKeys::showAuxiliaryFiles), show);
    update();
    emit viewOptionsChanged();
}

// Can be called directly as well as by an action. It checks the store and whether a needed item is
// there, but not the enabled state: the .vp4 condition, for one, is kept by `applyLook` alone.
void BrowserActions::run(Command command, const std::optional<RemoteFileItem> &item)
{
    if (!m_store)
        return;
    FileBrowserStore *store = m_store;
    switch (command) {
    case Back:
        launch(store, store->goBack());
        break;
    // A selection of one is downloaded like a single item; anything else goes to
    // `downloadSelection`.
    case Download:
        if (item)
            launch(store, store->downloadItem(*item));
        else if (const auto single = browser_model::selectedSingleItem(store->selection(), store->items()))
            launch(store, store->downloadItem(*single));
        else
            launch(store, store->downloadSelection());
        break;
    // The action is enabled for .vp4 items, which already have the wanted format, so this is a
    // plain download without conversion.
    case DownloadAsVP4:
        if (item)
            launch(store, store->downloadItem(*item));
        break;
    case DownloadAsPES:
    case DownloadAsEXP:
        if (item)
            launch(store, store->downloadConverted(*item, command == DownloadAsPES ? QStringLiteral("pes")
                                                                                   : QStringLiteral("exp")));
        break;
    case Select:
        // Replaces the selection instead of adding to it: with a and b selected, choosing c leaves
        // only c.
        if (item)
            store->setSelection({item->path});
        break;
    case Rename:
        if (item)
            showRenameDialog(*item);
        else if (const auto single = browser_model::selectedSingleItem(store->selection(), store->items()))
            showRenameDialog(*single);
        break;
    case Move:
        // The move sheet works on the store's selection, so an item outside it has to become the
        // selection first. With a and b selected, moving b takes both, while moving c selects and
        // moves c alone.
        if (item && !store->selection().contains(item->path))
            store->setSelection({item->path});
        showMoveSheet();
        break;
    case Upload:
        emit uploadFromPickerRequested();
        break;
    case NewFolder:
        showNewFolderDialog();
        break;
    case Delete:
        // With a and b selected, deleting b asks about both. An item outside the selection, or one
        // selected alone, is asked about by itself, and the selection is not changed for it.
        if (item && !(store->selection().contains(item->path) && store->selection().size() > 1))
            confirmDeleteItem(*item);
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

void BrowserActions::runChange(QCoro::Task<> task, const std::function<void(quint64)> &announce,
                               std::function<void()> ended)
{
    // If the store is gone the task is dropped without an announcement, so listeners never wait
    // for an end that does not come.
    if (!m_store)
        return;
    // Counted up before use, so the first change is number 1. `announce` runs right here, which is
    // why callers may capture their locals by reference; `ended` runs later and is therefore moved
    // into the callback.
    const quint64 change = ++m_changes;
    announce(change);
    // The change runs on in the store when these actions go; its end is said here while they are.
    launch(this, std::move(task), [this, change, ended = std::move(ended)] {
        // The caller's own step comes first, so `moveFinished` is emitted before `changeEnded` for
        // the same move.
        if (ended)
            ended();
        emit changeEnded(change);
    });
}

// Starts from the given paths, so they are included even when they are no longer listed. The set
// removes duplicates, for instance a companion that was itself selected; the order of the result
// is unspecified.
QStringList BrowserActions::withCompanionPaths(const QSet<QString> &paths) const
{
    QSet<QString> all = paths;
    if (m_store) {
        for (const RemoteFileItem &item : FileBrowserStore::withCompanions(paths, m_store->items()))
            all.insert(item.path);
    }
    return QStringList(all.cbegin(), all.cend());
}

void BrowserActions::showNewFolderDialog()
{
    // The handler acts on button 0, so "Create" has to stay first in the list. `whileAlive` ties
    // the answer to this object.
    Alert *alert = Alert::show(m_host,
                               {tr("New Folder"),
                                {},
                                {{tr("Create"), Alert::Default}, {tr("Cancel"), Alert::Cancel}},
                                true,
                                tr("Folder Name")},
                               whileAlive(this, [this](Alert::Answer answer) {
                                   // The store trims the name and ignores an empty one.
                                   if (answer.button != 0 || !m_store)
                                       return;
                                   // The path is worked out from the typed text before the folder
                                   // is created, so that `willList` can name the new item.
                                   const QString path = m_store->newFolderPath(answer.text);
                                   runChange(m_store->createFolder(answer.text),
                                             [&](quint64 change) { emit willList(change, path); });
                               }));
    if (alert && alert->textField())
        alert->textField()->setAccessibleName(tr("Name of the New Folder"));
}

void BrowserActions::showRenameDialog(const RemoteFileItem &item)
{
    // The first round shows the current name in its editable form and no refusal; later rounds
    // come from `takeRefusal` with the user's own text.
    showRenameDialog(item, editableName(item.name), QString());
}

void BrowserActions::showRenameDialog(const RemoteFileItem &item, const QString &typed, const QString &refusal)
{
    // A weak copy of its own, because the answer may arrive when `m_store` no longer exists to be
    // read.
    QPointer<FileBrowserStore> store = m_store;
    // While these actions are there, a refused name comes back here and the renaming is followed;
    // without them the store renames and says the outcome where the user is.
    auto takeRefusal = whileAlive(this, [this, item](const QString &text, const QString &reason) {
        // Without a host there is nothing to open the dialog on; false says that the refusal was
        // not taken up here.
        if (!m_host)
            return false;
        showRenameDialog(item, text, reason);
        return true;
    });
    auto renameHere = whileAlive(this, [this, store, item, takeRefusal](const QString &name, const QString &text) {
        // Hands back `text`, the answer as typed, and not the decoded `name`, so the reopened
        // field still shows the marks the user was editing.
        auto refused = [takeRefusal, text](const QString &reason) { return takeRefusal(text, reason); };
        const QString path = FileBrowserStore::renamedPath(item, name);
        runChange(store->rename(item, name, refused), [&](quint64 change) { emit willList(change, path); });
    });
    // The field holds the name with its invisible and direction characters written as marks
    // ("⟨U+202E⟩"), so that what the user edits is what the name is; the marks left in the
    // answer become those characters again. An answer that stands for the same name renames
    // nothing, whatever trimming would make of it. A name that is refused (here or by the
    // adapter) brings the dialog back with the text as typed and the reason under it.
    Alert *alert = Alert::show(m_host,
                               {tr("Rename"),
                                visibleName(item.name),
                                {{tr("Rename"), Alert::Default}, {tr("Cancel"), Alert::Cancel}},
                                true,
                                tr("New Name"),
                                typed},
                               [store, takeRefusal, renameHere, item](Alert::Answer answer) {
                                   // Decoded before the comparison with the item's name, because
                                   // the field holds marks where the name has invisible
                                   // characters.
                                   const QString name = nameFromEdited(answer.text);
                                   if (answer.button != 0 || !store || name == item.name)
                                       return;
                                   // True means that the renaming was started here. Falling
                                   // through to the launch below in that case would rename twice.
                                   if (renameHere(name, answer.text))
                                       return;
                                   auto refused = [takeRefusal, text = answer.text](const QString &reason) {
                                       return takeRefusal(text, reason);
                                   };
                                   launch(store, store->rename(item, name, refused));
                               });
    if (alert && alert->textField())
        alert->textField()->setAccessibleName(tr("New Name for “%1”").arg(visibleName(item.name)));
    // The size is adjusted after the label is shown, since only then does its text take up room in
    // the dialog.
    if (alert && !refusal.isEmpty() && alert->refusalLabel()) {
        alert->refusalLabel()->setText(refusal);
        alert->refusalLabel()->show();
        alert->adjustSize();
    }
}

void BrowserActions::confirmDeleteItem(const RemoteFileItem &item)
{
    QPointer<FileBrowserStore> store = m_store;
    // Followed here while these actions are there; the store deletes in any case.
    auto deleteHere = whileAlive(this, [this, store, item] {
        // Collected before the store is asked to delete, while the item's companion files can
        // still be found in the listing.
        const QStringList gone = withCompanionPaths({item.path});
        runChange(store->deleteItem(item), [&](quint64 change) { emit willRemove(change, gone); });
    });
    Alert::confirm(m_host, browser_model::deleteItemTitle(item), {}, tr("Delete"), Alert::Destructive,
                   [deleteHere, store, item](bool yes) {
                       // The order of the conditions matters: `deleteHere` performs the deletion,
                       // so it may be reached only after a yes and with a living store. When it
                       // returns true the launch below is skipped; otherwise the store deletes
                       // without being followed.
                       if (!yes || !store || deleteHere())
                           return;
                       launch(store, store->deleteItem(item));
                   });
}

void BrowserActions::confirmDeleteSelection()
{
    if (!m_store)
        return;
    QPointer<FileBrowserStore> store = m_store;
    // Followed here while these actions are there; the store deletes in any case.
    auto deleteHere = whileAlive(this, [this, store] {
        // Selection and listing are read before the deletion starts, as both may change once it
        // runs.
        const QStringList gone = withCompanionPaths(store->selection());
        runChange(store->deleteSelection(), [&](quint64 change) { emit willRemove(change, gone); });
    });
    Alert::confirm(m_host, browser_model::deleteSelectionTitle(m_store->selection(), m_store->items()), {},
                   tr("Delete"), Alert::Destructive, [deleteHere, store](bool yes) {
                       // As for a single item, `deleteHere` does the work as part of the condition
                       // and must stay last.
                       if (!yes || !store || deleteHere())
                           return;
                       launch(store, store->deleteSelection());
                   });
}

void BrowserActions::showMoveSheet()
{
    // The sheet reads from the store and is parented to the host, so it opens only while both
    // exist.
    if (!m_store || !m_host)
        return;
    presentDialog(new MovePicker(this, m_host));
}

void BrowserActions::moveSelectionTo(const QString &destination)
{
    if (!m_store)
        return;
    // Copied before the move is started, so the announcement names what was selected at the call,
    // whatever the store does with its selection meanwhile.
    const QSet<QString> moving = m_store->selection();
    runChange(
        m_store->moveSelection(destination),
        [&](quint64 change) { emit willRemove(change, QStringList(moving.cbegin(), moving.cend())); },
        [this] { emit moveFinished(); });
}

void BrowserActions::refresh()
{
    if (!m_store)
        return;
    // With previews on, the version goes up before the listing is fetched again; with previews off
    // it stays as it is and only the listing is refreshed.
    if (AppPreferences::shared().previewEnabled())
        m_store->bumpPreviewVersion();
    launch(m_store, m_store->refresh());
}

} // namespace loomcast
