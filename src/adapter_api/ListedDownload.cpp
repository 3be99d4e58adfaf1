/*
 * Builds the relist step of a bounded download: each call of the returned closure lists the folder
 * anew and picks one file's size out of the listing.
 */
#include "ListedDownload.h"

namespace loomcast::ListedDownload {

namespace {

QCoro::Task<std::optional<qint64>> freshSize(QPointer<LoomAPIClient> api, QString host, QString folder, QString path,
                                             CancelToken token)
{
    if (!api)
        co_return std::nullopt;
    auto listing = api->listFiles(std::move(host), std::move(folder), std::move(token));
    const Result<FileListResponse> listed = co_await std::move(listing);
    if (!listed || !listed->success)
        co_return std::nullopt;
    for (const RemoteFileItem &item : listed->items) {
        if (item.path == path && !item.isDirectory && item.size && *item.size >= 0)
            co_return item.size;
    }
    co_return std::nullopt;
}

} // namespace

Relist relistFolder(QPointer<LoomAPIClient> api, QString host, QString folder, QString path, CancelToken token)
{
    // The captures go in as by-value arguments, so the coroutine's frame holds its own copies and
    // may outlive the closure.
    return [api, host, folder, path, token] { return freshSize(api, host, folder, path, token); };
}

} // namespace loomcast::ListedDownload
