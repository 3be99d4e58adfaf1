// Folder listings with their cache and sort order, and the way through the folder tree.
#include "FileBrowserStore.h"
#include "ListingEntries.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/AppPreferences.h"
#include "common/Async.h"
#include "devices/DeviceStore.h"

namespace loomcast {

void FileBrowserStore::setListing(QList<RemoteFileItem> items, QString path, qsizetype leftOut)
{
    m_items = std::move(items);
    m_currentPath = std::move(path);
    const bool leftOutChanged = leftOut != m_leftOutEntries;
    m_leftOutEntries = leftOut;
    emit itemsChanged();
    emit currentPathChanged();
    if (leftOutChanged)
        emit leftOutEntriesChanged();
}

void FileBrowserStore::setIsLoading(bool on)
{
    if (m_isLoading == on)
        return;
    m_isLoading = on;
    emit isLoadingChanged();
}

void FileBrowserStore::setPathStack(QStringList stack)
{
    m_pathStack = std::move(stack);
    emit pathStackChanged();
}

void FileBrowserStore::bumpPreviewVersionIfEnabled()
{
    if (AppPreferences::shared().previewEnabled())
        bumpPreviewVersion();
}

void FileBrowserStore::invalidateCache(const QStringList &paths)
{
    for (const QString &path : paths)
        m_cache.remove(path);
}

void FileBrowserStore::setListingFailure(std::optional<ListingFailure> failure)
{
    if (failure == m_listingFailure)
        return;
    m_listingFailure = std::move(failure);
    emit listingFailureChanged();
}

QCoro::Task<> FileBrowserStore::load(QString path)
{
    setSelection({});
    setErrorMessage(std::nullopt);
    setListingFailure(std::nullopt);
    const quint64 generation = ++m_listingGeneration;
    // A newer listing owns the screen: the older request is ended, not left to run.
    m_listing.cancel();
    if (auto cached = m_cache.constFind(path); cached != m_cache.cend()) {
        m_loadingPath.reset();
        setListing(*cached, path, m_cachedLeftOut.value(path));
        setIsLoading(false);
        co_return;
    }
    setIsLoading(true);
    const CancelToken token = CancelToken::create();
    m_listing = token;
    m_loadingPath = path;
    auto listing = m_api->listFiles(m_endpoint, path, token);
    Result<FileListResponse> reply = co_await bound(this, std::move(listing));
    // A result that arrives after a newer listing began is dropped whole: it may be older than
    // what the newer one shows, so it fills neither the screen nor the cache. A store that went
    // meanwhile has no screen to fill.
    if (generation != m_listingGeneration)
        co_return;
    checkAdapterAfterListing(reply ? nullptr : &reply.error());
    if (reply) {
        // Checked and sorted off the main thread: a folder may hold hundreds of thousands of entries.
        auto shaping = runOffThread(
            [items = std::move(reply->items), path]() mutable { return usableListing(std::move(items), path); });
        UsableListing shown = co_await bound(this, std::move(shaping));
        if (generation != m_listingGeneration)
            co_return;
        m_loadingPath.reset();
        m_cache.insert(path, shown.items);
        m_cachedLeftOut.insert(path, shown.leftOut);
        setListing(std::move(shown.items), path, shown.leftOut);
    } else {
        m_loadingPath.reset();
        // Said once, where the folder would be: the content area shows the failure.
        setListingFailure(ListingFailure{path, reply.error().message});
    }
    setIsLoading(false);
}

void FileBrowserStore::checkAdapterAfterListing(const Error *failure)
{
    DeviceStore *devices = m_deviceStore.data();
    if (!devices)
        return;
    const bool unreachable = failure && (failure->kind == Error::Kind::Network || failure->isTimedOut());
    if (unreachable)
        launch(devices, devices->recheckDevice(m_deviceHost));
    else if (!failure && devices->remoteUnreachable().contains(hostKey(m_deviceHost)))
        launch(devices, devices->refreshDevice(m_deviceHost));
}

QCoro::Task<> FileBrowserStore::refresh()
{
    // The folder the screen is about: one still on its way (a refresh that ends another
    // operation must not undo the navigation the user made meanwhile), else one whose listing
    // failed (its failure page stands in for it), else the one shown.
    QString path = m_currentPath;
    if (m_loadingPath)
        path = *m_loadingPath;
    else if (m_listingFailure)
        path = m_listingFailure->path;
    m_cache.remove(m_currentPath);
    m_cache.remove(path);
    auto loading = load(std::move(path));
    co_await std::move(loading);
}

QCoro::Task<> FileBrowserStore::open(RemoteFileItem item)
{
    if (!item.isDirectory)
        co_return;
    setPathStack(m_pathStack + QStringList{m_currentPath});
    bumpPreviewVersionIfEnabled();
    auto loading = load(item.path);
    co_await std::move(loading);
}

QCoro::Task<> FileBrowserStore::goBack()
{
    if (m_pathStack.isEmpty())
        co_return;
    QStringList stack = m_pathStack;
    const QString previous = stack.takeLast();
    setPathStack(std::move(stack));
    bumpPreviewVersionIfEnabled();
    auto loading = load(previous);
    co_await std::move(loading);
}

QCoro::Task<> FileBrowserStore::navigate(QString path)
{
    const qsizetype found = m_pathStack.indexOf(path);
    if (found >= 0)
        setPathStack(m_pathStack.first(found));
    else if (path == m_currentPath)
        co_return;
    bumpPreviewVersionIfEnabled();
    auto loading = load(path);
    co_await std::move(loading);
}

QList<FileBrowserStore::BreadcrumbSegment> FileBrowserStore::breadcrumbs() const
{
    return breadcrumbs(m_currentPath);
}

QList<FileBrowserStore::BreadcrumbSegment> FileBrowserStore::breadcrumbs(const QString &path) const
{
    // One pass: the pieces joined by single "/" (empty pieces left out) and where each ends, so
    // that a segment's id is a prefix of that text and no piece is copied twice.
    QString joined;
    joined.reserve(path.size());
    QList<qsizetype> ends;
    for (QStringView piece : QStringView(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!joined.isEmpty())
            joined += QLatin1Char('/');
        joined += piece;
        ends.append(joined.size());
    }
    const auto pieceAt = [&](qsizetype k) {
        const qsizetype start = k == 0 ? 0 : ends[k - 1] + 1;
        return joined.mid(start, ends[k] - start);
    };
    QList<BreadcrumbSegment> segments{{QString(), tr("Drop")}};
    qsizetype first = 0;
    if (ends.size() > maxBreadcrumbFolders) {
        first = ends.size() - (maxBreadcrumbFolders - 1);
        segments.append({joined.left(ends[first - 1]), QStringLiteral("…")});
    }
    for (qsizetype k = first; k < ends.size(); ++k)
        segments.append({joined.left(ends[k]), displayableName(pieceAt(k))});
    return segments;
}

} // namespace loomcast
