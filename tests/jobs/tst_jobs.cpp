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
#include "jobs/OutcomeRouter.h"
#include "jobs/UploadSessions.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// A screen of the routing table: whether it is shown, and what it was told.
struct Screen
{
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    bool shown = false;
    QStringList heard; // "own: message" or "other: message"

    OutcomeRouter::Presenter presenter(const QString &host, bool ownOnly = false)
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

// How a job's life ends, in the end-of-life table.
enum class Ending { returns, throws, awaitedOwnerGoes, cancelledInSession, listGoes };

// Another object, whose work is bound to itself: `wait` ends when it is opened, or with it.
class Holder : public QObject
{
public:
    OneShot gate;
    QCoro::Task<int> wait()
    {
        co_await bound(this, emitted(&gate, &OneShot::done));
        co_return 1;
    }
};

// A job that joins its adapter's upload session and then ends as its row says: it returns or
// throws when released, awaits another object's work, or waits for its cancel.
class EndingJob final : public TransferJob
{
public:
    EndingJob(Ending ending, UploadSessions *sessions, LoomAPIClient *api, const QString &host, Holder *other)
        : TransferJob(Kind::upload, host, host, sessions), m_ending(ending), m_api(api), m_other(other)
    {
    }
    bool inSession = false;
    OneShot release;

protected:
    QCoro::Task<TransferOutcome> run() override
    {
        co_await bound(this, joinUploadSession(m_api));
        inSession = holdsUploadSession();
        if (m_ending == Ending::awaitedOwnerGoes) {
            const int got = co_await bound(this, m_other->wait()); // throws when the holder goes
            co_return TransferOutcome{TransferOutcome::Kind::success, QString::number(got), {}};
        }
        if (m_ending == Ending::cancelledInSession) {
            co_await bound(this, sleepFor(std::chrono::hours(1), cancelToken()));
            co_return TransferOutcome{TransferOutcome::Kind::partial, QStringLiteral("stopped"), {}};
        }
        if (!release.fired)
            co_await bound(this, emitted(&release, &OneShot::done));
        if (m_ending == Ending::throws)
            throw std::runtime_error("the batch's folder went away");
        co_return TransferOutcome{TransferOutcome::Kind::success, QStringLiteral("sent"), {}};
    }

private:
    const Ending m_ending;
    LoomAPIClient *m_api;
    QPointer<Holder> m_other;
};

bool waitUntil(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestJobs : public QObject
{
    Q_OBJECT
    StoreFixture m_world;
    QTemporaryDir m_files;

    FakeAdapter &adapter() { return m_world.adapter(0); }

    // Jobs of a test as users of the adapters' sessions: the leases they hold, how many joins
    // returned and how many leaves.
    struct Users
    {
        UploadSessions sessions;
        QObject context;
        std::vector<UploadSessionLease> held;
        int joined = 0;
        int left = 0;
    };

    // A job joins the adapter's session (without waiting for it to be settled).
    void startJoin(Users &users)
    {
        const QString host = adapter().host();
        launch(&users.context, users.sessions.join(host, host, &m_world.client()), [&users](UploadSessionLease lease) {
            users.held.push_back(std::move(lease));
            ++users.joined;
        });
    }

    // A job joins, and the session is settled for it.
    bool join(Users &users)
    {
        const int target = users.joined + 1;
        startJoin(users);
        return waitUntil([&users, target] { return users.joined >= target; });
    }

    // The newest job leaves, and the session's end (if it was the last) is answered.
    bool leave(Users &users)
    {
        const int target = users.left + 1;
        UploadSessionLease lease = std::move(users.held.back());
        users.held.pop_back();
        launch(&users.context, users.sessions.leave(std::move(lease)), [&users] { ++users.left; });
        return waitUntil([&users, target] { return users.left >= target; });
    }

    // The session's beginnings and ends in the order the adapter saw them.
    QStringList sessionSteps()
    {
        QStringList order;
        for (const FakeRequest &r : adapter().requests()) {
            if (r.path == QLatin1String("/api/upload/session") && r.method != "GET")
                order << QString::fromLatin1(r.method);
        }
        return order;
    }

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
        OutcomeRouter router;
        JobList list(&router);
        Screen mine;
        Screen theirs;
        mine.shown = ownShown;
        theirs.shown = otherShown;
        router.addPresenter(mine.owner.get(), mine.presenter(QStringLiteral("h")));
        router.addPresenter(theirs.owner.get(), theirs.presenter(QStringLiteral("h"), otherOwnOnly));
        // A screen of another adapter never hears of this one's work.
        Screen elsewhere;
        elsewhere.shown = true;
        router.addPresenter(elsewhere.owner.get(), elsewhere.presenter(QStringLiteral("other-host")));
        QStringList lines;
        QObject statusOwner;
        router.setStatusLine(&statusOwner, [&lines](const QString &host, const TransferOutcome &o) {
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

    // Jobs of one adapter share its upload session: the first to join begins it (a job that
    // joins meanwhile waits for that), the last to leave ends it once; while another still sends,
    // it stays open.
    void overlappingLeasesShareOneSession()
    {
        Users users;
        const QString host = adapter().host();
        startJoin(users);
        startJoin(users);
        QVERIFY(waitUntil([&users] { return users.joined == 2; }));
        QCOMPARE(requests(adapter(), "POST", "/api/upload/session"), 1);
        QVERIFY(users.sessions.holds(host));
        QVERIFY(leave(users));
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 0); // another still sends
        QVERIFY(adapter().uploadSession.active);
        QVERIFY(leave(users));
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
        QVERIFY(!adapter().uploadSession.active);
        QVERIFY(!users.sessions.holds(host));
    }

    // A session that could not begin is not ended; the next job begins one of its own.
    void sessionThatFailedToBeginIsNotEnded()
    {
        Users users;
        const QString host = adapter().host();
        adapter().scriptOnce("POST", QStringLiteral("/api/upload/session"),
                             FakeResponse::error(500, QStringLiteral("storage not ready")));
        QVERIFY(join(users));
        QVERIFY(!users.sessions.holds(host));
        QVERIFY(!users.held.front().holdsSession());
        QVERIFY(leave(users));
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 0);
        QVERIFY(join(users));
        QCOMPARE(requests(adapter(), "POST", "/api/upload/session"), 2);
        QVERIFY(users.sessions.holds(host));
        QVERIFY(leave(users));
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
    }

    // A job that joins while the last one ends the session waits for that end and begins a new
    // session after it, never inside it.
    void joinWhileTheLastLeavesWaitsForTheEnd()
    {
        Users users;
        const QString host = adapter().host();
        QVERIFY(join(users));
        adapter().scriptOnce("DELETE", QStringLiteral("/api/upload/session"),
                             FakeResponse{200, {}, R"({"success":true})", 300, false, false});
        UploadSessionLease last = std::move(users.held.back());
        users.held.pop_back();
        launch(&users.context, users.sessions.leave(std::move(last)), [&users] { ++users.left; });
        QVERIFY(waitUntil([this] { return requests(adapter(), "DELETE", "/api/upload/session") == 1; }));
        QVERIFY(users.sessions.isEnding(host));
        adapter().uploadSession.active = false; // what the adapter does before it answers
        QVERIFY(join(users));                   // while the end is on its way
        QCOMPARE(users.left, 1);
        QCOMPARE(sessionSteps(), (QStringList{"POST", "DELETE", "POST"}));
        QVERIFY(users.sessions.holds(host));
        QVERIFY(leave(users));
        QVERIFY(!adapter().uploadSession.active);
    }

    // A lease that goes without being left (its job was destroyed, or the work it belonged to
    // ended some other way) leaves all the same: the last one ends the session.
    void leaseLeavesWhenItGoes()
    {
        Users users;
        startJoin(users);
        startJoin(users);
        QVERIFY(waitUntil([&users] { return users.joined == 2; }));
        users.held.erase(users.held.begin());
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 0);
        users.held.clear();
        QVERIFY(waitUntil([this] { return !adapter().uploadSession.active; }));
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
        QVERIFY(waitUntil([&users, this] { return !users.sessions.holds(adapter().host()); }));
    }

    // Whatever ends a job, it ends once, as a job tracker expects: one `finished` with one
    // outcome, off the list before that outcome is said, its adapter's session left (one DELETE,
    // answered before `finished`), and the job deleted.
    void endOfLife_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("kind"); // of the outcome
        QTest::addColumn<QString>("said");
        const QString unexpected = QStringLiteral("The transfer stopped because of an unexpected error.");
        const QString abandoned = QStringLiteral("The transfer stopped: the work it was waiting for was stopped.");
        const int success = int(TransferOutcome::Kind::success);
        const int failure = int(TransferOutcome::Kind::failure);
        QTest::newRow("its run returns") << Ending::returns << success << "sent";
        QTest::newRow("its run throws") << Ending::throws << failure << unexpected;
        QTest::newRow("the work it awaits goes with its owner") << Ending::awaitedOwnerGoes << failure << abandoned;
        // A cancelled run publishes nothing more.
        QTest::newRow("cancelled between join and leave")
            << Ending::cancelledInSession << int(TransferOutcome::Kind::partial) << "";
        // Nothing is said where no list is left to say it.
        QTest::newRow("the job list destroyed mid-job") << Ending::listGoes << success << "";
    }
    void endOfLife()
    {
        QFETCH(Ending, ending);
        QFETCH(int, kind);
        QFETCH(QString, said);
        const QString host = adapter().host();
        OutcomeRouter router;
        UploadSessions sessions;
        auto list = std::make_unique<JobList>(&router);
        auto other = std::make_unique<Holder>();
        QStringList lines;
        bool offTheListWhenSaid = false;
        QObject statusOwner;
        router.setStatusLine(&statusOwner, [&](const QString &, const TransferOutcome &o) {
            lines << o.message;
            offTheListWhenSaid = list && !list->isActive();
        });
        auto *job = new EndingJob(ending, &sessions, &m_world.client(), host, other.get());
        const QPointer<EndingJob> alive(job);
        QList<TransferOutcome> outcomes;
        int deletesBeforeFinished = -1;
        connect(job, &TransferJob::finished, this, [&](const TransferOutcome &o) {
            outcomes << o;
            deletesBeforeFinished = requests(adapter(), "DELETE", "/api/upload/session");
        });
        QVERIFY(list->start(job));
        QVERIFY(waitUntil([&alive] { return alive && alive->inSession; }));
        QVERIFY(adapter().uploadSession.active);
        QVERIFY(list->contains(job));
        switch (ending) {
        case Ending::returns:
        case Ending::throws:
            job->release.fire();
            break;
        case Ending::awaitedOwnerGoes:
            other.reset();
            break;
        case Ending::cancelledInSession:
            list->cancelAll();
            break;
        case Ending::listGoes:
            list.reset();
            job->release.fire();
            break;
        }
        QVERIFY(waitUntil([&alive] { return alive.isNull(); }));
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(int(outcomes.first().kind), kind);
        QCOMPARE(deletesBeforeFinished, 1);
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
        QVERIFY(!adapter().uploadSession.active);
        QVERIFY(!sessions.holds(host));
        if (list)
            QVERIFY(!list->isActive());
        QCOMPARE(lines.join(QLatin1Char('|')), said);
        QCOMPARE(offTheListWhenSaid, !said.isEmpty());
        // Nothing of the job is left to resume.
        QCoreApplication::processEvents();
        QCOMPARE(outcomes.size(), 1);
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
        JobWorld work;
        JobList &list = work.jobs;
        QStringList lines;
        QObject statusOwner;
        work.outcomes.setStatusLine(&statusOwner,
                                    [&lines](const QString &, const TransferOutcome &o) { lines << o.message; });
        adapter().script("POST", QStringLiteral("/api/upload/file"),
                         FakeResponse{200, {}, R"({"success":true})", 400, false, false});
        UploadJob::Inputs in;
        in.api = &m_world.client();
        in.sessions = &work.sessions;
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
        m_world.work().outcomes.addPresenter(sheet.owner.get(), sheet.presenter(adapter().host(), true));
        QPointer<HeldJob> job = HeldJob::start(m_world.work().jobs, adapter().host(),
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
