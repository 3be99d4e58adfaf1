// An adapter that answers without end, trickles, or sends unreadable texts: every call ends with
// an error, memory stays small, and what the user reads is plain text of a readable length.
#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Timings.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <functional>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

namespace {

// This process's peak resident memory in MB (the fake adapter included).
double peakRssMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// AddressSanitizer's shadow memory and quarantine add about 100 MB of their own to every figure.
#if defined(__SANITIZE_ADDRESS__)
constexpr double memoryCeilingMB = 600.0;
#else
constexpr double memoryCeilingMB = 300.0;
#endif

// One client call; its error, when it failed. Nothing when the watchdog gave up.
using Call =
    std::function<std::optional<std::optional<Error>>(LoomAPIClient &, const QString &host, const QString &folder)>;

template <typename T> std::optional<std::optional<Error>> outcome(std::optional<Result<T>> r)
{
    if (!r)
        return std::nullopt;
    if (*r)
        return std::optional<Error>();
    return std::optional<Error>(r->error());
}

const Call fetchDevice = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.fetchDevice(host)));
};
const Call listFiles = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.listFiles(host, QString())));
};
const Call upload = [](LoomAPIClient &c, const QString &host, const QString &folder) {
    const QString local = folder + QStringLiteral("/up.pes");
    QFile f(local);
    if (!f.exists() && f.open(QIODevice::WriteOnly))
        f.write(QByteArray(4096, 'u'));
    f.close();
    return outcome(syncWait(c.uploadFileTo(host, local, QStringLiteral("up.pes"), QString())));
};
const Call download = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.downloadFile(host, QStringLiteral("a.pes"))));
};
const Call downloadLimited = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.downloadFile(host, QStringLiteral("a.pes"), {}, qint64(1) << 20)));
};
const Call downloadToFile = [](LoomAPIClient &c, const QString &host, const QString &folder) {
    return outcome(syncWait(c.downloadToFile(host, QStringLiteral("a.pes"), folder + QStringLiteral("/a.pes"))));
};
// The listing gave the file 944 bytes.
const Call downloadToFileListed = [](LoomAPIClient &c, const QString &host, const QString &folder) {
    return outcome(
        syncWait(c.downloadToFile(host, QStringLiteral("a.pes"), folder + QStringLiteral("/a.pes"), {}, 944)));
};

const Call createFolder = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.createFolder(host, QStringLiteral("New"))));
};
const Call deleteFiles = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.deleteFiles(host, {QStringLiteral("a.pes")})));
};
// Renaming is a move within the folder.
const Call renameItem = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.moveItem(host, QStringLiteral("A/a.pes"), QStringLiteral("A/b.pes"))));
};
const Call moveItem = [](LoomAPIClient &c, const QString &host, const QString &) {
    return outcome(syncWait(c.moveItem(host, QStringLiteral("A/a.pes"), QStringLiteral("a.pes"))));
};

} // namespace

Q_DECLARE_METATYPE(Call)

class TestHostile : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeAdapter> m_adapter;
    std::unique_ptr<LoomAPIClient> m_client;
    std::unique_ptr<QTemporaryDir> m_folder;

