/*
 * Checks how a DeviceStore refreshes its adapters: what it keeps from their answers, how often it
 * retries, when it marks an adapter as unreachable and when it finds stored values too old. Two
 * fake adapters answer, stay silent or drop the connection as each test sets them up before
 * starting a refresh. Two kinds of time are involved. A fake clock, moved by hand, gives the age
 * of stored values, while request time-outs and pauses run on timers that are scaled down or, in
 * the last test, also moved by hand.
 */
#include "DeviceTestSupport.h"

#include "common/Clock.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

class TestRefresh : public QObject
{
    Q_OBJECT
    StoreFixture m_fixture;
    // Both point at adapters of the fixture and are set again by init before each row; nothing
    // here owns them.
    FakeAdapter *m_a = nullptr;
    FakeAdapter *m_b = nullptr;
    // Shared with the global Clock. The tests keep hold of it to move time on, and it stands still
    // in between, so times can be compared exactly.
    std::shared_ptr<FakeClock> m_clock;

    // A store listing both adapters; with `markedA`, adapter A is marked as not responding.
    std::unique_ptr<DeviceStore> newStore(bool markedA = false)
    {
        // Adapter A is listed with capitals, while its state is looked up under loomcast-a.local.
        auto store = m_fixture.makeStore(
            {deviceAt(*m_a, QStringLiteral("Loomcast-A.local")), deviceAt(*m_b, QStringLiteral("loomcast-b.local"))});
        // The mark is set directly in the state, so no request is spent on it and the request
        // counts of the tests stay exact.
        if (markedA)
            editAdapter(*store, "loomcast-a.local", [](AdapterState &a) { a.unreachable = true; });
        return store;
    }

    // How adapter A meets its next device request: 0 a time-out, 1 its record, -1 a refused
    // connection (nothing listens any more), -2 a dropped one, an HTTP status otherwise.
    void answerNext(int answer)
    {
        // Answers set up for one request queue up, so calls made in a row describe successive
        // attempts: 0, 0, 1 leaves two silent answers and then, with nothing scripted, the
        // adapter's normal record. Closing is different: it takes effect at once and not just for
        // the next request.
        if (answer == 0)
            m_a->scriptOnce("GET", "/api/device", FakeResponse::never());
        else if (answer == -1)
            m_a->close();
        else if (answer == -2)
            m_a->scriptOnce("GET", "/api/device", FakeResponse::dropped());
        else if (answer != 1)
            m_a->scriptOnce("GET", "/api/device", FakeResponse::error(answer, QStringLiteral("nope")));
    }

private slots:
    void init()
    {
        // The fake clock is put in place before the fixture begins and taken out after it has
        // ended, so the whole life of the fixture runs on it.
        m_clock = std::make_shared<FakeClock>();
        Clock::setCurrent(m_clock);
        // The second argument scales the waiting times: at 0.01 a request time-out of 10 s becomes
        // 100 ms, a retry pause of 2 s becomes 20 ms and the limit of 15 s becomes 150 ms.
        QVERIFY(m_fixture.begin(2, 0.01)); // request time-out 100 ms, retry pause 20 ms, limit 150 ms
        m_a = &m_fixture.adapter(0);
        m_b = &m_fixture.adapter(1);
    }

    void cleanup()
    {
        m_fixture.end();
        Clock::setCurrent(nullptr);
    }

