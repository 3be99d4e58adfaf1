// File content requests: the multipart upload of one local file and the raw download.
#include "LoomAPIClient.h"
#include "MultipartBody.h"

#include "common/RegularFile.h"
#include "common/VisibleName.h"

#include <QFile>

#include <unistd.h>

namespace loomcast {

using namespace std::chrono_literals;

QCoro::Task<Result<UploadFileResponse>> LoomAPIClient::uploadFile(QUrl address, QString localPath, QString fileName,
                                                                  QString remoteFolder, UploadProgress progress,
                                                                  CancelToken token)
{
    const QString boundary = MultipartBody::newBoundary();
    // A file that cannot be read sends nothing and reports no progress.
    // Regular files only, opened without waiting (a pipe named like a design must not block).
    const Result<int> local = RegularFile::openForReading(localPath);
    if (!local)
        co_return fail(Error::Kind::Io, tr("Could not read %1: %2").arg(localPath, local.error().message));
    ::close(*local);
    if (token.isCancelled())
        co_return std::unexpected(LoomAPIClientError::cancelled());

    // The body goes out as head, the file's bytes and tail, read from the file as they are sent:
    // no copy of the file is made, however large it is.
    HttpRequest req = makeRequest("POST", address);
    req.headers.append("Content-Type: multipart/form-data; boundary=" + boundary.toUtf8());
    req.bodyHead = MultipartBody::head(boundary, remoteFolder, fileName);
    req.bodyFile = localPath;
    req.bodyTail = MultipartBody::tail(boundary);
    req.minimumBytesPerSecond = minimumTransferRate;
    req.maxBodyBytes = maxReplyBytes;

    if (progress)
        progress(0.0);
    Result<QByteArray> body = checkedReply(co_await perform(std::move(req), uploadStallLimit, std::move(token)));
    if (!body && body.error().isTimedOut()) {
        // Said with the file's name: the user may have sent many.
        co_return std::unexpected(Error(body.error().domain, Error::Kind::TimedOut,
                                        tr("“%1” was not sent: the device stopped answering for %2 seconds.")
                                            .arg(visibleName(shortenedName(fileName, 60)))
                                            .arg(uploadStallLimit.count()),
                                        body.error().code));
    }
    if (!body)
        co_return std::unexpected(body.error());
    if (progress)
        progress(1.0);
    co_return decodeReply<UploadFileResponse>(*body, RefusedReply::failure);
}

QCoro::Task<Result<QByteArray>> LoomAPIClient::downloadFile(QString host, QString path, CancelToken token,
                                                            std::optional<qint64> maxBytes)
{
    QueryItems query{qMakePair(QStringLiteral("path"), std::move(path))};
    Result<QUrl> url = makeURL(host, QStringLiteral("/api/download"), query);
    if (!url)
        co_return std::unexpected(url.error());
    auto fetching = fetchData(std::move(*url), std::move(token), maxBytes);
    Result<QByteArray> data = co_await std::move(fetching);
    co_return data;
}

QCoro::Task<Result<QByteArray>> LoomAPIClient::fetchData(QUrl address, CancelToken token,
                                                         std::optional<qint64> maxBytes)
{
    // Only the identity header: a download asks for no particular type.
    HttpRequest req = makeRequest("GET", address, false);
    req.maxBodyBytes = std::min(maxBytes.value_or(maxReplyBytes), maxReplyBytes);
    req.minimumBytesPerSecond = minimumTransferRate;
    Result<HttpReply> r = co_await perform(std::move(req), 60s, std::move(token));
    if (!r)
        co_return std::unexpected(r.error());
    // A failed download is an error whatever its body holds; that body is never content.
    if (r->status < 200 || r->status > 299)
        co_return std::unexpected(LoomAPIClientError::httpStatus(r->status));
    co_return std::move(r->body);
}

} // namespace loomcast
