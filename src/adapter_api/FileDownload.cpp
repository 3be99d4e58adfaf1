// The download of a remote file straight to disk, for files of any size.
#include "LoomAPIClient.h"
#include "ReplyPointer.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace loomcast {

using namespace std::chrono_literals;

namespace {

// Bytes the network layer may buffer before the file catches up.
constexpr qint64 readBufferSize = 1 << 20;

// Writes every body byte of a successful reply to `file` as it arrives. A reply with another
// status is left unread (its body is never content); a failed write aborts the transfer.
struct BodySink
{
    QFile file;
    qint64 written = 0;
    QString writeError;

    void drain(QNetworkReply *reply)
    {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299 || !writeError.isEmpty())
            return;
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(readBufferSize);
            if (file.write(chunk) != chunk.size()) {
                writeError = file.errorString();
                reply->abort();
                return;
            }
            written += chunk.size();
        }
    }
};

} // namespace

QCoro::Task<Result<qint64>> LoomAPIClient::downloadToFile(QString host, QString path, QString destination,
                                                          CancelToken token)
{
    QueryItems query{qMakePair(QStringLiteral("path"), std::move(path))};
    Result<QUrl> url = makeURL(host, QStringLiteral("/api/download"), query);
    if (!url)
        co_return std::unexpected(url.error());

    auto sink = std::make_unique<BodySink>();
    sink->file.setFileName(destination);
    if (!sink->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return fail(Error::Kind::Io, tr("Could not write %1: %2").arg(destination, sink->file.errorString()));

    QNetworkRequest req(*url);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setRawHeader("X-Loomcast-Client-ID", m_clientID.toUtf8());
    ReplyPointer reply(m_session.get(req));
    reply->setReadBufferSize(readBufferSize);
    QNetworkReply *raw = reply.get();
    BodySink *target = sink.get();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [target, raw] { target->drain(raw); });

    auto performing = perform(raw, 60s, std::move(token));
    Result<HttpReply> r = co_await std::move(performing);
    if (!sink->writeError.isEmpty())
        co_return fail(Error::Kind::Io, tr("Could not write %1: %2").arg(destination, sink->writeError));
    if (!r)
        co_return std::unexpected(r.error());
    if (r->status < 200 || r->status > 299)
        co_return std::unexpected(LoomAPIClientError::httpError(r->status, QStringLiteral("HTTP %1").arg(r->status)));
    // What arrived after the last readyRead.
    if (!r->body.isEmpty() && sink->file.write(r->body) != r->body.size())
        co_return fail(Error::Kind::Io, tr("Could not write %1: %2").arg(destination, sink->file.errorString()));
    sink->written += r->body.size();
    if (!sink->file.flush())
        co_return fail(Error::Kind::Io, tr("Could not write %1: %2").arg(destination, sink->file.errorString()));
    co_return sink->written;
}

} // namespace loomcast
