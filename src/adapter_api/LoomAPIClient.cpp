/*
 * Carries JSON requests to an adapter over HTTP and turns what comes back into a body or an error.
 * `makeURL` checks the address, `send` dresses the request through `makeRequest`, `perform` holds
 * it until the identity is settled and hands it to the transport, and `checkedReply` judges the
 * answer. The client's identity flag and the process-wide stop flag decide whether a request may
 * go; `perform` reads both, so one that reaches the transport has passed both.
 */
#include "LoomAPIClient.h"

#include "DeviceRecords.h"
#include "RequestGate.h"
#include "common/Async.h"
#include "common/HostText.h"
#include "common/Installed.h"
#include "common/Logging.h"
#include "common/Timings.h"

#include <QCoroSignal>

#include <algorithm>
#include <atomic>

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

// Ends with the colon and space, so the same text builds the header line and finds one already in
// a request.
const QByteArray kIdentityHeader = QByteArrayLiteral("X-Loomcast-Client-ID: ");
// Atomic and outside any client: a stop set on one thread holds for each client in the process.
std::atomic<bool> g_requestsStopped{false};

} // namespace

void stopAdapterRequests()
{
    g_requestsStopped = true;
}

bool adapterRequestsStopped()
{
    return g_requestsStopped;
}

LoomAPIClient &LoomAPIClient::shared()
{
    return Installed<LoomAPIClient>::get("LoomAPIClient::shared()");
}

void LoomAPIClient::setShared(LoomAPIClient *client)
{
    Installed<LoomAPIClient>::set(client);
}

LoomAPIClient::LoomAPIClient(QString clientID, QObject *parent)
    : QObject(parent), m_clientID(std::move(clientID)), m_session(std::make_unique<HttpTransport>())
{
}

LoomAPIClient::LoomAPIClient(AwaitIdentity, QObject *parent) : LoomAPIClient(QString(), parent)
{
    m_identityReady = false;
}

LoomAPIClient::~LoomAPIClient() = default;

void LoomAPIClient::setClientID(const QString &clientID)
{
    if (m_identityReady)
        return;
    // Both members are set before the signal, because a request it wakes reads the ID to build its
    // header.
    m_clientID = clientID;
    m_identityReady = true;
    emit clientIDSettled();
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
            // Encoding name and value apart keeps a `&` or `=` inside them from splitting the
            // query: name `path` with value `a b&c` gives `path=a%20b%26c`.
            q += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(q), QUrl::StrictMode);
    }
    if (!url.isValid() || url.host().isEmpty())
        return std::unexpected(LoomAPIClientError::invalidBaseURL());
    // Measured in encoded form, where a non-ASCII letter takes several bytes: `é` counts as the
    // six of `%C3%A9`.
    if (url.toEncoded().size() > maxURLBytes)
        return std::unexpected(LoomAPIClientError::pathTooLong());
    return url;
}

HttpRequest LoomAPIClient::makeRequest(QByteArray method, const QUrl &url, bool json) const
{
    HttpRequest req;
    req.method = std::move(method);
    req.url = url;
    if (json)
        req.headers.append("Accept: application/json");
    if (m_identityReady)
        req.headers.append(kIdentityHeader + m_clientID.toUtf8());
    return req;
}

QCoro::Task<Result<HttpReply>> LoomAPIClient::perform(HttpRequest request, std::chrono::milliseconds timeout,
                                                      CancelToken token)
{
    if (!m_identityReady) {
        // The identity is still being read (start-up does not wait for the secret store).
        co_await bound(this, emitted(this, &LoomAPIClient::clientIDSettled));
        if (token.isCancelled())
            co_return std::unexpected(LoomAPIClientError::cancelled());
        const bool hasHeader = std::any_of(request.headers.cbegin(), request.headers.cend(),
                                           [](const QByteArray &h) { return h.startsWith(kIdentityHeader); });
        if (!hasHeader)
            request.headers.append(kIdentityHeader + m_clientID.toUtf8());
    }
    // Checked after the wait, so a request held back for its identity cannot go out once the stop
    // is set.
    if (g_requestsStopped)
        co_return std::unexpected(LoomAPIClientError::cancelled());
    request.idleTimeout = Timings::limit(timeout);
    if (request.totalTimeout)
        request.totalTimeout = Timings::limit(*request.totalTimeout);
    if (request.minimumBytesPerSecond)
        request.minimumRateWindow = request.idleTimeout;
    Result<HttpReply> reply = co_await m_session->perform(std::move(request), std::move(token));
    co_return reply;
}

Error LoomAPIClient::errorForStatus(int status, const QByteArray &body)
{
    if (status >= 300 && status <= 399)
        return LoomAPIClientError::httpStatus(status);
    // An error text that is empty once made plain says nothing: the status's sentence does.
    if (auto envelope = decodeReply<LoomAPIErrorEnvelope>(body); envelope && !envelope->error.isEmpty())
        return LoomAPIClientError::httpError(status, envelope->error);
    return LoomAPIClientError::httpStatus(status);
}

std::optional<Error> LoomAPIClient::refusalIn(const QJsonObject &object)
{
    const QJsonValue success = object.value(QLatin1String("success"));
    // An absent or null flag counts as no refusal, like `true`; a number such as `1` or the string
    // `"true"` is a refusal.
    if (success.isUndefined() || success.isNull() || (success.isBool() && success.toBool()))
        return std::nullopt;
    for (const char *key : {"error", "message"}) {
        const QJsonValue text = object.value(QLatin1String(key));
        // A text left empty once made plain is passed over, so an empty `error` still lets
        // `message` speak.
        if (text.isString() && !plainAdapterText(text.toString()).isEmpty())
            return LoomAPIClientError::refused(plainAdapterText(text.toString()));
    }
    return LoomAPIClientError::refused(QString());
}

QCoro::Task<Result<QByteArray>> LoomAPIClient::send(QUrl url, HTTPMethod method, std::optional<QJsonObject> body,
                                                    std::chrono::milliseconds timeout, CancelToken token)
{
    HttpRequest req = makeRequest(methodName(method), url);
    if (body) {
        req.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        req.headers.append("Content-Type: application/json");
    }
    req.maxBodyBytes = maxReplyBytes;
    // With a 10 s time-out the total is 60 s, since twice 10 is less; with 110 s it is 220 s.
    req.totalTimeout = jsonTotalTimeout(timeout);
    co_return checkedReply(co_await perform(std::move(req), timeout, std::move(token)));
}

Result<QByteArray> LoomAPIClient::checkedReply(Result<HttpReply> reply)
{
    // Has to come before the general case below, which would pass on the transport's own error
    // about a file.
    if (!reply && reply.error().is(Error::Domain::Transport, LoomAPIClientError::bodyTooLarge))
        return std::unexpected(LoomAPIClientError::replyTooLarge());
    if (!reply)
        return std::unexpected(reply.error());
    // The transport reports any answered status as a success, so a 404 arrives here as a value,
    // not an error.
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(errorForStatus(reply->status, reply->body));
    return std::move(reply->body);
}

} // namespace loomcast
