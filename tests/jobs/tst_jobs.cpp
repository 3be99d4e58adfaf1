// The job list: where an outcome is said, how jobs of one adapter share its upload session, a job
// started twice, and a cancel through the job's token.
#include "DeviceTestSupport.h"
#include "FakeAdapter.h"
#include "HeldJob.h"
#include "LongWorkSupport.h"
#include "browser/UploadJob.h"
#include "common/Async.h"
#include "common/EnglishPlurals.h"
#include "jobs/JobList.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// A screen of the routing table: whether it is shown, and what it was told.
struct Screen
{
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    bool shown = false;
    QStringList heard; // "own: message" or "other: message"

    JobList::Presenter presenter(const QString &host, bool ownOnly = false)
    {
        return {host, [this] { return shown; },
                [this](const TransferOutcome &o, bool own) {
                    heard << (own ? QStringLiteral("own: ") : QStringLiteral("other: ")) + o.message;
                },
                ownOnly};
    }
};

// A job that counts its runs and ends when its token is cancelled or it is released.
class CountingJob final : public TransferJob
{
public:
    CountingJob() : TransferJob(Kind::upload, QStringLiteral("h"), QStringLiteral("h")) {}
    int runs = 0;
    OneShot release;

protected:
    QCoro::Task<TransferOutcome> run() override
    {
        ++runs;
        if (!release.fired)
            co_await qCoro(&release, &OneShot::done);
        co_return TransferOutcome{TransferOutcome::Kind::success, QStringLiteral("done"), {}};
    }
};

bool waitUntil(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

} // namespace

class TestJobs : public QObject
{
    Q_OBJECT
    StoreFixture m_world;
    QTemporaryDir m_files;

    FakeAdapter &adapter() { return m_world.adapter(0); }

private slots:
    void initTestCase() { EnglishPlurals::install(); }
    void init() { QVERIFY(m_world.begin(1)); }
    void cleanup() { m_world.end(); }

    // Where a job's outcome is said: to its own screen while that is shown, else to another shown
    // screen of the adapter that shows others' outcomes, else in the status line.
    void routing_data()
    {
        QTest::addColumn<bool>("ownShown");
        QTest::addColumn<bool>("otherShown");
        QTest::addColumn<bool>("otherOwnOnly");
        QTest::addColumn<bool>("withOrigin");
        QTest::addColumn<bool>("originGone");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("status");
        const QString said = QStringLiteral("1 of 2 files sent.");
        QTest::newRow("own screen shown") << true << true << false << true << false << "own: " + said << ""
                                          << "";
        QTest::newRow("own hidden, another shown") << false << true << false << true << false << ""
                                                   << "other: " + said << "";
        QTest::newRow("own hidden, an own-only screen shown") << false << true << true << true << false << ""
                                                              << ""
                                                              << "h: " + said;
        QTest::newRow("no origin, another shown") << false << true << false << false << false << ""
                                                  << "other: " + said << "";
        QTest::newRow("nothing shown") << false << false << false << true << false << ""
                                       << ""
                                       << "h: " + said;
        QTest::newRow("origin destroyed, another shown") << true << true << false << true << true << ""
                                                         << "other: " + said << "";
        QTest::newRow("origin destroyed, nothing shown") << true << false << false << true << true << ""
                                                         << ""
                                                         << "h: " + said;
    }
    void routing()
    {
        QFETCH(bool, ownShown);
        QFETCH(bool, otherShown);
        QFETCH(bool, otherOwnOnly);
        QFETCH(bool, withOrigin);
        QFETCH(bool, originGone);
        QFETCH(QString, own);
        QFETCH(QString, other);
        QFETCH(QString, status);
        JobList list;
        Screen mine;
        Screen theirs;
        mine.shown = ownShown;
        theirs.shown = otherShown;
        list.addPresenter(mine.owner.get(), mine.presenter(QStringLiteral("h")));
        list.addPresenter(theirs.owner.get(), theirs.presenter(QStringLiteral("h"), otherOwnOnly));
        // A screen of another adapter never hears of this one's work.
        Screen elsewhere;
        elsewhere.shown = true;
        list.addPresenter(elsewhere.owner.get(), elsewhere.presenter(QStringLiteral("other-host")));
        QStringList lines;
        QObject statusOwner;
        list.setStatusLine(&statusOwner, [&lines](const QString &host, const TransferOutcome &o) {
            lines << host + QStringLiteral(": ") + o.message;
        });
        const TransferOutcome outcome{TransferOutcome::Kind::partial, QStringLiteral("1 of 2 files sent."), {}};
        QPointer<HeldJob> job =
            HeldJob::start(list, QStringLiteral("h"), outcome, withOrigin ? mine.owner.get() : nullptr);
        QVERIFY(list.isActive());
        if (originGone)
            mine.owner.reset();
        job->release();
        QTRY_VERIFY(job.isNull());
        QVERIFY(!list.isActive());
        QCOMPARE(mine.heard.join(QLatin1Char('|')), own);
        QCOMPARE(theirs.heard.join(QLatin1Char('|')), other);
        QCOMPARE(lines.join(QLatin1Char('|')), status);
        QVERIFY(elsewhere.heard.isEmpty());
    }

