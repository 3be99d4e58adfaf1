// The share inbox pickup and the batch transfer against fake adapters on loopback.
#include "DeviceTestSupport.h"
#include "FakeAdapterLog.h"
#include "tst_share_support.h"

#include "devices/ShareFiles.h"
#include "embroidery/PesReader.h"
#include "embroidery/Vp4Reader.h"
#include "jobs/JobList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(loomcast::test::FakeResponse)

using namespace loomcast;
using namespace loomcast::test;

namespace {

QStringList uploadsIn(const QStringList &log)
{
    QStringList out;
    for (const QString &line : log) {
        if (line.startsWith(QLatin1String("upload ")))
            out.append(line.mid(7));
    }
    return out;
}

QJsonObject allowing(const QStringList &extensions)
{
    return QJsonObject{
        {"success", true}, {"defaults", QJsonArray::fromStringList(extensions)}, {"additional", QJsonArray{}}};
}

} // namespace

class TestShareTransfer : public QObject
{
    Q_OBJECT
    StoreFixture m_fixture;
    FakeAdapter *m_adapter = nullptr;
    FakeAdapter *m_other = nullptr;
    std::unique_ptr<DeviceStore> m_store;
    std::unique_ptr<EventLog> m_log;

    DiscoveredDevice deviceA() const { return deviceAt(*m_adapter, QStringLiteral("loomcast-a.local")); }
    DiscoveredDevice deviceB() const { return deviceAt(*m_other, QStringLiteral("loomcast-b.local")); }

    // A store that has seen one scan listing `devices`.
    void makeStore(DeviceList devices)
    {
        m_store = m_fixture.makeStore(std::move(devices));
        m_store->setShareConversion(std::make_shared<MarkerConversion>());
        stateOf(*m_store).markScanned();
    }

    static void setFormat(const QString &format)
    {
        QSettings settings;
        if (format.isEmpty())
            settings.remove(QLatin1String(SettingsKeys::vp4ConvertFormat));
        else
            settings.setValue(QLatin1String(SettingsKeys::vp4ConvertFormat), format);
    }

    // Waits until no pickup and no transfer runs.
    bool waitIdle() const
    {
        return QTest::qWaitFor([this] { return !m_store->isTransferring() && !m_store->isSharePickupRunning(); },
                               20000);
    }

    static QStringList inbox() { return filesBelow(inboxPath()); }
    static QStringList batches() { return filesBelow(processingPath()); }

private slots:
    void init()
    {
        QVERIFY(m_fixture.begin(2));
        resetShareFolders();
        setFormat(QStringLiteral("pes"));
        m_log = std::make_unique<EventLog>(m_fixture.events());
        m_adapter = &m_fixture.adapter(0);
        m_other = &m_fixture.adapter(1);
        m_adapter->extensions = allowing({"pes", "vp4"});
        m_other->extensions = allowing({"pes", "vp4"});
        makeStore({deviceA()});
    }

    void cleanup()
    {
        m_store.reset();
        m_log.reset();
        m_fixture.end();
    }

    // A shared folder and a VP4 design: session, folders, uploads with the counted name, summary.
    void sharedFolderAndDesign()
    {
        writeFile(inboxPath(), "Holiday/a.pes");
        writeFile(inboxPath(), "Holiday/sub/b.pes");
        writeFile(inboxPath(), "rose.vp4", vp4Design());
        m_store->setShareConversion(nullptr); // the real VP4 reader and PES writer
        QStringList lines;
        connect(m_store.get(), &DeviceStore::statusChanged, this,
                [this, &lines] { lines.append(m_store->statusMessage()); });
        m_store->consumeShareInbox();
        QVERIFY(m_store->isSharePickupRunning());
        QVERIFY(waitIdle());
        QCOMPARE(adapterLog(*m_adapter),
                 (QStringList{"extensions", "GET session", "POST session", "folder Holiday", "upload Holiday/a.pes",
                              "folder Holiday", "folder Holiday/sub", "upload Holiday/sub/b.pes",
                              "upload lomc001-rose.pes", "DELETE session"}));
        const QString summary = QStringLiteral("1 VP4 converted to PES, 2 file(s) sent.");
        QCOMPARE(m_store->statusMessage(), summary);
        QCOMPARE(m_store->statusType(), StatusType::success);
        QCOMPARE(lines, (QStringList{"Preparing shared items…", "Connecting to loomcast-a.local…", "Sending a.pes…",
                                     "Sending b.pes…", "Sending lomc001-rose.pes…", summary}));
        QCOMPARE(m_log->messages(), QStringList{summary});
        QCOMPARE(m_log->entries(), QStringList{"com.loomcast.transferCompleted loomcast-a.local"});
        // The converted copy is gone from the private temporary folder.
        const std::optional<QString> probe = writeShareTemporaryFile(QStringLiteral("probe"), Bytes{});
        QVERIFY(probe);
        QCOMPARE(QDir(QFileInfo(*probe).path()).entryList(QDir::Files), QStringList{QFileInfo(*probe).fileName()});
        QFile::remove(*probe);
        const QByteArray pes = m_adapter->tree.fileData("lomc001-rose.pes").value_or(QByteArray());
        QCOMPARE(readPes(asBytes(pes)).stitches.size(), Vp4Reader::read(asBytes(vp4Design())).stitches.size());
        QVERIFY(m_adapter->tree.isFile("Holiday/sub/b.pes"));
        QVERIFY(!m_adapter->uploadSession.active);
        QCOMPARE(inbox(), QStringList());
        QCOMPARE(batches(), QStringList());
        QCOMPARE(convertCounter(), qint64(1));
    }

