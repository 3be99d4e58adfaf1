// The store's reaction to adapter announcements: locks, countdowns, banner and refresh.
#include "BrowserTestSupport.h"

#include "common/Timings.h"

#include <QSignalSpy>

using namespace loomcast;
using namespace loomcast::test;

// Posts adapter announcements through the fixture's events object and checks how the stores made
// from that fixture react. A lock shows up before the post returns, so tests read it straight
// away, while countdown steps and listing refreshes need the event loop and are waited for with
// QTRY_ macros. Every test gets its own fixture from init(). A post names a host, and a store made
// for a different host must stay as it was.
class TestEvents : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;
    std::unique_ptr<BrowserFixture> f;

    // Wraps the number so that both sides of a QCOMPARE have the same type; an empty optional
    // means that no countdown is shown.
    static std::optional<int> seconds(int n) { return n; }

private slots:
    // Set before any store exists. At full length the 45-second countdown would outlast the
    // 20-second wait for its end.
    void initTestCase() { Timings::setScale(0.02); }
    void init()
    {
        f = std::make_unique<BrowserFixture>();
        QVERIFY(f->start());
    }
    // Stores are locals of the test functions, so they are gone by the time the fixture they came
    // from is dropped.
    void cleanup() { f.reset(); }

    void restartReplacesReplugCountdown()
    {
        auto store = f->makeStore(QStringLiteral("loomcast-ab12"));
        f->events.postDeviceEjecting(QStringLiteral("loomcast-ab12.local"));
        QCOMPARE(store->lockMessage(), std::optional<QString>(QStringLiteral("USB stick is being re-plugged…")));
        QCOMPARE(store->lockSecondsRemaining(), seconds(10));
        // At least one step has to pass, so that the restart meets a countdown that is already
        // running.
        QTRY_VERIFY(store->lockSecondsRemaining() < seconds(10));

        QList<std::optional<int>> shown;
        // Connected after the first countdown has started, so the list begins with the value the
        // restart sets.
        connect(store.get(), &FileBrowserStore::lockSecondsRemainingChanged, this,
                [&] { shown.append(store->lockSecondsRemaining()); });
        f->events.postDeviceRestarting(QStringLiteral("loomcast-ab12.local"));
        QCOMPARE(store->lockMessage(), std::optional<QString>(QStringLiteral("Device is restarting…")));
        QCOMPARE(store->lockSecondsRemaining(), seconds(45));
        QTRY_VERIFY_WITH_TIMEOUT(!store->lockMessage(), 20000);
        // One countdown only: 45, 44, ..., 0, then none at once.
        QCOMPARE(shown.size(), 47);
        // shown[0] is 45 and shown[45] is 0, which makes 46 numbers; the 47th entry is the empty
        // value. Steps of a leftover 10-second countdown would mix in and make the list longer.
        for (int i = 0; i <= 45; ++i)
            QCOMPARE(shown[i], seconds(45 - i));
        QCOMPARE(shown.last(), std::optional<int>());
    }

    void syncStopsTheCountdown()
    {
        auto store = f->makeStore(QStringLiteral("loomcast-ab12"));
        auto other = f->makeStore(QStringLiteral("loomcast-other"));
        store->startLock(QStringLiteral("x"), 10);
        QTRY_VERIFY(store->lockSecondsRemaining() < seconds(10));
        f->events.postDeviceSyncing(QStringLiteral("loomcast-ab12"));
        QCOMPARE(store->lockMessage(), std::optional<QString>(QStringLiteral("Syncing USB to storage folder…")));
        // The sync lock has a message but no seconds: it lasts until the sync is reported as
        // finished.
        QCOMPARE(store->lockSecondsRemaining(), std::optional<int>());
        QVERIFY(!other->lockMessage());

        // Let more than the old countdown's time pass, measured by another store's lock.
        QSignalSpy changes(store.get(), &FileBrowserStore::lockSecondsRemainingChanged);
        // 12 seconds are longer than the 10 of the replaced lock, so a countdown left running
        // would have stepped and run out before this wait ends.
        other->startLock(QStringLiteral("y"), 12);
        QTRY_VERIFY_WITH_TIMEOUT(!other->lockMessage(), 20000);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(store->lockMessage(), std::optional<QString>(QStringLiteral("Syncing USB to storage folder…")));

        f->events.postSyncFinished(QStringLiteral("LOOMCAST-AB12.local."));
        QVERIFY(!store->lockMessage());
    }

    void syncFinishedEndsATimedLock()
    {
        auto store = f->makeStore(QStringLiteral("loomcast-ab12"));
        f->events.postDeviceRestarting(QStringLiteral("loomcast-ab12"));
        QVERIFY(store->lockMessage());
        // No event loop runs between the two posts, so it is this post that ends the lock and not
        // its countdown.
        f->events.postSyncFinished(QStringLiteral("loomcast-ab12"));
        QVERIFY(!store->lockMessage());
        QVERIFY(!store->lockSecondsRemaining());
    }

    void zeroSecondsClearsAtOnce()
    {
        auto store = f->makeStore();
        store->startLock(QStringLiteral("x"), 30);
        store->startLock(QStringLiteral("y"), 0);
        QVERIFY(!store->lockMessage());
        QVERIFY(!store->lockSecondsRemaining());
    }

    void hostMatching_data()
    {
        QTest::addColumn<QString>("deviceHost");
        QTest::addColumn<QString>("eventHost");
        QTest::addColumn<bool>("matches");
        QTest::newRow("case, .local and dot") << "Loomcast-ab12"
                                              << "loomcast-ab12.local." << true;
        QTest::newRow("blanks") << " loomcast-ab12.local "
                                << "LOOMCAST-AB12" << true;
        QTest::newRow("other adapter") << "loomcast-ab12"
                                       << "loomcast-ab13" << false;
        QTest::newRow("address only matches itself") << "127.0.0.9"
                                                     << "127.0.0.9" << true;
        QTest::newRow("address vs name") << "127.0.0.9"
                                         << "loomcast-ab12" << false;
        // An announcement without a host must not lock a store that has one.
        QTest::newRow("empty host") << "loomcast-ab12"
                                    << "" << false;
    }
    void hostMatching()
    {
        QFETCH(QString, deviceHost);
        QFETCH(QString, eventHost);
        QFETCH(bool, matches);
        auto store = f->makeStore(deviceHost);
        f->events.postDeviceSyncing(eventHost);
        QCOMPARE(store->lockMessage().has_value(), matches);
    }

    void transferCompletedShowsBannerAndRefreshes()
    {
        f->adapter.tree.addFile(QStringLiteral("x.pes"), "x");
        auto store = f->makeStore(QStringLiteral("loomcast-ab12"));
        BROWSER_RUN(store->load(QString()));
        // Put into the tree without telling the store: the second item can appear only through a
        // new listing request.
        f->adapter.tree.addFile(QStringLiteral("y.pes"), "y");
        f->events.postTransferCompleted(QStringLiteral("loomcast-ab12"), QStringLiteral("2 files sent."));
        QTRY_COMPARE(store->items().size(), 2);
        QCOMPARE(store->shareBanner(), std::optional<QString>(QStringLiteral("2 files sent.")));

        // No message: the banner stays, the listing is refreshed all the same.
        f->adapter.tree.addFile(QStringLiteral("z.pes"), "z");
        f->events.postTransferCompleted(QStringLiteral("loomcast-ab12"), QString());
        QTRY_COMPARE(store->items().size(), 3);
        QCOMPARE(store->shareBanner(), std::optional<QString>(QStringLiteral("2 files sent.")));

        // Another adapter's transfer changes nothing.
        const int listings = f->count("GET", "/api/files");
        f->events.postTransferCompleted(QStringLiteral("loomcast-zz99"), QStringLiteral("other"));
        // Gives queued work a chance to run, so that a refresh set off by the post could show up
        // in the count.
        QCoreApplication::processEvents();
        QCOMPARE(store->shareBanner(), std::optional<QString>(QStringLiteral("2 files sent.")));
        QCOMPARE(f->count("GET", "/api/files"), listings);
    }

    void goneStoreIgnoresEverything()
    {
        auto store = f->makeStore(QStringLiteral("loomcast-ab12"));
        store->startLock(QStringLiteral("x"), 3);
        store.reset();
        f->events.postDeviceRestarting(QStringLiteral("loomcast-ab12"));
        f->events.postTransferCompleted(QStringLiteral("loomcast-ab12"), QStringLiteral("m"));
        auto probe = f->makeStore(QStringLiteral("loomcast-probe"));
        // 5 seconds outlast the 3 of the destroyed store's lock, so a timer that survived it would
        // fire during this wait. The test passes by getting through without a crash.
        probe->startLock(QStringLiteral("y"), 5);
        QTRY_VERIFY(!probe->lockMessage());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
