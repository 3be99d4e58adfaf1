/*
 * Runs a firmware update against a fake HTTP adapter and checks what the store shows of it: phase,
 * log, error text, saved log and the line in the status bar. Each row scripts the adapter's
 * replies first, then builds a store, optionally lets it ask for the available version, and starts
 * the update, which posts a trigger and then polls the status address. Time comes from a shared
 * fake clock, so labels and time limits are exact and need no real waiting. The update is a job
 * that can outlive its store, so every row records the jobs it starts and the teardown waits for
 * them before it frees what they use.
 */
#include "FakeAdapter.h"
#include "JobWorld.h"
#include "ShrunkPauses.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Clock.h"
#include "common/Timings.h"
#include "firmware/UpdateStore.h"

#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

namespace {
const QString kClient = QStringLiteral("macos-11111111-2222-4333-8444-555555555555");
using State = UpdateLogEntry::State;

FakeResponse status(const QString &state, const QString &firmware = QStringLiteral("1.0.0"),
                    const QString &updateVersion = QStringLiteral("1.2.0"))
{
    return FakeResponse::json(QJsonObject{{"success", true},
                                          {"firmware_version", firmware},
                                          {"firmware_update_state", state},
                                          {"firmware_update_version", updateVersion}});
}

// Keeps the order of the log, so comparing the whole list checks order and number of entries as
// well as the texts.
QStringList messages(const UpdateStore &store)
{
    QStringList out;
    for (const UpdateLogEntry &e : store.log())
        out << e.message;
    return out;
}

// Has the same order as messages(), so index n in both lists is the same entry.
QList<State> states(const UpdateStore &store)
{
    QList<State> out;
    for (const UpdateLogEntry &e : store.log())
        out << e.state;
    return out;
}
} // namespace

// Qt Test calls init() before and cleanup() after each test function and each of its data rows, on
// this one object. A slot ending in _data supplies the rows of the slot without that ending. The
// helpers stand outside the slots section so that they are not run as tests.
class TestUpdateStore : public QObject
{
    Q_OBJECT
    // Polls and pauses shrunk, full request limits; the rows that test a time-out shrink them.
    ShrunkPauses m_pauses{0.01};
    // Made in init() and deleted in cleanup(), in the middle of a fixed order; the parent is only
    // a fallback.
    FakeAdapter *m_adapter = nullptr;
    LoomAPIClient *m_client = nullptr;
    // Also held by Clock as the current clock: advancing it here moves the time the store reads.
    std::shared_ptr<FakeClock> m_clock;
    std::unique_ptr<test::JobWorld> m_work; // the application's work, with a status line
    // A QPointer turns null when its job is deleted, which is how cleanup() learns that a job has
    // ended. A job may be listed twice if a row calls start twice.
    QList<QPointer<UpdateJob>> m_started;   // every update a row started
    // Host and outcome of each message, in order, filled by the callback that init() installs.
    QList<std::pair<QString, TransferOutcome>> m_statusLine;

    // The adapter must already be listening, because its host goes into the store. That host and
    // the name "Studio" appear in the log text; the .local name is what the status line is given.
    std::unique_ptr<UpdateStore> makeStore()
    {
        return std::make_unique<UpdateStore>(m_adapter->host(), QStringLiteral("loomcast-ab12.local"),
                                             QStringLiteral("Studio"), m_client, m_work->services());
    }

    // `start`, until the adapter answered the trigger.
    bool started(UpdateStore &store)
    {
        // The job exists once start() has returned its task, so it is recorded before the wait. A
        // row that fails during the wait then still has its job cancelled in cleanup().
        auto task = store.start();
        if (store.job())
            m_started.append(store.job());
        // True means that the trigger was answered within 10 s, not that the device agreed: a
        // refusal also gives true, and the store's phase and error tell the two apart.
        return syncWait(std::move(task), 10s).has_value();
    }

    // Gives the store its expected version, 1.2.0, which a later check of the device's version
    // needs. QVERIFY leaves only this helper when it fails; the calling test goes on, already
    // marked as failed.
    void checkFirst(UpdateStore &store)
    {
        QVERIFY(syncWait(store.check(), 10s));
        QVERIFY(store.checkResponse().has_value());
    }

