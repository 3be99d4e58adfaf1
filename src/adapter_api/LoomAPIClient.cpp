#include "LoomAPIClient.h"

#include "ClientIdentity.h"
#include "DeviceRecords.h"
#include "ReplyPointer.h"
#include "common/Async.h"
#include "common/HostText.h"
#include "common/Logging.h"
#include "common/Timings.h"

#include <QCoroNetworkReply>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace loomcast {

namespace {

QByteArray methodName(HTTPMethod m)
{
    switch (m) {
    case HTTPMethod::GET:
        return "GET";
    case HTTPMethod::POST:
        return "POST";
    case HTTPMethod::DELETE:
        return "DELETE";
    }
    return "GET";
}

} // namespace

LoomAPIClient &LoomAPIClient::shared()
{
    static LoomAPIClient *client = new LoomAPIClient(loadOrCreateClientID());
    return *client;
}

LoomAPIClient::LoomAPIClient(QString clientID, QObject *parent) : QObject(parent), m_clientID(std::move(clientID))
{
    // Adapters live on the local network or a USB cable: never go through a proxy.
    m_session.setProxy(QNetworkProxy::NoProxy);
}

Result<QUrl> LoomAPIClient::makeURL(const QString &host, const QString &path, const std::optional<QueryItems> &query)
{
    const QString h = trimDots(host.trimmed());
    if (h.isEmpty())
        return std::unexpected(LoomAPIClientError::invalidBaseURL());
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(h, QUrl::StrictMode);
    url.setPort(port);
    url.setPath(path, QUrl::StrictMode);
    if (query) {
        QByteArray q;
        for (const auto &[name, value] : *query) {
            if (!q.isEmpty())
                q += '&';
            q += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(q), QUrl::StrictMode);
    }
    if (!url.isValid() || url.host().isEmpty())
        return std::unexpected(LoomAPIClientError::invalidBaseURL());
    return url;
}

QNetworkRequest LoomAPIClient::makeRequest(const QUrl &url) const
{
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setRawHeader("Accept", "application/json");
    req.setRawHeader("X-Loomcast-Client-ID", m_clientID.toUtf8());
    return req;
}

QCoro::Task<Result<HttpReply>> LoomAPIClient::perform(QNetworkReply *reply, std::chrono::milliseconds timeout,
                                                      CancelToken token)
{
    bool timedOut = false;
    QTimer idle;
    idle.setSingleShot(true);
    const auto limit = Timings::scaled(timeout);
    QObject::connect(&idle, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    // Any progress restarts the idle time-out, as a transfer that keeps moving is alive.
    auto restart = [&idle, limit] { idle.start(limit); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &idle, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &idle, restart);
    if (auto *n = token.notifier())
        QObject::connect(n, &CancelState::cancelled, reply, &QNetworkReply::abort);

    if (token.isCancelled())
        reply->abort();
    if (!reply->isFinished()) {
        idle.start(limit);
        co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    }
    idle.stop();

    if (token.isCancelled())
        co_return std::unexpected(LoomAPIClientError::cancelled());
    if (timedOut)
        co_return std::unexpected(LoomAPIClientError::timedOut());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        HttpReply r;
        r.status = status.toInt();
        r.body = reply->readAll();
        co_return r;
    }
    if (reply->error() != QNetworkReply::NoError)
        co_return std::unexpected(LoomAPIClientError::network(reply->errorString()));
    co_return std::unexpected(LoomAPIClientError::invalidResponse());
}

Error LoomAPIClient::errorForStatus(int status, const QByteArray &body)
{
    if (auto envelope = decodeReply<LoomAPIErrorEnvelope>(body))
        return LoomAPIClientError::httpError(status, envelope->error);
    return LoomAPIClientError::httpError(status, QStringLiteral("HTTP %1").arg(status));
}

QCoro::Task<Result<QByteArray>> LoomAPIClient::send(QUrl url, HTTPMethod method, std::optional<QJsonObject> body,
                                                    std::chrono::milliseconds timeout, CancelToken token)
{
    QNetworkRequest req = makeRequest(url);
    QByteArray payload;
    if (body) {
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    ReplyPointer reply;
    if (body)
        reply.reset(m_session.sendCustomRequest(req, methodName(method), payload));
    else
        reply.reset(m_session.sendCustomRequest(req, methodName(method)));

    Result<HttpReply> r = co_await perform(reply.get(), timeout, token);
    if (!r)
        co_return std::unexpected(r.error());
    if (r->status < 200 || r->status > 299)
        co_return std::unexpected(errorForStatus(r->status, r->body));
    co_return std::move(r->body);
}

} // namespace loomcast
