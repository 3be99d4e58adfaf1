/*
 * Asks the image service for a platform's download link and turns the JSON reply into an
 * ImageDownloadInfo or an Error with translated text. fetchImageLink() checks the configured
 * address, posts the request and waits for the reply, which cancellation, a size limit or a time
 * limit can abort. Replies with a 2xx status then go to decodeReply(), other statuses to
 * errorForStatus(). Both read the service's error code through envelopeCode().
 */
#include "ImageLinkClient.h"

#include "common/Logging.h"
#include "common/Timings.h"
#include "common/VisibleName.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

#ifndef LOOMCAST_IMAGE_SERVICE_URL
#define LOOMCAST_IMAGE_SERVICE_URL ""
#endif

namespace loomcast {

namespace {

constexpr char baseURLKey[] = "loomcast.imageServiceBaseURL";

Error requestFailed(const QString &message, Error::Kind kind = Error::Kind::Generic)
{
    return Error(kind, message);
}

// The body for the log: UTF-8 text, or "n/a" when it is not UTF-8.
// The start and end of a reply as a log line carries outside text (`loggedText`).
QString rawForLog(const QByteArray &body)
{
    // Stateless makes a sequence cut off at the end count as an error. The decoding happens on
    // conversion to QString, so hasError() means something only after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    return decoder.hasError() ? QStringLiteral("n/a") : loggedText(text, 500);
}

// Nothing when the member is missing, null or not a string. An empty string is still returned, so
// callers test for that themselves.
std::optional<QString> optionalText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<qint64> optionalInteger(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    // JSON numbers arrive as doubles. The round trip rejects fractions: 12.0 gives 12, while 12.5
    // becomes 12, differs from the original and gives nothing.
    const double d = v.toDouble();
    if (d != double(qint64(d)))
        return std::nullopt;
    return qint64(d);
}

// The "error" member of an error envelope, or nothing when the body is not one.
std::optional<QString> envelopeCode(const QByteArray &body)
{
    // A body that fails to parse gives a null document, which is not an object either.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue v = doc.object().value(QStringLiteral("error"));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

} // namespace

ImageLinkClient::ImageLinkClient(QObject *parent) : ImageLinkClient(configuredBaseURL(), parent) {}

ImageLinkClient::ImageLinkClient(QUrl baseURL, QObject *parent) : QObject(parent), m_baseURL(std::move(baseURL))
{
    // Requests go straight to the service, whatever proxy the application or system has set.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

ImageLinkClient &ImageLinkClient::shared()
{
    // Owned by the application object, so call this only while that object exists.
    static ImageLinkClient *client = new ImageLinkClient(QCoreApplication::instance());
    return *client;
}

QUrl ImageLinkClient::configuredBaseURL()
{
    // The build's address applies only when the setting is absent. A stored value wins even when
    // it is blank, and fetchImageLink() then refuses it.
    const QString value =
        QSettings().value(QLatin1String(baseURLKey), QStringLiteral(LOOMCAST_IMAGE_SERVICE_URL)).toString().trimmed();
    return QUrl(value);
}

QString ImageLinkClient::platformNotAvailableText()
{
    return tr("No system image is available for the selected device type yet. Please check back later or contact "
              "support.");
}

QString ImageLinkClient::notConfiguredText()
{
    return tr("No image service address is set. Set \"%1\" in %2 to the service's http or https address.")
        .arg(QLatin1String(baseURLKey), QSettings().fileName());
}

QCoro::Task<Result<ImageDownloadInfo>> ImageLinkClient::fetchImageLink(QString platform, CancelToken token)
{
    const QString scheme = m_baseURL.scheme();
    // Checked before anything is sent, so a missing or unusable address gives the text that names
    // the setting instead of a network error.
    if (!m_baseURL.isValid() || m_baseURL.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qCCritical(lcFlashing) << "image.php: no usable image service address configured";
        co_return fail(requestFailed(notConfiguredText(), Error::Kind::InvalidAddress));
    }
    if (token.isCancelled())
        co_return fail(Error::cancelled());
    QUrl url = m_baseURL;
    // Keeps a base path with or without its final slash: "/api" and "/api/" both give
    // "/api/image.php", and an empty path gives "/image.php".
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("image.php"));

    QNetworkRequest request(url);
    request.setTransferTimeout(int(Timings::scaled(Timings::ms(requestTimeoutMs)).count()));
    // Download links expire, so a cached reply could hand out a dead one.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", userAgent);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("platform"), platform}}).toJson(QJsonDocument::Compact);

    // The coroutine can resume from within one of the reply's own signals, where deleting it
    // directly is not allowed; deleteLater() waits for the event loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(m_network.post(request, body),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    QPointer<QNetworkReply> guard(reply.get());
    if (token.notifier()) {
        // abort() finishes the reply, which resumes the co_await below; the token check after it
        // then reports the cancellation.
        QObject::connect(token.notifier(), &CancelState::cancelled, reply.get(), [guard] {
            if (guard)
                guard->abort();
        });
    }
    // Shared with the lambda, because the reply and its connections outlive this coroutine's
    // locals until deleteLater() takes effect.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [guard, tooLarge](qint64 received) {
        // The flag is set before abort(), which can finish the reply within the call; the code
        // after co_await must already see it. A reply of exactly maxReplyBytes is still accepted.
        if (received > maxReplyBytes && guard && !*tooLarge) {
            *tooLarge = true;
            guard->abort();
        }
    });
    // The transfer time-out only notices silence: a reply that trickles in ends here.
    auto overTime = std::make_shared<bool>(false);
    // A child of the reply, so it goes away with it.
    auto *limit = new QTimer(reply.get());
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply.get(), [guard, overTime] {
        *overTime = true;
        if (guard)
            guard->abort();
    });
    limit->start(Timings::scaled(Timings::ms(totalTimeoutMs)));
    co_await reply.get();
    limit->stop();
    // All three aborts look alike in the reply's error code, so the token and the flags are asked
    // first. Cancellation wins when several apply.
    if (token.isCancelled())
        co_return fail(Error::cancelled());
    if (*overTime) {
        qCWarning(lcFlashing) << "image.php: no complete reply within" << totalTimeoutMs << "ms";
        co_return fail(Error::timedOut());
    }
    if (*tooLarge) {
        qCCritical(lcFlashing) << "image.php: reply larger than" << maxReplyBytes << "bytes";
        co_return fail(requestFailed(tr("The image service returned an unexpected response. Please try again later."),
                                     Error::Kind::Decoding));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray data = reply->readAll();
    // Without a status no HTTP answer arrived. This function's own aborts are already handled
    // above, so a cancelled operation here is the transfer time-out and is reported as such.
    if (!status.isValid()) {
        if (reply->error() == QNetworkReply::TimeoutError || reply->error() == QNetworkReply::OperationCanceledError)
            co_return fail(Error::timedOut());
        if (reply->error() != QNetworkReply::NoError)
            co_return fail(Error(Error::Kind::Network, reply->errorString()));
        co_return fail(Error(Error::Kind::InvalidResponse, tr("The image service sent an invalid reply.")));
    }
    const int code = status.toInt();
    // Must come before the error check below: Qt also sets an error for statuses such as 404, and
    // returning that would lose the service's own error code.
    if (code < 200 || code > 299)
        co_return fail(errorForStatus(code, data));
    // A good status can still come with a broken transfer, so the body may be cut short.
    if (reply->error() != QNetworkReply::NoError)
        co_return fail(Error(Error::Kind::Network, reply->errorString()));
    co_return decodeReply(data);
}

