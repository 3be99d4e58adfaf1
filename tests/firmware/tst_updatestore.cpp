#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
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

QStringList messages(const UpdateStore &store)
{
    QStringList out;
    for (const UpdateLogEntry &e : store.log())
        out << e.message;
    return out;
}

QList<State> states(const UpdateStore &store)
{
    QList<State> out;
    for (const UpdateLogEntry &e : store.log())
        out << e.state;
    return out;
}
} // namespace

class TestUpdateStore : public QObject
{
    Q_OBJECT
    FakeAdapter *m_adapter = nullptr;
    LoomAPIClient *m_client = nullptr;
    std::shared_ptr<FakeClock> m_clock;

    std::unique_ptr<UpdateStore> makeStore()
    {
        return std::make_unique<UpdateStore>(m_adapter->host(), QStringLiteral("loomcast-ab12.local"),
                                             QStringLiteral("Studio"), m_client);
    }

    void checkFirst(UpdateStore &store)
    {
        QVERIFY(syncWait(store.check(), 10s));
        QVERIFY(store.checkResponse().has_value());
    }

    void startAndWait(UpdateStore &store)
    {
        QVERIFY(syncWait(store.start(), 10s));
        QTRY_VERIFY_WITH_TIMEOUT(!store.isPolling(), 10000);
    }

private slots:
    // Polls and pauses shrunk; requests keep their full time limits, so that a slow answer on a
    // busy machine is not taken for a lost connection. The rows that test a time-out shrink them.
    void initTestCase()
    {
        Timings::setScale(0.01);
        Timings::setLimitScale(1.0);
    }
    void cleanupTestCase() { Timings::resetLimitScale(); }

