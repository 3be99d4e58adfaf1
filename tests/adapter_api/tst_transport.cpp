// What the adapter client does on the wire when the connection misbehaves: one call sends one
// request, a reply cut short is a network error, a redirect is never followed.
#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Timings.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <functional>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

namespace {

// One client call against the adapter at `host`; gives its error, or nothing when it succeeded
// (or the watchdog gave up, which the caller tells apart by `finished`).
struct CallOutcome
{
    bool finished = false;
    std::optional<Error> error;
};
using Call = std::function<CallOutcome(LoomAPIClient &, const QString &host, const QString &localFile)>;

template <typename T> CallOutcome outcome(std::optional<Result<T>> r)
{
    CallOutcome o;
    o.finished = r.has_value();
    if (r && !*r)
        o.error = r->error();
    return o;
}

Call fetchDevice = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.fetchDevice(host)));
};
Call restart = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.restartDevice(host)));
};
Call startSync = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.startSync(host, false)));
};
Call folder = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.createFolder(host, QStringLiteral("Designs"))));
};
Call sessionStart = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.startUploadSession(host)));
};
Call deleteFiles = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.deleteFiles(host, {QStringLiteral("a.pes")})));
};
Call upload = [](LoomAPIClient &c, const QString &host, const QString &local) {
    const QUrl address = *LoomAPIClient::makeURL(host, QStringLiteral("/api/upload/file"));
    return outcome(syncWait(c.uploadFile(address, local, QStringLiteral("big.pes"), QString())));
};
Call download = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.downloadFile(host, QStringLiteral("a.pes"))));
};
// Into a file beside the local file.
Call downloadToFile = [](LoomAPIClient &c, const QString &host, const QString &local) {
    return outcome(syncWait(c.downloadToFile(host, QStringLiteral("a.pes"), local + QStringLiteral(".download"))));
};

} // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(loomcast::test::FakeResponse)

class TestTransport : public QObject
{
    Q_OBJECT
    FakeAdapter *m_adapter = nullptr;
    FakeAdapter *m_elsewhere = nullptr;
    LoomAPIClient *m_client = nullptr;
    QTemporaryDir *m_local = nullptr;
    QString m_localFile;

private slots:
    void initTestCase()
    {
        m_local = new QTemporaryDir;
        QVERIFY(m_local->isValid());
        m_localFile = m_local->filePath(QStringLiteral("big.pes"));
        QFile f(m_localFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.write(chunk), chunk.size());
    }

    void cleanupTestCase() { delete m_local; }

    void init()
    {
        Timings::setScale(1.0);
        m_adapter = new FakeAdapter(this);
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_elsewhere = new FakeAdapter(this);
        QVERIFY(m_elsewhere->listenOnFreeAddress());
        m_client = new LoomAPIClient(QStringLiteral("linux-0000-transport"), this);
        m_adapter->tree.addFile(QStringLiteral("a.pes"), QByteArray(1000, 'x'));
    }

    void cleanup()
    {
        delete m_client;
        delete m_adapter;
        delete m_elsewhere;
    }

    // The connection closes after the request arrived and before any answer: the call fails
    // with a network error and the adapter has seen the request exactly once.
    void droppedConnectionSendsOnce_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");

