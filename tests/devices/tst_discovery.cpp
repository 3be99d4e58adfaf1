/*
 * Drives a DeviceStore through scans of a scripted service browser and checks the list, status
 * line, default adapter, saved addresses and not-responding marks that result. A test that scans
 * installs its scripts first, then starts the scan and waits until the store stops scanning. The
 * refresh of the adapters goes on after that point, so its effects are awaited separately, through
 * settles() or by counting the requests a FakeAdapter has received. Tests that act out a restart
 * replace the store over the same fixture, so that the saved settings carry over. The name and
 * address rules of LoomcastScanner are checked directly, without a scan.
 */
#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "common/EnglishPlurals.h"
#include "devices/LoomcastScanner.h"

#include <QSignalSpy>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using Script = FakeServiceBrowser::Script;
using Event = FakeServiceBrowser::Event;

namespace {

// The scripts announce services of these two types. One adapter may appear under both, and
// scanMerges() expects a single entry for it.
const QString kWorkstation = QStringLiteral("_workstation._tcp");
const QString kSsh = QStringLiteral("_ssh._tcp");

// An empty host or address stands for a service that resolved without one. The delays used in this
// program are at most 100 ms, so that the events fall within the shortened scan of 200 ms.
Event found(int delayMs, const QString &name, const QString &type, const QString &host, const QString &address)
{
    return Event{delayMs, FakeServiceBrowser::service(name, type, host, address)};
}

// Addresses of adapters in these scans are loopback ones nobody listens on: the refresh that
// follows every scan must never leave this machine.
const QString kA4 = QStringLiteral("127.77.0.4");
const QString kA5 = QStringLiteral("127.77.0.5");
// Several adapters of one script may share this address: the store tells them apart by host name,
// as statusLine() shows with up to three of them.
const QString kB = QStringLiteral("127.77.0.9");

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT
    StoreFixture m_fixture;
    // Owned by the test: init() releases it from its unique_ptr and cleanup() deletes it. A test
    // that acts out a restart deletes it and assigns the next one on the following line, with no
    // check between, because a failing check would return and leave cleanup() to delete it a
    // second time.
    DeviceStore *m_store = nullptr;

    // Runs one scan to its accepted result.
    void scan(bool clearList = false)
    {
        QSignalSpy scanning(m_store, &DeviceStore::isScanningChanged);
        m_store->startScan(clearList);
        // startScan() sets the flag before it returns. Without this check the wait below could
        // pass at once on a scan that never began.
        QVERIFY(m_store->isScanning());
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
    }

    // Waits for the refresh that follows a scan or an addition to have settled the adapter at
    // `host`: marked as not responding, or answering with its record.
    bool settles(const QString &host, bool unreachable)
    {
        // Runs the event loop until the condition holds and gives false after 10 s, so callers
        // wrap the call in QVERIFY.
        return QTest::qWaitFor(
            [&] {
                const bool marked = m_store->remoteUnreachable().contains(hostKey(host));
                // A missing mark alone proves nothing, since it is missing before the first reply
                // as well. The answering case therefore also asks for the adapter's record.
                return unreachable ? marked : !marked && m_store->deviceID(host).has_value();
            },
            10000);
    }

private slots:
    // The program's English plural forms, as it installs them at start.
    void initTestCase() { EnglishPlurals::install(); }

    void init()
    {
        QVERIFY(m_fixture.begin(0, 0.05)); // scan 4 s -> 200 ms, first refresh wait 3 s -> 150 ms
        m_store = m_fixture.makeStore().release();
    }

    void cleanup()
    {
        // The store goes before the fixture that made it and before the browser, as a scan or a
        // refresh may still be under way when a test ends.
        delete m_store;
        m_fixture.end();
        FakeServiceBrowser::uninstall();
    }

