// The download of a remote file straight to disk, for files of any size.
#include "LoomAPIClient.h"

namespace loomcast {

using namespace std::chrono_literals;

QCoro::Task<Result<qint64>> LoomAPIClient::downloadToFile(QString host, QString path, QString destination,
                                                          CancelToken token)
{
    QueryItems query{qMakePair(QStringLiteral("path"), std::move(path))};
    Result<QUrl> url = makeURL(host, QStringLiteral("/api/download"), query);
    if (!url)
        co_return std::unexpected(url.error());

    // Only the identity header, as for the download into memory; the body goes to the file as
    // it arrives, so the reply never sits whole in memory.
    HttpRequest req = makeRequest("GET", *url, false);
    req.receiveFile = destination;
    Result<HttpReply> r = co_await perform(std::move(req), 60s, std::move(token));
    if (!r)
        co_return std::unexpected(r.error());
    if (r->status < 200 || r->status > 299)
        co_return std::unexpected(LoomAPIClientError::httpError(r->status, QStringLiteral("HTTP %1").arg(r->status)));
    co_return r->received;
}

} // namespace loomcast
