// The download of a remote file straight to disk, for files of any size.
#include "LoomAPIClient.h"
#include "LoomAPIClientError.h"
#include "common/SafeSave.h"

#include <QFileInfo>

namespace loomcast {

using namespace std::chrono_literals;

QCoro::Task<Result<qint64>> LoomAPIClient::downloadToFile(QString host, QString path, QString destination,
                                                          CancelToken token, std::optional<qint64> listedSize)
{
    QueryItems query{qMakePair(QStringLiteral("path"), std::move(path))};
    Result<QUrl> url = makeURL(host, QStringLiteral("/api/download"), query);
    if (!url)
        co_return std::unexpected(url.error());

    // The body of a successful reply goes to the file as it arrives; any other reply's body is
    // never content.
    HttpRequest req = makeRequest("GET", *url, false);
    req.responseFile = destination;
    req.minimumBytesPerSecond = minimumTransferRate;
    // A body that never ends (or one longer than the file) must not fill the disk. Without a
    // listed size (a folder comes as a ZIP archive made on the fly) it stops at what the folder
    // of `destination` still holds.
    const bool listed = listedSize && *listedSize >= 0 && *listedSize < maxFileDownloadBytes;
    const std::optional<qint64> room =
        listed ? std::nullopt : SafeSave::freeSpace(QFileInfo(destination).absolutePath());
    const bool roomBound = room && *room < maxFileDownloadBytes;
    req.maxBodyBytes = listed ? *listedSize : roomBound ? *room : maxFileDownloadBytes;
    auto performing = perform(std::move(req), 60s, std::move(token));
    Result<HttpReply> r = co_await std::move(performing);
    const bool past = !r && r.error().is(Error::Domain::Transport, LoomAPIClientError::bodyTooLarge);
    if (past && listed)
        co_return std::unexpected(LoomAPIClientError::pastListedSize());
    if (past && roomBound)
        co_return std::unexpected(LoomAPIClientError::pastFreeSpace(*room));
    if (past)
        co_return std::unexpected(LoomAPIClientError::pastSizeLimit(maxFileDownloadBytes));
    if (!r)
        co_return std::unexpected(r.error());
    if (r->status < 200 || r->status > 299)
        co_return std::unexpected(LoomAPIClientError::httpStatus(r->status));
    co_return r->bodyBytes;
}

} // namespace loomcast
