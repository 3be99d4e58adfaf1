#pragma once

#include "AdapterText.h"
#include "HttpTransport.h"
#include "LoomAPIClientError.h"
#include "common/Async.h"
#include "common/CancelToken.h"
#include "common/Result.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <optional>

#include "DeviceRecords.h"
#include "FileRecords.h"

#include <functional>
#include <memory>

namespace loomcast {

enum class HTTPMethod { GET, POST, DELETE };

// What a request makes of a reply whose "success" is present and not true: `returned` gives the
// reply record to the caller, which reads the flag itself; `failure` makes it the error
// `LoomAPIClientError::refused` with the adapter's own text (see `refusalIn`).
enum class RefusedReply { returned, failure };

using QueryItems = QList<QPair<QString, QString>>;

// The one way the program talks to an adapter: plain HTTP on port 5303, JSON in and out, every
// request marked with this computer's client identity.
class LoomAPIClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int port = 5303;
    // The largest reply kept in memory: a JSON reply, or a download the caller gives no smaller
    // limit. Far above any real reply (a listing of 100,000 entries is a fraction of it).
    static constexpr qint64 maxReplyBytes = qint64(64) << 20;
    // The largest JSON reply read on the calling thread; larger ones are read on the thread pool
    // (a reply of this size reads in a few milliseconds).
    static constexpr qsizetype maxMainThreadDecodeBytes = 256 * 1024;
    // The longest address a request goes to: the adapter's HTTP server takes at most 1 MiB of
    // request line and headers, so a longer one (a folder path of hundreds of thousands of
    // levels) is refused here with `pathTooLong` rather than sent to fail on the way.
    static constexpr qsizetype maxURLBytes = 1'000'000;
    // The largest download to a file when the listing gave no size: the largest file a FAT32
    // card holds, and the largest ZIP archive without ZIP64 (a folder comes as one).
    static constexpr qint64 maxFileDownloadBytes = (qint64(4) << 30) - 1;
    // A transfer (upload, download) that moves less than this per second for as long as its
    // time-out fails with a time-out, even when bytes keep trickling.
    static constexpr qint64 minimumTransferRate = 1024;
    // An upload fails once no byte of it has moved for this long, either way (the body going out,
    // the adapter's answer coming in): a file whose answer never comes fails then, not after a
    // total time for the whole file, however large it is.
    static constexpr std::chrono::seconds uploadStallLimit{30};
    // The whole of a JSON request, from sending to the last byte of its reply, for a request
    // with the nominal time-out `timeout` (which counts from the last progress).
    static std::chrono::milliseconds jsonTotalTimeout(std::chrono::milliseconds timeout)
    {
        return std::max<std::chrono::milliseconds>(std::chrono::seconds(60), 2 * timeout);
    }

    // The application's one client: the instance main() makes on the main thread, after reading
    // the client identity, and installs with `setShared` (tests install their own).
    static LoomAPIClient &shared();
    static void setShared(LoomAPIClient *client);

    explicit LoomAPIClient(QString clientID, QObject *parent = nullptr);
    // A client whose identity is still being read: requests wait until `setClientID`.
    struct AwaitIdentity
    {
    };
    explicit LoomAPIClient(AwaitIdentity, QObject *parent = nullptr);
    ~LoomAPIClient() override;

    // The program quits: from now on no request starts but the end of an upload session (so no
    // adapter is left held by this computer), which must then be answered within
    // `sessionEndLimit`. Requests on their way (a file being sent) get `grace` to be answered;
    // then they are aborted and end as cancelled, and a session end still on its way is aborted
    // `sessionEndLimit` later. The times are real time, not scaled. Later calls change nothing.
    void beginQuit(std::chrono::milliseconds grace, std::chrono::milliseconds sessionEndLimit);
    bool isQuitting() const { return m_quitting; }

    // Empty while the identity is being read.
    const QString &clientID() const { return m_clientID; }
    bool hasClientID() const { return m_identityReady; }
    // Settles the identity once; requests waiting for it go out now. Later calls do nothing.
    void setClientID(const QString &clientID);