    // Names another program put into the inbox that are not text (Latin-1 bytes) are sent under
    // text names, beside the names that are text, which keep theirs.
    void namesThatAreNotTextAreSent()
    {
        const QByteArray folder = QFile::encodeName(inboxPath());
        QVERIFY(QDir().mkpath(inboxPath() + "/set"));
        for (const QByteArray &name :
             {QByteArray("ros\xe9.pes"), QByteArray("ros_.pes"), QByteArray("set/a\xff.pes")}) {
            const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
            ::close(fd);
        }
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(m_store->statusType(), StatusType::success);
        QCOMPARE(m_adapter->tree.fileData("ros_.pes"), std::optional<QByteArray>("ros_.pes"));
        QCOMPARE(m_adapter->tree.fileData("ros_-2.pes"), std::optional<QByteArray>("ros\xe9.pes"));
        QCOMPARE(m_adapter->tree.fileData("set/a_.pes"), std::optional<QByteArray>("set/a\xff.pes"));
        QCOMPARE(inbox(), QStringList());
        QCOMPARE(batches(), QStringList());
    }

    void scenarios_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("allowed"); // empty: the adapter reports none
        QTest::addColumn<QString>("format");      // empty: not set
        QTest::addColumn<QStringList>("uploads");
        QTest::addColumn<QString>("status");
        QTest::addColumn<StatusType>("type");

