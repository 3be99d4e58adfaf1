#pragma once

#include "common/CancelToken.h"
#include "common/Result.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace loomcast {

// Where the current operating-system image of one adapter platform lives.
struct ImageDownloadInfo
{
    QString filename;
    qint64 fileSize = 0;
    QString fileHash; // SHA-256 of the whole container, hexadecimal
    QUrl downloadURL;
    qint64 expiresAtUnix = 0;
    std::optional<QString> productName;
    std::optional<QString> productKey;
    std::optional<QString> version;
};

// Asks the image service ("<base>/image.php") for the image link of a platform. Errors carry
// the text the user sees.
class ImageLinkClient : public QObject
{
    Q_OBJECT
public:
    // Without a byte moving for this long the request fails; and it fails in any case once it
    // has run `totalTimeoutMs`, however slowly the reply trickles in.
    static constexpr int requestTimeoutMs = 30'000;
    static constexpr int totalTimeoutMs = 60'000;
    // The link reply is a small JSON object; a longer one is not read on.
    static constexpr qint64 maxReplyBytes = 1 << 20;
    static inline const QByteArray userAgent = QByteArrayLiteral("Loomcast-Linux");

    // Base address from the setting "loomcast.imageServiceBaseURL", else the build's default.
    explicit ImageLinkClient(QObject *parent = nullptr);
    ImageLinkClient(QUrl baseURL, QObject *parent);

    static ImageLinkClient &shared();
    static QUrl configuredBaseURL();

    const QUrl &baseURL() const { return m_baseURL; }

    // Cancelling `token` aborts the request at once (its connection closes) and gives a
    // cancelled error.
    QCoro::Task<Result<ImageDownloadInfo>> fetchImageLink(QString platform, CancelToken token = {});

    // Reads a 2xx reply body; the error texts are the user's.
    static Result<ImageDownloadInfo> decodeReply(const QByteArray &body);
    // The error for a reply outside 200-299.
    static Error errorForStatus(int status, const QByteArray &body);

    static QString platformNotAvailableText();
    // Without a usable base address: says so, and which setting in which file holds it.
    static QString notConfiguredText();

private:
    QUrl m_baseURL;
    QNetworkAccessManager m_network;
};

} // namespace loomcast