    void twoAdaptersLandPerHostKey()
    {
        // Nothing here waits for a time-out: the full limits, so that a loaded machine or a
        // sanitizer build cannot run out of them.
        Timings::setScale(1.0);
        // The display name comes with blanks and a line break around it, and "Studio" is expected
        // in the state and in the file.
        m_a->device = QJsonObject{{"device_id", "dev-a"},
                                  {"usb_ready", true},
                                  {"hostname", "loomcast-a"},
                                  {"display_name", " Studio \n"},
                                  {"has_custom_name", true},
                                  {"firmware_version", "1.2.0"},
                                  {"firmware_update_state", "idle"},
                                  {"platform", "linux/arm64"},
                                  {"model", "Zero 2 W"}};
        // B leaves out the firmware version and the model, so that the checks below can tell a
        // value that was not reported from one of A's filed under the wrong key.
        m_b->device =
            QJsonObject{{"device_id", "dev-b"},         {"usb_ready", false},       {"hostname", "loomcast-b"},
                        {"display_name", "loomcast-b"}, {"has_custom_name", false}, {"platform", "linux/armv6"}};
        // 6442450944 bytes are expected to read as 50 percent, which puts the full size at
        // 12884901888 bytes. B's 13000000000 would then come to about 100.9 percent, and the
        // result is capped at 100.
        m_a->storage = QJsonObject{{"drop", QJsonObject{{"used_bytes", 6442450944LL}}}};
        m_b->storage = QJsonObject{{"drop", QJsonObject{{"used_bytes", 13000000000LL}}}};
        m_b->sdcard = QJsonObject{{"status", "warning"}, {"message", "slow"}};
        m_b->extensions =
            QJsonObject{{"success", true}, {"default", QJsonArray{"pes", "dst"}}, {"extras", QJsonArray{"VP4"}}};
        auto store = newStore();
        QVERIFY(run(store->refreshAfterScan(false)));

        const QString a = QStringLiteral("loomcast-a.local");
        const QString b = QStringLiteral("loomcast-b.local");
        // Comparing whole maps also catches an entry filed under another spelling of a host, which
        // a lookup of single keys would miss.
        QCOMPARE(fieldOf(*store, &AdapterState::deviceID), (NameMap{{a, "dev-a"}, {b, "dev-b"}}));
        QCOMPARE(fieldOf(*store, &AdapterState::usbReady), (FlagMap{{a, true}, {b, false}}));
        QCOMPARE(fieldOf(*store, &AdapterState::remoteDisplayName), (NameMap{{a, "Studio"}, {b, "loomcast-b"}}));
        QCOMPARE(store->displayName(QStringLiteral("LOOMCAST-A")), QStringLiteral("Studio"));
        QVERIFY(store->hasCustomName(QStringLiteral("loomcast-a")));
        // B does report a display name, but its own flag says that the name is not custom, and the
        // flag decides.
        QVERIFY(!store->hasCustomName(QStringLiteral("loomcast-b")));
        QCOMPARE(store->firmwareVersion(QStringLiteral("loomcast-a")), std::optional(QStringLiteral("1.2.0")));
        QVERIFY(!store->firmwareVersion(QStringLiteral("loomcast-b")));
        QCOMPARE(store->adapterState(a).firmwareUpdateState.value_or(QString()), QStringLiteral("idle"));
        QCOMPARE(store->platformDisplayName(QStringLiteral("loomcast-a")),
                 std::optional(QStringLiteral("Pi Zero 2 W")));
        // B sent no model, so this name has to be worked out from linux/armv6.
        QCOMPARE(store->platformDisplayName(QStringLiteral("loomcast-b")), std::optional(QStringLiteral("Pi Zero W")));
        QCOMPARE(store->deviceModel(QStringLiteral("loomcast-a")), std::optional(QStringLiteral("Zero 2 W")));
        QCOMPARE(store->dropStoragePercent(QStringLiteral("loomcast-a")), std::optional(50.0));
        QCOMPARE(store->dropStoragePercent(QStringLiteral("loomcast-b")), std::optional(100.0));
        QCOMPARE(store->sdCard(QStringLiteral("loomcast-a"))->status, QStringLiteral("ok"));
        QCOMPARE(store->sdCard(QStringLiteral("loomcast-b"))->message, std::optional(QStringLiteral("slow")));
        // Equal to the current time without any tolerance, because the fake clock has not moved
        // since the fetch.
        QCOMPARE(store->sdCardFetchDate(QStringLiteral("loomcast-b")), std::optional(m_clock->now()));
        QVERIFY(store->remoteUnreachable().isEmpty());
        // Then the allowed formats of every adapter, sorted.
        QCOMPARE(store->defaultExtensions(QStringLiteral("loomcast-b")), (QStringList{"dst", "pes"}));
        QCOMPARE(store->additionalExtensions(QStringLiteral("loomcast-b")), (QStringList{"VP4"}));
        QCOMPARE(store->defaultExtensions(QStringLiteral("loomcast-a")).size(), 7);
        // The reported names are kept in the names file.
        const QJsonObject file = QJsonDocument::fromJson(m_fixture.home.readNamesFile()).object();
        QCOMPARE(file.value(a).toString(), QStringLiteral("Studio"));
        // The file holds reported names whether custom or not, so B's plain host name is in it
        // too.
        QCOMPARE(file.value(b).toString(), QStringLiteral("loomcast-b"));
        // Each adapter was asked exactly once for each record.
        for (FakeAdapter *f : {m_a, m_b}) {
            QCOMPARE(f->requestsTo("/api/device").size(), 1);
            QCOMPARE(f->requestsTo("/api/sdcard").size(), 1);
            QCOMPARE(f->requestsTo("/api/storage").size(), 1);
            QCOMPARE(f->requestsTo("/api/extensions").size(), 1);
        }
        // An adapter that left the list still answers from what was stored.
        stateOf(*store).setDevices({});
        // Emptying the device list must not drop the state kept per host key.
        QCOMPARE(store->displayName(QStringLiteral("loomcast-a")), QStringLiteral("Studio"));
    }