    // "http://" + host + ":5303" + path [+ "?" + query]. The host is trimmed of white space and
    // then of dots at both ends. Query names and values keep only unreserved characters as they are.
    // An address over `maxURLBytes` once encoded is `pathTooLong`.
    static Result<QUrl> makeURL(const QString &host, const QString &path,
                                const std::optional<QueryItems> &query = std::nullopt);

    // Endpoint operations. Each builds the address for `host`, sends its request with the
    // nominal 10 s time-out (the Wi-Fi request 110 s) and returns the reply record unchanged
    // (its message texts made plain, see `plainAdapterText`); a reply whose `success` is false
    // is returned like any other. A reply over `maxReplyBytes` fails with `replyTooLarge`.
    // The storage operations (listing, new folder, delete, move, upload) are the exception: for
    // them a reply whose "success" is false is a failure (`RefusedReply::failure`), so that no
    // caller shows a refused listing as an empty folder or a refused change as done.
    QCoro::Task<Result<LoomDeviceResponse>> fetchDevice(QString host, CancelToken token = {});
    QCoro::Task<Result<SDCardResponse>> fetchSDCard(QString host, CancelToken token = {});
    QCoro::Task<Result<StorageResponse>> fetchStorage(QString host, CancelToken token = {});
    QCoro::Task<Result<LoomDeviceNameSetResponse>> setDeviceName(QString host, QString name);
    QCoro::Task<Result<LoomExtensionsGetResponse>> fetchExtensions(QString host);
    QCoro::Task<Result<LoomExtensionsSetResponse>> setExtensions(QString host, QStringList additional);
    QCoro::Task<Result<LoomSimpleSuccessResponse>> restartDevice(QString host);
    QCoro::Task<Result<LoomSimpleSuccessResponse>> ejectDevice(QString host);
    QCoro::Task<Result<LoomSyncStartResponse>> startSync(QString host, bool dryRun);
    QCoro::Task<Result<LoomSyncJobState>> fetchSyncStatus(QString host);
    QCoro::Task<Result<QString>> fetchQuote(QString host, QString lang);
    // Always sent to the adapter on the USB cable (`usbCableHost`).
    QCoro::Task<Result<WiFiSetResponse>> setWiFi(QString ssid, QString password);
    QCoro::Task<Result<LoomUpdateCheckResponse>> checkFirmwareUpdate(QString host);
    QCoro::Task<Result<LoomUpdateTriggerResponse>> startFirmwareUpdate(QString host);
    QCoro::Task<Result<LoomUpdateStatusResponse>> fetchFirmwareUpdateStatus(QString host);

    // Upload sessions and the storage tree. `path` values are remote paths: folder names joined
    // by "/", relative to the storage root, which is "".
    QCoro::Task<Result<UploadSessionResponse>> fetchUploadSession(QString host, CancelToken token = {});
    QCoro::Task<Result<UploadSessionStartResponse>> startUploadSession(QString host, CancelToken token = {});
    QCoro::Task<Result<LoomSimpleSuccessResponse>> endUploadSession(QString host, CancelToken token = {});
    // Sends the same request without anyone waiting for it: it runs on this client, which
    // outlives the store or screen whose batch started the session.
    void endUploadSessionUnattended(QString host);
    QCoro::Task<Result<FileListResponse>> listFiles(QString host, QString path, CancelToken token = {});
    QCoro::Task<Result<LoomSimpleSuccessResponse>> createFolder(QString host, QString path, CancelToken token = {});
    // A refusal that lists what could not be deleted (`failedCount` above 0) is returned as the
    // record, whose names say more than a sentence.
    QCoro::Task<Result<BulkDeleteResponse>> deleteFiles(QString host, QStringList paths, CancelToken token = {});
    // POST /api/move: moves or renames `source` to `destination`, never over an existing entry.
    QCoro::Task<Result<LoomSimpleSuccessResponse>> moveItem(QString host, QString source, QString destination,
                                                            CancelToken token = {});