    void hostFromServiceName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::newRow("hardware address") << "loomcast-1a2b [b8:27:eb:01:02:03]"
                                          << "loomcast-1a2b";
        // The counter is cut and the blank inside the name dropped: "Office Mac (2)" gives
        // "OfficeMac". This function does not judge whether the name belongs to an adapter;
        // resolvedDeviceInfo() does that.
        QTest::newRow("counter") << "Office Mac (2)"
                                 << "OfficeMac";
        QTest::newRow("both") << "loomcast-x (2) [aa]"
                              << "loomcast-x";
        // The dot, the blank and the underscore are dropped, while the hyphen stays in the rows
        // above. The result is a single label to which ".local" can be added.
        QTest::newRow("dots and blanks dropped") << "loom.cast x_y"
                                                 << "loomcastxy";
        QTest::newRow("empty") << ""
                               << "";
    }

    void hostFromServiceName()
    {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QCOMPARE(LoomcastScanner::hostFromServiceName(name), host);
    }

    void resolvedDeviceInfo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host"); // empty: no adapter
        QTest::addColumn<QStringList>("ipv4");
        QTest::addColumn<QStringList>("ipv6");

        // When the service has a host name, that name is used and the service name "x" plays no
        // part. The final dot is cut, the capitals stay.
        QTest::newRow("host with trailing dot") << "x"
                                                << "Loomcast-1A2B.local."
                                                << "10.1.2.3"
                                                << "Loomcast-1A2B.local" << QStringList{"10.1.2.3"} << QStringList{};
        // Without a host name the host is made from the service name: the bracketed part is cut,
        // leaving "loomcast-1a2b", and ".local" is added. Such an entry has no address and is
        // still an adapter.
        QTest::newRow("no host, name with hardware address") << "loomcast-1a2b [00:11:22:33:44:55]"
                                                             << ""
                                                             << ""
                                                             << "loomcast-1a2b.local" << QStringList{} << QStringList{};
        QTest::newRow("office mac ignored") << "Office Mac (2)"
                                            << ""
                                            << ""
                                            << "" << QStringList{} << QStringList{};
        // A host name that is present decides alone: the service name looks like an adapter's, but
        // "printer.local" does not, so the entry is ignored.
        QTest::newRow("other host ignored") << "loomcast-1a2b"
                                            << "printer.local"
                                            << "10.1.2.3"
                                            << "" << QStringList{} << QStringList{};
        // The address goes to the IPv6 list without its zone: "fe80::1%2" becomes "fe80::1".
        QTest::newRow("ipv6 zone cut") << "x"
                                       << "loomcast-a.local"
                                       << "fe80::1%2"
                                       << "loomcast-a.local" << QStringList{} << QStringList{"fe80::1"};
        // The test for an adapter's name ignores case, and the spelling is kept in the result.
        QTest::newRow("host without dot gets .local") << "x"
                                                      << "LOOMCAST-B"
                                                      << ""
                                                      << "LOOMCAST-B.local" << QStringList{} << QStringList{};
    }

    void resolvedDeviceInfo()
    {
        QFETCH(QString, name);
        QFETCH(QString, hostName);
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(QStringList, ipv4);
        QFETCH(QStringList, ipv6);
        auto info =
            LoomcastScanner::resolvedDeviceInfo(FakeServiceBrowser::service(name, kWorkstation, hostName, address));
        if (host.isEmpty()) {
            // An ignored service gives an empty result, not a record with an empty host, so
            // nothing further can be compared.
            QVERIFY(!info);
            return;
        }
        QVERIFY(info);
        QCOMPARE(info->host, host);
        QCOMPARE(QStringList(info->ipv4.begin(), info->ipv4.end()), ipv4);
        QCOMPARE(QStringList(info->ipv6.begin(), info->ipv6.end()), ipv6);
    }

    void scanMerges()
    {
        // The first four events are one adapter, although its host name differs in case and in the
        // final dot. The printer and the Office Mac drop out, and "loomcast-beef" has neither host
        // nor address, so its name supplies "loomcast-beef.local". Seven events make two entries.
        FakeServiceBrowser::install({Script{
            found(0, "loomcast-1a2b [aa]", kWorkstation, "Loomcast-1A2B.local.", kA5),
            found(10, "shell", kSsh, "loomcast-1a2b.local", kA4),
            found(20, "shell", kSsh, "loomcast-1a2b.local", kA4), // resolves twice
            found(30, "loomcast-1a2b [aa]", kWorkstation, "LOOMCAST-1A2B.local", "fe80::5"),
            found(40, "printer", kWorkstation, "printer.local", kB),
            found(50, "Office Mac (2)", kWorkstation, "", ""),
            found(60, "loomcast-beef [bb]", kWorkstation, "", ""),
        }});
        scan();
        // The spelling of the first event stays. kA5 arrived before kA4, yet the addresses are
        // expected in ascending order, and kA4 once although it was resolved twice; the IPv6
        // address of the fourth event joins the same entry.
        const DeviceList expected{
            DiscoveredDevice{"Loomcast-1A2B.local", {kA4, kA5}, {"fe80::5"}},
            DiscoveredDevice{"loomcast-beef.local", {}, {}},
        };
        QCOMPARE(m_store->devices(), expected);
        QCOMPARE(m_store->statusMessage(), QStringLiteral("2 devices found"));
        QCOMPARE(m_store->statusType(), StatusType::success);
        QVERIFY(m_store->hasScannedOnce());
    }

    void statusLine_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<StatusType>("type");
        // An empty result is a plain notice with a full stop, not a success. The other rows have
        // no full stop, and "device" changes to "devices" from two on.
        QTest::newRow("none") << 0 << "No devices found." << StatusType::info;
        QTest::newRow("one") << 1 << "1 device found" << StatusType::success;
        QTest::newRow("two") << 2 << "2 devices found" << StatusType::success;
        QTest::newRow("three") << 3 << "3 devices found" << StatusType::success;
    }

    void statusLine()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QFETCH(StatusType, type);
        Script script;
        // The names differ, "loomcast-0.local", "loomcast-1.local" and so on, while the address is
        // the same. Were adapters merged by address, the rows for two and three would end with
        // one.
        for (int i = 0; i < count; ++i)
            script.append(found(0, "x", kWorkstation, QStringLiteral("loomcast-%1.local").arg(i), kB));
        FakeServiceBrowser::install({script});
        scan();
        QCOMPARE(m_store->devices().size(), count);
        QCOMPARE(m_store->statusMessage(), text);
        QCOMPARE(m_store->statusType(), type);
    }

    void supersededScanIsIgnored()
    {
        // The first scan would find "old"; it is replaced before it ends by one finding "new".
        auto shared = FakeServiceBrowser::install({
            Script{found(0, "x", kWorkstation, "loomcast-old.local", kB)},
            Script{found(100, "x", kWorkstation, "loomcast-new.local", kB)},
        });
        m_store->startScan(false);
        QTRY_COMPARE(shared->started, 1);
        // Waiting for this makes the test meaningful: the first scan must hold a result when it is
        // replaced, or there would be nothing for the store to ignore.
        QTRY_COMPARE(shared->resolved, 1); // the first scan has found "old"
        m_store->startScan(false);
        // Compared without waiting: the second startScan() has to stop the running browser before
        // it returns.
        QCOMPARE(shared->stopped, 1);
        QVERIFY(m_store->isScanning());
        QCOMPARE(m_store->statusMessage(), QStringLiteral("Scanning network…"));
        QCoreApplication::sendPostedEvents(); // the first scanner's (queued) completion has run
        // If the store took the first scan's completion for its own, scanning would now have ended
        // and "old" would be listed. Both are checked before the second scan can deliver.
        QVERIFY(m_store->isScanning());
        QVERIFY(m_store->devices().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
        // Just the second scan's adapter: results of a replaced scan are dropped, not merged.
        QCOMPARE(m_store->devices(), (DeviceList{DiscoveredDevice{"loomcast-new.local", {kB}, {}}}));
    }

    void clearListEmptiesWhileScanning_data()
    {
        QTest::addColumn<bool>("clearList");
        QTest::newRow("rescan button") << true;
        QTest::newRow("other callers") << false;
    }

    void clearListEmptiesWhileScanning()
    {
        QFETCH(bool, clearList);
        FakeServiceBrowser::install({Script{found(0, "x", kWorkstation, "loomcast-a.local", kB)}});
        scan();
        QCOMPARE(m_store->devices().size(), 1);
        m_store->startScan(clearList);
        // Read straight after the start. With true the row is gone at once; with false the old
        // list stays in view until the new result replaces it.
        QCOMPARE(m_store->devices().isEmpty(), clearList);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
        // The installed script serves the second scan as well, so the adapter is back even where
        // the list was emptied.
        QCOMPARE(m_store->devices().size(), 1);
    }

    void defaultForgottenOnMiss_data()
    {
        QTest::addColumn<bool>("findsAnything");
        QTest::newRow("others found") << true;
        QTest::newRow("nothing found") << false;
    }

    void defaultForgottenOnMiss()
    {
        QFETCH(bool, findsAnything);
        m_store->setDefaultDevice(QStringLiteral("loomcast-gone"));
        // The default is saved in its full form: "loomcast-gone" is written as
        // "loomcast-gone.local".
        QCOMPARE(QSettings().value(SettingsKeys::defaultDeviceID).toString(), QStringLiteral("loomcast-gone.local"));
        Script script;
        // A scan that finds other adapters and one that finds nothing must both forget a default
        // they did not meet.
        if (findsAnything)
            script.append(found(0, "x", kWorkstation, "loomcast-here.local", kB));
        FakeServiceBrowser::install({script});
        scan();
        QVERIFY(!m_store->defaultDeviceID());
        // The key itself has to go; an empty value left in the file would not pass.
        QVERIFY(!QSettings().contains(SettingsKeys::defaultDeviceID));
    }

    void defaultKeptWhenFound()
    {
        // The identifier is brought to lower case, so a default set as "LOOMCAST-HERE.local"
        // matches the host found below and comes back as "loomcast-here.local".
        m_store->setDefaultDevice(QStringLiteral("LOOMCAST-HERE.local"));
        FakeServiceBrowser::install({Script{found(0, "x", kWorkstation, "loomcast-here.local", kB)}});
        scan();
        QCOMPARE(m_store->defaultDeviceID(), std::optional<QString>(QStringLiteral("loomcast-here.local")));
    }

    // The addresses added by hand as the settings file holds them, read by a second settings object.
    void addedByHandSurvivesRescanAndRestart()
    {
        FakeAdapter adapter;
        QVERIFY(adapter.listenOnFreeAddress());
        QCOMPARE(m_store->addDevice(adapter.host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        QCOMPARE(storedAddedAddresses(), QStringList{adapter.host()});
        // QSettings objects of one program share what is not yet written, so a second object alone
        // would not prove that the address is on disk. Reading the file's bytes does.
        QFile file(QSettings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(adapter.host().toLatin1()));

        // Discovered adapters come first and those added by hand after them, although this one was
        // added before the scan.
        const DeviceList expected{DiscoveredDevice{"loomcast-net.local", {kB}, {}}, deviceAt(adapter, adapter.host())};
        FakeServiceBrowser::install({Script{found(0, "x", kWorkstation, "loomcast-net.local", kB)}});
        scan();
        QCOMPARE(m_store->devices(), expected);

        // A new store, as at the next start: it finds the address in the settings and lists the
        // adapter once it answers, even when the scan finds nothing.
        delete m_store;
        m_store = m_fixture.makeStore().release();
        // A new store lists nothing until its first scan, even with an address saved.
        QVERIFY(m_store->devices().isEmpty());
        FakeServiceBrowser::install({Script{}});
        // The first store has already called this adapter. Its requests are forgotten here, so
        // that the one awaited at the end must come from the new store.
        adapter.clearRequests();
        scan();
        QCOMPARE(m_store->devices(), DeviceList{deviceAt(adapter, adapter.host())});
        QTRY_VERIFY(!adapter.requestsTo(QStringLiteral("/api/device")).isEmpty());
    }

    // The status line counts what is listed, also when the list changes after the scan's result;
    // a line written since (a transfer's outcome) stays.
    void statusLineCountsTheList_data()
    {
        QTest::addColumn<int>("count");         // adapters the scan finds
        QTest::addColumn<QStringList>("steps"); // "add", "remove" (the last added) or "other line"
        QTest::addColumn<QStringList>("lines"); // the status line after the scan and after each step
        // The lines column has one entry more than the steps: the first is the line after the
        // scan, and entry i + 1 belongs to step i. With no adapter found and one added, "No
        // devices found." turns into "1 device found".
        QTest::newRow("adapter joins after the scan result")
            << 0 << QStringList{"add"} << QStringList{"No devices found.", "1 device found"};
        QTest::newRow("one and two adapters")
            << 1 << QStringList{"add"} << QStringList{"1 device found", "2 devices found"};
        QTest::newRow("two, then one removed")
            << 1 << QStringList{"add", "remove"} << QStringList{"1 device found", "2 devices found", "1 device found"};
        QTest::newRow("removed down to none")
            << 0 << QStringList{"add", "remove"}
            << QStringList{"No devices found.", "1 device found", "No devices found."};
        QTest::newRow("a later line is kept")
            << 1 << QStringList{"other line", "add"}
            << QStringList{"1 device found", "Transfer completed: 4 files successfully sent.",
                           "Transfer completed: 4 files successfully sent."};
    }

    void statusLineCountsTheList()
    {
        QFETCH(int, count);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, lines);
        Script script;
        for (int i = 0; i < count; ++i)
            script.append(found(0, "x", kWorkstation, QStringLiteral("loomcast-%1.local").arg(i), kB));
        FakeServiceBrowser::install({script});
        scan();
        QCOMPARE(m_store->statusMessage(), lines.first());
        std::optional<DiscoveredDevice> added;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            if (steps[i] == "add") {
                const auto r = m_store->addDevice(QStringLiteral("127.77.3.%1").arg(i + 1));
                QCOMPARE(r.kind, DeviceStore::AddDeviceResult::Kind::added);
                added = r.device;
            } else if (steps[i] == "remove") {
                // The optional is tested first, so a row that removes before it has added anything
                // fails here instead of reading an empty value.
                QVERIFY(added && m_store->removeAddedDevice(*added));
            } else {
                // A line that is not about the number of adapters. The next "add" lengthens the
                // list but must not write its count over it.
                const auto [line, type] = DeviceStore::shareSummary(4, 0, 0, {}, QStringLiteral("pes"), {});
                m_store->setStatus(line, type);
            }
            // Read without running the event loop, so the store has to update the line within the
            // call that changes the list.
            QCOMPARE(m_store->statusMessage(), lines[i + 1]);
            QCOMPARE(m_store->statusType(),
                     lines[i + 1] == "No devices found." ? StatusType::info : StatusType::success);
        }
    }

    // An address added by hand stays listed while it is kept, across rescans and a restart. One
    // that refuses the connection, never answers, or answers only after the refresh's limit is
    // marked as not responding (the tile's orange dot), and loses the mark once it answers.
    void addedAddressReachability_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("clearList");
        QTest::newRow("refuses") << "refuses" << false;
        QTest::newRow("refuses, rescan button") << "refuses" << true;
        QTest::newRow("never answers") << "never answers" << false;
        QTest::newRow("answers late") << "answers late" << true;
    }

    void addedAddressReachability()
    {
        QFETCH(QString, failure);
        QFETCH(bool, clearList);
        // Held by pointer because the "refuses" rows later put a second adapter in its place.
        auto adapter = std::make_unique<FakeAdapter>();
        QVERIFY(adapter->listenOnFreeAddress());
        // Address and host are noted while the adapter listens. A refusing one is closed next, and
        // its successor must come up at the same address, since that is the one saved.
        const QHostAddress address = adapter->address();
        const QString host = adapter->host();
        // Fails the way of this row: 10 s request time-out -> 500 ms, refresh limit -> 750 ms.
        auto fail = [&] {
            if (failure == "refuses") {
                adapter->close(); // nothing listens: the connection is refused
                return;
            }
            // The late reply is a complete and valid record, so nothing but its 900 ms against the
            // limit of 750 ms can earn the mark. The script stays in force for later requests
            // until it is cleared.
            FakeResponse reply =
                failure == "never answers" ? FakeResponse::never() : FakeResponse::json(adapter->device);
            reply.delayMs = 900; // later than the limit
            adapter->script("GET", QStringLiteral("/api/device"), reply);
        };
        // The failure must be in place before the address is added, as the addition starts a
        // refresh of its own and a good answer to it would leave no mark.
        fail();
        FakeServiceBrowser::install({Script{found(0, "x", kWorkstation, "loomcast-net.local", kB)}});
        const DeviceList listed{DiscoveredDevice{"loomcast-net.local", {kB}, {}}, DiscoveredDevice{host, {host}, {}}};

        QCOMPARE(m_store->addDevice(host).kind, DeviceStore::AddDeviceResult::Kind::added);
        QVERIFY(settles(host, true));
        QCOMPARE(m_store->statusMessage(), QStringLiteral("Ready.")); // the refresh is silent

        // A rescan keeps it listed, and still not responding.
        m_store->startScan(clearList);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
        QCOMPARE(m_store->devices(), listed);
        QCOMPARE(m_store->statusMessage(), QStringLiteral("2 devices found"));
        QVERIFY(settles(host, true));

        // At the next start: listed from the first scan's result on, then marked again.
        delete m_store;
        m_store = m_fixture.makeStore().release();
        scan();
        QCOMPARE(m_store->devices(), listed);
        QVERIFY(settles(host, true));

        // It answers again: the next scan's refresh takes the mark away.
        if (failure == "refuses") {
            // The first adapter has closed, so its address is free for the new one to listen on.
            adapter = std::make_unique<FakeAdapter>();
            QVERIFY(adapter->listen(address));
        } else {
            adapter->clearScripts();
        }
        scan(clearList);
        QCOMPARE(m_store->devices(), listed);
        // Demands a stored record besides the missing mark, so this passes only after a real
        // answer.
        QVERIFY(settles(host, false));
        QCOMPARE(storedAddedAddresses(), QStringList{host});
    }

    // An adapter that answers after the scan's result, within the refresh's limit: listed from
    // the result on ("Loading…"), then online, never marked.
    void addedAddressAnsweringWithinTheLimitIsNeverMarked()
    {
        FakeAdapter adapter;
        QVERIFY(adapter.listenOnFreeAddress());
        QCOMPARE(m_store->addDevice(adapter.host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        // Waits for the first store's requests to be through before that store is deleted. One
        // still on its way could otherwise use up the single delayed reply scripted below.
        QTRY_COMPARE(adapter.requestsTo(QStringLiteral("/api/extensions")).size(), 1); // its refresh ended
        delete m_store;
        m_store = m_fixture.makeStore().release();
        // Slower than in the other tests, to leave room for a reply between the end of the scan
        // and the limit. It applies to this test alone, because init() sets the scale again for
        // the next row.
        Timings::setScale(0.2); // scan 800 ms, request idle time-out 2 s, refresh limit 3 s
        FakeResponse late = FakeResponse::json(adapter.device);
        // 1200 ms is later than the scan's 800 ms, so the result comes first, and well below the
        // idle time-out of 2 s, so the request is not given up.
        late.delayMs = 1200;
        adapter.scriptOnce("GET", QStringLiteral("/api/device"), late);
        bool everMarked = false;
        // Looks at every change of state, because a mark set and taken away again would escape a
        // single check at the end.
        connect(m_store, &DeviceStore::adapterStateChanged, m_store,
                [&] { everMarked = everMarked || !m_store->remoteUnreachable().isEmpty(); });
        FakeServiceBrowser::install({Script{}});
        scan();
        QCOMPARE(m_store->devices(), DeviceList{deviceAt(adapter, adapter.host())});
        // The adapter is listed but its record has not arrived, which shows that the row did not
        // wait for the answer.
        QVERIFY(!m_store->deviceID(adapter.host()));
        QVERIFY(settles(adapter.host(), false));
        QVERIFY(!everMarked);
    }

    // "Remove" forgets an address added by hand, in the settings file too, and its row; an
    // adapter that discovery found is not affected, nor another address.
    void removeForgetsAnAddedAddress()
    {
        FakeAdapter kept;
        FakeAdapter removed;
        QVERIFY(kept.listenOnFreeAddress());
        QVERIFY(removed.listenOnFreeAddress());
        const DiscoveredDevice discovered{"loomcast-net.local", {kB}, {}};
        FakeServiceBrowser::install({Script{found(0, "x", kWorkstation, "loomcast-net.local", kB)}});
        QCOMPARE(m_store->addDevice(kept.host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        QCOMPARE(m_store->addDevice(removed.host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        scan();
        QCOMPARE(m_store->devices(),
                 (DeviceList{discovered, deviceAt(kept, kept.host()), deviceAt(removed, removed.host())}));
        QCOMPARE(storedAddedAddresses(), (QStringList{kept.host(), removed.host()}));
        for (FakeAdapter *a : {&kept, &removed}) // the addition's and the scan's refreshes have ended
            QTRY_COMPARE_WITH_TIMEOUT(a->requestsTo(QStringLiteral("/api/extensions")).size(), 2, 5000);

        QVERIFY(m_store->isAddedByAddress(deviceAt(removed, removed.host())));
        QVERIFY(!m_store->isAddedByAddress(discovered));
        // An adapter that discovery found cannot be removed this way: the call gives false and
        // changes neither the list nor the settings.
        QVERIFY(!m_store->removeAddedDevice(discovered));
        QVERIFY(m_store->removeAddedDevice(deviceAt(removed, removed.host())));
        QCOMPARE(m_store->devices(), (DeviceList{discovered, deviceAt(kept, kept.host())}));
        // The scan had counted three. The line follows the removal without another scan.
        QCOMPARE(m_store->statusMessage(), QStringLiteral("2 devices found"));
        QCOMPARE(storedAddedAddresses(), QStringList{kept.host()});
        QVERIFY(!m_store->removeAddedDevice(deviceAt(removed, removed.host()))); // already gone

        // Neither a rescan nor the next start asks for it again.
        kept.clearRequests();
        // Both counts start again at nothing, so what is seen from here on comes from the rescan
        // and from the next store.
        removed.clearRequests();
        scan();
        QCOMPARE(m_store->devices(), (DeviceList{discovered, deviceAt(kept, kept.host())}));
        QTRY_COMPARE_WITH_TIMEOUT(kept.requestsTo(QStringLiteral("/api/extensions")).size(), 1, 5000);
        delete m_store;
        m_store = m_fixture.makeStore().release();
        scan();
        QCOMPARE(m_store->devices(), (DeviceList{discovered, deviceAt(kept, kept.host())}));
        // One request from the rescan and one from the new store's scan. Waiting for the second
        // also gives a mistaken call to the removed adapter time to show before its empty record
        // is checked.
        QTRY_COMPARE_WITH_TIMEOUT(kept.requestsTo(QStringLiteral("/api/extensions")).size(), 2, 5000);
        QVERIFY(removed.requests().isEmpty());

        // The last one removed: the key leaves the settings file.
        QVERIFY(m_store->removeAddedDevice(deviceAt(kept, kept.host())));
        QCOMPARE(m_store->devices(), DeviceList{discovered});
        // Pending changes are written out first, and then the file is opened by its name. The
        // check is for the key, so an empty list left behind would fail.
        QSettings writer;
        writer.sync();
        QVERIFY(!QSettings(writer.fileName(), QSettings::NativeFormat).contains(SettingsKeys::addedDeviceAddresses));
    }

    void addDevice_data()
    {
        QTest::addColumn<QStringList>("inputs");  // added one after the other
        QTest::addColumn<QStringList>("results"); // added / duplicate / invalid per input
        QTest::addColumn<QString>("lastHost");
        QTest::addColumn<QStringList>("lastIPv4");

        QTest::newRow("url with blanks, then again")
            << QStringList{"  http://127.77.1.20/ ", "127.77.1.20"} << QStringList{"added", "duplicate"}
            << "127.77.1.20" << QStringList{"127.77.1.20"};
        // The comparison ignores case and a missing ".local", so both spellings mean one adapter.
        // The list keeps the first one as typed, without ".local".
        QTest::newRow("name, then other spelling")
            << QStringList{"loomcast-1a2b", "LOOMCAST-1A2B.LOCAL"} << QStringList{"added", "duplicate"}
            << "loomcast-1a2b" << QStringList{};
        QTest::newRow("scheme only") << QStringList{"https://"} << QStringList{"invalid"} << "" << QStringList{};
        QTest::newRow("blank") << QStringList{"   "} << QStringList{"invalid"} << "" << QStringList{};
        QTest::newRow("ipv4 literal") << QStringList{"127.77.0.7"} << QStringList{"added"} << "127.77.0.7"
                                      << QStringList{"127.77.0.7"};
        // An IPv4 address is entered both as host and in the IPv4 list, as in the row above; an
        // IPv6 address stays in the host alone and the IPv6 list is empty.
        QTest::newRow("ipv6 literal stays host")
            << QStringList{"::1"} << QStringList{"added"} << "::1" << QStringList{};
        QTest::newRow("scoped ipv4") << QStringList{"10.0.0.7%en0"} << QStringList{"invalid"} << "" << QStringList{};
        QTest::newRow("scoped ipv6") << QStringList{"fe80::1%eth0"} << QStringList{"invalid"} << "" << QStringList{};
        QTest::newRow("host and the adapter's port")
            << QStringList{"127.77.0.7:5303"} << QStringList{"added"} << "127.77.0.7" << QStringList{"127.77.0.7"};
        QTest::newRow("name and port") << QStringList{"loomcast-a:80"} << QStringList{"invalid"} << "" << QStringList{};
        // The scheme is recognised in small letters. In capitals it stays part of the text, which
        // then is not a valid address.
        QTest::newRow("capital scheme is no scheme")
            << QStringList{"HTTP://loomcast-a"} << QStringList{"invalid"} << "" << QStringList{};
    }

    void addDevice()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, results);
        QFETCH(QString, lastHost);
        QFETCH(QStringList, lastIPv4);
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const DeviceList before = m_store->devices();
            const auto r = m_store->addDevice(inputs[i]);
            const QString got = r.kind == DeviceStore::AddDeviceResult::Kind::added       ? "added"
                                : r.kind == DeviceStore::AddDeviceResult::Kind::duplicate ? "duplicate"
                                                                                          : "invalid";
            QCOMPARE(got, results[i]);
            // A duplicate or refused input must leave the list exactly as it was, order and
            // spelling included.
            if (got != "added")
                QCOMPARE(m_store->devices(), before);
        }
        // Rows in which nothing was added have an empty lastHost, and their list has no last entry
        // to look at.
        if (!lastHost.isEmpty()) {
            QCOMPARE(m_store->devices().last().host, lastHost);
            QCOMPARE(m_store->devices().last().ipv4, lastIPv4);
            QVERIFY(m_store->devices().last().ipv6.isEmpty());
            QVERIFY(m_store->hasScannedOnce());
        }
    }

    void ipv6LiteralIsCalledBracketed()
    {
        QCOMPARE(m_store->addDevice(QStringLiteral("::1")).kind, DeviceStore::AddDeviceResult::Kind::added);
        // The endpoint is the bare address. makeURL() adds the brackets, without which the colons
        // of the address could not be told from the one before the port.
        const QString endpoint = m_store->devices().last().endpoint();
        QCOMPARE(endpoint, QStringLiteral("::1"));
        QCOMPARE(LoomAPIClient::makeURL(endpoint, QStringLiteral("/api/device"))->toString(),
                 QStringLiteral("http://[::1]:5303/api/device"));
    }

    void addedDeviceIsRefreshed()
    {
        FakeAdapter adapter;
        QVERIFY(adapter.listenOnFreeAddress());
        // The adapter gets a format list of the test's own, so that "vp4" in the store can only
        // have come from this reply.
        adapter.setHandler("GET", QStringLiteral("/api/extensions"), [](const FakeRequest &) {
            return FakeResponse::json({{"defaults", QJsonArray{"pes"}}, {"additional", QJsonArray{"vp4"}}});
        });
        QCOMPARE(m_store->addDevice(adapter.host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        // Refreshed as a scan refreshes the adapters it finds: record, SD card, storage, formats.
        for (const char *path : {"/api/device", "/api/sdcard", "/api/storage", "/api/extensions"})
            QTRY_COMPARE_WITH_TIMEOUT(adapter.requestsTo(QString::fromLatin1(path)).size(), 1, 5000);
        // A request is counted when it reaches the adapter, and the store has the reply some time
        // later, so these values are awaited too.
        QTRY_VERIFY(m_store->sdCard(adapter.host()).has_value());
        QTRY_VERIFY(m_store->storageInfo(adapter.host()).has_value());
        QTRY_COMPARE(m_store->additionalExtensions(adapter.host()), QStringList{"vp4"});
    }

    void scanRefreshesEveryAdapter()
    {
        FakeAdapter first;
        FakeAdapter second;
        QVERIFY(first.listenOnFreeAddress());
        QVERIFY(second.listenOnFreeAddress());
        first.device[QStringLiteral("display_name")] = QStringLiteral("Sewing room");
        for (FakeAdapter *a : {&first, &second})
            a->setHandler("GET", QStringLiteral("/api/extensions"), [](const FakeRequest &) {
                return FakeResponse::json({{"defaults", QJsonArray{"pes", "dst"}}, {"additional", QJsonArray{"vp4"}}});
            });
        // The names exist in no name service. The requests arrive because the store calls the
        // addresses announced with them, here those of the two fake adapters.
        FakeServiceBrowser::install({Script{
            found(0, "loomcast-one [aa]", kWorkstation, "loomcast-one.local", first.host()),
            found(0, "loomcast-two [bb]", kWorkstation, "loomcast-two.local", second.host()),
        }});
        scan();
        for (FakeAdapter *a : {&first, &second}) {
            for (const char *path : {"/api/device", "/api/sdcard", "/api/storage", "/api/extensions"})
                QTRY_COMPARE_WITH_TIMEOUT(a->requestsTo(QString::fromLatin1(path)).size(), 1, 5000);
        }
        QTRY_COMPARE(m_store->displayName(QStringLiteral("loomcast-one.local")), QStringLiteral("Sewing room"));
        // Asked for without ".local": the lookup completes the name, so it finds what is kept for
        // "loomcast-two.local".
        QTRY_COMPARE(m_store->additionalExtensions(QStringLiteral("loomcast-two")), QStringList{"vp4"});
    }
};

// The event loop of this main()'s QCoreApplication drives the scripted browser, the timers and the
// loopback connections while the tests wait. The include below brings in the moc code that the
// class in this source file needs.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