    void init()
    {
        m_clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 4), QTime(23, 59, 30), Qt::UTC));
        Clock::setCurrent(m_clock);
        m_adapter = new FakeAdapter(this);
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_adapter->device.insert("firmware_version", QStringLiteral("1.0.0"));
        m_adapter->updateCheck = QJsonObject{{"success", true},
                                             {"update_available", true},
                                             {"current_version", "1.0.0"},
                                             {"available_version", "1.2.0"}};
        m_client = new LoomAPIClient(kClient, this);
    }

    void cleanup()
    {
        delete m_client;
        delete m_adapter;
        Clock::setCurrent(nullptr);
        Timings::setLimitScale(1.0);
    }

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
        QVERIFY(syncWait(store->check(), 10s));
        QCOMPARE(store->checkResponse().has_value(), hasResponse);
        QCOMPARE(store->errorMessage().value_or(QString()), error);
        QCOMPARE(store->phase(), UpdatePhase::Check);
    }

    void updateRunsToDone()
    {
        auto store = makeStore();
        checkFirst(*store);
        int finished = 0;
        QObject::connect(store.get(), &UpdateStore::updateFinished, [&] { ++finished; });
        store->setPhase(UpdatePhase::Confirm);
        startAndWait(*store);
        QCOMPARE(store->phase(), UpdatePhase::Done);
        QVERIFY(store->isFinishedSuccessfully());
        QCOMPARE(store->targetVersion(), QStringLiteral("1.2.0"));
        QCOMPARE(finished, 1);
        QCOMPARE(messages(*store), QStringList({"Starting update…", "Update started on device", "Downloading update…",
                                                "Installing services…", "Update to 1.2.0 completed successfully"}));
        QCOMPARE(states(*store), QList<State>(5, State::Done));
    }

    // Each state change closes only the newest active entry; a final state closes them all.
    void changesCloseTheNewestActiveEntry()
    {
        Timings::setLimitScale(0.01); // the last status request times out (100 ms)
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("downloading"));
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), FakeResponse::text(503, ""));
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("installing"));
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("installing"));
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("something new"));
        m_adapter->script("GET", QStringLiteral("/api/update/status"), FakeResponse::never());
        auto store = makeStore();
        checkFirst(*store);
        QVERIFY(syncWait(store->start(), 10s));
        QTRY_COMPARE_WITH_TIMEOUT(store->log().size(), 7, 10000);
        QCOMPARE(messages(*store), QStringList({"Starting update…", "Update started on device", "Downloading update…",
                                                "Connection interrupted, retrying…", "Installing services…",
                                                "Status: something new", "Connection interrupted, retrying…"}));
        QCOMPARE(states(*store), QList<State>({State::Done, State::Done, State::Active, State::Done, State::Done,
                                               State::Active, State::Active}));
        QCOMPARE(store->currentState(), QStringLiteral("something new"));
        store.reset(); // a running poll ends with its store
    }

    void triggerOutcomes_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<UpdatePhase>("phase");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<QString>("error");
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
        QTest::newRow("refused without reason")
            << FakeResponse::json({{"success", false}}) << UpdatePhase::Done << QStringLiteral("Error: unknown")
            << QStringLiteral("The device did not start the update.");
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
        m_adapter->script("GET", QStringLiteral("/api/update/status"), FakeResponse::never());
        auto store = makeStore();
        store->setPhase(UpdatePhase::Confirm);
        QVERIFY(syncWait(store->start(), 10s));
        QCOMPARE(store->phase(), phase);
        QCOMPARE(store->log().constLast().message, lastLine);
        QCOMPARE(store->errorMessage().value_or(QString()), error);
        QCOMPARE(store->isPolling(), phase == UpdatePhase::Running);
    }

    void secondStartWhileTriggeringSendsNothing()
    {
        FakeResponse slow = FakeResponse::json({{"success", false}, {"error", "low_battery"}});
        slow.delayMs = 50;
        m_adapter->script("POST", QStringLiteral("/api/update/check"), slow);
        auto store = makeStore();
        auto first = store->start();
        QVERIFY(store->isStarting());
        QVERIFY(syncWait(store->start(), 10s)); // returns at once
        QVERIFY(syncWait(std::move(first), 10s));
        QCOMPARE(m_adapter->requestsTo(QStringLiteral("/api/update/check")).size(), 1);
        QCOMPARE(store->log().size(), 2);
    }

    // Consecutive failures: the version check comes at the 10th, or the 20th while installing.
    void failuresLeadToVersionCheck_data()
    {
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
        m_adapter->device.insert("firmware_version", deviceVersion);
        auto store = makeStore();
        checkFirst(*store);
        int finished = 0;
        QObject::connect(store.get(), &UpdateStore::updateFinished, [&] { ++finished; });
        startAndWait(*store);
        const int statusRequests = m_adapter->requestsTo(QStringLiteral("/api/update/status")).size();
        QCOMPARE(statusRequests, failedPolls + (stateBefore.isEmpty() ? 0 : 1));
        QCOMPARE(messages(*store).count(connectionLine), 1);
        QVERIFY(messages(*store).contains(QStringLiteral("Verifying update result…")));
        QCOMPARE(m_adapter->requestsTo(QStringLiteral("/api/device")).size(), 1);
        QCOMPARE(store->isFinishedSuccessfully(), success);
        QCOMPARE(store->phase(), UpdatePhase::Done);
        QCOMPARE(finished, 1);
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
        m_adapter->script("GET", QStringLiteral("/api/update/status"), status("", deviceVersion, ""));
        m_adapter->device.insert("firmware_version", deviceVersion);
        auto store = makeStore();
        checkFirst(*store);
        int finished = 0;
        QObject::connect(store.get(), &UpdateStore::updateFinished, [&] { ++finished; });
        startAndWait(*store);
        QCOMPARE(store->isFinishedSuccessfully(), success);
        QCOMPARE(finished, 1);
        QCOMPARE(m_adapter->requestsTo(QStringLiteral("/api/update/status")).size(), 2);
        QVERIFY(messages(*store).contains(QStringLiteral("Verifying update result…")));
        if (!success) {
            QCOMPARE(store->log().constLast().message, QStringLiteral("Update result unknown"));
            QCOMPARE(*store->errorMessage(),
                     QStringLiteral("Update status unknown. Please check the device connection."));
        }
    }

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
        int finished = 0;
        QObject::connect(store.get(), &UpdateStore::updateFinished, [&] { ++finished; });
        startAndWait(*store);
        QCOMPARE(store->log().constLast().message, line);
        QCOMPARE(store->log().constLast().state, State::Error);
        QCOMPARE(*store->errorMessage(), error);
        QVERIFY(!states(*store).contains(State::Active));
        QCOMPARE(finished, 1);
        QCOMPARE(store->currentState(), state);
    }

    void pollEndsAfterItsTimeLimit()
    {
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("downloading"));
        m_adapter->setHandler("GET", QStringLiteral("/api/update/status"), [this](const FakeRequest &) {
            m_clock->advance(301'000);
            return status("downloading");
        });
        auto store = makeStore();
        int finished = 0;
        QObject::connect(store.get(), &UpdateStore::updateFinished, [&] { ++finished; });
        startAndWait(*store);
        QCOMPARE(store->log().constLast().message, QStringLiteral("Timeout — update status unknown"));
        QCOMPARE(*store->errorMessage(), QStringLiteral("Update status unknown. Please check the device connection."));
        QVERIFY(states(*store).contains(State::Active)); // active entries stay active
        QCOMPARE(finished, 0);
    }

    void timeLabels_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<QString>("label");
        QTest::newRow("start") << 0ll << "00:00";
        QTest::newRow("61.9 s") << 61'900ll << "01:01";
        QTest::newRow("600 s") << 600'000ll << "10:00";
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
        m_adapter->script("GET", QStringLiteral("/api/update/status"), FakeResponse::never());
        auto first = makeStore();
        QVERIFY(syncWait(first->start(), 10s));
        m_clock->advance(90'000);
        auto second = makeStore();
        QVERIFY(syncWait(second->start(), 10s));
        QCOMPARE(first->timeLabel(first->log().constFirst()), QStringLiteral("00:00"));
        QCOMPARE(first->timeLabel(second->log().constFirst()), QStringLiteral("01:30"));
        QCOMPARE(second->timeLabel(second->log().constFirst()), QStringLiteral("00:00"));
    }

    void logText()
    {
        auto store = makeStore();
        QCOMPARE(store->buildLogText(), QStringLiteral("Loomcast Firmware Update Log\n"
                                                       "Date: 2026-03-04T23:59:30Z\n"
                                                       "Device: Studio (%1)\n"
                                                       "From: ? → ?\n"
                                                       "\n"
                                                       "Result: UNKNOWN\n"
                                                       "Version: ?")
                                            .arg(m_adapter->host()));
        checkFirst(*store);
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
        QCOMPARE(QString::fromUtf8(file.readAll()), store->buildLogText());

        // A folder that cannot be written (a plain file stands where the folder should be; this
        // fails for root too).
        const VoidResult failed = store->writeLog(dir.filePath(QStringLiteral("update.log/inner.log")));
        QVERIFY(!failed);
        QVERIFY(failed.error().message.contains(QStringLiteral("update.log/inner.log")));
    }

    // A store whose sheet closed stays alive while its poll runs, then goes.
    void releasedStoreLivesUntilThePollEnds()
    {
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("downloading"));
        FakeResponse slowDone = status("done", "1.2.0");
        slowDone.delayMs = 50;
        m_adapter->script("GET", QStringLiteral("/api/update/status"), slowDone);
        auto *store = makeStore().release();
        int finished = 0;
        QObject::connect(store, &UpdateStore::updateFinished, [&] { ++finished; });
        QPointer<UpdateStore> guard(store);
        QVERIFY(syncWait(store->start(), 10s));
        QVERIFY(store->isPolling());
        store->retire();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
        QCOMPARE(finished, 1);
    }
};

QTEST_GUILESS_MAIN(TestUpdateStore)
#include "tst_updatestore.moc"
