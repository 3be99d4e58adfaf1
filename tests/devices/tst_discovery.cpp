#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "devices/LoomcastScanner.h"

#include <QSignalSpy>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using Script = FakeServiceBrowser::Script;
using Event = FakeServiceBrowser::Event;

namespace {

const QString kWorkstation = QStringLiteral("_workstation._tcp");
const QString kSsh = QStringLiteral("_ssh._tcp");

Event found(int delayMs, const QString &name, const QString &type, const QString &host, const QString &address)
{
    return Event{delayMs, FakeServiceBrowser::service(name, type, host, address)};
}

// Addresses of adapters in these scans are loopback ones nobody listens on: the refresh that
// follows every scan must never leave this machine.
const QString kA4 = QStringLiteral("127.77.0.4");
const QString kA5 = QStringLiteral("127.77.0.5");
const QString kB = QStringLiteral("127.77.0.9");

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT
    StoreFixture m_fixture;
    DeviceStore *m_store = nullptr;

    // Runs one scan to its accepted result.
    void scan(bool clearList = false)
    {
        QSignalSpy scanning(m_store, &DeviceStore::isScanningChanged);
        m_store->startScan(clearList);
        QVERIFY(m_store->isScanning());
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
    }

private slots:
    void init()
    {
        QVERIFY(m_fixture.begin(0, 0.05)); // scan 4 s -> 200 ms, first refresh wait 3 s -> 150 ms
        m_store = m_fixture.makeStore().release();
    }

    void cleanup()
    {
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
        QTest::newRow("counter") << "Office Mac (2)"
                                 << "OfficeMac";
        QTest::newRow("both") << "loomcast-x (2) [aa]"
                              << "loomcast-x";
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

        QTest::newRow("host with trailing dot") << "x"
                                                << "Loomcast-1A2B.local."
                                                << "10.1.2.3"
                                                << "Loomcast-1A2B.local" << QStringList{"10.1.2.3"} << QStringList{};
        QTest::newRow("no host, name with hardware address") << "loomcast-1a2b [00:11:22:33:44:55]"
                                                             << ""
                                                             << ""
                                                             << "loomcast-1a2b.local" << QStringList{} << QStringList{};
        QTest::newRow("office mac ignored") << "Office Mac (2)"
                                            << ""
                                            << ""
                                            << "" << QStringList{} << QStringList{};
        QTest::newRow("other host ignored") << "loomcast-1a2b"
                                            << "printer.local"
                                            << "10.1.2.3"
                                            << "" << QStringList{} << QStringList{};
        QTest::newRow("ipv6 zone cut") << "x"
                                       << "loomcast-a.local"
                                       << "fe80::1%2"
                                       << "loomcast-a.local" << QStringList{} << QStringList{"fe80::1"};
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
        QTest::newRow("none") << 0 << "No devices found." << StatusType::info;
        QTest::newRow("one") << 1 << "1 devices found" << StatusType::success;
        QTest::newRow("three") << 3 << "3 devices found" << StatusType::success;
    }

    void statusLine()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QFETCH(StatusType, type);
        Script script;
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
        QTRY_COMPARE(shared->resolved, 1); // the first scan has found "old"
        m_store->startScan(false);
        QCOMPARE(shared->stopped, 1);
        QVERIFY(m_store->isScanning());
        QCOMPARE(m_store->statusMessage(), QStringLiteral("Scanning network…"));
        QCoreApplication::sendPostedEvents(); // the first scanner's (queued) completion has run
        QVERIFY(m_store->isScanning());
        QVERIFY(m_store->devices().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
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
        QCOMPARE(m_store->devices().isEmpty(), clearList);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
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
        QCOMPARE(QSettings().value(SettingsKeys::defaultDeviceID).toString(), QStringLiteral("loomcast-gone.local"));
        Script script;
        if (findsAnything)
            script.append(found(0, "x", kWorkstation, "loomcast-here.local", kB));
        FakeServiceBrowser::install({script});
        scan();
        QVERIFY(!m_store->defaultDeviceID());
        QVERIFY(!QSettings().contains(SettingsKeys::defaultDeviceID));
    }

    void defaultKeptWhenFound()
    {
        m_store->setDefaultDevice(QStringLiteral("LOOMCAST-HERE.local"));
        FakeServiceBrowser::install({Script{found(0, "x", kWorkstation, "loomcast-here.local", kB)}});
        scan();
        QCOMPARE(m_store->defaultDeviceID(), std::optional<QString>(QStringLiteral("loomcast-here.local")));
    }

    // The addresses added by hand as the settings file holds them, read by a second settings object.
    static QStringList storedAddedAddresses()
    {
        QSettings writer;
        writer.sync();
        const QSettings reader(writer.fileName(), QSettings::NativeFormat);
        return reader.value(QLatin1String(SettingsKeys::addedDeviceAddresses)).toStringList();
    }