    // Called with 0 right before the file is sent and with 1 once the adapter accepted it.
    using UploadProgress = std::function<void(double)>;

    // Sends the local file `localPath` as `fileName` into `remoteFolder` ("" for the root) as a
    // multipart form, from a body file in a private temporary folder that is removed however
    // the upload ends. `address` is `makeURL(host, "/api/upload/file")`. A file that cannot be
    // read or a body file that cannot be written gives an `Io` error and sends nothing.
    // It fails with a time-out naming the file once nothing has moved for `uploadStallLimit`.
    QCoro::Task<Result<UploadFileResponse>> uploadFile(QUrl address, QString localPath, QString fileName,
                                                       QString remoteFolder, UploadProgress progress = {},
                                                       CancelToken token = {});
    // The same upload to the adapter at `host`: the address is `makeURL(host, "/api/upload/file")`;
    // when it cannot be built, the error is `invalidBaseURL` and nothing is sent.
    QCoro::Task<Result<UploadFileResponse>> uploadFileTo(QString host, QString localPath, QString fileName,
                                                         QString remoteFolder, UploadProgress progress = {},
                                                         CancelToken token = {});
    // The bytes of the remote file `path` (GET /api/download?path=...). A status outside 2xx
    // is `httpError` with "HTTP n", whatever the body says. With `maxBytes` set, a reply whose
    // body grows past it is aborted and gives an `Io` error ("The file is too large.").
    QCoro::Task<Result<QByteArray>> downloadFile(QString host, QString path, CancelToken token = {},
                                                 std::optional<qint64> maxBytes = std::nullopt);
    // Streams the remote file `path` into the local file `destination` (made or truncated) and
    // gives the number of bytes written. The reply never sits whole in memory; the 60 s time-out
    // counts from the last progress, and the transfer's rate must stay above
    // `minimumTransferRate` over any 60 s. The body stops at `listedSize`, the size the folder
    // listing gave (`pastListedSize`), or without one at the free space of the folder of
    // `destination` (`pastFreeSpace`), and at `maxFileDownloadBytes` (`pastSizeLimit`).
    // On failure `destination` may hold part of the body: it is meant to be a
    // private temporary file that the caller removes.
    QCoro::Task<Result<qint64>> downloadToFile(QString host, QString path, QString destination, CancelToken token = {},
                                               std::optional<qint64> listedSize = std::nullopt);
    // The download's request step: the raw body of a GET to `address` (60 s time-out).
    QCoro::Task<Result<QByteArray>> fetchData(QUrl address, CancelToken token = {},
                                              std::optional<qint64> maxBytes = std::nullopt);

    // The fixed address of an adapter on a USB cable, "10.55.0.1". Tests point it at loopback.
    const QString &usbCableHost() const { return m_usbCableHost; }
    void setUsbCableHost(QString host) { m_usbCableHost = std::move(host); }

    // Builds the address and sends one JSON request: the common body of the endpoint operations.
    template <typename Reply, RefusedReply refused = RefusedReply::returned>
    QCoro::Task<Result<Reply>>
    call(QString host, QString path, HTTPMethod method, std::optional<QJsonObject> body = std::nullopt,
         std::optional<QueryItems> query = std::nullopt, std::chrono::milliseconds timeout = std::chrono::seconds(10),
         CancelToken token = {})
    {
        Result<QUrl> url = makeURL(host, path, query);
        if (!url)
            co_return std::unexpected(url.error());
        Result<Reply> reply =
            co_await request<Reply, refused>(*url, method, std::move(body), timeout, std::move(token));
        co_return reply;
    }

