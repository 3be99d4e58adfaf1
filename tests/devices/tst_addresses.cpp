// Adding an adapter by address: what is an address or a host name is added and saved, anything
// else is refused and saves nothing; an unusable address saved earlier is listed as not
// responding. No request leaves this program: adapter requests are stopped from the start, so
// the names below are never looked up.
#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "adapter_api/RequestGate.h"

#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using Kind = DeviceStore::AddDeviceResult::Kind;

// Each row runs on a new client, event object and store over a reset TestHome, built by init() and
// taken down by cleanup(). addDevice() follows an input through the list and the settings file to
// a second store, while typedAddress() holds the dialog's reading of a text against what the store
// does with the same text.
class TestAddresses : public QObject
{
    Q_OBJECT
    TestHome m_home;
    // The store below gets plain pointers to this client and to the events, so it is declared
    // after both: members are destroyed in reverse order, and the store has to go before what it
    // points to.
    std::unique_ptr<LoomAPIClient> m_client;
    std::unique_ptr<DeviceEvents> m_events;
    // Not rebuilt per row: the stores made in this program take their services from this one
    // object.
    JobWorld m_work;
    std::unique_ptr<DeviceStore> m_store;

private slots:
    void initTestCase()
    {
        // This has to come before the first store exists, because an accepted address or a scan
        // makes the store turn to the adapters. It is done once for the whole program, and init()
        // does not need to repeat it.
        stopAdapterRequests();
        Timings::setScale(0.05);
    }

    void init()
    {
        // The refused rows expect an empty saved list, so an address saved by the row before must
        // be gone before the next store is made.
        m_home.reset();
        // One empty script stands for a network on which nothing is announced. What a scan lists
        // in these tests therefore comes from the saved addresses.
        FakeServiceBrowser::install({FakeServiceBrowser::Script{}});
        m_client = std::make_unique<LoomAPIClient>(QStringLiteral("linux-0000-test"));
        m_events = std::make_unique<DeviceEvents>();
        m_store = std::make_unique<DeviceStore>(m_client.get(), m_events.get(), m_work.services());
    }

    void cleanup()
    {
        // The reverse of init(): the store goes before the events and the client it points to, and
        // the browser is taken away when no store is left to use it.
        m_store.reset();
        m_events.reset();
        m_client.reset();
        FakeServiceBrowser::uninstall();
    }

    void addDevice_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("saved"); // what the settings file keeps; empty: refused
        QTest::newRow("IPv4") << "192.168.1.20"
                              << "192.168.1.20";
        QTest::newRow("IPv4 in a URL") << " http://10.0.0.7/ "
                                       << "10.0.0.7";
        QTest::newRow("IPv6") << "fd00::17"
                              << "fd00::17";
        QTest::newRow("IPv6 loopback") << "::1"
                                       << "::1";
        QTest::newRow("host name") << "loomcast-1a2b"
                                   << "loomcast-1a2b";
        // The name is saved in the spelling typed. Capitals stay here, and the next row keeps its
        // final dot, so neither may be normalised on the way to the file.
        QTest::newRow(".local name") << "Loomcast-1A2B.local"
                                     << "Loomcast-1A2B.local";
        QTest::newRow("name with a final dot") << "loomcast-1a2b.local."
                                               << "loomcast-1a2b.local.";
        QTest::newRow("domain name") << "sewing-room.example.org"
                                     << "sewing-room.example.org";
        // A label may begin with a digit. Digits matter in the last label, which may not be a
        // number: "3com.local" is added, "loomcast.123" further down is refused.
        QTest::newRow("digits in labels") << "3com.local"
                                          << "3com.local";
        // 63 letters is the longest label DNS allows. With the 64-letter row among the refused
        // ones this pins both sides of the limit.
        QTest::newRow("63-letter label") << QString(63, u'a') + ".local" << QString(63, u'a') + ".local";