        QTest::newRow("GET device") << fetchDevice << QByteArray("GET") << "/api/device";
        QTest::newRow("POST restart") << restart << QByteArray("POST") << "/api/restart";
        QTest::newRow("POST sync") << startSync << QByteArray("POST") << "/api/sync";
        QTest::newRow("POST folder") << folder << QByteArray("POST") << "/api/folder";
        QTest::newRow("POST session start") << sessionStart << QByteArray("POST") << "/api/upload/session";
        QTest::newRow("DELETE files") << deleteFiles << QByteArray("DELETE") << "/api/files";
        QTest::newRow("upload of 3 MiB") << upload << QByteArray("POST") << "/api/upload/file";
        QTest::newRow("GET download") << download << QByteArray("GET") << "/api/download";
        QTest::newRow("GET download to a file") << downloadToFile << QByteArray("GET") << "/api/download";
    }

    void droppedConnectionSendsOnce()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        m_adapter->script(method, path, FakeResponse::dropped());
        const CallOutcome o = call(*m_client, m_adapter->host(), m_localFile);
        QVERIFY(o.finished);
        QVERIFY(o.error);
        QCOMPARE(o.error->kind, Error::Kind::Network);
        QCOMPARE(o.error->domain, Error::Domain::Transport);
        QCOMPARE(m_adapter->requestsTo(path).size(), 1);
        QCOMPARE(m_adapter->requestsTo(path).first().method, method);
    }

    // A body that ends before its announced end is not a reply.
    void cutBodyIsNetworkError_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<FakeResponse>("reply");

        FakeResponse file = FakeResponse::text(200, QByteArray(1000, 'y'), "application/octet-stream");
        file.cutAfter = 14;
        QTest::newRow("download, length not reached") << download << "/api/download" << file;
        file.chunked = true;
        QTest::newRow("download, chunked without last chunk") << download << "/api/download" << file;
        file.cutAfter = 1000;
        QTest::newRow("download, all chunks but the last") << download << "/api/download" << file;
        QTest::newRow("download to a file, chunked without last chunk") << downloadToFile << "/api/download" << file;
        file.chunked = false;
        file.cutAfter = 14;
        QTest::newRow("download to a file, length not reached") << downloadToFile << "/api/download" << file;

        // The part that arrives still parses as a complete record.
        FakeResponse record =
            FakeResponse::json(QJsonObject{{"success", true}, {"message", "Restarting"}, {"pad", QString(400, 'p')}});
        record.body = R"({"success":true})" + QByteArray(400, ' ');
        record.cutAfter = 16;
        QTest::newRow("record, length not reached") << restart << "/api/restart" << record;
        record.chunked = true;
        QTest::newRow("record, chunked without last chunk") << restart << "/api/restart" << record;
    }

    void cutBodyIsNetworkError()
    {
        QFETCH(Call, call);
        QFETCH(QString, path);
        QFETCH(FakeResponse, reply);
        m_adapter->script(path == QLatin1String("/api/download") ? "GET" : "POST", path, reply);
        const CallOutcome o = call(*m_client, m_adapter->host(), m_localFile);
        QVERIFY(o.finished);
        QVERIFY2(o.error, "a cut reply was taken as complete");
        QCOMPARE(o.error->kind, Error::Kind::Network);
        QCOMPARE(o.error->domain, Error::Domain::Transport);
        QVERIFY(!o.error->message.isEmpty());
        QCOMPARE(m_adapter->requestsTo(path).size(), 1);
    }

    // A reply whose head states two different body lengths is no reply: the library would take
    // one of them, and a body cut to the shorter one would pass as a complete file. The fake
    // adapter sends its own Content-Length after the ones a row adds.
    void conflictingLengthsAreRefused_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArrayList>("lengths");
        QTest::addColumn<bool>("refused");
        const QString d = QStringLiteral("/api/download");
        QTest::newRow("download, shorter length first") << download << d << QByteArrayList{"3"} << true;
        QTest::newRow("download, longer length first") << download << d << QByteArrayList{"5000"} << true;
        QTest::newRow("download to a file, shorter length first") << downloadToFile << d << QByteArrayList{"3"} << true;
        QTest::newRow("download, two lengths in one field") << download << d << QByteArrayList{"1052, 3"} << true;
        QTest::newRow("record, shorter length first") << fetchDevice << "/api/device" << QByteArrayList{"3"} << true;
        // The same length stated twice, also in other spellings, is one length.
        QTest::newRow("download, the same length twice") << download << d << QByteArrayList{"1052"} << false;
        QTest::newRow("download, the same length in one field")
            << download << d << QByteArrayList{"1052,1052"} << false;
        QTest::newRow("download, leading zeros") << download << d << QByteArrayList{"01052"} << false;
    }

    void conflictingLengthsAreRefused()
    {
        QFETCH(Call, call);
        QFETCH(QString, path);
        QFETCH(QByteArrayList, lengths);
        QFETCH(bool, refused);
        FakeResponse reply = path == QLatin1String("/api/device")
                                 ? FakeResponse::json(QJsonObject{{"success", true}, {"pad", QString(1020, 'p')}})
                                 : FakeResponse::text(200, QByteArray(1052, 'y'), "application/octet-stream");
        for (const QByteArray &length : lengths)
            reply.headers.append({"Content-Length", length});
        m_adapter->script("GET", path, reply);
        const CallOutcome o = call(*m_client, m_adapter->host(), m_localFile);
        QVERIFY(o.finished);
        if (!refused) {
            QVERIFY2(!o.error, o.error ? qPrintable(o.error->message) : "");
            return;
        }
        QVERIFY2(o.error, "a reply with two lengths was taken");
        QCOMPARE(o.error->kind, Error::Kind::Network);
        QCOMPARE(o.error->domain, Error::Domain::Transport);
        QCOMPARE(o.error->message, QStringLiteral("Could not communicate with the device."));
        QCOMPARE(m_adapter->requestsTo(path).size(), 1);
    }

    // The same replies sent whole are fine (the fake's cut is what the previous test sees).
    void wholeBodyIsAccepted_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("length") << false;
        QTest::newRow("chunked") << true;
    }

    void wholeBodyIsAccepted()
    {
        QFETCH(bool, chunked);
        FakeResponse file = FakeResponse::text(200, QByteArray(1000, 'y'), "application/octet-stream");
        file.chunked = chunked;
        m_adapter->script("GET", QStringLiteral("/api/download"), file);
        auto r = syncWait(m_client->downloadFile(m_adapter->host(), QStringLiteral("a.pes")));
        QVERIFY(r && *r);
        QCOMPARE(**r, QByteArray(1000, 'y'));
    }

    // The adapter API has no redirects: a 3xx is an unexpected answer and the other host hears nothing.
    void redirectIsError_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");

        QTest::newRow("download 302") << download << QByteArray("GET") << "/api/download" << 302;
        QTest::newRow("download 301") << download << QByteArray("GET") << "/api/download" << 301;
        QTest::newRow("download to a file 302") << downloadToFile << QByteArray("GET") << "/api/download" << 302;
        QTest::newRow("record 307") << fetchDevice << QByteArray("GET") << "/api/device" << 307;
        QTest::newRow("POST 302") << restart << QByteArray("POST") << "/api/restart" << 302;
        QTest::newRow("upload 307") << upload << QByteArray("POST") << "/api/upload/file" << 307;
    }

    void redirectIsError()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        const QString target = QStringLiteral("http://%1:5303%2").arg(m_elsewhere->host(), path);
        m_adapter->script(method, path, FakeResponse::redirect(status, target));
        const CallOutcome o = call(*m_client, m_adapter->host(), m_localFile);
        QVERIFY(o.finished);
        QVERIFY(o.error);
        QCOMPARE(o.error->kind, Error::Kind::Http);
        QCOMPARE(o.error->domain, Error::Domain::AdapterHttp);
        QCOMPARE(o.error->code, status);
        QCOMPARE(o.error->message, QStringLiteral("The device gave an unexpected answer."));
        QCOMPARE(m_adapter->requestsTo(path).size(), 1);
        QCOMPARE(m_elsewhere->requests().size(), 0);
    }

    // A download whose file cannot take the bytes fails with the system's reason.
    void downloadToFullDiskIsIoError()
    {
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("/dev/full is missing");
        m_adapter->tree.addFile(QStringLiteral("big.pes"), QByteArray(200'000, 'z'));
        auto r = syncWait(m_client->downloadToFile(m_adapter->host(), QStringLiteral("big.pes"), "/dev/full"));
        QVERIFY(r);
        QVERIFY(!*r);
        QCOMPARE(r->error().kind, Error::Kind::Io);
        QVERIFY(r->error().is(Error::Domain::System, ENOSPC));
        // The file is the caller's private working copy: its name is no part of the message.
        QCOMPARE(r->error().message, QStringLiteral("The file could not be downloaded: the disk is full."));
    }

    // The body is read from the file as it goes out: a file cut short meanwhile fails the
    // request with `Io` instead of sending a short body under the announced length.
    void fileCutShortWhileSendingIsIoError()
    {
        const QString path = m_local->filePath(QStringLiteral("shrinking.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(64 << 20)); // far more than the connection can buffer
        file.close();

        // A peer that reads nothing until the file has been cut.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket *peer = nullptr;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            peer = server.nextPendingConnection();
            peer->setReadBufferSize(1);
            QVERIFY(QFile::resize(path, 1000));
            peer->setReadBufferSize(0);
            connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->readAll(); });
            peer->readAll();
        });

        HttpTransport transport;
        HttpRequest req;
        req.method = "POST";
        req.url = QUrl(QStringLiteral("http://127.0.0.1:%1/api/upload/file").arg(server.serverPort()));
        req.bodyHead = "head";
        req.bodyFile = path;
        req.bodyTail = "tail";
        auto r = syncWait(transport.perform(req));
        QVERIFY(r);
        QVERIFY(!*r);
        QCOMPARE(r->error().kind, Error::Kind::Io);
        QVERIFY2(r->error().message.contains(path), qPrintable(r->error().message));
    }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