    // Sends one JSON request and reads the reply as `Reply` (a record with `fromJson`).
    // `timeout` is the nominal idle time-out; the whole request must end within
    // `jsonTotalTimeout(timeout)`. Both are scaled by `Timings`.
    template <typename Reply, RefusedReply refused = RefusedReply::returned>
    QCoro::Task<Result<Reply>> request(QUrl url, HTTPMethod method, std::optional<QJsonObject> body,
                                       std::chrono::milliseconds timeout, CancelToken token = {})
    {
        Result<QByteArray> raw = co_await send(std::move(url), method, std::move(body), timeout, std::move(token));
        if (!raw)
            co_return std::unexpected(raw.error());
        if (raw->size() <= maxMainThreadDecodeBytes)
            co_return decodeReply<Reply>(*raw, refused);
        // A large reply (a listing of many thousand entries) is read on the thread pool, so the
        // window goes on answering meanwhile.
        auto decoding = runOffThread([bytes = std::move(*raw)] { return decodeReply<Reply>(bytes, refused); });
        Result<Reply> reply = co_await std::move(decoding);
        co_return reply;
    }

    // Sends one JSON request; the body of a 2xx reply, or the error (statuses outside 2xx become
    // `httpError` with the adapter's error text or "HTTP n").
    QCoro::Task<Result<QByteArray>> send(QUrl url, HTTPMethod method, std::optional<QJsonObject> body,
                                         std::chrono::milliseconds timeout, CancelToken token = {});

    // A request for `url` with the identity header (added by `perform` when the identity is still
    // being read), and the Accept header when `json`.
    HttpRequest makeRequest(QByteArray method, const QUrl &url, bool json = true) const;

    // Sends `request` once the identity is settled, with the idle time-out `timeout` (nominal,
    // scaled here) and the token. The request's total time-out, when set, is nominal too and scaled
    // here; a request with a minimum rate gets `timeout` (scaled) as the rate's window. Gives the
    // status and complete body of any HTTP answer, or a network, time-out or cancel error.
    QCoro::Task<Result<HttpReply>> perform(HttpRequest request, std::chrono::milliseconds timeout, CancelToken token);

    // Turns a status outside 2xx into the error the user sees (a redirect is never followed:
    // a 3xx is "HTTP n" like any other status without the adapter's error text). The adapter's
    // text is made plain (`plainAdapterText`).
    static Error errorForStatus(int status, const QByteArray &body);

    // The body of a 2xx answer to a JSON call or an upload; otherwise its error: a body past the
    // request's bound is `replyTooLarge`, another status `errorForStatus`.
    static Result<QByteArray> checkedReply(Result<HttpReply> reply);

    // The refusal in a reply object: when its "success" is present, not null and not true (false,
    // or anything that is not a Boolean), `LoomAPIClientError::refused` with its "error" text, else
    // its "message" text (made plain), else a sentence of our own. Nothing for any other reply.
    static std::optional<Error> refusalIn(const QJsonObject &object);

    template <typename Reply>
    static Result<Reply> decodeReply(const QByteArray &body, RefusedReply refused = RefusedReply::returned)
    {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            return std::unexpected(LoomAPIClientError::decodingFailed());
        const QJsonObject object = withPlainAdapterMessages(doc.object());
        std::optional<Reply> reply = Reply::fromJson(object);
        if (refused == RefusedReply::failure) {
            if (std::optional<Error> refusal = refusalIn(object)) {
                // A refusal that names what failed (a bulk delete's failed entries) is told by
                // those names.
                if constexpr (requires(const Reply &r) { r.failedCount; }) {
                    if (reply && reply->failedCount > 0)
                        return std::move(*reply);
                }
                return std::unexpected(std::move(*refusal));
            }
        }
        if (!reply)
            return std::unexpected(LoomAPIClientError::decodingFailed());
        return std::move(*reply);
    }

signals:
    void clientIDSettled();

private:
    QString m_clientID;
    bool m_identityReady = true;
    QString m_usbCableHost = QStringLiteral("10.55.0.1");
    std::unique_ptr<HttpTransport> m_session;
    bool m_quitting = false;
    std::chrono::milliseconds m_sessionEndLimit{0};
    // Cancelled when the quit's grace has passed: aborts every request on its way but session ends.
    CancelToken m_quitAbort = CancelToken::create();
    // Cancelled when a session end may take no longer.
    CancelToken m_quitEndAbort = CancelToken::create();
};

} // namespace loomcast