    void startAndWait(UpdateStore &store)
    {
        QVERIFY(started(store));
        // The macro keeps the event loop running while it waits, and the polls need that. The 10 s
        // are an upper bound; it returns as soon as polling stops.
        QTRY_VERIFY_WITH_TIMEOUT(!store.isPolling(), 10000);
    }

    // Counts the calls of the hook that refreshes the adapter's record.
    static std::shared_ptr<int> countFinished(UpdateStore &store)
    {
        // The hook owns a share of the counter, so it can still count after the store is gone and
        // the test can read the result afterwards.
        auto count = std::make_shared<int>(0);
        store.setOnUpdateFinished([count] { ++*count; });
        return count;
    }

private slots:
    void init()
    {
        // Half a minute before midnight UTC, so that a short advance crosses into the next day;
        // logText() relies on this.
        m_clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 4), QTime(23, 59, 30), Qt::UTC));
        Clock::setCurrent(m_clock);
        m_adapter = new FakeAdapter(this);
        // Has to come before any makeStore(), which reads the adapter's host.
        QVERIFY(m_adapter->listenOnFreeAddress());
        // Device and check reply agree on 1.0.0 as the installed version and 1.2.0 as the offer.
        // Rows change one or the other to decide how the update ends.
        m_adapter->device.insert("firmware_version", QStringLiteral("1.0.0"));
        m_adapter->updateCheck = QJsonObject{{"success", true},
                                             {"update_available", true},
                                             {"current_version", "1.0.0"},
                                             {"available_version", "1.2.0"}};
        m_client = new LoomAPIClient(kClient, this);
        m_work = std::make_unique<test::JobWorld>();
        // The test object is reused for all rows, so entries of the row before would otherwise be
        // counted again.
        m_statusLine.clear();
        m_work->outcomes.setStatusLine(this, [this](const QString &host, const TransferOutcome &outcome) {
            m_statusLine.append({host, outcome});
        });
    }

    // Also runs after a failed row, so nothing here may assume that the row got to its end. The
    // order matters: jobs are told to stop, the adapter goes, the jobs are waited for, and only
    // then do the client and the work they use go.
    void cleanup()
    {
        // An update still polling ends at its next step; a request on its way fails with the adapter.
        for (const QPointer<UpdateJob> &job : std::as_const(m_started))
            if (job)
                job->cancel();
        // Comes before the wait: a row that scripted a reply that never arrives has a request
        // hanging, and losing the adapter makes it fail so that its job can end.
        delete m_adapter;
        // Waits until every recorded pointer is null. Freeing the client or the services earlier
        // would pull them from under a running job.
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(m_started.cbegin(), m_started.cend(), [](auto &j) { return bool(j); }),
                                 15000);
        m_started.clear();
        m_work.reset();
        delete m_client;
        Clock::setCurrent(nullptr);
        // changesCloseTheNewestActiveEntry() shrinks the request limits; without the reset, the
        // rows after it would run with the short limits.
        Timings::setLimitScale(1.0);
    }

    // An empty error column means that the store must report no error.
    void check_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<bool>("hasResponse");
        QTest::addColumn<QString>("error");
        QTest::newRow("available") << FakeResponse::json({{"success", true},
                                                          {"update_available", true},
                                                          {"current_version", "1.0.0"},
                                                          {"available_version", "1.2.0"}})
                                   << true << QString();
        QTest::newRow("up to date") << FakeResponse::json({{"success", true},
                                                           {"update_available", false},
                                                           {"current_version", "1.0.0"}})
                                    << true << QString();
        // The HTTP request works here, but success is false, so the store keeps no response and
        // shows the device's reason unchanged. The next row has no reason and gets a fixed
        // sentence instead.
        QTest::newRow("failed with reason")
            << FakeResponse::json(
                   {{"success", false}, {"update_available", false}, {"current_version", ""}, {"error", "no network"}})
            << false << QStringLiteral("no network");
        QTest::newRow("failed without reason")
            << FakeResponse::json({{"success", false}, {"update_available", false}, {"current_version", ""}}) << false
            << QStringLiteral("The device could not check for updates.");
        QTest::newRow("http error") << FakeResponse::text(500, "") << false
                                    << QStringLiteral("The device could not complete the request.");
    }

    void check()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(bool, hasResponse);
        QFETCH(QString, error);
        m_adapter->script("GET", QStringLiteral("/api/update/check"), reply);
        auto store = makeStore();
        // The task finishes for failed checks too; the result is read from the store, not from the
        // task.
        QVERIFY(syncWait(store->check(), 10s));
        QCOMPARE(store->checkResponse().has_value(), hasResponse);
        QCOMPARE(store->errorMessage().value_or(QString()), error);
        // Neither a good nor a failed check moves the phase on.
        QCOMPARE(store->phase(), UpdatePhase::Check);
    }

    // Scripts no status replies, so the adapter's own course of an update is used, from
    // downloading over installing to done.
    void updateRunsToDone()
    {
        auto store = makeStore();
        checkFirst(*store);
        const std::shared_ptr<int> finished = countFinished(*store);
        store->setPhase(UpdatePhase::Confirm);
        startAndWait(*store);
        QCOMPARE(store->phase(), UpdatePhase::Done);
        QVERIFY(store->isFinishedSuccessfully());
        QCOMPARE(store->targetVersion(), QStringLiteral("1.2.0"));
        // One call for the whole update, however many polls it took.
        QCOMPARE(*finished, 1);
        QCOMPARE(messages(*store), QStringList({"Starting update…", "Update started on device", "Downloading update…",
                                                "Installing services…", "Update to 1.2.0 completed successfully"}));
        QCOMPARE(states(*store), QList<State>(5, State::Done));
    }

    // Each state change closes only the newest active entry; a final state closes them all.
    void changesCloseTheNewestActiveEntry()
    {
        // Set before the store sends anything, so that all its requests use the short limit: the
        // full 10 s times 0.01 gives 100 ms.
        Timings::setLimitScale(0.01); // the last status request times out (100 ms)
        // The single replies are used up in this order, then the last script answers all the rest.
        // The 503 adds a connection line and closes nothing; "installing" closes that line, being
        // the newest active one, so "Downloading update…" stays active. The second "installing" is
        // no change and adds nothing. "something new" closes "Installing services…", and the
        // time-out adds the seventh line.
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("downloading"));
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), FakeResponse::text(503, ""));
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("installing"));
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("installing"));
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("something new"));
        m_adapter->script("GET", QStringLiteral("/api/update/status"), FakeResponse::never());
        auto store = makeStore();
        checkFirst(*store);
        QVERIFY(started(*store));
        QTRY_COMPARE_WITH_TIMEOUT(store->log().size(), 7, 10000);
        QCOMPARE(messages(*store), QStringList({"Starting update…", "Update started on device", "Downloading update…",
                                                "Connection interrupted, retrying…", "Installing services…",
                                                "Status: something new", "Connection interrupted, retrying…"}));
        QCOMPARE(states(*store), QList<State>({State::Done, State::Done, State::Active, State::Done, State::Done,
                                               State::Active, State::Active}));
        // Failed polls leave the state alone: it is still the last one the device sent, in the
        // device's own words.
        QCOMPARE(store->currentState(), QStringLiteral("something new"));
    }

    void triggerOutcomes_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<UpdatePhase>("phase");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<QString>("error");
        // An update that already runs counts as started: the store goes to Running, polls it and
        // shows no error. The code is recognised in a normal reply and, in the next row, in the
        // body of a 409.
        QTest::newRow("already running (reply)")
            << FakeResponse::json({{"success", false}, {"error", "update_already_running"}}) << UpdatePhase::Running
            << QStringLiteral("Update is already running") << QString();
        QTest::newRow("already running (http body)")
            << FakeResponse::error(409, QStringLiteral("update_already_running")) << UpdatePhase::Running
            << QStringLiteral("Update is already running") << QString();
        QTest::newRow("other code") << FakeResponse::json({{"success", false}, {"error", "low_battery"}})
                                    << UpdatePhase::Done << QStringLiteral("Error: low_battery")
                                    << QStringLiteral("low_battery");
        QTest::newRow("http without body") << FakeResponse::text(500, "") << UpdatePhase::Done
                                           << QStringLiteral("Error: The device could not complete the request.")
                                           << QStringLiteral("The device could not complete the request.");
        // Log line and error text differ on purpose here: the log notes "unknown" as the code,
        // while the error is a full sentence.
        QTest::newRow("refused without reason")
            << FakeResponse::json({{"success", false}}) << UpdatePhase::Done << QStringLiteral("Error: unknown")
            << QStringLiteral("The device did not start the update.");
        // Status 200 with a body that is not JSON: the reply is judged by its content, not by the
        // HTTP status alone.
        QTest::newRow("unreadable") << FakeResponse::text(200, "nope") << UpdatePhase::Done
                                    << QStringLiteral("Could not read device response.")
                                    << QStringLiteral("Could not read device response.");
    }

    void triggerOutcomes()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(UpdatePhase, phase);
        QFETCH(QString, lastLine);
        QFETCH(QString, error);
        m_adapter->script("POST", QStringLiteral("/api/update/check"), reply);
        // Holds the first poll open, so a running update adds no line after the expected last one
        // and stays in Running while the checks are made.
        m_adapter->script("GET", QStringLiteral("/api/update/status"), FakeResponse::never());
        auto store = makeStore();
        store->setPhase(UpdatePhase::Confirm);
        QVERIFY(started(*store));
        QCOMPARE(store->phase(), phase);
        QCOMPARE(store->log().constLast().message, lastLine);
        QCOMPARE(store->errorMessage().value_or(QString()), error);
        QCOMPARE(store->isPolling(), phase == UpdatePhase::Running);
    }

    void secondStartWhileTriggeringSendsNothing()
    {
        FakeResponse slow = FakeResponse::json({{"success", false}, {"error", "low_battery"}});
        // Keeps the first trigger unanswered long enough for the second start to arrive in the
        // middle of it.
        slow.delayMs = 50;
        m_adapter->script("POST", QStringLiteral("/api/update/check"), slow);
        auto store = makeStore();
        auto first = store->start();
        // Recorded by hand, since this start does not go through started().
        m_started.append(store->job());
        QVERIFY(store->isStarting());
        QVERIFY(started(*store)); // returns at once
        QVERIFY(syncWait(std::move(first), 10s));
        QCOMPARE(m_adapter->requestsTo(QStringLiteral("/api/update/check")).size(), 1);
        // The starting line and the refusal of the first start; the second one left no line of its
        // own.
        QCOMPARE(store->log().size(), 2);
    }

    // Consecutive failures: the version check comes at the 10th, or the 20th while installing.
    void failuresLeadToVersionCheck_data()
    {
        // An empty stateBefore means that the device never answered a status request before the
        // failures began.
        QTest::addColumn<QString>("stateBefore");
        QTest::addColumn<int>("failedPolls");
        QTest::addColumn<QString>("deviceVersion");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("connectionLine");
        QTest::newRow("installing, new version")
            << "installing" << 20 << "1.2.0" << true << "Connection lost (expected during install)";
        QTest::newRow("installing, old version")
            << "installing" << 20 << "1.0.0" << false << "Connection lost (expected during install)";
        QTest::newRow("downloading, new version")
            << "downloading" << 10 << "1.2.0" << true << "Connection interrupted, retrying…";
        QTest::newRow("before any reply") << "" << 10 << "1.2.0" << true << "Connection interrupted, retrying…";
    }

    void failuresLeadToVersionCheck()
    {
        QFETCH(QString, stateBefore);
        QFETCH(int, failedPolls);
        QFETCH(QString, deviceVersion);
        QFETCH(bool, success);
        QFETCH(QString, connectionLine);
        if (!stateBefore.isEmpty())
            m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status(stateBefore));
        m_adapter->script("GET", QStringLiteral("/api/update/status"), FakeResponse::text(503, ""));
        // The update check answers from its own object and still offers 1.2.0, so this version
        // alone decides whether the update is taken as installed.
        m_adapter->device.insert("firmware_version", deviceVersion);
        auto store = makeStore();
        checkFirst(*store);
        const std::shared_ptr<int> finished = countFinished(*store);
        startAndWait(*store);
        const int statusRequests = m_adapter->requestsTo(QStringLiteral("/api/update/status")).size();
        // Shows that polling stops exactly at the limit: after "installing" 1 good reply and 20
        // failures make 21 requests, before any reply it is 10 failures and nothing else.
        QCOMPARE(statusRequests, failedPolls + (stateBefore.isEmpty() ? 0 : 1));
        // A run of failures writes its connection line once, not once for each failed poll.
        QCOMPARE(messages(*store).count(connectionLine), 1);
        QVERIFY(messages(*store).contains(QStringLiteral("Verifying update result…")));
        // The device is asked for its version a single time, and that answer settles the outcome.
        QCOMPARE(m_adapter->requestsTo(QStringLiteral("/api/device")).size(), 1);
        QCOMPARE(store->isFinishedSuccessfully(), success);
        QCOMPARE(store->phase(), UpdatePhase::Done);
        // The hook runs for the failed outcome too, so the adapter's record is refreshed either
        // way.
        QCOMPARE(*finished, 1);
        if (success) {
            QCOMPARE(store->log().constLast().message, QStringLiteral("Update to 1.2.0 completed successfully"));
            QVERIFY(!states(*store).contains(State::Active));
        } else {
            QCOMPARE(store->log().constLast().message, QStringLiteral("Device not reachable after multiple attempts"));
            QCOMPARE(*store->errorMessage(), QStringLiteral("Device not reachable. Please check the connection."));
        }
    }

    void versionCheckWithoutExpectedVersionAsksNothing()
    {
        m_adapter->script("GET", QStringLiteral("/api/update/status"), FakeResponse::text(503, ""));
        auto store = makeStore(); // no check reply, no target version
        // With checkFirst() left out and every poll failing, no reply ever names a version. There
        // is nothing to compare the device with, so the update ends as unreachable without a
        // request.
        startAndWait(*store);
        QCOMPARE(m_adapter->requestsTo(QStringLiteral("/api/device")).size(), 0);
        QCOMPARE(*store->errorMessage(), QStringLiteral("Device not reachable. Please check the connection."));
    }

    // A status that falls back to empty is checked against the device's firmware version.
    void emptyStateIsVerified_data()
    {
        QTest::addColumn<QString>("deviceVersion");
        QTest::addColumn<bool>("success");
        QTest::newRow("installed") << "1.2.0" << true;
        QTest::newRow("not installed") << "1.0.0" << false;
    }

    void emptyStateIsVerified()
    {
        QFETCH(QString, deviceVersion);
        QFETCH(bool, success);
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("installing"));
        // The status reply and the device record carry the same version, so the row does not
        // depend on which of them the store reads.
        m_adapter->script("GET", QStringLiteral("/api/update/status"), status("", deviceVersion, ""));
        m_adapter->device.insert("firmware_version", deviceVersion);
        auto store = makeStore();
        checkFirst(*store);
        const std::shared_ptr<int> finished = countFinished(*store);
        startAndWait(*store);
        QCOMPARE(store->isFinishedSuccessfully(), success);
        QCOMPARE(*finished, 1);
        // One "installing" and one empty reply: the first empty state after another state already
        // ends the polling.
        QCOMPARE(m_adapter->requestsTo(QStringLiteral("/api/update/status")).size(), 2);
        QVERIFY(messages(*store).contains(QStringLiteral("Verifying update result…")));
        if (!success) {
            QCOMPARE(store->log().constLast().message, QStringLiteral("Update result unknown"));
            QCOMPARE(*store->errorMessage(),
                     QStringLiteral("Update status unknown. Please check the device connection."));
        }
    }

    // States in which the device itself reports a failure. The log line and the error text are
    // worded separately, so both are checked.
    void finalStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("error") << "error"
                               << "Update failed"
                               << "The update failed. No changes were made.";
        QTest::newRow("rollback") << "rollback"
                                  << "Update failed — previous version restored"
                                  << "The update failed. The previous version has been restored.";
    }

    void finalStates()
    {
        QFETCH(QString, state);
        QFETCH(QString, line);
        QFETCH(QString, error);
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("downloading"));
        m_adapter->script("GET", QStringLiteral("/api/update/status"), status(state));
        auto store = makeStore();
        const std::shared_ptr<int> finished = countFinished(*store);
        startAndWait(*store);
        QCOMPARE(store->log().constLast().message, line);
        QCOMPARE(store->log().constLast().state, State::Error);
        QCOMPARE(*store->errorMessage(), error);
        // A final state closes the older entries as well, "Downloading update…" among them; only
        // the last line carries the error.
        QVERIFY(!states(*store).contains(State::Active));
        QCOMPARE(*finished, 1);
        QCOMPARE(store->currentState(), state);
    }

    void pollEndsAfterItsTimeLimit()
    {
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("downloading"));
        // The device keeps saying "downloading", so nothing but the time limit can end the poll.
        // Each handled request moves the fake clock on by 301 s, which passes the limit without a
        // real wait.
        m_adapter->setHandler("GET", QStringLiteral("/api/update/status"), [this](const FakeRequest &) {
            m_clock->advance(301'000);
            return status("downloading");
        });
        auto store = makeStore();
        const std::shared_ptr<int> finished = countFinished(*store);
        startAndWait(*store);
        QCOMPARE(store->log().constLast().message, QStringLiteral("Timeout — update status unknown"));
        QCOMPARE(*store->errorMessage(), QStringLiteral("Update status unknown. Please check the device connection."));
        QVERIFY(states(*store).contains(State::Active)); // active entries stay active
        // Unlike a reported failure, running out of time does not call the hook: the result is not
        // known.
        QCOMPARE(*finished, 0);
    }

    void timeLabels_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<QString>("label");
        QTest::newRow("start") << 0ll << "00:00";
        // Parts of a second are dropped, not rounded: 61.9 s counts as 61 s, which is 1 minute and
        // 1 second.
        QTest::newRow("61.9 s") << 61'900ll << "01:01";
        QTest::newRow("600 s") << 600'000ll << "10:00";
        // Minutes go on past 59 and are not turned into hours, so the label may grow beyond two
        // digits.
        QTest::newRow("100 min") << 6'000'000ll << "100:00";
        QTest::newRow("before") << -61'000ll << "-1:-1";
    }

    void timeLabels()
    {
        QFETCH(qint64, msecs);
        QFETCH(QString, label);
        const QDateTime reference = m_clock->now();
        const UpdateLogEntry entry{QUuid::createUuid(), reference.addMSecs(msecs), QStringLiteral("x"), State::Done};
        QCOMPARE(entry.timeLabel(reference), label);
    }

    // Each store counts its labels from its own start.
    void labelsCountFromTheStoresOwnStart()
    {
        // Keeps both updates polling without an outcome while the labels are compared.
        m_adapter->script("GET", QStringLiteral("/api/update/status"), FakeResponse::never());
        auto first = makeStore();
        QVERIFY(started(*first));
        m_clock->advance(90'000);
        auto second = makeStore();
        QVERIFY(started(*second));
        QCOMPARE(first->timeLabel(first->log().constFirst()), QStringLiteral("00:00"));
        // The same entry read by two stores: it was written 90 s after the first store's start,
        // hence 01:30 there, and at the second one's own start, hence 00:00 below.
        QCOMPARE(first->timeLabel(second->log().constFirst()), QStringLiteral("01:30"));
        QCOMPARE(second->timeLabel(second->log().constFirst()), QStringLiteral("00:00"));
    }

    void logText()
    {
        auto store = makeStore();
        // Before any check or start, the versions are question marks, the result is UNKNOWN and
        // there are no entry lines.
        QCOMPARE(store->buildLogText(), QStringLiteral("Loomcast Firmware Update Log\n"
                                                       "Date: 2026-03-04T23:59:30Z\n"
                                                       "Device: Studio (%1)\n"
                                                       "From: ? → ?\n"
                                                       "\n"
                                                       "Result: UNKNOWN\n"
                                                       "Version: ?")
                                            .arg(m_adapter->host()));
        checkFirst(*store);
        // The first poll ends the update and moves the clock by 61.9 s. The two earlier lines were
        // stamped before that and read 00:00, the last reads 01:01, and the date line goes from
        // 23:59:30 to 00:00:31 on the next day.
        m_adapter->setHandler("GET", QStringLiteral("/api/update/status"), [this](const FakeRequest &) {
            m_clock->advance(61'900);
            return status("done", "1.2.0");
        });
        startAndWait(*store);
        QCOMPARE(store->buildLogText(), QStringLiteral("Loomcast Firmware Update Log\n"
                                                       "Date: 2026-03-05T00:00:31Z\n"
                                                       "Device: Studio (%1)\n"
                                                       "From: 1.0.0 → 1.2.0\n"
                                                       "00:00  OK  Starting update…\n"
                                                       "00:00  OK  Update started on device\n"
                                                       "01:01  OK  Update to 1.2.0 completed successfully\n"
                                                       "\n"
                                                       "Result: SUCCESS\n"
                                                       "Version: 1.2.0")
                                            .arg(m_adapter->host()));
        // The suggested name carries the UTC date, here already the next day.
        QCOMPARE(UpdateStore::suggestedLogFileName(), QStringLiteral("Loomcast-Update-2026-03-05.log"));
    }

    void writeLog()
    {
        QTemporaryDir dir;
        auto store = makeStore();
        const QString path = dir.filePath(QStringLiteral("update.log"));
        QVERIFY(store->writeLog(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The text contains the current time, so building it a second time gives the same result
        // only because the fake clock stands still.
        QCOMPARE(QString::fromUtf8(file.readAll()), store->buildLogText());

        // A folder that cannot be written (a plain file stands where the folder should be; this
        // fails for root too).
        const VoidResult failed = store->writeLog(dir.filePath(QStringLiteral("update.log/inner.log")));
        QVERIFY(!failed);
        // The error must name the path, so that the user can tell which file could not be written.
        QVERIFY(failed.error().message.contains(QStringLiteral("update.log/inner.log")));
    }

    // The update is a job of its own: the store (the sheet's model) may go at any time; the update
    // runs to its outcome, calls the hook, says the outcome once where the user is (the shown
    // sheet, else the status line, in the tone of the outcome) and deletes itself.
    void updateOutlivesItsStore_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("dropStore"); // 0: kept, 1: while the trigger is on its way, 2: while polling
        QTest::addColumn<FakeResponse>("trigger");
        QTest::addColumn<QString>("finalState");
        QTest::addColumn<int>("hooks");
        QTest::addColumn<QString>("said"); // empty: nothing in the status line
        QTest::addColumn<bool>("failure");
        FakeResponse taken = FakeResponse::json({{"success", true}});
        // Long enough to drop the store before the trigger is answered; the refusal below gets the
        // same delay for the same reason.
        taken.delayMs = 200;
        FakeResponse refused = FakeResponse::json({{"success", false}, {"error", "low_battery"}});
        refused.delayMs = 200;
        const QString success = QStringLiteral("The firmware update of “Studio” completed successfully.");
        // The only row that leaves the status line empty: a store that is both kept and shown
        // presents the outcome itself.
        QTest::newRow("shown sheet says it") << true << 0 << taken << "done" << 1 << QString() << false;
        QTest::newRow("hidden sheet") << false << 0 << taken << "done" << 1 << success << false;
        QTest::newRow("dropped during the trigger, done") << true << 1 << taken << "done" << 1 << success << false;
        // The hook is not called, since a refused trigger means that no update ran. The final
        // state in this row is never asked for.
        QTest::newRow("dropped during the trigger, refused")
            << true << 1 << refused << "done" << 0 << QStringLiteral("Firmware update of “Studio”: low_battery.")
            << true;
        QTest::newRow("dropped while polling, done") << true << 2 << taken << "done" << 1 << success << false;
        QTest::newRow("dropped while polling, rollback")
            << true << 2 << taken << "rollback" << 1
            << QStringLiteral("Firmware update of “Studio”: The update failed. The previous version has been restored.")
            << true;
    }

    void updateOutlivesItsStore()
    {
        QFETCH(bool, shown);
        QFETCH(int, dropStore);
        QFETCH(FakeResponse, trigger);
        QFETCH(QString, finalState);
        QFETCH(int, hooks);
        QFETCH(QString, said);
        QFETCH(bool, failure);
        m_adapter->script("POST", QStringLiteral("/api/update/check"), trigger);
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("downloading"));
        FakeResponse last = status(finalState, QStringLiteral("1.2.0"));
        last.delayMs = 200; // the poll waits for it
        m_adapter->script("GET", QStringLiteral("/api/update/status"), last);
        std::unique_ptr<UpdateStore> store = makeStore();
        store->setShown(shown);
        const std::shared_ptr<int> finished = countFinished(*store);
        // Not awaited, because the store may have to go while the trigger is still out. The job
        // can be fetched right after this line.
        launch(store.get(), store->start());
        const QPointer<UpdateJob> job(store->job());
        m_started.append(job);
        QVERIFY(job && job->isStarting());
        // Two requests mean that "downloading" was read and the second poll is on its way, held
        // back by its 200 ms, so the store is dropped in the middle of a poll.
        if (dropStore == 2)
            QTRY_VERIFY_WITH_TIMEOUT(m_adapter->requestsTo(QStringLiteral("/api/update/status")).size() == 2, 10000);
        if (dropStore > 0) {
            QVERIFY(job);
            store.reset(); // the sheet closes
        }
        // The job deletes itself after its last step, so once the pointer is null the hook count
        // and the status line are final.
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 10000);
        QCOMPARE(*finished, hooks);
        if (store)
            QCOMPARE(store->phase(), UpdatePhase::Done);
        if (said.isEmpty()) {
            QVERIFY(m_statusLine.isEmpty());
            return;
        }
        // Exactly one message, so the outcome is not repeated for a store that was hidden or
        // dropped.
        QCOMPARE(m_statusLine.size(), 1);
        QCOMPARE(m_statusLine.constFirst().first, QStringLiteral("loomcast-ab12.local"));
        QCOMPARE(m_statusLine.constFirst().second.message, said);
        QCOMPARE(m_statusLine.constFirst().second.kind,
                 failure ? TransferOutcome::Kind::failure : TransferOutcome::Kind::success);
    }

    // A device name from outside is cut before it reaches the status line.
    void outcomeNamesAreBounded()
    {
        // Both outside texts are far too long: 5000 characters of error from the device and a name
        // of 1024 characters with a line break after them.
        m_adapter->script("POST", QStringLiteral("/api/update/check"),
                          FakeResponse::json({{"success", false}, {"error", QString(5000, QLatin1Char('e'))}}));
        auto store = std::make_unique<UpdateStore>(m_adapter->host(), QStringLiteral("loomcast-ab12.local"),
                                                   QString(1024, QLatin1Char('n')) + QStringLiteral("\n!"), m_client,
                                                   m_work->services());
        QVERIFY(started(*store));
        store.reset();
        // Waits, as the message may come only after the store is gone.
        QTRY_COMPARE(m_statusLine.size(), 1);
        const QString said = m_statusLine.constFirst().second.message;
        // Holds only if the name and the device's error are both cut; leaving either whole would
        // already pass 1000 characters.
        QVERIFY2(said.size() < 300, qPrintable(said));
        QVERIFY(!said.contains(QLatin1Char('\n')));
    }
};

// Runs without a GUI, so no display is needed, but with the event loop that the requests and waits
// depend on. The include after it brings in the moc output, required because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestUpdateStore)
#include "tst_updatestore.moc"