        QTest::newRow("blanks and punctuation") << "not a host!" << QString();
        QTest::newRow("blank inside") << "a b" << QString();
        QTest::newRow("label begins with a dash") << "-dash.local" << QString();
        QTest::newRow("label ends with a dash") << "dash-.local" << QString();
        QTest::newRow("underscore and empty label") << "exa_mple..local" << QString();
        // A text of digits and dots that is not a valid IPv4 address must not slip through as a
        // host name. Five numbers, three numbers and 256 in the last place are refused for that
        // reason.
        QTest::newRow("five numbers") << "1.2.3.4.5" << QString();
        QTest::newRow("three numbers") << "1.2.3" << QString();
        QTest::newRow("number above 255") << "192.168.1.256" << QString();
        QTest::newRow("numeric last label") << "loomcast.123" << QString();
        QTest::newRow("64-letter label") << QString(64, u'a') + ".local" << QString();
        QTest::newRow("leading dot") << ".local" << QString();
        // The part before the "%" would be a valid IPv6 address. The zone makes the whole text
        // refused; it is not cut off silently.
        QTest::newRow("IPv6 with zone") << "fe80::1%eth0" << QString();
        QTest::newRow("not IPv6") << "fd00::17::1" << QString();
        // Port 5303 is the one the adapters are called on, so typing it changes nothing and it is
        // dropped before saving. With ":80" the same address is refused.
        QTest::newRow("the adapter's port") << "10.0.0.7:5303"
                                            << "10.0.0.7";
        QTest::newRow("bracketed IPv6") << "[::1]"
                                        << "::1";
        QTest::newRow("another port") << "10.0.0.7:80" << QString();
        QTest::newRow("path") << "10.0.0.7/api" << QString();
        QTest::newRow("letters of another script") << "lоomcast.local" << QString(); // Cyrillic "о"
        // The tab stands inside the name, where trimming the ends does not reach it.
        QTest::newRow("control character") << "loomcast\t1.local" << QString();
    }

    void addDevice()
    {
        QFETCH(QString, input);
        QFETCH(QString, saved);
        const DeviceStore::AddDeviceResult result = m_store->addDevice(input);
        if (saved.isEmpty()) {
            QCOMPARE(int(result.kind), int(Kind::invalidInput));
            QVERIFY(m_store->devices().isEmpty());
            // A refused address must leave this flag unset, as an accepted one sets it without any
            // scan.
            QVERIFY(!m_store->hasScannedOnce());
            QCOMPARE(storedAddedAddresses(), QStringList());
            return;
        }
        QCOMPARE(int(result.kind), int(Kind::added));
        QCOMPARE(m_store->devices().size(), 1);
        QCOMPARE(m_store->devices().first().host, saved);
        QCOMPARE(storedAddedAddresses(), QStringList{saved});
        // The next start lists it from the file.
        m_store = std::make_unique<DeviceStore>(m_client.get(), m_events.get(), m_work.services());
        // The list is read right after the start, before the event loop has run, so the saved
        // address has to be listed by startScan() itself and not by the scan's result.
        m_store->startScan(false);
        QCOMPARE(m_store->devices().size(), 1);
        QCOMPARE(m_store->devices().first().host, saved);
    }

    // What the add-by-address dialog makes of a typed text: the address it adds, what it names
    // as left out, or the sentence that says why it refuses.
    void typedAddress_data()
    {
        // An accepted row has an address and an empty reason; a refused one has a reason and
        // leaves the address and the dropped part empty.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("address"); // empty: refused
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QString>("reason");
        QTest::newRow("IPv6 in brackets") << "[::1]"
                                          << "::1"
                                          << ""
                                          << "";
        // The port goes without a word: "[fd00::17]:5303" gives "fd00::17" and nothing in the
        // dropped column. A scheme that is cut off is named there, as the "web address" row shows.
        QTest::newRow("IPv6 in brackets with the port") << "[fd00::17]:5303"
                                                        << "fd00::17"
                                                        << ""
                                                        << "";
        QTest::newRow("IPv4 with the adapter's port") << "127.0.0.7:5303"
                                                      << "127.0.0.7"
                                                      << ""
                                                      << "";
        QTest::newRow("name with the adapter's port") << "host:5303"
                                                      << "host"
                                                      << ""
                                                      << "";
        QTest::newRow("web address") << "http://x"
                                     << "x"
                                     << "http://"
                                     << "";
        QTest::newRow("secure web address with slash") << " https://10.0.0.7/ "
                                                       << "10.0.0.7"
                                                       << "https://"
                                                       << "";
        QTest::newRow("blank inside") << "a b"
                                      << ""
                                      << ""
                                      << "An address cannot contain spaces.";
        // Trimming comes before the check for spaces, so blanks alone count as no entry and get
        // the request to enter something, not the sentence about spaces that "a b" gets.
        QTest::newRow("blanks only") << "   "
                                     << ""
                                     << ""
                                     << "Please enter an IP address or hostname.";
        QTest::newRow("scheme only") << "https:///"
                                     << ""
                                     << ""
                                     << "Please enter an IP address or hostname.";
        QTest::newRow("other port") << "127.0.0.7:80"
                                    << ""
                                    << ""
                                    << "Loomcast adapters answer on port 5303 only; leave the port out.";
        QTest::newRow("port of letters") << "host:http"
                                         << ""
                                         << ""
                                         << "“http” is not a port number.";
        QTest::newRow("other scheme") << "ftp://x"
                                      << ""
                                      << ""
                                      << "Enter the address alone, without “ftp://”.";
        QTest::newRow("path") << "10.0.0.7/api/device"
                              << ""
                              << ""
                              << "Enter the address alone, without a path (“/api/device”).";
        QTest::newRow("zone") << "fe80::1%eth0"
                              << ""
                              << ""
                              << "A network zone (“%eth0”) cannot be given here; enter the address alone.";
        QTest::newRow("unclosed bracket") << "[::1"
                                          << ""
                                          << ""
                                          << "The “[” before an IPv6 address needs its “]”.";
        QTest::newRow("brackets around IPv4")
            << "[10.0.0.7]"
            << ""
            << ""
            << "Brackets hold an IPv6 address only; enter other addresses without them.";
        // With more than one colon the text is judged as an IPv6 address. Otherwise the final ":1"
        // would be taken for a port and the reason would be a misleading one.
        QTest::newRow("not IPv6") << "fd00::17::1"
                                  << ""
                                  << ""
                                  << "“fd00::17::1” is not a valid IPv6 address.";
        QTest::newRow("three numbers") << "1.2.3"
                                       << ""
                                       << ""
                                       << "“1.2.3” is not a valid IPv4 address: it has four numbers from 0 to 255, "
                                          "separated by dots.";
        QTest::newRow("underscore")
            << "exa_mple.local"
            << ""
            << ""
            << "A host name can only contain the letters A–Z, digits, hyphens and dots, not “_”.";
        QTest::newRow("two dots") << "loomcast..local"
                                  << ""
                                  << ""
                                  << "A host name cannot begin with a dot or have two dots in a row.";
        QTest::newRow("dash at the start") << "-dash.local"
                                           << ""
                                           << ""
                                           << "A part of a host name cannot begin or end with a hyphen.";
        QTest::newRow("long label") << QString(64, u'a') + ".local"
                                    << ""
                                    << ""
                                    << "Each part of a host name can have at most 63 characters.";
        // "1.2.3" above is numbers throughout and is called a bad IPv4 address. Here a name comes
        // before the number, so the reason speaks of a host name.
        QTest::newRow("numeric last label") << "loomcast.123"
                                            << ""
                                            << ""
                                            << "The last part of a host name cannot be a number.";
        // The escape ends at the second "x", which is no hexadecimal digit, so the text holds
        // character 1 followed by "x". A letter from a to f in that place would be read as part of
        // the character's number.
        QTest::newRow("control character") << "loomcast\x01x.local"
                                           << ""
                                           << ""
                                           << "The address contains an invisible or control character.";
    }

    void typedAddress()
    {
        QFETCH(QString, input);
        QFETCH(QString, address);
        QFETCH(QString, dropped);
        QFETCH(QString, reason);
        const TypedAddress typed = readTypedAddress(input);
        QCOMPARE(typed.address, address);
        QCOMPARE(typed.dropped.join(','), dropped);
        QCOMPARE(typed.refusal, reason);
        // The store adds exactly what the dialog reads, and says the same reason.
        const DeviceStore::AddDeviceResult result = m_store->addDevice(input);
        // The store gets the raw input, not the address read above, so its own reading is tested.
        // The expected kind follows from the row: "[::1]" has an address and must be added, "a b"
        // has none and must be refused.
        QCOMPARE(int(result.kind), int(address.isEmpty() ? Kind::invalidInput : Kind::added));
        if (address.isEmpty())
            QCOMPARE(result.message, reason);
        else
            QCOMPARE(m_store->devices().first().host, address);
    }

    // Addresses that an earlier version saved without checking them are listed as soon as the
    // first scan starts, marked as not responding without a request, and can be removed; the
    // usable one beside them is listed too and not marked.
    void unusableSavedAddressIsListedAsNotResponding()
    {
        // The unusable texts are written straight to the settings, since addDevice() would refuse
        // them. They must be there before the new store's scan starts, because that is when they
        // are listed.
        QSettings settings;
        settings.setValue(QLatin1String(SettingsKeys::addedDeviceAddresses),
                          QStringList{"not a host!", "10.0.0.7", "exa_mple..local"});
        settings.sync();
        m_store = std::make_unique<DeviceStore>(m_client.get(), m_events.get(), m_work.services());
        m_store->startScan(false);
        const QStringList listed{"not a host!", "10.0.0.7", "exa_mple..local"};
        QStringList hosts;
        for (const DiscoveredDevice &d : m_store->devices())
            hosts.append(d.host);
        QCOMPARE(hosts, listed);
        QTRY_COMPARE(m_store->remoteUnreachable(), (HostSet{hostKey("not a host!"), hostKey("exa_mple..local")}));
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
        QCOMPARE(m_store->devices().size(), 3); // the scan's result keeps them

        // A copy, so that it stays usable once the removal has taken its row out of the list.
        const DiscoveredDevice bad = m_store->devices().first();
        QVERIFY(m_store->isAddedByAddress(bad)); // the tile offers "Remove"
        QVERIFY(m_store->removeAddedDevice(bad));
        QCOMPARE(storedAddedAddresses(), (QStringList{"10.0.0.7", "exa_mple..local"}));

        // The first scan's delayed refresh of the adapters runs to its end before the store goes
        // (requests end at once here), so that no refresh is left waiting for ever.
        QTRY_VERIFY(!isRefreshing(*m_store));
    }
};

// Makes a main() with a QCoreApplication, which gives the tests an event loop without needing a
// display. The moc output is included below it because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestAddresses)
#include "tst_addresses.moc"
