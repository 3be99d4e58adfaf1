// The download of a remote file straight to disk, for files of any size.
#include "HttpTransport.h"
#include "LoomAPIClient.h"

#include <QFileInfo>

namespace loomcast {

using namespace std::chrono_literals;

QCoro::Task<Result<qint64>> LoomAPIClient::downloadToFile(QString host, QString path, QString destination,
                                                          CancelToken token)
{
    QueryItems query{qMakePair(QStringLiteral("path"), std::move(path))};
    Result<QUrl> url = makeURL(host, QStringLiteral("/api/download"), query);
    if (!url)
        co_return std::unexpected(url.error());
    // Only the identity header, as for the download into memory.
    HttpRequest request = makeRequest("GET", *url, false);
    request.responseFile = destination;
    auto performing = perform(std::move(request), 60s, std::move(token));
    Result<HttpReply> r = co_await std::move(performing);
    if (!r)
        co_return std::unexpected(r.error());
    // A failed download is an error whatever its body holds; that body is never content.
    if (r->status < 200 || r->status > 299)
        co_return std::unexpected(LoomAPIClientError::httpError(r->status, QStringLiteral("HTTP %1").arg(r->status)));
    co_return QFileInfo(destination).size();
}

} // namespace loomcast
