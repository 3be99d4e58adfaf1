// Operations that change the adapter's storage: delete, new folder, rename, move.
#include "FileBrowserStore.h"

#include "PreviewInvalidation.h"
#include "RemoteNames.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/VisibleName.h"
#include "jobs/OutcomeRouter.h"

#include <algorithm>

namespace loomcast {

namespace {

// A selection in a fixed order, so that requests go out the same way every time.
QStringList ordered(const QSet<QString> &paths)
{
    // A set iterates in no fixed order, so the list is sorted before use.
    QStringList list(paths.cbegin(), paths.cend());
    list.sort();
    return list;
}

} // namespace

// Returns nothing when everything was deleted, otherwise the text to show. `folderName` is given
// only when a single folder is deleted, where one name says it all.
QCoro::Task<std::optional<QString>> FileBrowserStore::sendDelete(QStringList paths, std::optional<QString> folderName)
{
    auto deleting = m_api->deleteFiles(m_endpoint, std::move(paths));
    Result<BulkDeleteResponse> reply = co_await std::move(deleting);
    if (!reply)
        co_return reply.error().message;
    // The request can succeed as a whole while single paths fail, so the count is checked apart
    // from the reply's own error.
    if (reply->failedCount <= 0)
        co_return std::nullopt;
    if (folderName)
        co_return tr("Could not delete \"%1\".").arg(visibleName(*folderName));
    QStringList names;
    for (const DeleteFailure &failure : reply->failed)
        names.append(RemoteNames::lastComponent(failure.path));
    // The names are the adapter's: shown as names are, and the list cut like its own texts.
    co_return tr("Could not delete: %1").arg(plainAdapterText(visibleNames(names)));
}

// Taken before the first suspension, while the store surely exists. It carries what finishChange()
// needs to report a failure even if the store is gone by then.
FileBrowserStore::AfterChange FileBrowserStore::afterChange()
{
    return AfterChange{this, m_outcomes, jobHost()};
}

// Reloads first and reports second. The store is looked up again after the reload, because it can
// be destroyed while that is awaited.
QCoro::Task<> FileBrowserStore::finishChange(AfterChange where, std::optional<QString> failure)
{
    // The reload is the screen's; the failure is said wherever the user is.
    if (FileBrowserStore *store = where.store.data()) {
        if (!failure)
            emit store->operationSucceeded();
        auto reloading = store->refresh();
        co_await std::move(reloading);
    }
    // The success signal was sent before the reload, so nothing is left to say.
    if (!failure)
        co_return;
    // After the reload, which clears the message.
    if (FileBrowserStore *store = where.store.data())
        store->reportFailure(std::move(*failure));
    else if (where.outcomes)
        where.outcomes->route(where.host, nullptr, TransferOutcome::failure(std::move(*failure)));
}

namespace {
// One move on the adapter, without the store: a series of moves goes on when the store goes,
// so a design never ends up in one place and its companions in another.
QCoro::Task<Result<LoomSimpleSuccessResponse>> moveOnAdapter(QPointer<LoomAPIClient> api, QString endpoint,
                                                             QString source, QString destination)
{
    // The pointer is null once the client is destroyed; the move then ends as cancelled instead of
    // calling through it.
    if (!api)
        co_return std::unexpected(LoomAPIClientError::cancelled());
    auto moving = api->moveItem(endpoint, std::move(source), std::move(destination));
    Result<LoomSimpleSuccessResponse> reply = co_await std::move(moving);
    co_return reply;
}
} // namespace

// Not a coroutine itself: it reads the store's members now and hands copies on, so the returned
// task does not need the store.
QCoro::Task<Result<LoomSimpleSuccessResponse>> FileBrowserStore::sendMove(QString source, QString destination)
{
    return moveOnAdapter(QPointer<LoomAPIClient>(m_api), m_endpoint, std::move(source), std::move(destination));
}

QCoro::Task<> FileBrowserStore::deleteItem(RemoteFileItem item)
{
    const AfterChange after = afterChange();
    // Done here as well as in the later refresh, because the user may have moved to another folder
    // by then, and the refresh would not drop this one.
    invalidateCache({m_currentPath});
    QStringList paths;
    std::optional<QString> folderName;
    if (item.isDirectory) {
        m_previews->invalidateFolder(m_endpoint, item.path);
        paths.append(item.path);
        folderName = item.name;
    } else {
        // Deleting a design takes its companions along, and the preview of each removed file is
        // dropped too.
        for (const RemoteFileItem &target : withCompanions({item.path}, m_items)) {
            m_previews->invalidateFile(m_endpoint, target.path);
            paths.append(target.path);
        }
    }
    // Happens when the file is no longer in the current listing, from which withCompanions() picks
    // its files.
    if (paths.isEmpty())
        co_return;
    auto deleting = sendDelete(std::move(paths), std::move(folderName));
    std::optional<QString> failure = co_await std::move(deleting);
    auto finishing = finishChange(after, std::move(failure));
    co_await std::move(finishing);
}

QCoro::Task<> FileBrowserStore::deleteSelection()
{
    const AfterChange after = afterChange();
    // A copy, because the selection is cleared below, before the request goes out.
    const QSet<QString> selected = m_selection;
    QList<RemoteFileItem> files = withCompanions(selected, m_items);
    QStringList folders;
    for (const QString &path : ordered(selected)) {
        auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                  [&](const RemoteFileItem &item) { return item.path == path; });
        // withCompanions() returns files only, so the selected folders are gathered here.
        if (found != m_items.cend() && found->isDirectory)
            folders.append(path);
    }
    setSelection({});
    invalidateCache({m_currentPath});
    QStringList paths;
    for (const RemoteFileItem &file : files) {
        m_previews->invalidateFile(m_endpoint, file.path);
        paths.append(file.path);
    }
    for (const QString &folder : folders) {
        m_previews->invalidateFolder(m_endpoint, folder);
        paths.append(folder);
    }
    // Nothing to delete: no request, and nothing changed to reload.
    if (paths.isEmpty())
        co_return;
    // No folder name is passed, since a selection may mix files and folders; a failure then lists
    // the names that remain.
    auto deleting = sendDelete(std::move(paths), std::nullopt);
    std::optional<QString> failure = co_await std::move(deleting);
    auto finishing = finishChange(after, std::move(failure));
    co_await std::move(finishing);
}