    void addedByHandSurvivesRescanAndRestart()
    {
        FakeAdapter adapter;
        QVERIFY(adapter.listenOnFreeAddress());
        QCOMPARE(m_store->addDevice(adapter.host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        QCOMPARE(storedAddedAddresses(), QStringList{adapter.host()});
        QFile file(QSettings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(adapter.host().toLatin1()));

        const DeviceList expected{DiscoveredDevice{"loomcast-net.local", {kB}, {}}, deviceAt(adapter, adapter.host())};
        FakeServiceBrowser::install({Script{found(0, "x", kWorkstation, "loomcast-net.local", kB)}});
        scan();
        QCOMPARE(m_store->devices(), expected);

        // A new store, as at the next start: it finds the address in the settings and lists the
        // adapter once it answers, even when the scan finds nothing.
        delete m_store;
        m_store = m_fixture.makeStore().release();
        QVERIFY(m_store->devices().isEmpty());
        FakeServiceBrowser::install({Script{}});
        adapter.clearRequests();
        scan();
        QTRY_COMPARE(m_store->devices(), DeviceList{deviceAt(adapter, adapter.host())});
        QVERIFY(!adapter.requestsTo(QStringLiteral("/api/device")).isEmpty());
    }

    void addedByHandLeavesWhileSilent_data()
    {
        QTest::addColumn<bool>("clearList");
        QTest::newRow("rescan button") << true;
        QTest::newRow("other callers") << false;
    }

    void addedByHandLeavesWhileSilent()
    {
        QFETCH(bool, clearList);
        auto adapter = std::make_unique<FakeAdapter>();
        QVERIFY(adapter->listenOnFreeAddress());
        const QHostAddress address = adapter->address();
        const QString host = adapter->host();
        QCOMPARE(m_store->addDevice(host).kind, DeviceStore::AddDeviceResult::Kind::added);
        FakeServiceBrowser::install({Script{}});

        adapter.reset(); // stops answering
        m_store->startScan(clearList);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_store->devices().isEmpty(), 5000);
        QCOMPARE(storedAddedAddresses(), QStringList{host});

        adapter = std::make_unique<FakeAdapter>(); // answers again
        QVERIFY(adapter->listen(address));
        scan(clearList);
        QTRY_COMPARE(m_store->devices(), DeviceList{deviceAt(*adapter, host)});
    }

    void addedByHandJoinsWhenItAnswersLate()
    {
        // At the next start the adapter answers only after the scan has ended: it joins then.
        FakeAdapter adapter;
        QVERIFY(adapter.listenOnFreeAddress());
        QCOMPARE(m_store->addDevice(adapter.host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        QTRY_COMPARE(adapter.requestsTo(QStringLiteral("/api/extensions")).size(), 1); // its refresh ended
        delete m_store;
        m_store = m_fixture.makeStore().release();
        Timings::setScale(0.2); // scan 800 ms, request idle time-out 2 s
        FakeResponse late = FakeResponse::json(adapter.device);
        late.delayMs = 1200;
        adapter.scriptOnce("GET", QStringLiteral("/api/device"), late);
        FakeServiceBrowser::install({Script{}});
        scan();
        QVERIFY(m_store->devices().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_store->devices(), DeviceList{deviceAt(adapter, adapter.host())}, 5000);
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
        QTest::newRow("name, then other spelling")
            << QStringList{"loomcast-1a2b", "LOOMCAST-1A2B.LOCAL"} << QStringList{"added", "duplicate"}
            << "loomcast-1a2b" << QStringList{};
        QTest::newRow("scheme only") << QStringList{"https://"} << QStringList{"invalid"} << "" << QStringList{};
        QTest::newRow("blank") << QStringList{"   "} << QStringList{"invalid"} << "" << QStringList{};
        QTest::newRow("ipv4 literal") << QStringList{"127.77.0.7"} << QStringList{"added"} << "127.77.0.7"
                                      << QStringList{"127.77.0.7"};
        QTest::newRow("ipv6 literal stays host")
            << QStringList{"::1"} << QStringList{"added"} << "::1" << QStringList{};
        QTest::newRow("scoped ipv4") << QStringList{"10.0.0.7%en0"} << QStringList{"invalid"} << "" << QStringList{};
        QTest::newRow("scoped ipv6") << QStringList{"fe80::1%eth0"} << QStringList{"invalid"} << "" << QStringList{};
        QTest::newRow("host and port") << QStringList{"127.77.0.7:5303"} << QStringList{"invalid"} << ""
                                       << QStringList{};
        QTest::newRow("name and port") << QStringList{"loomcast-a:80"} << QStringList{"invalid"} << "" << QStringList{};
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
            if (got != "added")
                QCOMPARE(m_store->devices(), before);
        }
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
        const QString endpoint = m_store->devices().last().endpoint();
        QCOMPARE(endpoint, QStringLiteral("::1"));
        QCOMPARE(LoomAPIClient::makeURL(endpoint, QStringLiteral("/api/device"))->toString(),
                 QStringLiteral("http://[::1]:5303/api/device"));
    }

    void addedDeviceIsRefreshed()
    {
        FakeAdapter adapter;
        QVERIFY(adapter.listenOnFreeAddress());
        adapter.setHandler("GET", QStringLiteral("/api/extensions"), [](const FakeRequest &) {
            return FakeResponse::json({{"defaults", QJsonArray{"pes"}}, {"additional", QJsonArray{"vp4"}}});
        });
        QCOMPARE(m_store->addDevice(adapter.host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        // Refreshed as a scan refreshes the adapters it finds: record, SD card, storage, formats.
        for (const char *path : {"/api/device", "/api/sdcard", "/api/storage", "/api/extensions"})
            QTRY_COMPARE_WITH_TIMEOUT(adapter.requestsTo(QString::fromLatin1(path)).size(), 1, 5000);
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
        QTRY_COMPARE(m_store->additionalExtensions(QStringLiteral("loomcast-two")), QStringList{"vp4"});
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