        const QStringList pesVp4{"pes", "vp4"};
        QTest::newRow("one file, no setting") << QStringList{"a.pes"} << pesVp4 << "" << QStringList{"a.pes"}
                                              << "Transfer completed: 1 file successfully sent." << StatusType::success;
        QTest::newRow("no allowed list takes text")
            << QStringList{"notes.txt"} << QStringList{} << "off" << QStringList{"notes.txt"}
            << "Transfer completed: 1 file successfully sent." << StatusType::success;
        QTest::newRow("pes, one design") << QStringList{"rose.vp4"} << pesVp4 << "pes"
                                         << QStringList{"lomc001-rose.pes"} << "VP4 converted to PES and sent."
                                         << StatusType::success;
        QTest::newRow("exp with companion")
            << QStringList{"rose.vp4"} << pesVp4 << "exp" << QStringList{"lomc001-rose.exp", "lomc001-rose.inf"}
            << "1 VP4 converted to EXP, 1 file(s) sent." << StatusType::success;
        QTest::newRow("two designs and a file") << QStringList{"a.vp4", "b.vp4", "c.pes"} << pesVp4 << "pes"
                                                << QStringList{"lomc001-a.pes", "lomc002-b.pes", "c.pes"}
                                                << "2 VP4 converted to PES, 1 file(s) sent." << StatusType::success;
        QTest::newRow("design in a folder")
            << QStringList{"Holiday/rose.vp4"} << pesVp4 << "pes" << QStringList{"Holiday/lomc001-rose.pes"}
            << "VP4 converted to PES and sent." << StatusType::success;
        QTest::newRow("vp4 not allowed") << QStringList{"a.pes", "rose.vp4"} << QStringList{"pes"} << "pes"
                                         << QStringList{"a.pes"}
                                         << "Partially transferred: 1 successful. Not transferred (unsupported file "
                                            "type): rose.vp4"
                                         << StatusType::warning;
        QTest::newRow("upper-case format sends vp4")
            << QStringList{"rose.vp4"} << pesVp4 << "PES" << QStringList{"rose.vp4"}
            << "Transfer completed: 1 file successfully sent." << StatusType::success;
        QTest::newRow("only unsupported")
            << QStringList{"a.txt", "b.doc"} << pesVp4 << "pes" << QStringList{}
            << "Not transferred — unsupported file type: a.txt, b.doc" << StatusType::warning;
        QTest::newRow("only an empty folder")
            << QStringList{"Empty/"} << pesVp4 << "pes" << QStringList{}
            << "Nothing to transfer. No matching files were found." << StatusType::warning;
    }

    void scenarios()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, allowed);
        QFETCH(QString, format);
        QFETCH(QStringList, uploads);
        QFETCH(QString, status);
        QFETCH(StatusType, type);
        setFormat(format);
        m_adapter->extensions = allowing(allowed);
        for (const QString &f : files) {
            if (f.endsWith(QLatin1Char('/')))
                QDir().mkpath(QDir(inboxPath()).filePath(f));
            else
                writeFile(inboxPath(), f, f.endsWith(QLatin1String(".vp4")) ? vp4Design() : QByteArray("data"));
        }
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        const QStringList log = adapterLog(*m_adapter);
        QCOMPARE(uploadsIn(log), uploads);
        if (uploads.isEmpty()) // ended before any request but the allowed list
            QCOMPARE(log, QStringList{"extensions"});
        QCOMPARE(m_store->statusMessage(), status);
        QCOMPARE(m_store->statusType(), type);
        QCOMPARE(m_log->messages(), QStringList{status});
        // Sent files and files refused by type are gone from the inbox; nothing stays in a batch.
        QCOMPARE(inbox(), QStringList());
        QCOMPARE(batches(), QStringList());
    }

    // Files whose upload failed return to the inbox at their place; nothing else is kept.
    void failedUploadsReturn_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("failing"); // answers scripted for the uploads (0: every upload)
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QStringList>("sentTo");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("kept");

        const QStringList three{"a.pes", "b.pes", "c.pes"};
        const QString keptNote = QStringLiteral(" The files not sent are kept and sent with the next try.");
        const QString partial = QStringLiteral("Partially transferred: 2 successful. Upload failed: a.pes") + keptNote;
        QTest::newRow("5xx") << three << 1 << FakeResponse::error(500, "boom") << QStringList{"b.pes", "c.pes"}
                             << partial << QStringList{"a.pes"};
        QTest::newRow("dropped connection") << three << 1 << FakeResponse::dropped() << QStringList{"b.pes", "c.pes"}
                                            << partial << QStringList{"a.pes"};
        QTest::newRow("2xx with success false")
            << three << 1 << FakeResponse::json(QJsonObject{{"success", false}, {"error", "Disk full"}})
            << QStringList{"b.pes", "c.pes"} << partial << QStringList{"a.pes"};
        QTest::newRow("every upload fails") << three << 0 << FakeResponse::error(503, "busy") << QStringList{}
                                            << "Transfer failed: 3 files could not be sent." + keptNote << three;
        QTest::newRow("nested file and converted design")
            << QStringList{"Holiday/sub/b.pes", "Holiday/c.pes", "rose.vp4"} << 0 << FakeResponse::dropped()
            << QStringList{} << "Transfer failed: 3 files could not be sent." + keptNote
            << QStringList{"Holiday/c.pes", "Holiday/sub/b.pes", "rose.vp4"};
    }

    void failedUploadsReturn()
    {
        QFETCH(QStringList, files);
        QFETCH(int, failing);
        QFETCH(FakeResponse, reply);
        QFETCH(QStringList, sentTo);
        QFETCH(QString, status);
        QFETCH(QStringList, kept);
        for (const QString &f : files)
            writeFile(inboxPath(), f, f.endsWith(QLatin1String(".vp4")) ? vp4Design() : f.toUtf8());
        if (failing == 0)
            m_adapter->script("POST", QStringLiteral("/api/upload/file"), reply);
        for (int i = 0; i < failing; ++i)
            m_adapter->scriptOnce("POST", QStringLiteral("/api/upload/file"), reply);
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(m_store->statusMessage(), status);
        QStringList stored;
        for (const QString &p : m_adapter->tree.paths()) {
            if (m_adapter->tree.isFile(p))
                stored.append(p);
        }
        QCOMPARE(stored, sentTo);
        QCOMPARE(inbox(), kept);
        for (const QString &k : kept) {
            if (!k.endsWith(QLatin1String(".vp4"))) {
                QFile f(QDir(inboxPath()).filePath(k));
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.readAll(), k.toUtf8());
            }
        }
        QCOMPARE(batches(), QStringList());
        // The next accepted scan offers the kept files again.
        QCOMPARE(m_store->pendingShareConsume(), !kept.isEmpty());
    }

    void uploadSession_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("reportOwner");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("kept");

        const QStringList busy{"extensions", "GET session"};
        const QStringList stale{"extensions",   "GET session",  "DELETE session",
                                "POST session", "upload a.pes", "DELETE session"};
        QTest::newRow("another client's session") << "other-client" << true << busy << true;
        QTest::newRow("another client, identity only") << "other-client" << false << busy << true;
        QTest::newRow("our own stale session") << "linux-0000-test" << true << stale << false;
        QTest::newRow("our own, identity only") << "linux-0000-test" << false << stale << false;
    }

    // Another client's session is never ended and nothing is sent; our own stale one is ended.
    void uploadSession()
    {
        QFETCH(QString, owner);
        QFETCH(bool, reportOwner);
        QFETCH(QStringList, log);
        QFETCH(bool, kept);
        m_adapter->uploadSession = {true, QStringLiteral("S-1"), owner, reportOwner};
        writeFile(inboxPath(), "a.pes");
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(adapterLog(*m_adapter), log);
        QCOMPARE(inbox(), kept ? QStringList{"a.pes"} : QStringList());
        QCOMPARE(batches(), QStringList());
        if (kept) {
            QVERIFY(m_adapter->uploadSession.active);
            QCOMPARE(m_adapter->uploadSession.clientID, owner);
            QCOMPARE(m_store->statusMessage(),
                     QStringLiteral("Not transferred — the device is busy with another upload. The shared files "
                                    "are kept and sent with the next try."));
            QCOMPARE(m_store->statusType(), StatusType::warning);
            QVERIFY(m_store->pendingShareConsume());
        } else {
            QCOMPARE(m_store->statusMessage(), QStringLiteral("Transfer completed: 1 file successfully sent."));
        }
    }

    // Without an answer about the session nothing is started, the uploads still go out, and no
    // session is ended that might not be ours.
    void sessionQueryFails()
    {
        m_adapter->script("GET", QStringLiteral("/api/upload/session"), FakeResponse::error(500, "no"));
        writeFile(inboxPath(), "a.pes");
        writeFile(inboxPath(), "b.pes");
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(adapterLog(*m_adapter), (QStringList{"extensions", "GET session", "upload a.pes", "upload b.pes"}));
        QCOMPARE(m_store->statusMessage(), QStringLiteral("Transfer completed: 2 files successfully sent."));
    }

    // Pickups started while one runs do nothing; files that arrive meanwhile wait in the inbox.
    void onePickupAtATime()
    {
        writeFile(inboxPath(), "a.pes");
        writeFile(inboxPath(), "b.pes");
        m_adapter->script("POST", QStringLiteral("/api/upload/session"),
                          FakeResponse{200, {}, R"({"success":true,"session_id":"S"})", 300, false, false});
        m_store->consumeShareInbox();
        m_store->consumeShareInbox();
        m_store->checkShareInbox();
        QVERIFY(QTest::qWaitFor([this] { return m_store->isTransferring(); }, 10000));
        writeFile(inboxPath(), "c.pes");
        m_store->consumeShareInbox();
        m_store->sendPendingShare(deviceA());
        QVERIFY(waitIdle());
        QCOMPARE(uploadsIn(adapterLog(*m_adapter)), (QStringList{"a.pes", "b.pes"}));
        QCOMPARE(inbox(), QStringList{"c.pes"});
        QVERIFY(m_store->pendingShareConsume());

        // The scan completion that follows picks up the rest.
        emit m_store->shareInboxConsumeRequested();
        QVERIFY(waitIdle());
        QCOMPARE(uploadsIn(adapterLog(*m_adapter)), (QStringList{"a.pes", "b.pes", "c.pes"}));
        QCOMPARE(inbox(), QStringList());
        QCOMPARE(batches(), QStringList());
        m_store->consumeShareInbox();
        QVERIFY(!m_store->pendingShareConsume());
    }

    // The private folders that shares killed mid-copy left in the inbox go at the program's first
    // inbox check; one whose share still runs (here: this test program), and one without a note
    // that changed within the day, stay.
    void killedSharesLeftoversGoAtStart()
    {
        const QString dead = QDir(inboxPath()).filePath(QStringLiteral(".share-dead01"));
        writeFile(dead, "0", QByteArray(1024 * 1024, 'p')); // a partial copy
        // A process number far above any the kernel hands out.
        writeFile(dead, ".owner", "2147483646 4242 00000000-0000-0000-0000-000000000000");
        const QString running = QDir(inboxPath()).filePath(QStringLiteral(".share-live01"));
        QVERIFY(QDir().mkpath(running));
        QVERIFY(noteFolderOwner(running));
        writeFile(running, "0");
        const QString young = QDir(inboxPath()).filePath(QStringLiteral(".share-young1"));
        writeFile(young, "0");
        const QString old = QDir(inboxPath()).filePath(QStringLiteral(".share-old001"));
        writeFile(old, "0");
        QVERIFY(setAgeHours(old, 25));

        m_store->checkShareInbox();
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(QFileInfo::exists(running + QStringLiteral("/0")));
        QVERIFY(QFileInfo::exists(young + QStringLiteral("/0")));
        QVERIFY(m_adapter->requests().isEmpty()); // nothing to send: hidden folders are no items
    }

    // A store that goes away mid-transfer: the batch is a job and goes on to its last file; the
    // session is ended once, and nothing stays in the inbox or a batch folder.
    void storeGoneBatchGoesOn()
    {
        writeFile(inboxPath(), "a.pes");
        writeFile(inboxPath(), "b.pes");
        m_adapter->scriptOnce("POST", QStringLiteral("/api/upload/file"),
                              FakeResponse{200, {}, R"({"success":true})", 400, false, false});
        m_store->consumeShareInbox();
        QVERIFY(QTest::qWaitFor([this] { return !m_adapter->requestsTo("/api/upload/file").isEmpty(); }, 10000));
        m_store.reset();
        QVERIFY(QTest::qWaitFor([this] { return !m_fixture.work().jobs.isActive(); }, 10000));
        QCOMPARE(uploadsIn(adapterLog(*m_adapter)), (QStringList{"a.pes", "b.pes"}));
        QCOMPARE(adapterLog(*m_adapter).count(QStringLiteral("DELETE session")), 1);
        QVERIFY(!m_adapter->uploadSession.active);
        QCOMPARE(inbox(), QStringList());
        QCOMPARE(batches(), QStringList());
        makeStore({deviceA()});
    }

    // A design that can never be converted leaves the inbox after one pickup; the next scan
    // finds nothing to send and posts nothing.
    void unconvertibleDesignLeaves_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("designFails");
        QTest::addColumn<QString>("status");
        QTest::newRow("undecodable alone")
            << QStringList{"broken.vp4"} << false << "Not transferred — unsupported file type: broken.vp4";
        QTest::newRow("undecodable beside a file")
            << QStringList{"a.pes", "broken.vp4"} << false
            << "Partially transferred: 1 successful. Not transferred (unsupported file type): broken.vp4";
        QTest::newRow("refused by the writers")
            << QStringList{"rose.vp4"} << true << "Not transferred — unsupported file type: rose.vp4";
    }

    void unconvertibleDesignLeaves()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, designFails);
        QFETCH(QString, status);
        auto conversion = std::make_shared<MarkerConversion>();
        conversion->designFails = designFails;
        m_store->setShareConversion(conversion);
        for (const QString &f : files)
            writeFile(inboxPath(), f, f == QLatin1String("rose.vp4") ? vp4Design() : QByteArray("%Vp4%garbage"));
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(m_store->statusMessage(), status);
        QCOMPARE(inbox(), QStringList());
        QCOMPARE(batches(), QStringList());
        QVERIFY(!m_store->pendingShareConsume());

        emit m_store->shareInboxConsumeRequested(); // the next accepted scan result
        m_store->checkShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(m_log->messages(), QStringList{status});
        QCOMPARE(m_store->statusMessage(), status);
    }

    // A batch handed over while a transfer runs is declined; its items are back in the inbox.
    void declinedBatchKept()
    {
        stateOf(*m_store).setIsTransferring(true);
        writeFile(inboxPath(), "a.pes");
        m_store->sendPendingShare(deviceA());
        m_store->consumeShareInbox();
        // Both calls returned without starting anything that could run later.
        QVERIFY(!m_store->isSharePickupRunning());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(inbox(), QStringList{"a.pes"});
        QVERIFY(m_store->pendingShareConsume());
        QVERIFY(m_adapter->requests().isEmpty());
    }

    void target_data()
    {
        QTest::addColumn<QStringList>("listed");    // "A", "B", "C" (C answers nowhere)
        QTest::addColumn<QString>("defaultDevice"); // "" for none
        QTest::addColumn<QStringList>("locked");
        QTest::addColumn<QStringList>("unreachable");
        QTest::addColumn<QString>("expected"); // "A", "B", "pick:A,B", "none"

        QTest::newRow("only one, not default") << QStringList{"A"} << "" << QStringList{} << QStringList{} << "A";
        QTest::newRow("default among two") << QStringList{"A", "B"} << "B" << QStringList{} << QStringList{} << "B";
        QTest::newRow("default locked, two left")
            << QStringList{"C", "A", "B"} << "C" << QStringList{"C"} << QStringList{} << "pick:A,B";
        QTest::newRow("one eligible of three")
            << QStringList{"A", "B", "C"} << "" << QStringList{"C"} << QStringList{"B"} << "A";
        QTest::newRow("all locked or unreachable")
            << QStringList{"A", "B"} << "A" << QStringList{"A"} << QStringList{"B"} << "none";
        QTest::newRow("none listed") << QStringList{} << "" << QStringList{} << QStringList{} << "none";
    }

    void target()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, defaultDevice);
        QFETCH(QStringList, locked);
        QFETCH(QStringList, unreachable);
        QFETCH(QString, expected);
        const QHash<QString, DiscoveredDevice> byName{
            {"A", deviceA()}, {"B", deviceB()}, {"C", DiscoveredDevice{"loomcast-c.local", {"127.0.0.0"}, {}}}};
        DeviceList devices;
        for (const QString &n : listed)
            devices.append(byName[n]);
        makeStore(devices);
        if (!defaultDevice.isEmpty())
            m_store->setDefaultDevice(byName[defaultDevice].host);
        HostSet lockedHosts, unreachableHosts;
        for (const QString &n : locked)
            lockedHosts.insert(byName[n].id());
        for (const QString &n : unreachable)
            unreachableHosts.insert(byName[n].id());
        for (const QString &key : lockedHosts)
            editAdapter(*m_store, key, [](AdapterState &a) { a.locked = true; });
        for (const QString &key : unreachableHosts)
            editAdapter(*m_store, key, [](AdapterState &a) { a.unreachable = true; });
        writeFile(inboxPath(), "a.pes");
        writeFile(inboxPath(), "Folder/b.pes");

        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        if (expected == "A" || expected == "B") {
            FakeAdapter &chosen = expected == "A" ? *m_adapter : *m_other;
            FakeAdapter &notChosen = expected == "A" ? *m_other : *m_adapter;
            QCOMPARE(uploadsIn(adapterLog(chosen)), (QStringList{"Folder/b.pes", "a.pes"}));
            QVERIFY(notChosen.requests().isEmpty());
            QCOMPARE(inbox(), QStringList());
            QVERIFY(!m_store->pendingShareSelection());
            return;
        }
        QCOMPARE(inbox(), (QStringList{"Folder/b.pes", "a.pes"}));
        QVERIFY(m_adapter->requests().isEmpty() && m_other->requests().isEmpty());
        if (expected == "none") {
            QCOMPARE(m_store->statusMessage(), QStringLiteral("No device available yet — the shared files are kept "
                                                              "and sent as soon as a device is ready."));
            QCOMPARE(m_store->statusType(), StatusType::warning);
            QVERIFY(m_store->pendingShareConsume());
            QVERIFY(!m_store->pendingShareSelection());
            return;
        }
        // The user chooses: the picker lists the eligible adapters and counts the top-level items.
        const std::optional<PendingShareSelection> first = m_store->pendingShareSelection();
        QVERIFY(first);
        QCOMPARE(first->devices, (DeviceList{deviceA(), deviceB()}));
        QCOMPARE(first->fileCount, qint64(2));
        QVERIFY(!m_store->pendingShareConsume());
        m_store->consumeShareInbox(); // the picker shows: nothing changes
        QCOMPARE(m_store->pendingShareSelection(), first);

        m_store->cancelPendingShare();
        QVERIFY(!m_store->pendingShareSelection());
        QCOMPARE(m_store->statusMessage(),
                 QStringLiteral("Sending cancelled — the files are kept until you choose a device."));
        QCOMPARE(m_store->statusType(), StatusType::info);
        QCOMPARE(inbox(), (QStringList{"Folder/b.pes", "a.pes"}));

        m_store->checkShareInbox();
        const std::optional<PendingShareSelection> second = m_store->pendingShareSelection();
        QVERIFY(second);
        QVERIFY(second->id != first->id);
        m_store->sendPendingShare(deviceB());
        QVERIFY(!m_store->pendingShareSelection());
        QVERIFY(waitIdle());
        QCOMPARE(uploadsIn(adapterLog(*m_other)), (QStringList{"Folder/b.pes", "a.pes"}));
        QCOMPARE(inbox(), QStringList());
    }

    // After a restart the adapter is locked for its lock time, then asked again and counted as
    // not responding until it answers: one that never comes back stays marked, and the picker of
    // shared files offers only the others, during the lock and after it.
    void restartedAdapterIsAskedAgain_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("never comes back") << false;
        QTest::newRow("comes back") << true;
    }
    void restartedAdapterIsAskedAgain()
    {
        QFETCH(bool, comesBack);
        FakeAdapter third;
        QVERIFY(third.listenOnFreeAddress());
        const DiscoveredDevice deviceC = deviceAt(third, QStringLiteral("loomcast-c.local"));
        ManualTime time;
        makeStore({deviceA(), deviceB(), deviceC});
        QVERIFY(run(m_store->restartDevice(deviceA())));
        QCOMPARE(m_adapter->restarts, 1);
        if (!comesBack)
            m_adapter->close();
        const qsizetype asked = m_adapter->requestsTo(QStringLiteral("/api/device")).size();
        const auto offered = [&] {
            writeFile(inboxPath(), "a.pes");
            m_store->consumeShareInbox();
            const std::optional<PendingShareSelection> picker = m_store->pendingShareSelection();
            m_store->cancelPendingShare();
            return picker ? picker->devices : DeviceList{};
        };
        QCOMPARE(offered(), (DeviceList{deviceB(), deviceC})); // locked

        time.advance(std::chrono::seconds(45));
        QVERIFY(!m_store->isLocked(deviceA().host));
        if (comesBack) {
            QTRY_COMPARE(m_adapter->requestsTo(QStringLiteral("/api/device")).size(), asked + 1);
            QTRY_VERIFY(m_store->remoteUnreachable().isEmpty());
            QCOMPARE(offered(), (DeviceList{deviceA(), deviceB(), deviceC}));
            return;
        }
        // Marked at once; the request that finds nobody can only leave it so.
        QCOMPARE(m_store->remoteUnreachable(), HostSet{deviceA().id()});
        QCOMPARE(offered(), (DeviceList{deviceB(), deviceC}));
    }

    // Files wait for want of an adapter; one added by address picks them up as a found one does.
    void addedAdapterPicksUpWaitingFiles()
    {
        makeStore({});
        stateOf(*m_store).markScanned();
        writeFile(inboxPath(), "a.pes");
        m_store->consumeShareInbox();
        QVERIFY(m_store->pendingShareConsume());
        QCOMPARE(m_store->addDevice(m_adapter->host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        QTRY_VERIFY(m_store->isSharePickupRunning() || inbox().isEmpty());
        QVERIFY(waitIdle());
        QCOMPARE(uploadsIn(adapterLog(*m_adapter)), QStringList{"a.pes"});
        QCOMPARE(inbox(), QStringList());
    }

    // Hidden items are never picked up; an inbox that holds only them counts as empty.
    void hiddenItemsStay()
    {
        writeFile(inboxPath(), ".partial");
        stateOf(*m_store).setPendingShareConsume(true);
        m_store->consumeShareInbox();
        QVERIFY(!m_store->pendingShareConsume());
        QVERIFY(!m_store->isSharePickupRunning());
        QCOMPARE(inbox(), QStringList{".partial"});
    }

    // An inbox that cannot be made gives the error line and loses nothing.
    void inboxError()
    {
        QDir(inboxPath()).removeRecursively();
        writeFile(*appGroupContainerURL(), "ShareInbox", "not a folder");
        m_store->consumeShareInbox();
        QVERIFY(m_store->statusMessage().startsWith(QStringLiteral("Share inbox error: ")));
        QCOMPARE(m_store->statusType(), StatusType::error);
        m_store->checkShareInbox(); // silent
        QVERIFY(m_store->statusMessage().startsWith(QStringLiteral("Share inbox error: ")));
        QFile::remove(QDir(*appGroupContainerURL()).filePath("ShareInbox"));
    }

    // An EXP design that went out is not sent again because its companion failed; a companion
    // is not sent without its design.
    void companionFailure_data()
    {
        QTest::addColumn<QString>("failing"); // the extension whose upload fails
        QTest::addColumn<QStringList>("attempted");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("inboxAfter");
        QTest::newRow("companion fails") << ".inf" << QStringList{"lomc001-rose.exp", "lomc001-rose.inf"}
                                         << "Partially transferred: 1 successful. Upload failed: lomc001-rose.inf"
                                         << QStringList{};
        QTest::newRow("design fails") << ".exp" << QStringList{"lomc001-rose.exp"}
                                      << "Transfer failed: 2 files could not be sent. The files not sent are kept and "
                                         "sent with the next try."
                                      << QStringList{"rose.vp4"};
    }

    void companionFailure()
    {
        QFETCH(QString, failing);
        QFETCH(QStringList, attempted);
        QFETCH(QString, status);
        QFETCH(QStringList, inboxAfter);
        setFormat(QStringLiteral("exp"));
        writeFile(inboxPath(), "rose.vp4", vp4Design());
        m_adapter->setHandler("POST", QStringLiteral("/api/upload/file"), [failing](const FakeRequest &r) {
            if (QString::fromUtf8(r.body).contains(failing + QLatin1Char('"')))
                return FakeResponse::error(500, QStringLiteral("boom"));
            return FakeResponse::json({{"success", true}});
        });
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(uploadsIn(adapterLog(*m_adapter)), attempted);
        QCOMPARE(m_store->statusMessage(), status);
        QCOMPARE(inbox(), inboxAfter);
        QCOMPARE(convertCounter(), qint64(1));
        QCOMPARE(m_store->pendingShareConsume(), !inboxAfter.isEmpty());
    }

    // A file put back while the inbox already holds its name keeps its own name, made unique
    // by the inbox's "-N" rule, and is sent under it next time.
    void returnedFileKeepsItsName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("inboxAfter");
        QTest::newRow("at the top") << "rose.pes" << QStringList{"rose-2.pes", "rose.pes"};
        QTest::newRow("in a shared folder")
            << "Holiday/rose.pes" << QStringList{"Holiday/rose-2.pes", "Holiday/rose.pes"};
        QTest::newRow("without extension") << "notes" << QStringList{"notes", "notes-2"};
    }

    void returnedFileKeepsItsName()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, inboxAfter);
        m_adapter->extensions = allowing({});
        writeFile(inboxPath(), file, "first");
        const QString inboxFolder = inboxPath();
        m_adapter->setHandler("POST", QStringLiteral("/api/upload/file"), [inboxFolder, file](const FakeRequest &) {
            writeFile(inboxFolder, file, "second"); // shared again meanwhile
            return FakeResponse::error(500, QStringLiteral("boom"));
        });
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(inbox(), inboxAfter);
        QFile returned(QDir(inboxPath()).filePath(inboxAfter.at(file == QLatin1String("notes") ? 1 : 0)));
        QVERIFY(returned.open(QIODevice::ReadOnly));
        QCOMPARE(returned.readAll(), QByteArray("first"));
    }

    // A batch folder left by a program that ended mid-transfer goes back into the inbox when the
    // next pickup starts, once it is a day old; a fresh one (a transfer may still use it) is kept.
    void staleBatchesReturned()
    {
        const QString stale = *makeShareBatchFolder();
        writeFile(stale, "old.pes");
        const QString fresh = *makeShareBatchFolder();
        writeFile(fresh, "new.pes");
        QVERIFY(setAgeHours(stale, 25));
        writeFile(inboxPath(), "a.pes");
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(fresh));
        QCOMPARE(uploadsIn(adapterLog(*m_adapter)), (QStringList{"a.pes", "old.pes"}));
        QCOMPARE(inbox(), QStringList());
        QDir(fresh).removeRecursively();
    }

    // A program killed in the middle of a share batch: the next start sends the rest of that
    // batch once, and nothing that went out before is sent again.
    void crashRecovery()
    {
        for (const char *name : {"a.pes", "b.pes", "c.pes"})
            writeFile(inboxPath(), QString::fromLatin1(name));
        // The second upload never gets its answer: the program is killed while it waits.
        auto uploads = std::make_shared<int>(0);
        m_adapter->setHandler("POST", QStringLiteral("/api/upload/file"), [this, uploads](const FakeRequest &r) {
            if (++*uploads == 2)
                return FakeResponse::never();
            const QString name = r.body.contains("filename=\"a.pes\"")   ? "a.pes"
                                 : r.body.contains("filename=\"b.pes\"") ? "b.pes"
                                                                         : "c.pes";
            m_adapter->tree.addFile(name, "x");
            return FakeResponse::json({{"success", true}});
        });
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(LOOMCAST_SHARE_PROBE), {m_adapter->host(), m_fixture.client().clientID()});
        QVERIFY(program.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([uploads] { return *uploads == 2; }, 20000));
        program.kill();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(inbox(), QStringList());
        // The hidden owner note, the note of the file on its way, and the two files not sent.
        QCOMPARE(batches().size(), 4);
        QVERIFY(m_adapter->uploadSession.active);

        // The next start.
        makeStore({deviceA()});
        m_store->checkShareInbox();
        QVERIFY(QTest::qWaitFor([uploads] { return *uploads == 4; }, 20000));
        QVERIFY(waitIdle());
        QStringList stored;
        for (const QString &p : m_adapter->tree.paths()) {
            if (m_adapter->tree.isFile(p))
                stored.append(p);
        }
        stored.sort();
        QCOMPARE(stored, (QStringList{"a.pes", "b.pes", "c.pes"}));
        const QStringList sent = uploadsIn(adapterLog(*m_adapter));
        QCOMPARE(sent.count(QStringLiteral("a.pes")), 1);
        QCOMPARE(sent.count(QStringLiteral("c.pes")), 1);
        QCOMPARE(inbox(), QStringList());
        QCOMPARE(batches(), QStringList());
        QVERIFY(!m_adapter->uploadSession.active);
        // b.pes never arrived: the listing said so before it was sent again.
        const QStringList log = adapterLog(*m_adapter);
        QVERIFY(log.lastIndexOf(QStringLiteral("GET /api/files")) < log.lastIndexOf(QStringLiteral("upload b.pes")));
    }

    // An upload whose answer never came may have arrived: the adapter's listing tells before the
    // file is sent again. Arrived (the very size): it counts as sent. Missing, or another file of
    // that name: it goes back to the inbox. No listing either: it waits in its batch folder with
    // its note, and the next batch asks again.
    void unansweredUploadChecked_data()
    {
        QTest::addColumn<QByteArray>("stored"); // what the adapter keeps of a.pes ("" nothing)
        QTest::addColumn<bool>("listingFails");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("inboxAfter");
        QTest::addColumn<int>("batchFilesAfter"); // a.pes and its note wait in their batch
        const QString keptNote = QStringLiteral(" The files not sent are kept and sent with the next try.");
        const QString partial = QStringLiteral("Partially transferred: 1 successful. Upload failed: a.pes") + keptNote;
        QTest::newRow("arrived") << QByteArray("a.pes") << false
                                 << QStringLiteral("Transfer completed: 2 files successfully sent.") << QStringList{}
                                 << 0;
        QTest::newRow("missing") << QByteArray() << false << partial << QStringList{"a.pes"} << 0;
        QTest::newRow("another file of that name")
            << QByteArray("an older design") << false << partial << QStringList{"a.pes"} << 0;
        QTest::newRow("no listing either") << QByteArray("a.pes") << true << partial << QStringList{} << 2;
    }
    void unansweredUploadChecked()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, listingFails);
        QFETCH(QString, status);
        QFETCH(QStringList, inboxAfter);
        QFETCH(int, batchFilesAfter);
        writeFile(inboxPath(), "a.pes", "a.pes");
        writeFile(inboxPath(), "b.pes");
        auto uploads = std::make_shared<int>(0);
        m_adapter->setHandler("POST", QStringLiteral("/api/upload/file"),
                              [this, uploads, stored](const FakeRequest &r) {
                                  const bool a = r.body.contains("filename=\"a.pes\"");
                                  if (!a || ++*uploads > 1) {
                                      m_adapter->tree.addFile(a ? QStringLiteral("a.pes") : QStringLiteral("b.pes"),
                                                              a ? "a.pes" : "b.pes");
                                      return FakeResponse::json({{"success", true}});
                                  }
                                  // The first a.pes: kept as `stored` says, and the connection goes without an answer.
                                  if (!stored.isEmpty())
                                      m_adapter->tree.addFile(QStringLiteral("a.pes"), stored);
                                  return FakeResponse::dropped();
                              });
        if (listingFails)
            m_adapter->scriptOnce("GET", QStringLiteral("/api/files"), FakeResponse::error(500, "busy"));
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(m_store->statusMessage(), status);
        QCOMPARE(inbox(), inboxAfter);
        QStringList waiting = batches();
        waiting.removeIf([](const QString &f) { return f.endsWith(QLatin1String("/.owner")); });
        QCOMPARE(waiting.size(), batchFilesAfter);
        const QStringList log = adapterLog(*m_adapter);
        QCOMPARE(log.count(QStringLiteral("GET /api/files")), 1);
        QVERIFY(log.indexOf(QStringLiteral("GET /api/files")) > log.indexOf(QStringLiteral("upload a.pes")));
        if (!listingFails)
            return;
        // The next batch asks again: a.pes is there, so it is not sent again.
        writeFile(inboxPath(), "c.pes");
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(uploadsIn(adapterLog(*m_adapter)), (QStringList{"a.pes", "b.pes", "c.pes"}));
        QCOMPARE(batches(), QStringList());
        QCOMPARE(inbox(), QStringList());
    }

    // A program that ended while a file was on its way left the file in its batch with a note:
    // the next batch asks the adapter first. Arrived: it goes. Missing: it is sent with the batch.
    // An adapter that cannot tell: the file is sent again, and the summary says it may have
    // arrived before.
    void fileOnItsWayAtTheEnd_data()
    {
        QTest::addColumn<bool>("arrived");
        QTest::addColumn<bool>("listingFails");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("status");
        QTest::newRow("arrived") << true << false << QStringList{"b.pes", "c.pes"}
                                 << QStringLiteral("Transfer completed: 2 files successfully sent.");
        QTest::newRow("missing") << false << false << QStringList{"a.pes", "b.pes", "c.pes"}
                                 << QStringLiteral("Transfer completed: 3 files successfully sent.");
        QTest::newRow("adapter cannot tell")
            << true << true << QStringList{"a.pes", "b.pes", "c.pes"}
            << QStringLiteral("Transfer completed: 3 files successfully sent. a.pes may have arrived before: whether "
                              "it had could not be checked, so it was sent again.");
    }
    void fileOnItsWayAtTheEnd()
    {
        QFETCH(bool, arrived);
        QFETCH(bool, listingFails);
        QFETCH(QStringList, sent);
        QFETCH(QString, status);
        // The batch of a program that has ended: a.pes was on its way, b.pes waited.
        const QString batch = *makeShareBatchFolder();
        UnsureShare share{{},
                          writeFile(batch, "a.pes", "a.pes"),
                          QStringLiteral("a.pes"),
                          QStringLiteral("elsewhere"),
                          m_adapter->host(),
                          QStringLiteral("a.pes"),
                          5};
        QVERIFY(noteUnsureShare(batch, share));
        writeFile(batch, "b.pes");
        // Its maker's note names this process as it never ran (another start time).
        writeFile(batch, ".owner", QByteArray::number(QCoreApplication::applicationPid()) + " 1 gone");
        QVERIFY(isOrphanedShareBatch(batch));
        writeFile(inboxPath(), "c.pes");
        if (arrived)
            m_adapter->tree.addFile(QStringLiteral("a.pes"), "a.pes");
        if (listingFails)
            m_adapter->scriptOnce("GET", QStringLiteral("/api/files"), FakeResponse::dropped());
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QStringList uploaded = uploadsIn(adapterLog(*m_adapter));
        uploaded.sort();
        QCOMPARE(uploaded, sent);
        QCOMPARE(m_store->statusMessage(), status);
        QCOMPARE(batches(), QStringList());
        QCOMPARE(inbox(), QStringList());
        QCOMPARE(adapterLog(*m_adapter).indexOf(QStringLiteral("GET /api/files")), 0);
    }

    // A file that could be neither sent nor put back stays in its batch folder (the rest of the
    // batch goes), and comes back with the batch a day later.
    void unreturnedFileStaysInItsBatch()
    {
        writeFile(inboxPath(), "a.pes");
        writeFile(inboxPath(), "b.pes");
        const QString inboxFolder = inboxPath();
        auto uploads = std::make_shared<int>(0);
        m_adapter->setHandler("POST", QStringLiteral("/api/upload/file"), [uploads, inboxFolder](const FakeRequest &) {
            if (++*uploads > 1)
                return FakeResponse::json({{"success", true}});
            // The inbox cannot take the file back: something else stands at its place.
            QDir(inboxFolder).removeRecursively();
            writeFile(QFileInfo(inboxFolder).path(), QStringLiteral("ShareInbox"), "not a folder");
            return FakeResponse::error(500, QStringLiteral("boom"));
        });
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(m_store->statusMessage(), QStringLiteral("Partially transferred: 1 successful. Upload failed: a.pes "
                                                          "The files not sent are kept and sent with the next try."));
        QVERIFY(QFile::remove(inboxFolder));
        QCOMPARE(batches().size(), 1);
        QVERIFY2(batches().first().endsWith(QLatin1String("/a.pes")), qPrintable(batches().join(' ')));
        QCOMPARE(inbox(), QStringList());

        const QString batch = QDir(processingPath()).filePath(batches().first().section('/', 0, 0));
        QVERIFY(setAgeHours(batch, 25));
        writeFile(inboxPath(), "c.pes");
        m_store->consumeShareInbox();
        QVERIFY(waitIdle());
        QCOMPARE(uploadsIn(adapterLog(*m_adapter)), (QStringList{"a.pes", "b.pes", "a.pes", "c.pes"}));
        QCOMPARE(batches(), QStringList());
        QCOMPARE(inbox(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestShareTransfer)
#include "tst_share_transfer.moc"
