/*
 * Runs the restart, eject and sync actions of a `DeviceStore` against a fake adapter on a loopback
 * address and checks what each leaves behind: status line, lock and its reason, announcements and
 * the requests that reached the adapter. A test scripts the adapter's replies, makes a store, runs
 * the action's task to its end and then compares. What an action leaves going afterwards, such as
 * the lock timer or the sync polls, is followed in one of two ways: `ManualTime` moves the clock
 * by hand, or the delays are scaled down and `QTRY_` checks wait in real time. The log and the
 * signal handlers see only what comes after they are connected, so they are set up before the
 * action.
 */
#include "DeviceTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

namespace {
// Builds a reply to the sync status request. `running` and `has_job` overwrite whatever `extra`
// holds, while a `success` given there is kept.
QJsonObject syncState(bool running, bool hasJob, QJsonObject extra = {})
{
    // A missing value converts to the default, so `success` is true unless the caller passed
    // false.
    extra.insert("success", extra.value("success").toBool(true));
    extra.insert("running", running);
    extra.insert("has_job", hasJob);
    return extra;
}
} // namespace

// The fixture is shared by the test functions, but its content is made anew around each of them.
// Stores are locals of a test function because they hold plain pointers to the fixture's client
// and announcements: they must be gone before `cleanup` destroys those.
class TestActions : public QObject
{
    Q_OBJECT
    StoreFixture m_fixture;
    // Owned by the fixture; valid from `init` until `cleanup`.
    FakeAdapter *m_adapter = nullptr;
    // The form under which the store keeps the adapter. The tests pass other spellings such as
    // "Shop-Pi", "shop-pi" or "SHOP-PI." and expect them to reach this one entry.
    const QString m_key = QStringLiteral("shop-pi.local");

    // Listed in mixed case and without ".local", so an action on it has to find its way to `m_key`
    // by itself. Needs `m_adapter`, so it can only be called after `init`.
    DiscoveredDevice device() const { return deviceAt(*m_adapter, QStringLiteral("Shop-Pi")); }
    std::unique_ptr<DeviceStore> newStore() { return m_fixture.makeStore({device()}); }

    // The lock of the adapter holds until `length` has passed on `time`, and not a moment longer.
    bool lockEndsAfter(ManualTime &time, DeviceStore &store, std::chrono::milliseconds length)
    {
        // The length counts from the clock's present time, so the caller must not move the clock
        // between setting the lock and this call. For 45 s the adapter must still be locked at
        // 44.999 s and free at 45 s.
        time.advance(length - 1ms);
        if (!store.isLocked(m_key))
            return false;
        time.advance(1ms);
        return !store.isLocked(m_key);
    }

private slots:
    // Qt Test calls this before each test function and again for each data row, so request counts
    // and scripted replies start fresh.
    void init()
    {
        // On failure the test function is skipped, so it never runs with an `m_adapter` that was
        // not set.
        QVERIFY(m_fixture.begin());
        m_adapter = &m_fixture.adapter();
    }

    // Runs after the test function has returned, also when a check in it failed; its local stores
    // are destroyed by then.
    void cleanup() { m_fixture.end(); }

