// File content requests: the multipart upload of one local file and the raw download.
#include "LoomAPIClient.h"
#include "MultipartBody.h"
#include "common/Async.h"

#include <QPointer>

namespace loomcast {

using namespace std::chrono_literals;

namespace {

// Removes the body file however the upload ends.
struct BodyFileGuard
{
    QString path;
    ~BodyFileGuard() { MultipartBody::removeTemporaryFile(path); }
};

} // namespace

QCoro::Task<Result<UploadFileResponse>> LoomAPIClient::uploadFile(QUrl address, QString localPath, QString fileName,
                                                                  QString remoteFolder, UploadProgress progress,
                                                                  CancelToken token)
{
    const QString boundary = MultipartBody::newBoundary();
    const QByteArray head = MultipartBody::head(boundary, remoteFolder, fileName);
    const QByteArray tail = MultipartBody::tail(boundary);
    const BodyFileGuard bodyFile{MultipartBody::newBodyFilePath()};
    if (bodyFile.path.isEmpty())
        co_return fail(Error::Kind::Io, tr("Could not create a temporary folder for the upload."));

    // Copying a large file takes a while: keep the caller's thread free meanwhile.
    const QPointer<LoomAPIClient> self(this);
    auto writing = runOffThread([path = bodyFile.path, localPath, head, tail, token] {
        return MultipartBody::writeBodyFile(path, localPath, head, tail, token);
    });
    VoidResult written = co_await std::move(writing);
    if (!written)
        co_return std::unexpected(written.error());
    if (token.isCancelled() || !self)
        co_return std::unexpected(LoomAPIClientError::cancelled());

    HttpRequest req = makeRequest("POST", address);
    req.headers.append("Content-Type: multipart/form-data; boundary=" + boundary.toUtf8());
    req.bodyFile = bodyFile.path;

    if (progress)
        progress(0.0);
    Result<HttpReply> r = co_await perform(std::move(req), 300s, token);
    if (!r)
        co_return std::unexpected(r.error());
    if (r->status < 200 || r->status > 299)
        co_return std::unexpected(errorForStatus(r->status, r->body));
    if (progress)
        progress(1.0);
    co_return decodeReply<UploadFileResponse>(r->body);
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
    req.maxBodyBytes = maxBytes;
    Result<HttpReply> r = co_await perform(std::move(req), 60s, std::move(token));
    if (!r)
        co_return std::unexpected(r.error());
    // A failed download is an error whatever its body holds; that body is never content.
    if (r->status < 200 || r->status > 299)
        co_return std::unexpected(LoomAPIClientError::httpError(r->status, QStringLiteral("HTTP %1").arg(r->status)));
    co_return std::move(r->body);
}

} // namespace loomcast
