#pragma once

// A download bound by the size the folder listing gave for its file, when that listing may be
// stale: another computer may have replaced the file with a larger one since. A body that passes
// the listed size makes the folder be listed once more; when the file is listed larger now, it
// is fetched again within the new size. Only a body past a fresh listing's size is refused, so
// an adapter that sends without end is still stopped.
//
//     auto fetch = [api, host, path, file](std::optional<qint64> bound) {
//         return api->downloadToFile(host, path, file, {}, bound);
//     };
//     Result<qint64> got = co_await ListedDownload::fetch<qint64>(
//         item.size, fetch, ListedDownload::relistFolder(api, host, folder, item.path));

#include "LoomAPIClient.h"
#include "LoomAPIClientError.h"
#include "common/CancelToken.h"
#include "common/Result.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace loomcast::ListedDownload {

// The file's size in a fresh listing of its folder; nothing when the listing failed or no
// longer lists it as a file with a size.
using Relist = std::function<QCoro::Task<std::optional<qint64>>()>;

// One fetch of the file, stopping at `bound` (the listed size; nothing without one) with an
// error of domain Transport and code `LoomAPIClientError::bodyTooLarge`.
template <typename T> using Fetch = std::function<QCoro::Task<Result<T>>(std::optional<qint64> bound)>;

// True for a fetch stopped at its bound.
inline bool pastBound(const Error &error)
{
    return error.is(Error::Domain::Transport, LoomAPIClientError::bodyTooLarge);
}

// Runs `fetch` within `listed`. A body past it: `relist` once; a larger fresh size gets one more
// fetch within it. A body past the size that counts at the end is `pastListedSize`. Without a
// listed size, or without `relist`, this is `fetch(listed)`.
template <typename T> QCoro::Task<Result<T>> fetch(std::optional<qint64> listed, Fetch<T> fetch, Relist relist)
{
    auto first = fetch(listed);
    Result<T> got = co_await std::move(first);
    if (got || !listed || !relist || !pastBound(got.error()))
        co_return got;
    auto listing = relist();
    const std::optional<qint64> fresh = co_await std::move(listing);
    if (!fresh || *fresh <= *listed)
        co_return std::unexpected(LoomAPIClientError::pastListedSize());
    auto again = fetch(fresh);
    got = co_await std::move(again);
    if (!got && pastBound(got.error()))
        co_return std::unexpected(LoomAPIClientError::pastListedSize());
    co_return got;
}

// A relist that asks the adapter at `host` for the listing of `folder` and finds the file whose
// path is `path` in it.
Relist relistFolder(QPointer<LoomAPIClient> api, QString host, QString folder, QString path, CancelToken token = {});

} // namespace loomcast::ListedDownload