    void firstScanWaitsBeforeRefreshing()
    {
        auto store = newStore();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(run(store->refreshAfterScan(true)));
        // 3 s at the scale of 0.01 are 30 ms, and 2 ms are allowed for an early timer. The
        // measurement is in real time, and the fake clock is not moved here, so the wait does not
        // depend on it.
        QVERIFY(clock.elapsed() >= 28); // 3 s scaled, with the timer's slack
        QCOMPARE(m_a->requestsTo("/api/device").size(), 1);
    }

    void unreachableAfterThreeTimeouts()
    {
        // This script stays in force for every request until it is cleared, unlike one that is set
        // for a single answer.
        m_a->script("GET", "/api/device", FakeResponse::never());
        auto store = newStore();
        QSignalSpy marked(store.get(), &DeviceStore::adapterStateChanged);
        QVERIFY(run(store->refreshDevice(QStringLiteral("loomcast-a"))));
        // One attempt and two retries. The mark comes after the last of them, and the change is
        // announced once.
        QCOMPARE(m_a->requestsTo("/api/device").size(), 3);
        QCOMPARE(store->remoteUnreachable(), (HostSet{"loomcast-a.local"}));
        QCOMPARE(marked.size(), 1);
        QCOMPARE(store->statusMessage(), QStringLiteral("Ready.")); // the refresh is silent

        // Still silent: stays marked. Then an answer recovers it.
        QVERIFY(run(store->refreshDevice(QStringLiteral("loomcast-a"))));
        QCOMPARE(store->remoteUnreachable().size(), 1);
        m_a->clearScripts();
        QVERIFY(run(store->refreshDevice(QStringLiteral("loomcast-a"))));
        QVERIFY(store->remoteUnreachable().isEmpty());
        // Two announcements for three refreshes: one for the mark and one for the recovery. The
        // refresh in between found the adapter still silent, so nothing had changed.
        QCOMPARE(marked.size(), 2);
    }

    void failureSequences_data()
    {
        QTest::addColumn<QList<int>>("answers"); // as `answerNext` takes them
        QTest::addColumn<bool>("markedBefore");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("markedAfter");
        // A time-out is followed by another attempt, while an HTTP error ends the series. The
        // error shows that the adapter is there but brings no record, so it neither sets the mark
        // nor, in the next row, removes it.
        QTest::newRow("time-out then HTTP error") << QList<int>{0, 500} << false << 2 << false;
        QTest::newRow("time-out then HTTP error keeps a mark") << QList<int>{0, 500} << true << 2 << true;
        // The third attempt is the last one, and an answer to it still counts: the old mark goes.
        QTest::newRow("two time-outs then success") << QList<int>{0, 0, 1} << true << 3 << false;
        QTest::newRow("HTTP error is not retried") << QList<int>{404} << false << 1 << false;
        QTest::newRow("refused connection keeps a mark") << QList<int>{-1} << true << 0 << true;
        // Nothing is listening, so no request reaches the adapter and the count is 0. Unlike a
        // time-out, a refusal needs no further attempts before the mark is set.
        QTest::newRow("refused connection marks at once") << QList<int>{-1} << false << 0 << true;
        // Here the request did arrive before the connection went, which is why it counts as 1. It
        // is not repeated either.
        QTest::newRow("dropped connection marks at once") << QList<int>{-2} << false << 1 << true;
        QTest::newRow("three time-outs") << QList<int>{0, 0, 0} << false << 3 << true;
    }