    // Jobs of one adapter share its upload session: the first to join begins it, the last to
    // leave ends it once, a session that could not begin is not ended, and a job that joins while
    // the last one ends the session waits for that end and begins a new one.
    void sessionSharing_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("overlapping jobs") << 0;
        QTest::newRow("a job that fails to begin") << 1;
        QTest::newRow("the last leaving while another joins") << 2;
    }
    void sessionSharing()
    {
        QFETCH(int, row);
        JobList list;
        LoomAPIClient &api = m_world.client();
        const QString host = adapter().host();
        QObject context;
        auto joins = std::make_shared<int>(0);
        auto join = [&] { launch(&context, list.joinUploadSession(host, host, &api), [joins] { ++*joins; }); };
        auto leave = [&](std::shared_ptr<int> left) {
            launch(&context, list.leaveUploadSession(host), [left] { ++*left; });
        };
        auto left = std::make_shared<int>(0);
        if (row == 0) {
            join();
            join();
            QVERIFY(waitUntil([joins] { return *joins == 2; }));
            QCOMPARE(requests(adapter(), "POST", "/api/upload/session"), 1);
            QVERIFY(list.holdsUploadSession(host));
            leave(left);
            QVERIFY(waitUntil([left] { return *left == 1; }));
            QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 0); // another still sends
            QVERIFY(adapter().uploadSession.active);
            leave(left);
            QVERIFY(waitUntil([left] { return *left == 2; }));
            QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
            QVERIFY(!adapter().uploadSession.active);
        } else if (row == 1) {
            adapter().scriptOnce("POST", QStringLiteral("/api/upload/session"),
                                 FakeResponse::error(500, QStringLiteral("storage not ready")));
            join();
            QVERIFY(waitUntil([joins] { return *joins == 1; }));
            QVERIFY(!list.holdsUploadSession(host));
            leave(left);
            QVERIFY(waitUntil([left] { return *left == 1; }));
            QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 0);
            // The next job begins a session of its own.
            join();
            QVERIFY(waitUntil([joins] { return *joins == 2; }));
            QCOMPARE(requests(adapter(), "POST", "/api/upload/session"), 2);
            QVERIFY(list.holdsUploadSession(host));
            leave(left);
            QVERIFY(waitUntil([left] { return *left == 2; }));
            QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
        } else {
            join();
            QVERIFY(waitUntil([joins] { return *joins == 1; }));
            adapter().scriptOnce("DELETE", QStringLiteral("/api/upload/session"),
                                 FakeResponse{200, {}, R"({"success":true})", 300, false, false});
            leave(left);
            QVERIFY(waitUntil([this] { return requests(adapter(), "DELETE", "/api/upload/session") == 1; }));
            adapter().uploadSession.active = false; // what the adapter does before it answers
            join();                                 // while the end is on its way
            QVERIFY(waitUntil([joins] { return *joins == 2; }));
            QCOMPARE(*left, 1);
            // The new session began after the old one ended, not inside it.
            const QList<FakeRequest> &all = adapter().requests();
            QStringList order;
            for (const FakeRequest &r : all) {
                if (r.path == QLatin1String("/api/upload/session") && r.method != "GET")
                    order << QString::fromLatin1(r.method);
            }
            QCOMPARE(order, (QStringList{"POST", "DELETE", "POST"}));
            QVERIFY(list.holdsUploadSession(host));
            leave(left);
            QVERIFY(waitUntil([left] { return *left == 2; }));
            QVERIFY(!adapter().uploadSession.active);
        }
    }

    // A job runs once: starting it again is refused and runs nothing.
    void startedTwiceRefused()
    {
        JobList list;
        JobList other;
        auto *job = new CountingJob;
        QPointer<CountingJob> guard(job);
        QVERIFY(list.start(job));
        QVERIFY(!list.start(job));
        QVERIFY(!other.start(job));
        QCOMPARE(list.count(), 1);
        QVERIFY(!other.isActive());
        QTRY_COMPARE(job->runs, 1);
        job->release.fire();
        QTRY_VERIFY(guard.isNull());
        QVERIFY(!list.isActive());
    }

    // The program ends: an upload batch is cancelled through its token. It stops at its current
    // request, sends no further file, ends the adapter's session and says nothing.
    void cancelThroughToken()
    {
        QVERIFY(m_files.isValid());
        JobList list;
        QStringList lines;
        QObject statusOwner;
        list.setStatusLine(&statusOwner, [&lines](const QString &, const TransferOutcome &o) { lines << o.message; });
        adapter().script("POST", QStringLiteral("/api/upload/file"),
                         FakeResponse{200, {}, R"({"success":true})", 400, false, false});
        UploadJob::Inputs in;
        in.api = &m_world.client();
        in.host = adapter().host();
        in.endpoint = adapter().host();
        in.allowed = QSet<QString>{QStringLiteral("pes")};
        for (const char *name : {"a.pes", "b.pes", "c.pes"})
            in.urls << QUrl::fromLocalFile(writeLocal(m_files.filePath(QString::fromLatin1(name))));
        in.skipCompanionCheck = true;
        QPointer<UploadJob> job(new UploadJob(in));
        QVERIFY(list.start(job));
        QVERIFY(waitUntil([this] { return requests(adapter(), "POST", "/api/upload/file") == 1; }));
        QVERIFY(adapter().uploadSession.active);
        list.cancelAll();
        QVERIFY(waitUntil([&job] { return job.isNull(); }, 2000));
        QCOMPARE(requests(adapter(), "POST", "/api/upload/file"), 1);
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
        QVERIFY(!adapter().uploadSession.active);
        QVERIFY(!list.isActive());
        QVERIFY(lines.isEmpty()); // a cancelled run publishes nothing
    }

    // The main window's status line names the adapter of an outcome unless the user looks at that
    // adapter (or the sentence names it already).
    void statusLineNamesTheAdapter_data()
    {
        QTest::addColumn<bool>("looking");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::newRow("another adapter selected") << false << "1 of 2 files sent."
                                                  << "“Kitchen”: 1 of 2 files sent.";
        QTest::newRow("its own adapter selected") << true << "1 of 2 files sent."
                                                  << "1 of 2 files sent.";
        QTest::newRow("named already") << false << "The firmware update of “Kitchen” completed successfully."
                                       << "The firmware update of “Kitchen” completed successfully.";
    }
    void statusLineNamesTheAdapter()
    {
        QFETCH(bool, looking);
        QFETCH(QString, message);
        QFETCH(QString, status);
        std::unique_ptr<DeviceStore> devices = m_world.makeStore({deviceAt(adapter(), adapter().host())});
        stateOf(*devices).updateAdapter(adapter().host(),
                                        [](AdapterState &a) { a.remoteDisplayName = QStringLiteral("Kitchen"); });
        // A sheet of the adapter the user looks at, which shows only its own work.
        Screen sheet;
        sheet.shown = looking;
        JobList::shared().addPresenter(sheet.owner.get(), sheet.presenter(adapter().host(), true));
        QPointer<HeldJob> job = HeldJob::start(JobList::shared(), adapter().host(),
                                               TransferOutcome{TransferOutcome::Kind::partial, message, {}});
        job->release();
        QTRY_VERIFY(job.isNull());
        QCOMPARE(devices->statusMessage(), status);
    }

    // What the quit question names: kinds and adapters in the order the work began, counted.
    void describe()
    {
        JobList list;
        QPointer<HeldJob> a = HeldJob::start(list, QStringLiteral("k"));
        QPointer<HeldJob> b = HeldJob::start(list, QStringLiteral("k"));
        QObject update;
        list.add(&update, {JobKind::firmwareUpdate, QStringLiteral("s"), QStringLiteral("Studio"), {}});
        const auto names = [](const QString &host) { return host == u"k" ? QStringLiteral("Kitchen") : QString(); };
        QCOMPARE(list.describe(names), QStringLiteral("2 uploads to “Kitchen”, a firmware update of “Studio”"));
        QVERIFY(list.hasWorkToFinish());
        QCOMPARE(list.describe(names, true), QStringLiteral("a firmware update of “Studio”"));
        QVERIFY(!list.add(&update, {}));
        list.remove(&update);
        QVERIFY(!list.hasWorkToFinish());
        a->release();
        b->release();
        QTRY_VERIFY(!list.isActive());
    }
};

QTEST_GUILESS_MAIN(TestJobs)
#include "tst_jobs.moc"