    // The second lock replaces the first: the adapter is free exactly when the second ends.
    void relock_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("10 s then 45 s") << 10 << 45;
        QTest::newRow("45 s then 10 s") << 45 << 10;
    }

    void relock()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        // Declared before the store, so the store is destroyed first, while the manual clock still
        // exists.
        ManualTime time;
        auto store = newStore();
        store->lockHost(QStringLiteral("Shop-Pi"), first);
        // Puts the two locks 5 s apart so that their ends differ. With 10 s then 45 s, the first
        // would end 5 s after the relock, but the adapter must stay locked for the full 45 s. With
        // 45 s then 10 s, it must be free 10 s after the relock, not 40 s.
        time.advance(5s);
        QVERIFY(store->isLocked(QStringLiteral("shop-pi.local")));
        store->lockHost(QStringLiteral("SHOP-PI."), second);
        // One entry, although the two calls spelled the host differently.
        QCOMPARE(store->lockedHosts(), (HostSet{m_key}));
        QVERIFY(lockEndsAfter(time, *store, std::chrono::seconds(second)));
    }

    // Observers are told only about real changes: no signal for unlocking a free adapter, then one
    // for the lock and one for the unlock, which makes two.
    void unlockWithoutLockChangesNothing()
    {
        auto store = newStore();
        QSignalSpy changed(store.get(), &DeviceStore::adapterStateChanged);
        store->unlockHost(QStringLiteral("shop-pi"));
        QCOMPARE(changed.size(), 0);
        store->lockHost(QStringLiteral("shop-pi"), 45, LockReason::restart);
        store->unlockHost(QStringLiteral("Shop-Pi.local"));
        QVERIFY(store->lockedHosts().isEmpty());
        // The reason must go together with the lock, or a free adapter would still look as if it
        // were restarting.
        QCOMPARE(store->lockReason(m_key), std::nullopt);
        QCOMPARE(changed.size(), 2);
    }

    void restartLocksByPlatform_data()
    {
        QTest::addColumn<QString>("platform"); // empty: none reported
        QTest::addColumn<int>("seconds");
        QTest::newRow("armv6 waits longer") << "linux/armv6" << 70;
        QTest::newRow("arm64") << "linux/arm64" << 45;
        QTest::newRow("no platform known") << "" << 45;
    }

    void restartLocksByPlatform()
    {
        QFETCH(QString, platform);
        QFETCH(int, seconds);
        ManualTime time;
        auto store = newStore();
        // An empty column leaves the optional field unset, which is the state of an adapter that
        // has not reported a platform, rather than setting it to an empty string.
        if (!platform.isEmpty())
            editAdapter(*store, m_key, [&](AdapterState &a) { a.platform = platform; });
        EventLog log(m_fixture.events());
        QVERIFY(run(store->restartDevice(device())));
        QCOMPARE(m_adapter->restarts, 1);
        QCOMPARE(store->statusMessage(), QStringLiteral("Restart triggered."));
        QCOMPARE(store->statusType(), StatusType::warning); // under way until the adapter answers
        // The announcement keeps the listed capitals and adds ".local"; it is not the lower-case
        // key.
        QCOMPARE(log.entries(), QStringList{"com.loomcast.deviceRestarting Shop-Pi.local"});
        QVERIFY(store->isLocked(QStringLiteral("shop-pi")));
        QCOMPARE(store->lockReason(QStringLiteral("Shop-Pi")), std::optional(LockReason::restart));
        QVERIFY(lockEndsAfter(time, *store, std::chrono::seconds(seconds)));
        QCOMPARE(store->lockReason(QStringLiteral("Shop-Pi")), std::nullopt);
    }

    // When the restart's lock runs out, the adapter is asked once more, and the line
    // "Restart triggered." gives way to whether it came back; a failure of the restart stays
    // while the scan's lines come and go.
    void restartSaysWhetherTheDeviceCameBack_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<QString>("line");
        QTest::addColumn<StatusType>("type");
        QTest::newRow("comes back") << true << "Restart complete: the device answers again." << StatusType::success;
        QTest::newRow("does not come back")
            << false << "Restart failed: the device did not come back." << StatusType::error;
    }

    void restartSaysWhetherTheDeviceCameBack()
    {
        QFETCH(bool, comesBack);
        QFETCH(QString, line);
        QFETCH(StatusType, type);
        ManualTime time;
        auto store = newStore();
        QVERIFY(run(store->restartDevice(device())));
        QCOMPARE(store->statusKind(), StatusKind::restart);
        // Closed only after the restart was accepted, so the restart itself succeeds and just the
        // question after the lock finds nobody.
        if (!comesBack)
            m_adapter->close();
        // Ends the lock, which makes the store ask the adapter. That request goes over a real
        // socket, so the next check has to wait in real time for the outcome.
        time.advance(std::chrono::seconds(DeviceStore::restartLockSeconds));
        QTRY_COMPARE_WITH_TIMEOUT(store->statusMessage(), line, 5000);
        QCOMPARE(store->statusType(), type);
        QCOMPARE(store->remoteUnreachable().contains(m_key), !comesBack);
        // A later count of the listed adapters does not take the failure's place.
        stateOf(*store).showDeviceCount();
        QCOMPARE(store->statusKind(), StatusKind::deviceCount);
        // The count now holds the status line in both cases; only a failure is kept beside it, a
        // successful restart is not.
        QCOMPARE(store->standingFailure().has_value(), !comesBack);
        if (!comesBack)
            QCOMPARE(store->standingFailure()->message, line);
    }

    void ejectLocksTenSeconds()
    {
        ManualTime time;
        auto store = newStore();
        EventLog log(m_fixture.events());
        QVERIFY(run(store->ejectUSB(device())));
        QCOMPARE(m_adapter->ejects, 1);
        QCOMPARE(store->statusMessage(), QStringLiteral("Eject triggered."));
        // Unlike a restart, an eject counts as done once the adapter accepts it, so the line is a
        // success at once although the lock still holds.
        QCOMPARE(store->statusType(), StatusType::success);
        QCOMPARE(log.entries(), QStringList{"com.loomcast.deviceEjecting Shop-Pi.local"});
        QCOMPARE(store->lockReason(m_key), std::optional(LockReason::replug));
        QVERIFY(lockEndsAfter(time, *store, 10s));
    }

    // The punctuation tells the cases apart: a plain refusal ends in a full stop, while an error
    // with a detail goes on after a colon. An empty object with status 200 counts as unreadable,
    // not as a refusal, because it has no `success`.
    void refusedOrFailedActions_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<int>("status"); // 0: nothing listens
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("line");
        QTest::newRow("restart answered success false")
            << true << 200 << QJsonObject{{"success", false}} << "Restart failed.";
        QTest::newRow("eject answered success false")
            << false << 200 << QJsonObject{{"success", false}} << "Eject failed.";
        QTest::newRow("restart HTTP error") << true << 503 << QJsonObject{{"error", "busy"}} << "Restart failed: busy";
        QTest::newRow("eject unreadable reply")
            << false << 200 << QJsonObject{} << "Eject failed: Could not read device response.";
        // Only the start of the line is given, since the rest is the network error's own text.
        // This is why the test compares with `startsWith`.
        QTest::newRow("restart, nothing listens") << true << 0 << QJsonObject{} << "Restart failed: ";
    }

    void refusedOrFailedActions()
    {
        QFETCH(bool, restart);
        QFETCH(int, status);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, line);
        auto store = newStore();
        const QString path = restart ? QStringLiteral("/api/restart") : QStringLiteral("/api/eject");
        if (status == 0)
            m_adapter->close();
        else
            m_adapter->script("POST", path, FakeResponse::json(reply, status));
        EventLog log(m_fixture.events());
        QVERIFY(run(restart ? store->restartDevice(device()) : store->ejectUSB(device())));
        QVERIFY2(store->statusMessage().startsWith(line), qPrintable(store->statusMessage()));
        QCOMPARE(store->statusType(), StatusType::error);
        // An action that did not take place must neither lock the adapter nor be announced.
        QVERIFY(store->lockedHosts().isEmpty());
        QVERIFY(log.entries().isEmpty());
    }

    void syncRunsToItsEnd()
    {
        Timings::setScale(0.02); // request time-out 200 ms, poll pauses 6 to 60 ms
        auto store = newStore();
        QVERIFY(run(store->refreshStorage(QStringLiteral("shop-pi"), false))); // fresh: unforced would skip
        // These three replies are used up first, then the lasting one below reports the end: 3 + 1
        // = 4 polls, the number checked at the end.
        for (int i = 0; i < 3; ++i)
            m_adapter->scriptOnce("GET", "/api/sync/status", FakeResponse::json(syncState(true, true)));
        m_adapter->script("GET", "/api/sync/status",
                          FakeResponse::json(syncState(false, true, {{"copied", 3}, {"deleted", 0}})));
        QStringList lines;
        connect(store.get(), &DeviceStore::statusChanged, this, [&] { lines.append(store->statusMessage()); });
        // Filled at the moment a poll reaches the adapter, to show that the lock and the running
        // flag hold throughout, up to and including the poll whose reply ends the sync.
        QList<bool> lockedAtPoll;
        connect(m_adapter, &FakeAdapter::requestReceived, this, [&](const FakeRequest &r) {
            if (r.path == QLatin1String("/api/sync/status"))
                lockedAtPoll.append(store->isLocked(m_key) && store->isSyncRunning(m_key));
        });
        EventLog log(m_fixture.events());

        // The task ends when the adapter has accepted the start; the polling goes on by itself.
        // The checks right below therefore still see the first status line and the lock.
        QVERIFY(run(store->startSync(device(), false)));
        QCOMPARE(store->statusMessage(), QStringLiteral("Starting sync…"));
        QVERIFY(store->isLocked(m_key));
        QCOMPARE(store->lockReason(m_key), std::optional(LockReason::sync));
        QVERIFY(store->isSyncRunning(QStringLiteral("Shop-Pi")));
        QTRY_COMPARE_WITH_TIMEOUT(log.entries().size(), 3, 5000);

        QCOMPARE(log.entries(),
                 (QStringList{"com.loomcast.deviceSyncing Shop-Pi.local", "com.loomcast.syncFinished Shop-Pi.local",
                              "com.loomcast.transferCompleted Shop-Pi.local"}));
        QCOMPARE(log.messages(), QStringList{"Sync completed: 3 copied."});
        // Three polls report a running sync, but the line for it is announced once. The zero count
        // of deleted files is left out of the last line.
        QCOMPARE(lines, (QStringList{"Starting sync…", "Sync running…", "Sync completed: 3 copied."}));
        QCOMPARE(store->statusType(), StatusType::success);
        QCOMPARE(lockedAtPoll, (QList<bool>{true, true, true, true}));
        QVERIFY(!store->isLocked(m_key));
        QVERIFY(!store->isSyncRunning(m_key));
        QCOMPARE(store->adapterState(m_key).syncLastState.value_or(LoomSyncJobState{}).copied,
                 std::optional<qint64>(3));
        QCOMPARE(QJsonDocument::fromJson(m_adapter->requestsTo("/api/sync").first().body).object(),
                 (QJsonObject{{"dry_run", false}}));
        // The storage is fetched again although the last reply is fresh.
        QTRY_COMPARE_WITH_TIMEOUT(m_adapter->requestsTo("/api/storage").size(), 2, 5000);
        QCOMPARE(m_adapter->requestsTo("/api/sync/status").size(), 4);
    }

    // A job that ran and failed still goes through the transfer announcement, with the failure as
    // its message. Surrounding white space in the adapter's error is trimmed: "  disk full \n"
    // becomes "disk full".
    void syncEndsInFailure()
    {
        Timings::setScale(0.02); // request time-out 200 ms, poll pauses 6 to 60 ms
        auto store = newStore();
        m_adapter->script(
            "GET", "/api/sync/status",
            FakeResponse::json(syncState(false, true, {{"success", false}, {"error", "  disk full \n"}})));
        EventLog log(m_fixture.events());
        QVERIFY(run(store->startSync(device(), true)));
        QTRY_COMPARE_WITH_TIMEOUT(log.entries().size(), 3, 5000);
        QCOMPARE(store->statusMessage(), QStringLiteral("Sync failed: disk full"));
        QCOMPARE(store->statusType(), StatusType::error);
        QCOMPARE(log.messages(), QStringList{"Sync failed: disk full"});
        // Here the adapter's entry keeps the whole line with its prefix, whereas a sync that fails
        // to start keeps the bare reason.
        QCOMPARE(store->adapterState(m_key).syncError.value_or(QString()), QStringLiteral("Sync failed: disk full"));
        QCOMPARE(QJsonDocument::fromJson(m_adapter->requestsTo("/api/sync").first().body).object(),
                 (QJsonObject{{"dry_run", true}}));
    }

    // The store refuses from its own state: no request goes out, and nothing is announced.
    void syncAlreadyRunning()
    {
        auto store = newStore();
        editAdapter(*store, m_key, [](AdapterState &a) { a.syncRunning = true; });
        EventLog log(m_fixture.events());
        QVERIFY(run(store->startSync(device(), false)));
        QCOMPARE(store->statusMessage(), QStringLiteral("Sync is already running."));
        QCOMPARE(store->statusType(), StatusType::warning);
        QVERIFY(m_adapter->requests().isEmpty());
        QVERIFY(log.entries().isEmpty());
    }

    // `line` is what the status shows, `error` what is kept for the adapter. A refusal with status
    // 200 shows no reason in the line; the trimmed reason, or a fallback text if there is none,
    // goes to the adapter's entry only. With an HTTP error the reason appears in both.
    void syncFailsToStart_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("success false without error")
            << 200 << QJsonObject{{"success", false}} << "Sync failed to start."
            << "Could not start sync.";
        QTest::newRow("success false with error")
            << 200 << QJsonObject{{"success", false}, {"error", " no stick \n"}} << "Sync failed to start."
            << "no stick";
        QTest::newRow("HTTP error") << 500 << QJsonObject{{"error", "boom"}} << "Sync failed to start: boom"
                                    << "boom";
    }

    void syncFailsToStart()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, line);
        QFETCH(QString, error);
        ManualTime time;
        auto store = newStore();
        // An error left from before, to show that the new one replaces it.
        editAdapter(*store, m_key, [](AdapterState &a) { a.syncError = QStringLiteral("earlier"); });
        m_adapter->script("POST", "/api/sync", FakeResponse::json(reply, status));
        EventLog log(m_fixture.events());
        QVERIFY(run(store->startSync(device(), false)));
        QCOMPARE(store->statusMessage(), line);
        QCOMPARE(store->statusType(), StatusType::error);
        QCOMPARE(store->adapterState(m_key).syncError.value_or(QString()), error);
        QVERIFY(!store->isSyncRunning(m_key));
        QVERIFY(store->lockedHosts().isEmpty());
        // The end is announced although no start was, since the sync never began.
        QCOMPARE(log.entries(), QStringList{"com.loomcast.syncFinished Shop-Pi.local"});
        QCOMPARE(time.pendingWaits(), 0); // no status poll is waiting for its turn
        time.advance(1h);
        QVERIFY(m_adapter->requestsTo("/api/sync/status").isEmpty());
    }

    // The adapter reports neither a running sync nor a job, so no poll can settle the outcome and
    // the store polls until it gives up. The clock is moved by hand so that the pauses take no
    // real time.
    void syncGivesUp()
    {
        ManualTime time;
        auto store = newStore();
        m_adapter->script("GET", "/api/sync/status", FakeResponse::json(syncState(false, false)));
        QStringList lines;
        connect(store.get(), &DeviceStore::statusChanged, this, [&] { lines.append(store->statusMessage()); });
        EventLog log(m_fixture.events());
        QVERIFY(run(store->startSync(device(), false)));
        // Pause by pause: the clock moves on once each poll has been answered.
        while (log.entries().size() < 2 && time.advanceToNext()) {
        }
        // No completed transfer is announced, because the result is unknown.
        QCOMPARE(log.entries(),
                 (QStringList{"com.loomcast.deviceSyncing Shop-Pi.local", "com.loomcast.syncFinished Shop-Pi.local"}));
        QCOMPARE(m_adapter->requestsTo("/api/sync/status").size(), 97);
        QCOMPARE(lines, (QStringList{"Starting sync…", "Sync is taking longer than expected. Please check again."}));
        QCOMPARE(store->statusType(), StatusType::warning);
        QVERIFY(!store->isSyncRunning(m_key));
        QVERIFY(!store->isLocked(m_key));
        QCOMPARE(time.pendingWaits(), 0);
        // A poll left over would fire within this hour and raise the count above 97.
        time.advance(1h);
        QCOMPARE(m_adapter->requestsTo("/api/sync/status").size(), 97);
        QVERIFY(log.messages().isEmpty());
    }

    void storeGoneWhileBusy()
    {
        Timings::setScale(0.02); // request time-out 200 ms, on the clock
        ManualTime time;
        // Keeps the device refresh below waiting for as long as the store lives.
        m_adapter->script("GET", "/api/device", FakeResponse::never());
        m_adapter->script("GET", "/api/sync/status", FakeResponse::json(syncState(true, true)));
        EventLog log(m_fixture.events());
        auto store = newStore();
        store->lockHost(QStringLiteral("shop-pi"), 1);
        QVERIFY(run(store->startSync(device(), false)));
        auto pending = store->refreshDevice(QStringLiteral("shop-pi"));
        // The pause is 300 ms × 0.02 = 6 ms, so 10 ms lets the first poll go out but stays well
        // below the 200 ms time-out of the silent request.
        time.advance(10ms); // the first poll pause (300 ms scaled)
        QTRY_VERIFY_WITH_TIMEOUT(!m_adapter->requestsTo("/api/sync/status").isEmpty(), 5000);
        store.reset();                    // lock timer, sync poll and device refresh are still running
        QCOMPARE(time.pendingWaits(), 1); // only the silent request's own idle limit: nothing of the store
        time.advance(1h);
        QCOMPARE(time.pendingWaits(), 0);
        // The sync was cut off with its store, so its end is not announced.
        QCOMPARE(log.entries(), QStringList{"com.loomcast.deviceSyncing Shop-Pi.local"});
        // The refresh still waiting for its request ended with the store, without resuming.
        QVERIFY(pending.isReady());
        // Whoever still waits for the task gets an exception instead of hanging.
        QVERIFY_THROWS_EXCEPTION(OwnerGone, run(std::move(pending), 5s));
    }

    // A counter that is zero or absent is left out; when none remains, the sentence ends without a
    // list.
    void syncSummary_data()
    {
        QTest::addColumn<QJsonObject>("counters");
        QTest::addColumn<QString>("line");
        QTest::newRow("copied only") << QJsonObject{{"copied", 3}, {"deleted", 0}} << "Sync completed: 3 copied.";
        QTest::newRow("all three") << QJsonObject{{"copied", 2}, {"deleted", 1}, {"skipped", 4}}
                                   << "Sync completed: 2 copied, 1 deleted, 4 skipped.";
        QTest::newRow("skipped only") << QJsonObject{{"skipped", 5}} << "Sync completed: 5 skipped.";
        QTest::newRow("nothing") << QJsonObject{} << "Sync completed.";
        QTest::newRow("all zero") << QJsonObject{{"copied", 0}, {"deleted", 0}, {"skipped", 0}} << "Sync completed.";
    }

    void syncSummary()
    {
        QFETCH(QJsonObject, counters);
        QFETCH(QString, line);
        const auto state = LoomSyncJobState::fromJson(syncState(false, true, counters));
        // Stops the test here if the reply could not be read, before the result is dereferenced.
        QVERIFY(state);
        QCOMPARE(DeviceStore::syncSummary(*state), line);
    }
};

// Runs the tests with a `QCoreApplication`: sockets and timers get their event loop, and no
// display is needed. The moc output is included below because the `Q_OBJECT` class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestActions)
#include "tst_actions.moc"