Result<ImageDownloadInfo> ImageLinkClient::decodeReply(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // "success" must be a real boolean; a string "true" or a number is treated as an unexpected
    // reply.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("success")).isBool()) {
        qCCritical(lcFlashing).noquote() << "image.php: invalid JSON. Raw:" << rawForLog(body);
        return fail(requestFailed(tr("The image service returned an unexpected response. Please try again later."),
                                  Error::Kind::Decoding));
    }
    const QJsonObject root = doc.object();
    const auto member = [&root](const char *key) {
        const QJsonValue v = root.value(QLatin1String(key));
        return v.isObject() ? std::optional<QJsonObject>(v.toObject()) : std::nullopt;
    };
    const std::optional<QJsonObject> product = member("product");
    const std::optional<QJsonObject> file = member("file");
    const std::optional<QJsonObject> download = member("download");

    if (!root.value(QStringLiteral("success")).toBool()) {
        // Only this code gets its own text, with the Generic kind instead of Http. Any other code,
        // or none, becomes the general server error.
        const std::optional<QString> code = envelopeCode(body);
        if (code && *code == QLatin1String("product_not_available_for_platform"))
            return fail(requestFailed(platformNotAvailableText()));
        return fail(requestFailed(tr("Server error. Please try again later."), Error::Kind::Http));
    }

    ImageDownloadInfo info;
    bool complete = file.has_value();
    if (complete) {
        info.filename = optionalText(*file, "filename").value_or(QString());
        info.fileSize = optionalInteger(*file, "file_size_bytes").value_or(0);
        info.fileHash = optionalText(*file, "file_hash_sha256").value_or(QString());
        // Missing or mistyped members became empty or 0 above, so this one test rejects them
        // together with empty names and sizes of zero or less.
        complete = !info.filename.isEmpty() && info.fileSize > 0 && !info.fileHash.isEmpty();
    }
    if (complete) {
        const QString url = download ? optionalText(*download, "url").value_or(QString()) : QString();
        // StrictMode makes a malformed link invalid instead of letting QUrl repair it.
        info.downloadURL = QUrl(url, QUrl::StrictMode);
        info.expiresAtUnix = download ? optionalInteger(*download, "expires_at_unix").value_or(0) : 0;
        // Only a web address: any other scheme Qt can open (file:, qrc:, data:) would copy local
        // data into the staging folder.
        const QString scheme = info.downloadURL.scheme().toLower();
        complete = !url.isEmpty() && info.downloadURL.isValid() && !info.downloadURL.host().isEmpty() &&
                   (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && info.expiresAtUnix > 0;
    }
    if (!complete) {
        qCCritical(lcFlashing).noquote() << "image.php: incomplete response. Raw:" << rawForLog(body);
        return fail(requestFailed(tr("Server response incomplete. Please contact support."), Error::Kind::Decoding));
    }
    // Product details are optional: a reply without them still succeeds and leaves these fields as
    // they were initialised.
    if (product) {
        info.productName = optionalText(*product, "name");
        info.productKey = optionalText(*product, "product_key");
        info.version = optionalText(*product, "version");
    }
    return info;
}

Error ImageLinkClient::errorForStatus(int status, const QByteArray &body)
{
    // Uses the service's code when the body has one: the two rate-limit codes get their own text,
    // others are appended as received. Otherwise the body is only logged and the user sees the
    // status, so a 503 with an HTML page reads "Server error (HTTP 503)".
    const QString code = envelopeCode(body).value_or(QString()).trimmed();
    if (code == QLatin1String("rate_limited") || code == QLatin1String("too_many_requests"))
        return Error(Error::Kind::Http, tr("Too many requests. Please try again in a moment."));
    if (!code.isEmpty())
        return Error(Error::Kind::Http, tr("Server error: ") + code);
    if (!body.trimmed().isEmpty())
        qCCritical(lcFlashing).noquote() << "HTTP" << status << "raw body:" << rawForLog(body);
    return Error(Error::Kind::Http, tr("Server error (HTTP %1). Please try again later.").arg(status));
}

} // namespace loomcast