private slots:
    void init()
    {
        Timings::setScale(1.0);
        m_adapter = std::make_unique<FakeAdapter>();
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_client = std::make_unique<LoomAPIClient>(QStringLiteral("linux-0000-hostile"));
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    void cleanup()
    {
        m_client.reset();
        m_adapter.reset();
        m_folder.reset();
        Timings::setScale(1.0);
    }

    // The body never ends: the call stops at its limit with an error, and the process's memory
    // stays far below what an unbounded reply would take.
    void endlessBodyEndsWithError_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        const QString tooLarge = QStringLiteral("The device's reply is too large.");
        const QString fileTooLarge = QStringLiteral("The file is too large.");
        QTest::newRow("JSON request") << fetchDevice << QByteArray("GET") << "/api/device" << 200 << tooLarge;
        QTest::newRow("listing") << listFiles << QByteArray("GET") << "/api/files" << 200 << tooLarge;
        QTest::newRow("upload's reply") << upload << QByteArray("POST") << "/api/upload/file" << 200 << tooLarge;
        QTest::newRow("JSON error reply")
            << fetchDevice << QByteArray("GET") << "/api/device" << 500 << "The device could not complete the request.";
        QTest::newRow("download kept in memory")
            << download << QByteArray("GET") << "/api/download" << 200 << fileTooLarge;
        QTest::newRow("download kept in memory, caller's limit")
            << downloadLimited << QByteArray("GET") << "/api/download" << 200 << fileTooLarge;
        QTest::newRow("download to a file, past its listed size")
            << downloadToFileListed << QByteArray("GET") << "/api/download" << 200
            << "The device sent more than the listed size of the file; the download was stopped.";
        QTest::newRow("error reply to a download to a file")
            << downloadToFile << QByteArray("GET") << "/api/download" << 404 << "The item was not found on the device.";
        QTest::newRow("error reply to a download in memory")
            << download << QByteArray("GET") << "/api/download" << 500 << "The device could not complete the request.";
    }

    void endlessBodyEndsWithError()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, message);
        m_adapter->script(method, path, FakeResponse::endless(status, "{\"error\":\"x"));
        const auto o = call(*m_client, m_adapter->host(), m_folder->path());
        QVERIFY2(o, "the call never ended");
        QVERIFY2(o->has_value(), "an endless reply was taken as a success");
        QCOMPARE((*o)->message, message);
        QVERIFY2(peakRssMB() < memoryCeilingMB, qPrintable(QStringLiteral("peak %1 MB").arg(peakRssMB())));
        if (path == QLatin1String("/api/download") && status != 200)
            QCOMPARE(QFileInfo(m_folder->filePath(QStringLiteral("a.pes"))).size(), 0);
        if (QTest::currentDataTag() == QLatin1String("download to a file, past its listed size"))
            QVERIFY(QFileInfo(m_folder->filePath(QStringLiteral("a.pes"))).size() <= 944);
    }

    // A reply that sends a byte now and then never ends by itself: a JSON request ends within
    // its total time, a transfer once its rate stays below the floor.
    void tricklingReplyEnds_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");

        QTest::newRow("JSON request") << fetchDevice << QByteArray("GET") << "/api/device";
        QTest::newRow("listing") << listFiles << QByteArray("GET") << "/api/files";
        QTest::newRow("upload's reply") << upload << QByteArray("POST") << "/api/upload/file";
        QTest::newRow("download kept in memory") << download << QByteArray("GET") << "/api/download";
        QTest::newRow("download to a file") << downloadToFile << QByteArray("GET") << "/api/download";
    }

    void tricklingReplyEnds()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // Every byte comes well within the idle time-out (10 s, 60 s, 300 s scaled), so only the
        // total time or the rate floor can end the call.
        Timings::setScale(0.02);
        m_adapter->script(method, path, FakeResponse::trickle(200, "{", 20));
        const auto o = call(*m_client, m_adapter->host(), m_folder->path());
        QVERIFY2(o, "the trickling call never ended");
        QVERIFY2(o->has_value(), "a trickle was taken as a success");
        QVERIFY2((*o)->isTimedOut(), qPrintable((*o)->message));
        QTRY_COMPARE(m_adapter->openConnections(), 0);
    }

    // A slow but steady adapter is not cut off: the floor is far below any real transfer.
    void slowSteadyDownloadSucceeds()
    {
        Timings::setScale(0.1); // idle time-out and rate window 6 s
        FakeResponse slow = FakeResponse::text(200, QByteArray(4000, 's'), "application/octet-stream");
        slow.delayMs = 1000; // a second of silence, then the whole file
        m_adapter->script("GET", QStringLiteral("/api/download"), slow);
        auto r = syncWait(m_client->downloadFile(m_adapter->host(), QStringLiteral("a.pes")));
        QVERIFY(r);
        QVERIFY2(*r, *r ? "" : qPrintable(r->error().message));
        QCOMPARE((*r)->size(), 4000);
    }

    // The adapter's own error texts reach the user as one plain line of a readable length.
    void adapterErrorTextIsPlain_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("shown");

        QTest::newRow("plain") << "Storage full"
                               << "Storage full";
        QTest::newRow("line breaks and tabs") << "Storage\r\nfull\tnow"
                                              << "Storage full now";
        QTest::newRow("escape sequences") << QStringLiteral("Bad\x1b[31m red\x07") << "Bad [31m red";
        QTest::newRow("direction override") << QStringLiteral("abc\u202Edef") << "abcdef";
        QTest::newRow("only control characters") << QStringLiteral("\x01\x02\n") << "";
        QTest::newRow("5,000 characters")
            << QString(5000, QLatin1Char('w')) << QString(maxAdapterTextLength - 1, QLatin1Char('w')) + QChar(0x2026);
    }

    void adapterErrorTextIsPlain()
    {
        QFETCH(QString, sent);
        QFETCH(QString, shown);
        // As the error envelope of a failed request.
        m_adapter->script("GET", QStringLiteral("/api/device"), FakeResponse::error(500, sent));
        auto device = syncWait(m_client->fetchDevice(m_adapter->host()));
        QVERIFY(device && !*device);
        // An error text with nothing left to read is told by the status's own sentence.
        QCOMPARE(device->error().message,
                 shown.isEmpty() ? QStringLiteral("The device could not complete the request.") : shown);
        // As the "error" of a reply that says it failed.
        m_adapter->script("POST", QStringLiteral("/api/wifi"),
                          FakeResponse::json(QJsonObject{{"success", false}, {"error", sent}}));
        m_client->setUsbCableHost(m_adapter->host());
        auto wifi = syncWait(m_client->setWiFi(QStringLiteral("net"), QStringLiteral("pw")));
        QVERIFY(wifi && *wifi);
        QCOMPARE((*wifi)->error.value_or(QString()), shown);
    }

    // A storage reply that says it failed is a failure, with the adapter's text or, without one,
    // a sentence of our own: never an empty folder or a change reported as done.
    void refusedStorageReplies_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Call>("call");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        const QString noReason = QStringLiteral("The device reported a failure without giving a reason.");
        const struct
        {
            const char *name;
            QByteArray method;
            QString path;
            Call call;
            QJsonObject fields; // what a successful reply holds besides "success"
        } operations[] = {
            {"listing", "GET", "/api/files", listFiles, {{"items", QJsonArray()}, {"path", ""}}},
            {"new folder", "POST", "/api/folder", createFolder, {}},
            {"delete",
             "DELETE",
             "/api/files",
             deleteFiles,
             {{"deleted_count", 0}, {"failed_count", 0}, {"deleted", QJsonArray()}, {"failed", QJsonArray()}}},
            {"rename", "POST", "/api/move", renameItem, {}},
            {"move", "POST", "/api/move", moveItem, {}},
            {"upload", "POST", "/api/upload/file", upload, {}},
        };
        for (const auto &op : operations) {
            QJsonObject withText = op.fields;
            withText.insert("success", false);
            withText.insert("error", "SD card not mounted");
            QTest::addRow("%s, with a text", op.name)
                << op.method << op.path << op.call << withText << QStringLiteral("SD card not mounted");
            QJsonObject bare = op.fields;
            bare.insert("success", false);
            QTest::addRow("%s, without a text", op.name) << op.method << op.path << op.call << bare << noReason;
            QJsonObject blank = op.fields;
            blank.insert("success", false);
            blank.insert("error", "\n\u202E ");
            QTest::addRow("%s, with a text of control characters only", op.name)
                << op.method << op.path << op.call << blank << noReason;
            QTest::addRow("%s, success false alone", op.name)
                << op.method << op.path << op.call << QJsonObject{{"success", false}} << noReason;
            QJsonObject message = op.fields;
            message.insert("success", false);
            message.insert("message", "Card is read-only");
            QTest::addRow("%s, with a message", op.name)
                << op.method << op.path << op.call << message << QStringLiteral("Card is read-only");
            QJsonObject notBool = op.fields;
            notBool.insert("success", "false");
            QTest::addRow("%s, success not a Boolean", op.name)
                << op.method << op.path << op.call << notBool << noReason;
            QJsonObject fine = op.fields;
            fine.insert("success", true);
            QTest::addRow("%s, success", op.name) << op.method << op.path << op.call << fine << QString();
        }
        // A listing without the flag is a listing (the forgiving reader).
        QTest::newRow("listing without a success flag")
            << QByteArray("GET") << "/api/files" << listFiles << QJsonObject{{"items", QJsonArray()}} << QString();
    }

    void refusedStorageReplies()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Call, call);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        m_adapter->script(method, path, FakeResponse::json(reply));
        const auto result = call(*m_client, m_adapter->host(), m_folder->path());
        QVERIFY(result);
        if (message.isEmpty()) {
            QVERIFY2(!*result, qPrintable(*result ? (*result)->message : QString()));
            return;
        }
        QVERIFY(*result);
        QCOMPARE((*result)->message, message);
        QCOMPARE((*result)->domain, Error::Domain::AdapterHttp);
        QCOMPARE((*result)->code, 0);
    }

    // A bulk delete refused with the paths it could not delete is read as such: those names say
    // more than a sentence.
    void refusedDeleteKeepsItsNames()
    {
        m_adapter->script(
            "DELETE", QStringLiteral("/api/files"),
            FakeResponse::json(QJsonObject{{"success", false},
                                           {"deleted_count", 0},
                                           {"failed_count", 1},
                                           {"deleted", QJsonArray()},
                                           {"failed", QJsonArray{QJsonObject{{"path", "a.pes"}, {"error", "busy"}}}}}));
        auto r = syncWait(m_client->deleteFiles(m_adapter->host(), {QStringLiteral("a.pes")}));
        QVERIFY(r && *r);
        QCOMPARE((*r)->failedCount, 1);
    }

    // A path longer than a request may carry is refused before anything is sent, with a sentence
    // that says so.
    void pathTooLongForARequest()
    {
        const QString path = QStringLiteral("a/").repeated(500'000) + QStringLiteral("b");
        auto r = syncWait(m_client->listFiles(m_adapter->host(), path));
        QVERIFY(r && !*r);
        QCOMPARE(r->error().message, QStringLiteral("The path is too long for a request to the device."));
        QVERIFY(m_adapter->requests().isEmpty());
        // A long path within the bound still goes out.
        auto near = syncWait(m_client->listFiles(m_adapter->host(), QString(1000, QLatin1Char('n'))));
        QVERIFY(near);
        QCOMPARE(m_adapter->requests().size(), 1);
    }

    // A listing whose entries cannot be read is an error, not an empty folder.
    void unreadableListingIsAnError()
    {
        m_adapter->script("GET", QStringLiteral("/api/files"),
                          FakeResponse::json(QJsonObject{
                              {"items", QJsonArray{QJsonObject{{"name", "a.pes"}}, QJsonObject{{"size", 3}}}}}));
        auto r = syncWait(m_client->listFiles(m_adapter->host(), QString()));
        QVERIFY(r);
        QVERIFY(!*r);
        QCOMPARE(r->error().kind, Error::Kind::Decoding);
    }
};

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
