#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <memory>

#include "FakeAdapterStorage.h"

class QTcpServer;
class QTcpSocket;
class QTemporaryDir;

namespace loomcast::test {

// One request as the fake adapter received it.
struct FakeRequest
{
    QByteArray method;
    QString path;                         // decoded path, without the query
    QByteArray target;                    // the request target exactly as sent
    QUrlQuery query;                      // decoded query items
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;                      // empty for a body that was spooled to disk (see bodySpooled)
    QByteArray raw;                       // head and body exactly as received (only the head for a spooled body)
    qint64 bodySize = 0;                  // the body's length as received
    bool bodySpooled = false;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    QString queryValue(const QString &key) const { return query.queryItemValue(key, QUrl::FullyDecoded); }
};

// What the fake adapter answers.
struct FakeResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;      // wait before answering (on the test's ManualTime when one is installed)
    bool drop = false;    // close the connection without an answer
    bool silent = false;  // never answer (the connection stays open)
    bool chunked = false; // send the body with chunked transfer coding
    // Close the connection after this many bytes of the body (-1: send it all). A chunked body
    // cut this way also lacks its last chunk.
    qsizetype cutAfter = -1;
    // Fault modes of a hostile adapter. After the head and `body`, an endless body goes on at
    // full speed, without a length, for as long as the connection stays open (the socket's
    // buffer stays small); a trickle announces a length of 1 GiB and then sends one byte every
    // `trickleMs`. Neither ever ends by itself.
    enum class Flow { Whole, Endless, Trickle };
    Flow flow = Flow::Whole;
    int trickleMs = 50;
    // When set, the body is `spoolSize` bytes of this file from `spoolOffset` (a large stored
    // file), read as the client takes them, so the fake never holds it in memory.
    std::shared_ptr<FakeSpool> spool = {};
    qint64 spoolOffset = 0;
    qint64 spoolSize = 0;

    static FakeResponse json(const QJsonObject &object, int status = 200);
    static FakeResponse text(int status, QByteArray body, QByteArray contentType = "text/plain");
    static FakeResponse error(int status, const QString &message);
    static FakeResponse dropped();
    static FakeResponse never();
    // An endless body after `start` (an error reply when `status` is not 2xx).
    static FakeResponse endless(int status = 200, QByteArray start = {});
    // `start` and then a byte every `everyMs`, for ever.
    static FakeResponse trickle(int status = 200, QByteArray start = {}, int everyMs = 50);
    // A reply with `status` that points to `location`.
    static FakeResponse redirect(int status, const QString &location);
    // A 200 reply with `size` bytes of `spool` from `offset`, streamed from the disk.
    static FakeResponse spooled(std::shared_ptr<FakeSpool> spool, qint64 offset, qint64 size);
};

// An adapter API on a loopback address and port 5303: HTTP/1.1, one request per connection.
// Answers come, in order of precedence, from one-shot scripts, persistent scripts, handlers, and
// otherwise a 404 error envelope. Every request is recorded. The default handlers serve every
// endpoint from the public state below (device records, an in-memory storage tree, the upload
// session, the sync job, the firmware update, quotes, Wi-Fi). Bodies larger than
// `spoolThreshold` are streamed to a temporary file and left out of the request log.
class FakeAdapter : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const FakeRequest &)>;

    explicit FakeAdapter(QObject *parent = nullptr);
    ~FakeAdapter() override;

    // Listens on `address`:`port`.
    bool listen(const QHostAddress &address, quint16 port = 5303);
    // Listens on port 5303 of a random free address in 127.0.0.0/8 (never 127.0.0.1).
    bool listenOnFreeAddress();
    QString host() const;
    QHostAddress address() const;
    void close();

    // The adapter's state, served by the default handlers.
    QJsonObject device;
    QJsonObject sdcard;
    QJsonObject storage;
    // GET /api/extensions answers this object as it is (tests may use the alternative keys);
    // POST replaces its "additional" list.
    QJsonObject extensions;
    // The storage tree behind /api/files, /api/folder, /api/move, /api/upload/file, /api/download.
    FakeStorage tree;

    struct UploadSession
    {
        bool active = false;
        QString sessionID;
        QString clientID;        // the identity that opened it
        bool reportOwner = true; // GET answers "is_owner" (else only "client_id")
    } uploadSession;
    // When a session is open, uploads from another client identity are refused with 409.
    bool uploadsNeedSessionOwner = true;
    // How long the adapter takes to answer an upload after it stored the file (a large design
    // over weak Wi-Fi, a slow card); -1: it stores the file and never answers.
    int uploadDelayMs = 0;

    struct SyncJob
    {
        bool hasJob = false;
        bool dryRun = false;
        int pollsLeft = 0;     // status polls that still report "running"
        int pollsToFinish = 1; // for the next job
        qint64 copied = 3, deleted = 1, skipped = 2;
    } syncJob;

    // GET /api/update/check answers this; POST starts an update whose status polls walk
    // through `updateStates` and then set the device's firmware to "available_version".
    QJsonObject updateCheck;
    QStringList updateStates{QStringLiteral("downloading"), QStringLiteral("installing"), QStringLiteral("done")};
    int updateStep = -1; // -1: no update running

    QHash<QString, QString> quotes; // language -> quote; others get the "en" one
    QString wifiSSID;               // last network name set over POST /api/wifi (never the password)
    int restarts = 0;
    int ejects = 0;

    // Bodies longer than this go to a temporary file instead of memory.
    qint64 spoolThreshold = 4 << 20;

    void setHandler(const QByteArray &method, const QString &path, Handler handler);
    void script(const QByteArray &method, const QString &path, FakeResponse response);
    void scriptOnce(const QByteArray &method, const QString &path, FakeResponse response);
    void clearScripts();

    const QList<FakeRequest> &requests() const { return m_requests; }
    // The connections the fake still holds open (a client that went away is noticed at once).
    int openConnections() const { return int(m_connections.size()); }
    QList<FakeRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

    // The body of the request being answered, when it was spooled (for handlers).
    const std::shared_ptr<FakeSpool> &currentSpool() const { return m_currentSpool; }

signals:
    void requestReceived(const loomcast::test::FakeRequest &request);

private:
    struct Connection
    {
        QByteArray buffer;
        bool headParsed = false;
        bool handled = false;
        FakeRequest request;
        qint64 contentLength = 0;
        qint64 received = 0;
        std::shared_ptr<FakeSpool> spool;
    };
    void installDefaultHandlers();
    void installFileHandlers();
    QString spoolFolder();
    void finishRequest(QTcpSocket *socket, Connection &connection);
    static QString key(const QByteArray &method, const QString &path);
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const FakeRequest &request);
    FakeResponse answerFor(const FakeRequest &request);
    static void writeResponse(QTcpSocket *socket, const FakeResponse &response);
    // Sends the head and start of a reply that never ends (Flow::Endless or Flow::Trickle).
    static void writeFlow(QTcpSocket *socket, const FakeResponse &response);
    // Sends a reply whose body is a range of a spooled file.
    static void writeSpooled(QTcpSocket *socket, const FakeResponse &response);

    QTcpServer *m_server;
    QHash<QTcpSocket *, Connection> m_connections;
    QHash<QString, Handler> m_handlers;
    QHash<QString, FakeResponse> m_scripts;
    QHash<QString, std::deque<FakeResponse>> m_once;
    QList<FakeRequest> m_requests;
    std::shared_ptr<FakeSpool> m_currentSpool;
    std::unique_ptr<QTemporaryDir> m_spoolDir;
};

} // namespace loomcast::test

Q_DECLARE_METATYPE(loomcast::test::FakeRequest)