    void failureSequences()
    {
        QFETCH(QList<int>, answers);
        QFETCH(bool, markedBefore);
        QFETCH(int, requests);
        QFETCH(bool, markedAfter);
        for (int answer : answers)
            answerNext(answer);
        auto store = newStore(markedBefore);
        QVERIFY(run(store->refreshDevice(QStringLiteral("Loomcast-A"))));
        QCOMPARE(m_a->requestsTo("/api/device").size(), requests);
        QCOMPARE(store->remoteUnreachable().contains(QStringLiteral("loomcast-a.local")), markedAfter);
        // A device ID can only come from a record, so it must be there exactly when the last
        // answer was 1. Each row needs at least one answer for this.
        QCOMPARE(store->adapterState(QStringLiteral("loomcast-a.local")).deviceID.has_value(), answers.last() == 1);
    }

    void refreshAges_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("asks");
        // The age limits are inclusive: a card state is asked for again at 900 s but not at 899 s,
        // and storage at 120 s but not at 119 s. The forced rows use ages far below the limit, so
        // the request can only come from the force flag.
        QTest::newRow("sd card 899 s") << "sdcard" << 899 << false << false;
        QTest::newRow("sd card 900 s") << "sdcard" << 900 << false << true;
        QTest::newRow("sd card forced") << "sdcard" << 1 << true << true;
        QTest::newRow("storage 119 s") << "storage" << 119 << false << false;
        QTest::newRow("storage 120 s") << "storage" << 120 << false << true;
        QTest::newRow("storage forced") << "storage" << 0 << true << true;
    }

    void refreshAges()
    {
        QFETCH(QString, what);
        QFETCH(int, ageSeconds);
        QFETCH(bool, force);
        QFETCH(bool, asks);
        auto store = newStore();
        const QString host = QStringLiteral("loomcast-a");
        const QString path = QStringLiteral("/api/") + what;
        auto refresh = [&](bool forced) {
            return what == QLatin1String("sdcard") ? store->refreshSDCard(host, forced)
                                                   : store->refreshStorage(host, forced);
        };
        // A card state that was not fetched yet counts as due, whatever the clock says.
        QVERIFY(store->shouldRefreshSDCard(host));
        QVERIFY(run(refresh(false)));
        QCOMPARE(m_a->requestsTo(path).size(), 1);
        // Widened before the multiplication, since the clock moves in milliseconds: 900 s become
        // 900,000.
        m_clock->advance(qint64(ageSeconds) * 1000);
        // This question knows nothing of forcing: in the forced row, at an age of 1 s, it says no
        // although the refresh below does ask.
        if (what == QLatin1String("sdcard"))
            QCOMPARE(store->shouldRefreshSDCard(host), ageSeconds >= 900);
        QVERIFY(run(refresh(force)));
        QCOMPARE(m_a->requestsTo(path).size(), asks ? 2 : 1);
    }

    void failedFetchDoesNotMoveTheAge()
    {
        auto store = newStore();
        const QString host = QStringLiteral("loomcast-a");
        QVERIFY(run(store->refreshStorage(host, false)));
        const auto first = store->storageInfo(host);
        // Exactly the storage age limit, so the next unforced refresh really goes out and meets
        // the error.
        m_clock->advance(120'000);
        m_a->scriptOnce("GET", "/api/storage", FakeResponse::error(500, QStringLiteral("busy")));
        QVERIFY(run(store->refreshStorage(host, false)));
        // The failed fetch must leave the earlier values as they were, not clear them.
        QCOMPARE(store->storageInfo(host), first);
        m_clock->advance(1000); // only 1 s after the failure: asks again
        QVERIFY(run(store->refreshStorage(host, false)));
        // The requests come at 0 s, 120 s and 121 s. Had the failure counted as a fetch, the age
        // at 121 s would be 1 s and the third request would be missing.
        QCOMPARE(m_a->requestsTo("/api/storage").size(), 3);
    }

    // Whoever hears of a new card state (the SD-card sheet's footer) finds its check time there.
    void cardStateAnnouncedWithItsTime()
    {
        auto store = newStore();
        const QString host = QStringLiteral("loomcast-a");
        bool announcedWithTime = false;
        // The lambda runs while the signal is being emitted, so it sees the state just as a
        // listener would. A time stored after the announcement would leave the flag false. Each
        // matching signal sets the flag again, so the last one decides.
        connect(store.get(), &DeviceStore::adapterStateChanged, this, [&](const QString &key) {
            if (key == hostKey(host) && store->sdCard(host))
                announcedWithTime = store->sdCardFetchDate(host).has_value();
        });
        QVERIFY(run(store->refreshSDCard(host, true)));
        QVERIFY(store->sdCard(host));
        QVERIFY(announcedWithTime);
    }

    void deviceNames_data()
    {
        QTest::addColumn<QString>("localBefore"); // empty: none
        QTest::addColumn<QString>("reported");
        QTest::addColumn<bool>("fileWritten");
        QTest::addColumn<QString>("localAfter"); // empty: none
        // A blank report takes back the name: the local and the reported one both go, and the file
        // is written again without it.
        QTest::newRow("blank name removes both") << "Studio"
                                                 << "   " << true << "";
        QTest::newRow("blank name, nothing local") << ""
                                                   << " " << false << "";
        // The earlier report was a different one, so the reported name does change here. The file
        // follows the local name, which stays the same, and is therefore left alone.
        QTest::newRow("same name no rewrite") << "Studio"
                                              << "Studio" << false << "Studio";
        QTest::newRow("new name rewrites") << "Studio"
                                           << "Attic" << true << "Attic";
        QTest::newRow("first name written") << ""
                                            << "Attic" << true << "Attic";
    }

    void deviceNames()
    {
        QFETCH(QString, localBefore);
        QFETCH(QString, reported);
        QFETCH(bool, fileWritten);
        QFETCH(QString, localAfter);
        const QString key = QStringLiteral("loomcast-a.local");
        // Written before the store is made, so that the local name comes in the way it does at a
        // start.
        if (!localBefore.isEmpty())
            m_fixture.home.writeNamesFile(QJsonDocument(QJsonObject{{key, localBefore}}).toJson());
        auto store = newStore();
        // An older report in every row lets the blank rows show that it is removed and not merely
        // left unset.
        editAdapter(*store, key, [](AdapterState &a) { a.remoteDisplayName = QStringLiteral("Old report"); });
        // The store has read the file by now. With it out of the way, its mere existence
        // afterwards tells whether the refresh wrote it.
        QFile::remove(m_fixture.home.namesFile()); // a rewrite makes it again
        m_a->device.insert("display_name", reported);
        QVERIFY(run(store->refreshDevice(QStringLiteral("loomcast-a"))));
        QCOMPARE(QFile::exists(m_fixture.home.namesFile()), fileWritten);
        QCOMPARE(store->adapterState(key).localName.value_or(QString()), localAfter);
        QCOMPARE(store->adapterState(key).localName.has_value(), !localAfter.isEmpty());
        QCOMPARE(store->adapterState(key).remoteDisplayName.has_value(), !reported.trimmed().isEmpty());
        // With both names gone the host comes back as the caller spelled it, capitals included,
        // and not as the lower-case key.
        if (reported.trimmed().isEmpty())
            QCOMPARE(store->displayName(QStringLiteral("Loomcast-A")), QStringLiteral("Loomcast-A"));
    }

    void absentFieldsKeepStoredValues()
    {
        auto store = newStore();
        // The first refresh fills the state from the complete record, giving the second one
        // something to lose.
        QVERIFY(run(store->refreshDevice(QStringLiteral("loomcast-a"))));
        QCOMPARE(store->firmwareVersion(QStringLiteral("loomcast-a")), std::optional(QStringLiteral("1.0.0")));
        m_a->device.remove("firmware_version");
        m_a->device.remove("platform");
        m_a->device.remove("model");
        // This field is present but empty, which differs from the three removed above: those keep
        // their old values, while this one replaces the ID.
        m_a->device.insert("device_id", "");
        QVERIFY(run(store->refreshDevice(QStringLiteral("loomcast-a"))));
        QCOMPARE(store->firmwareVersion(QStringLiteral("loomcast-a")), std::optional(QStringLiteral("1.0.0")));
        QCOMPARE(store->adapterState("loomcast-a.local").platform.value_or(QString()), QStringLiteral("linux/arm64"));
        QVERIFY(store->deviceModel(QStringLiteral("loomcast-a")));
        QCOMPARE(store->deviceID(QStringLiteral("loomcast-a")), std::optional(QString())); // stored even when empty
    }

    // After another request could not reach the adapter: one attempt, and its failure to connect
    // or to answer in time marks the adapter; an answer takes the mark away.
    void recheck_data()
    {
        QTest::addColumn<int>("answer"); // as `answerNext` takes it
        QTest::addColumn<bool>("markedBefore");
        QTest::addColumn<bool>("markedAfter");
        // An ordinary refresh marks the adapter after the third time-out; here the first one is
        // enough, as the other request has already failed to reach it.
        QTest::newRow("time-out marks at once") << 0 << false << true;
        QTest::newRow("refused marks") << -1 << false << true;
        QTest::newRow("answer unmarks") << 1 << true << false;
        QTest::newRow("HTTP error keeps no mark") << 500 << false << false;
        // As with an ordinary refresh, an HTTP error leaves the mark as it found it.
        QTest::newRow("HTTP error keeps a mark") << 500 << true << true;
    }

    void recheck()
    {
        QFETCH(int, answer);
        QFETCH(bool, markedBefore);
        QFETCH(bool, markedAfter);
        answerNext(answer);
        auto store = newStore(markedBefore);
        QVERIFY(run(store->recheckDevice(QStringLiteral("loomcast-a"))));
        // A closed adapter sees no request. In the other rows the count of 1 shows that even a
        // time-out is not tried again.
        QCOMPARE(m_a->requestsTo("/api/device").size(), answer == -1 ? 0 : 1);
        QCOMPARE(store->remoteUnreachable().contains(QStringLiteral("loomcast-a.local")), markedAfter);
        QCOMPARE(store->statusMessage(), QStringLiteral("Ready."));
    }

    void limitCancelsASilentAdapter_data()
    {
        QTest::addColumn<bool>("addedByAddress");
        QTest::newRow("found by discovery") << false;
        QTest::newRow("added by address") << true;
    }

    void limitCancelsASilentAdapter()
    {
        QFETCH(bool, addedByAddress);
        // The device and card requests both stay silent, while storage still answers. That shows
        // below that one silent request holds up neither the others nor the keeping of their
        // results.
        m_a->script("GET", "/api/device", FakeResponse::never());
        m_a->script("GET", "/api/sdcard", FakeResponse::never());
        // Made before the refresh, whose timers have to run on it, and declared before the store
        // so that it outlives it.
        ManualTime time; // pauses, the limit and the requests' time-outs
        auto store = newStore();
        // Remembering the address is the one difference between the two rows, so it alone accounts
        // for the different marks at the end.
        if (addedByAddress)
            stateOf(*store).rememberAddedAddress(QStringLiteral("Loomcast-A.local"));
        // Started here but awaited further down, which leaves room to move time step by step and
        // count the requests in between.
        auto refreshing = store->refreshDeviceWithinLimit(QStringLiteral("loomcast-a"), DeviceStore::refreshLimit);
        // The first attempt times out at 100 ms; after the retry pause (20 ms) the second begins.
        time.advance(std::chrono::milliseconds(100));
        QCOMPARE(m_a->requestsTo("/api/device").size(), 1);
        time.advance(std::chrono::milliseconds(20));
        QCOMPARE(m_a->requestsTo("/api/device").size(), 2);
        // 100 + 20 + 30 ms make the limit of 150 ms. The second attempt began at 120 ms and would
        // time out by itself at 220 ms, so it is the limit that ends it.
        time.advance(std::chrono::milliseconds(30)); // the limit (150 ms) passes during the second attempt
        QVERIFY(run(std::move(refreshing), std::chrono::seconds(5)));
        // Cancelled during the second attempt, and nothing else waited for. An adapter that
        // discovery found is not marked; one added by address did not answer in time: marked.
        QCOMPARE(m_a->requestsTo("/api/device").size(), 2);
        // Two attempts are fewer than the three time-outs that mark an adapter in an ordinary
        // refresh, so for a discovered one the cut-off proves nothing.
        QCOMPARE(store->remoteUnreachable(), addedByAddress ? HostSet{"loomcast-a.local"} : HostSet{});
        QVERIFY(!store->sdCard(QStringLiteral("loomcast-a")));
        QVERIFY(store->storageInfo(QStringLiteral("loomcast-a"))); // answered in time
    }
};

QTEST_GUILESS_MAIN(TestRefresh)
#include "tst_refresh.moc"