QString FileBrowserStore::newFolderPath(const QString &name) const
{
    return RemoteNames::join(m_currentPath, name.trimmed());
}

// Built from the item's own parent rather than the current folder, so the result does not depend
// on what the screen shows.
QString FileBrowserStore::renamedPath(const RemoteFileItem &item, const QString &newName)
{
    return RemoteNames::join(RemoteNames::parentPath(item.path), newName.trimmed());
}

QCoro::Task<> FileBrowserStore::createFolder(QString name)
{
    const QString trimmed = name.trimmed();
    // Refused before the cache is touched or a request is sent, so a bad name costs no reload.
    if (std::optional<QString> refusal = RemoteNames::refusalFor(trimmed)) {
        setErrorMessage(*refusal);
        co_return;
    }
    const AfterChange after = afterChange();
    const QString path = newFolderPath(trimmed);
    invalidateCache({m_currentPath});
    auto creating = m_api->createFolder(m_endpoint, path);
    Result<LoomSimpleSuccessResponse> reply = co_await std::move(creating);
    std::optional<QString> failure;
    if (!reply)
        failure = reply.error().message;
    auto finishing = finishChange(after, std::move(failure));
    co_await std::move(finishing);
}

// `takeRefusal` is offered the text of a refused name or a failed move and returns true if it has
// shown it. When it is empty or returns false, the store reports the text itself.
QCoro::Task<> FileBrowserStore::rename(RemoteFileItem item, QString newName, std::function<bool(QString)> takeRefusal)
{
    const QString trimmed = newName.trimmed();
    // Compared after trimming, so added spaces around the old name do not cause a move.
    if (trimmed == item.name)
        co_return;
    if (std::optional<QString> refusal = RemoteNames::refusalFor(trimmed)) {
        if (!takeRefusal || !takeRefusal(*refusal))
            setErrorMessage(*refusal);
        co_return;
    }
    const AfterChange after = afterChange();
    const QString newPath = renamedPath(item, trimmed);
    const RemoteNames::SplitName oldParts = RemoteNames::split(item.name);
    const RemoteNames::SplitName newParts = RemoteNames::split(trimmed);

    // Companions follow a design whose base name changes (not a change of letter case only).
    QList<QPair<QString, QString>> companionMoves;
    // Renaming "rose.pes" to "tulip.pes" also plans "rose.inf" to "tulip.inf". Renaming it to
    // "Rose.pes" or "rose.dst" plans nothing, because the lower-case base stays the same.
    if (!item.isDirectory && embroideryExtensions().contains(oldParts.extension.toLower()) &&
        oldParts.base.toLower() != newParts.base.toLower()) {
        for (const RemoteFileItem &companion : withCompanions({item.path}, m_items)) {
            // withCompanions() includes the design itself, which is moved separately below.
            if (companion.path == item.path)
                continue;
            // The companion keeps its own extension, letter case included, and takes only the new
            // base.
            const QString name = newParts.base + QLatin1Char('.') + RemoteNames::split(companion.name).extension;
            companionMoves.append({companion.path, RemoteNames::join(RemoteNames::parentPath(companion.path), name)});
        }
    }

    invalidateCache({m_currentPath});
    if (item.isDirectory)
        m_previews->invalidateFolder(m_endpoint, item.path);
    else
        m_previews->invalidateFile(m_endpoint, item.path);
    for (const auto &move : companionMoves)
        m_previews->invalidateFile(m_endpoint, move.first);

    // Copied before the first suspension, because the companion moves below must still work after
    // the store is destroyed.
    const QPointer<LoomAPIClient> api(m_api);
    const QString endpoint = m_endpoint;
    // The design goes first. Companions follow only if it moved, so a refused rename leaves the
    // whole group under its old name.
    auto moving = sendMove(item.path, newPath);
    Result<LoomSimpleSuccessResponse> reply = co_await std::move(moving);
    std::optional<QString> failure;
    if (!reply) {
        failure = reply.error().message;
        if (takeRefusal && takeRefusal(*failure))
            failure.reset(); // said in the rename dialog, which is open again with the typed name
    } else {
        // The store is checked again after the move, since the warning needs a screen that still
        // exists.
        if (FileBrowserStore *store = after.store.data(); store && RemoteNames::hasNonAscii(trimmed))
            store->setUnsafeNameWarning(trimmed);
        for (const auto &move : companionMoves) {
            auto companionMoving = moveOnAdapter(api, endpoint, move.first, move.second);
            co_await std::move(companionMoving); // a companion that cannot follow is left where it is
        }
    }
    auto finishing = finishChange(after, std::move(failure));
    co_await std::move(finishing);
}

QCoro::Task<> FileBrowserStore::moveSelection(QString destination)
{
    const AfterChange after = afterChange();
    // Taken before the selection is cleared on the next line.
    const QStringList paths = ordered(m_selection);
    setSelection({});
    // The source folder loses entries and the destination gains them, so neither cached listing
    // may be shown again.
    invalidateCache({m_currentPath, destination});
    std::optional<QString> failure;
    const QPointer<LoomAPIClient> api(m_api);
    const QString endpoint = m_endpoint;
    // Moves run one after another, and a failure does not stop the rest.
    for (const QString &path : paths) {
        // Each item keeps its last component: "a/rose.pes" moved to "b" becomes "b/rose.pes".
        auto moving =
            moveOnAdapter(api, endpoint, path, RemoteNames::join(destination, RemoteNames::lastComponent(path)));
        Result<LoomSimpleSuccessResponse> reply = co_await std::move(moving);
        if (!reply)
            failure = reply.error().message; // the last failure is the one reported
    }
    auto finishing = finishChange(after, std::move(failure));
    co_await std::move(finishing);
}

} // namespace loomcast
