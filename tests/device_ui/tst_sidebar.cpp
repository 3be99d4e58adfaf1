/*
 * Tests the device sidebar as a whole: its tiles, the empty and scanning states, and the dialogs,
 * menus and keys that act on adapters. A fresh store is built for each test on a client and event
 * hub of the test's own and talks to two fake adapters; devices are mostly placed straight into
 * the store's state, so no real discovery is involved. The view follows the store with a delay,
 * which is why tile checks tend to retry. Dialogs are answered by a DialogScript whose answers are
 * queued before the action that opens them, and the requests the adapters recorded prove what was
 * sent.
 */
#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "HeldJob.h"
#include "Screenshot.h"
#include "adapter_api/ClientIdentity.h"
#include "device_ui/DetailsSheet.h"
#include "device_ui/DeviceTile.h"
#include "device_ui/DevicesView.h"
#include "device_ui/HelpLink.h"
#include "device_ui/ShareTargetPicker.h"
#include "devices/DeviceText.h"
#include "share/AppGroup.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolMenu.h"
#include "ui_kit/WindowRouter.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// 12 × 1024³ bytes, the size against which the used drop storage is reckoned.
constexpr qint64 kTwelveGiB = 12884901888LL;

// Titles in the order the dialogs were presented, so a test can compare the whole sequence and
// notice an extra one.
QStringList titles(const DialogScript &script)
{
    QStringList out;
    for (const DialogScript::Record &r : script.presented())
        out << r.title;
    return out;
}

// Keeps the order in which findChildren yields the buttons; the sync test compares that order too.
QStringList buttonTexts(QDialog *dialog)
{
    QStringList out;
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        out << b->text();
    return out;
}

// "<missing>" tells an absent label from an empty one, so a failed comparison shows which of the
// two it was.
QString labelText(QWidget *root, const QString &name)
{
    auto *label = root->findChild<QLabel *>(name);
    return label ? label->text() : QStringLiteral("<missing>");
}

// Puts a small file into the share inbox as if another program had shared it, creating the folders
// on the way.
void writeInboxFile(const QString &relative)
{
    const QString path = QDir(*shareInboxURL()).filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("design");
}

} // namespace

// A client and announcements of the test's own, and stores made on them.
struct StoreParts
{
    // A fixed ID, which clientIdentityForDetails expects to see again in the view.
    LoomAPIClient client{QStringLiteral("linux-0000-test")};
    DeviceEvents events;
    JobWorld work;

    std::unique_ptr<DeviceStore> makeStore(DeviceList devices = {})
    {
        // The store is given the addresses of client and events, so it has to be destroyed before
        // this object is.
        auto store = std::make_unique<DeviceStore>(&client, &events, work.services());
        // Placed directly in the state, without a scan and without asking the adapters.
        stateOf(*store).setDevices(std::move(devices));
        return store;
    }
};

class TestSidebar : public QObject
{
    Q_OBJECT
    TestHome m_home;
    // Declared ahead of m_store, so that destruction in reverse order also takes the store away
    // first.
    std::unique_ptr<StoreParts> m_parts;
    std::unique_ptr<FakeAdapter> m_a;
    std::unique_ptr<FakeAdapter> m_b;
    std::unique_ptr<DeviceStore> m_store;

    // Pairs a fixed .local name with the address the fake adapter listens on, so tests can compare
    // host names while requests go to the local server.
    DiscoveredDevice deviceA() const { return deviceAt(*m_a, QStringLiteral("loomcast-wohnzimmer.local")); }
    DiscoveredDevice deviceB() const { return deviceAt(*m_b, QStringLiteral("loomcast-keller.local")); }

    // The store lists `devices` and has fetched what each adapter reports.
    void listAndRefresh(const DeviceList &devices)
    {
        stateOf(*m_store).setDevices(devices);
        for (const DiscoveredDevice &d : devices) {
            // A true result has to mean that the refresh ended, not that it succeeded: twoAdapters
            // passes here with an adapter that leaves the request unanswered.
            QVERIFY(run(m_store->refreshDevice(d.host)));
            QVERIFY(run(m_store->refreshSDCard(d.host, true)));
            QVERIFY(run(m_store->refreshStorage(d.host, true)));
        }
    }

private slots:
    // Replaces network browsing with a fake that announces nothing, so the devices in the list are
    // the ones a test puts there.
    void initTestCase() { FakeServiceBrowser::install({}); }

    void init()
    {
        m_home.reset();
        // A test can leave files behind, as sharePickerClosedKeepsFiles does with rose.pes; the
        // next one that reads the inbox would count them as its own.
        QDir(*shareInboxURL()).removeRecursively();
        m_parts = std::make_unique<StoreParts>();
        m_a = std::make_unique<FakeAdapter>();
        m_b = std::make_unique<FakeAdapter>();
        QVERIFY(m_a->listenOnFreeAddress());
        QVERIFY(m_b->listenOnFreeAddress());
        m_store = m_parts->makeStore();
        // Marks the first scan as done, so that showing a view does not start one.
        // firstAppearanceScans makes an unmarked store for that case.
        stateOf(*m_store).markScanned();
    }

    void cleanup()
    {
        // The store goes first, because it still refers to the client and events in m_parts and
        // may have requests open to the adapters.
        m_store.reset();
        m_a.reset();
        m_b.reset();
        m_parts.reset();
        // Some tests shorten the waiting times; the scale outlives the test and has to be put
        // back.
        Timings::setScale(1.0);
    }

    // Two adapters: one with a custom name, the default mark, 92 % drop storage and a slow
    // card; one that does not answer.
    void twoAdapters()
    {
        Timings::setScale(0.01); // request time-out 100 ms
        m_a->device.insert("display_name", "Stickerei Wohnzimmer");
        m_a->device.insert("has_custom_name", true);
        m_a->sdcard = QJsonObject{
            {"status", "ok"},
            {"message", "Write speed 3.2 MB/s is below the recommended minimum of 10 MB/s."},
            {"disk", QJsonObject{{"used_percent", 92.0}}},
            {"baseline", QJsonObject{{"write_speed_mbs", 3.2}}},
        };
        m_a->storage.insert("drop", QJsonObject{{"used_bytes", qint64(0.92 * double(kTwelveGiB))}});
        // Leaves the device request without an answer, so it runs into the time-out and the
        // adapter is counted as unreachable.
        m_b->script("GET", QStringLiteral("/api/device"), FakeResponse::never());
        listAndRefresh({deviceA(), deviceB()});
        m_store->setDefaultDevice(deviceA().host);
        QVERIFY(m_store->remoteUnreachable().contains(deviceB().id()));

        DevicesView view(m_store.get());
        // The host is selected before the tile exists; the tile must pick the selection up once it
        // is built.
        view.setSelectedHost(deviceA().host);
        view.resize(380, 420);
        QTRY_COMPARE(view.tiles().size(), 2);
        QTRY_VERIFY(view.tile(deviceA().host)->view().selected);
        // Taken after the wait for the selection, as the copy does not follow later changes of the
        // tile.
        const TileView a = view.tile(deviceA().host)->view();
        QCOMPARE(a.title, QStringLiteral("Stickerei Wohnzimmer"));
        QVERIFY(a.showDefaultSeal);
        // The slow card changes the wording only: its status is still "ok", so the colour stays
        // green. The 92 % drop storage turns orange independently of that.
        QCOMPARE(a.statusText, QStringLiteral("slow"));
        QCOMPARE(a.statusColor, ColorRole::Green);
        QCOMPARE(a.hostLine, std::optional<QString>(QStringLiteral("loomcast-wohnzimmer.local")));
        QCOMPARE(a.drop->value, QStringLiteral("92%"));
        QCOMPARE(a.drop->color, ColorRole::Orange);
        QCOMPARE(a.sd->value, QStringLiteral("Slow"));
        const TileView b = view.tile(deviceB().host)->view();
        QCOMPARE(b.statusText, QStringLiteral("Not responding"));
        QCOMPARE(b.dotColor, ColorRole::Orange);
        // Nothing is known about the storage of an adapter that does not answer, so the tile
        // leaves that part out.
        QVERIFY(!b.showStorage);
        QVERIFY(!view.emptyState()->isVisible());

        saveLightAndDark(&view, QStringLiteral("device-sidebar"));
    }

    // Loading, syncing (dimmed) and a critical card, set through the store's state.
    void tileStates()
    {
        const DiscoveredDevice loading{QStringLiteral("loomcast-neu.local"), {QStringLiteral("127.0.0.9")}, {}};
        const DiscoveredDevice syncing{QStringLiteral("loomcast-sync.local"), {QStringLiteral("127.0.0.10")}, {}};
        const DiscoveredDevice critical{QStringLiteral("loomcast-alt.local"), {QStringLiteral("127.0.0.11")}, {}};
        // The first device gets no state below and therefore stays at "Loading…"; the other two
        // are given a device ID as if their record had arrived.
        stateOf(*m_store).setDevices({loading, syncing, critical});
        SDCardResponse bad;
        bad.status = QStringLiteral("critical");
        // This one also has the critical card, yet its tile must read "Syncing…": a running sync
        // takes precedence over the card's "!".
        editAdapter(*m_store, syncing.id(), [&](AdapterState &a) {
            a.deviceID = QStringLiteral("s");
            a.syncRunning = true;
            a.sdCard = bad;
        });
        editAdapter(*m_store, critical.id(), [&](AdapterState &a) {
            a.deviceID = QStringLiteral("c");
            a.sdCard = bad;
            a.firmwareVersion = QStringLiteral("0.9.1");
        });
        DevicesView view(m_store.get());
        view.resize(380, 360);
        QTRY_COMPARE(view.tiles().size(), 3);
        QCOMPARE(view.tile(loading.host)->view().statusText, QStringLiteral("Loading…"));
        QCOMPARE(view.tile(syncing.host)->view().statusText, QStringLiteral("Syncing…"));
        QVERIFY(view.tile(syncing.host)->view().busy);
        QCOMPARE(view.tile(critical.host)->view().statusText, QStringLiteral("!"));
        QCOMPARE(view.tile(critical.host)->view().sd->value, QStringLiteral("Crit."));
        saveScreenshot(&view, QStringLiteral("device-sidebar-states"));
    }

    void emptyAndScanning()
    {
        // init() has marked the store as scanned, so an empty list reads as "nothing found" and
        // not as "still looking".
        DevicesView view(m_store.get());
        view.resize(380, 420);
        // Comes before the checks because it brings the view up; isVisible() is false for children
        // of a window that has not been shown.
        saveScreenshot(&view, QStringLiteral("device-sidebar-empty"));
        QVERIFY(view.emptyState()->isVisible());
        QCOMPARE(labelText(&view, QStringLiteral("emptyTitle")), QStringLiteral("No devices found"));
        QVERIFY(view.findChild<QLabel *>(QStringLiteral("emptyHint"))->isVisible());
        // The symbol label is found under its symbol's name, so this also tells which picture is
        // shown; while scanning it is replaced by "wifi.circle".
        QVERIFY(view.findChild<QLabel *>(QStringLiteral("externaldrive.badge.questionmark")));
        QVERIFY(!view.scanSpinner()->isVisible());

        // Flips the flag directly; no scan runs, so the state lasts as long as the checks need it.
        stateOf(*m_store).setIsScanning(true);
        QTRY_COMPARE(labelText(&view, QStringLiteral("emptyTitle")), QStringLiteral("Scanning network…"));
        QVERIFY(!view.findChild<QLabel *>(QStringLiteral("emptyHint"))->isVisible());
        QVERIFY(view.findChild<QLabel *>(QStringLiteral("wifi.circle")));
        QVERIFY(view.scanSpinner()->isVisible());
        QVERIFY(view.scanButton()->isEnabled()); // a rescan stays possible while scanning
        saveLightAndDark(&view, QStringLiteral("device-sidebar-scanning"));
    }

    // Without network discovery the empty and scanning states say so in one sentence; a scan
    // that can browse again brings the search text back.
    void discoveryUnavailable()
    {
        // The handle is kept so that browsing can be switched off and on again within the test.
        auto browsers = FakeServiceBrowser::install({});
        browsers->unavailable = true;
        // Short enough to see the scan end, yet the scan has to be running still when it is
        // checked below.
        Timings::setScale(0.05);
        const QString sentence = QStringLiteral("Network discovery is not available on this computer, but adapters "
                                                "can be added by their address with the + button.");
        DevicesView view(m_store.get());
        view.resize(380, 420);
        m_store->startScan(false);
        QTRY_COMPARE(labelText(&view, QStringLiteral("discoveryUnavailable")), sentence);
        QVERIFY(m_store->isDiscoveryUnavailable());
        // A scan that cannot browse is not announced beside the sentence that says so.
        QCOMPARE(labelText(&view, QStringLiteral("emptyTitle")), QStringLiteral("No devices found"));
        QVERIFY(view.findChild<QWidget *>(QStringLiteral("externaldrive.badge.questionmark")));
        // The scan does run although the title does not say so, which is why the store is asked
        // and not the view.
        QVERIFY(m_store->isScanning());
        QTRY_VERIFY(!view.scanSpinner()->isVisible()); // nor by the toolbar's spinner
        saveScreenshot(&view, QStringLiteral("device-sidebar-no-discovery-scanning"));

        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
        QTRY_COMPARE(labelText(&view, QStringLiteral("emptyTitle")), QStringLiteral("No devices found"));
        saveScreenshot(&view, QStringLiteral("device-sidebar-no-discovery"));
        QCOMPARE(labelText(&view, QStringLiteral("discoveryUnavailable")), sentence);
        QVERIFY(!view.findChild<QLabel *>(QStringLiteral("emptyHint"))->isVisible());
        view.setPalette(darkPalette());
        saveScreenshot(&view, QStringLiteral("device-sidebar-no-discovery-dark"));

        // Browsing works again from the next scan on. The sentence has to go then, and the search
        // text takes its place.
        browsers->unavailable = false;
        m_store->startScan(false);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
        QVERIFY(!m_store->isDiscoveryUnavailable());
        QTRY_VERIFY(view.findChild<QLabel *>(QStringLiteral("emptySearch")));
        QVERIFY(!view.findChild<QLabel *>(QStringLiteral("discoveryUnavailable")));
        // initTestCase() installs the fake once for the whole class, so the altered one is
        // replaced here for the tests that follow.
        FakeServiceBrowser::install({});
    }

    void firstAppearanceScans()
    {
        // A second store without the scanned mark that init() sets on m_store.
        auto store = m_parts->makeStore();
        QVERIFY(!store->hasScannedOnce());
        DevicesView view(store.get());
        // Showing the view has to start the scan at once; the check below does not wait for the
        // event loop.
        view.show();
        QVERIFY(store->isScanning());
        store->startScan(false); // end the running scan before the store goes
    }

    void scanButtonDuringTransfer()
    {
        DevicesView view(m_store.get());
        QCOMPARE(view.scanButton()->toolTip(), QStringLiteral("Scan network"));
        // The job stays open until release() and stands for a transfer. The pointer is guarded
        // because the job may be deleted behind the test's back.
        QPointer<HeldJob> transfer = HeldJob::start(m_store->jobs());
        QTRY_VERIFY(!view.scanButton()->isEnabled());
        QCOMPARE(view.scanButton()->toolTip(), QStringLiteral("Scan unavailable during active transfer"));
        transfer->release();
        // The button must come back by itself once the job has ended.
        QTRY_VERIFY(view.scanButton()->isEnabled());
        QCOMPARE(view.addButton()->toolTip(), QStringLiteral("Add device manually"));
    }

    void addDevice_data()
    {
        QTest::addColumn<QString>("typed"); // "@a" stands for adapter A's address
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<QString>("reason"); // the sheet says why and stays open with the text
        QTest::newRow("new address") << "@a"
                                     << "Add" << QStringList{"Add Device Manually"} << 2 << "";
        // Port 5303 is the adapters' own and may be typed; "other port" below shows that a
        // different one is refused with a reason.
        QTest::newRow("new address with the adapter's port") << "@a:5303"
                                                             << "Add" << QStringList{"Add Device Manually"} << 2 << "";
        // Matches loomcast-keller.local in spite of the capitals and the missing ending, so it is
        // a duplicate and not a new device.
        QTest::newRow("same host, other case")
            << "LOOMCAST-KELLER"
            << "Add" << QStringList{"Add Device Manually", "Device Already Exists"} << 1 << "";
        // Adapter B is listed under its .local name; its bare address must still be recognised as
        // the same device.
        QTest::newRow("listed address") << "@b"
                                        << "Add" << QStringList{"Add Device Manually", "Device Already Exists"} << 1
                                        << "";
        QTest::newRow("blanks only") << "   "
                                     << "Add" << QStringList{"Add Device Manually"} << 1
                                     << "Please enter an IP address or hostname.";
        // What is left after taking off the scheme, the slashes and the blanks is empty, so the
        // reason is the same as for blanks.
        QTest::newRow("scheme and slashes only")
            << " https:/// "
            << "Add" << QStringList{"Add Device Manually"} << 1 << "Please enter an IP address or hostname.";
        QTest::newRow("no host name") << "not a host!"
                                      << "Add" << QStringList{"Add Device Manually"} << 1
                                      << "An address cannot contain spaces.";
        QTest::newRow("blank inside") << "a b"
                                      << "Add" << QStringList{"Add Device Manually"} << 1
                                      << "An address cannot contain spaces.";
        QTest::newRow("other port") << "@a:8080"
                                    << "Add" << QStringList{"Add Device Manually"} << 1
                                    << "Loomcast adapters answer on port 5303 only; leave the port out.";
        // Return in the field has to act like "Add", refusal included.
        QTest::newRow("Return on no address")
            << "1.2.3.4.5"
            << "[return]" << QStringList{"Add Device Manually"} << 1
            << "“1.2.3.4.5” is not a valid IPv4 address: it has four numbers from 0 to 255, separated by dots.";
        // The address is a good one, so nothing but the button keeps it from being added.
        QTest::newRow("cancel") << "@a"
                                << "Cancel" << QStringList{"Add Device Manually"} << 1 << "";
    }
    void addDevice()
    {
        QFETCH(QString, typed);
        QFETCH(QString, button);
        QFETCH(QStringList, dialogs);
        QFETCH(int, tiles);
        QFETCH(QString, reason);
        const bool refused = !reason.isEmpty();
        // B alone is listed, so one tile means that nothing was added and two mean that A was.
        stateOf(*m_store).setDevices({deviceB()});
        QString input = typed;
        // QtTest calls the data function before init() has made the adapters, so the rows carry
        // marks and the real addresses are filled in here.
        input.replace(QLatin1String("@a"), m_a->host()).replace(QLatin1String("@b"), m_b->host());
        DevicesView view(m_store.get());
        DialogScript script;
        bool fieldWasEmpty = false;
        bool answered = false;
        // Runs with the open dialog. A failed check in the lambda leaves only the lambda, and
        // because `answered` is set first, the wait further down ends even then.
        script.push({{}, {}, [&](QDialog *dialog) {
                         answered = true;
                         auto *edit = dialog->findChild<QLineEdit *>();
                         fieldWasEmpty = edit && edit->text().isEmpty();
                         QCOMPARE(edit->placeholderText(), QStringLiteral("IP address or hostname"));
                         edit->setText(input);
                         if (button == QLatin1String("[return]"))
                             QTest::keyClick(edit, Qt::Key_Return);
                         else
                             DialogScript::answer(dialog, {button});
                         auto *refusal = dialog->findChild<QLabel *>(QStringLiteral("alertRefusal"));
                         // Checked straight after the answer, so the refusal has to be decided
                         // without a request.
                         QCOMPARE(refusal->isVisibleTo(dialog), refused);
                         if (!refused)
                             return;
                         // Nothing was added; the sheet says why and keeps the text to mend.
                         QVERIFY(dialog->isVisible());
                         QCOMPARE(refusal->text(), reason);
                         QCOMPARE(edit->text(), input);
                         QCOMPARE(m_store->devices(), DeviceList{deviceB()});
                         // One row is enough for the pictures; the other refusals would use the
                         // same file names.
                         if (typed == QLatin1String("a b")) {
                             saveLightAndDark(dialog, QStringLiteral("device-add-refused"));
                         }
                         // A refused dialog is still open and has to be closed before the test can
                         // go on.
                         DialogScript::answer(dialog, {QStringLiteral("Cancel")});
                     }});
        // Meant for the "Device Already Exists" alert; in rows that do not raise it, this answer
        // stays unused.
        script.push({QStringLiteral("OK")});
        view.addButton()->click();
        QTRY_VERIFY(answered);
        QTRY_COMPARE(titles(script), dialogs);
        QVERIFY(fieldWasEmpty);
        // The typed text is cleared after each outcome, cancelling included, so the next dialog
        // starts empty.
        QCOMPARE(view.addDeviceInput(), QString());
        QTRY_COMPARE(view.tiles().size(), tiles);
        if (dialogs.last() == QLatin1String("Device Already Exists"))
            QCOMPARE(script.presented().last().message, QStringLiteral("This device is already in the list."));
        if (tiles == 2) {
            // The new adapter's record is fetched, so its tile comes online.
            QTRY_COMPARE(m_a->requestsTo(QStringLiteral("/api/device")).size(), 1);
            // The symbol changes only when the record has arrived, so the tile is asked until it
            // does.
            QTRY_COMPARE(view.tile(m_a->host())->view().iconSymbol, QStringLiteral("externaldrive.fill"));
        }
    }

    // A web address: the first "Add" leaves the scheme out of the field and says so; the
    // second adds what the field shows.
    void addDeviceNamesWhatItLeavesOut()
    {
        stateOf(*m_store).setDevices({deviceB()});
        DevicesView view(m_store.get());
        DialogScript script;
        // Both texts are stored inside the callback, because the second "Add" closes the dialog
        // they are read from.
        QString shownAfterFirst;
        QString fieldAfterFirst;
        script.push({{}, {}, [&](QDialog *dialog) {
                         auto *edit = dialog->findChild<QLineEdit *>();
                         edit->setText(QStringLiteral("http://") + m_a->host());
                         DialogScript::answer(dialog, {QStringLiteral("Add")});
                         auto *refusal = dialog->findChild<QLabel *>(QStringLiteral("alertRefusal"));
                         QVERIFY(dialog->isVisible() && refusal->isVisibleTo(dialog));
                         shownAfterFirst = refusal->text();
                         fieldAfterFirst = edit->text();
                         // The first press changes the field and nothing else; otherwise the user
                         // would add an address not yet seen in its final form.
                         QCOMPARE(m_store->devices(), DeviceList{deviceB()}); // nothing added yet
                         saveLightAndDark(dialog, QStringLiteral("device-add-scheme-left-out"));
                         DialogScript::answer(dialog, {QStringLiteral("Add")});
                     }});
        view.addButton()->click();
        QTRY_COMPARE(view.tiles().size(), 2);
        QCOMPARE(fieldAfterFirst, m_a->host());
        QCOMPARE(shownAfterFirst, QStringLiteral("“http://” is no part of the address and was left out. Press Add "
                                                 "to add “%1”.")
                                      .arg(m_a->host()));
        // The entry holds the bare address, so later requests do not carry the scheme twice.
        QCOMPARE(m_store->devices().last().host, m_a->host());
    }

    void confirmations_data()
    {
        // The action is kept as an int and cast back in the test.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("requests");
        const int restart = int(TileAction::RequestRestart);
        const int eject = int(TileAction::RequestEject);
        QTest::newRow("restart") << restart << "Restart Device?"
                                 << "Restart"
                                 << "/api/restart" << 1;
        QTest::newRow("restart cancelled") << restart << "Restart Device?"
                                           << "Cancel"
                                           << "/api/restart" << 0;
        QTest::newRow("eject") << eject << "Eject USB?"
                               << "Eject"
                               << "/api/eject" << 1;
        QTest::newRow("eject by escape") << eject << "Eject USB?" << DialogScript::Reject << "/api/eject" << 0;
    }
    void confirmations()
    {
        QFETCH(int, action);
        QFETCH(QString, title);
        QFETCH(QString, button);
        QFETCH(QString, path);
        QFETCH(int, requests);
        listAndRefresh({deviceA()});
        DevicesView view(m_store.get());
        // Shown for real, since the dimming checked below is an animation.
        view.show(); // the busy look fades in on a shown tile
        QTRY_COMPARE(view.tiles().size(), 1);
        DialogScript script;
        script.push({button});
        view.handle(TileAction(action), deviceA());
        // The trigger is cleared whichever way the question is answered.
        QTRY_VERIFY(!view.deviceConfirmAction());
        QCOMPARE(titles(script), QStringList{title});
        // A restart names the adapter it restarts (isolated, so that its text direction ends with it).
        const QString name = m_store->displayName(deviceA().host);
        QVERIFY(!name.isEmpty());
        QCOMPARE(script.presented().first().message,
                 action == int(TileAction::RequestRestart)
                     ? QStringLiteral("Do you really want to restart “\u2068%1\u2069”?").arg(name)
                     : QStringLiteral("Do you really want to unplug and replug the USB stick?"));
        if (requests) {
            QTRY_COMPARE(m_a->requestsTo(path).size(), 1);
            // The lock is set by the store and reaches the tile later, so the two are waited for
            // one after the other.
            QTRY_VERIFY(m_store->isLocked(deviceA().host));
            QTRY_VERIFY(view.tile(deviceA().host)->view().busy);
            auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view.tile(deviceA().host)->graphicsEffect());
            QTRY_COMPARE(effect->opacity(), 0.5); // dimmed while busy
            // While the adapter is locked there is no menu at all, and so no second action to
            // start on it.
            QVERIFY(view.tile(deviceA().host)->makeMenu(&view) == nullptr);
        }
        QTRY_COMPARE(boundWaits(m_store.get()), 0);       // what the sidebar started has ended
        QCOMPARE(m_a->requestsTo(path).size(), requests); // nothing more went out
    }

    // The confirmed restart runs on the store: the sidebar going away before the adapter
    // answers neither stops it nor touches the gone sidebar.
    void restartOutlivesSidebar()
    {
        listAndRefresh({deviceA()});
        // The answer is held back for a while, which leaves time to delete the sidebar between
        // request and reply.
        m_a->script("POST", QStringLiteral("/api/restart"),
                    FakeResponse{200, {}, R"({"success":true})", 300, false, false});
        // Held by a plain pointer because the test deletes it in the middle on purpose.
        auto *view = new DevicesView(m_store.get());
        DialogScript script;
        script.push({QStringLiteral("Restart")});
        view->handle(TileAction::RequestRestart, deviceA());
        // The request must have arrived before the sidebar goes; otherwise the test would only
        // show that an unsent one is dropped.
        QTRY_COMPARE(m_a->requestsTo(QStringLiteral("/api/restart")).size(), 1);
        delete view;
        QTRY_COMPARE_WITH_TIMEOUT(m_store->statusMessage(), QStringLiteral("Restart triggered."), 5000);
        // The lock survives as well, as it belongs to the store.
        QVERIFY(m_store->isLocked(deviceA().host));
    }

    void syncConfirmation_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("syncs");
        QTest::addColumn<QString>("opened");
        const QString help = QStringLiteral("https://help.example.org/loomcast");
        QTest::newRow("start") << "Start Sync" << help << 1 << "";
        QTest::newRow("help") << "Help" << help << 0 << "https://help.example.org/loomcast?sync";
        // A text that is no web address is handled like a missing one: nothing is opened and an
        // alert explains why.
        QTest::newRow("help, invalid address") << "Help"
                                               << "not an address" << 0 << "";
        QTest::newRow("help, no address") << "Help"
                                          << "" << 0 << "";
        QTest::newRow("cancel") << "Cancel" << help << 0 << "";
    }
    // "Help" opens the help page, or says that no usable help address is set.
    void syncConfirmation()
    {
        QFETCH(QString, button);
        QFETCH(QString, address);
        QFETCH(int, syncs);
        QFETCH(QString, opened);
        listAndRefresh({deviceA()});
        DevicesView view(m_store.get());
        view.setHelpAddress(address);
        QStringList urls;
        // Takes the place of the system's browser, records the address and reports that it was
        // opened.
        view.setUrlOpener([&](const QUrl &url) {
            urls << url.toString();
            return true;
        });
        DialogScript script;
        QStringList buttons;
        QString message;
        // Buttons and message are read while the dialog is open, before the answer closes it.
        script.push({{}, {}, [&](QDialog *dialog) {
                         buttons = buttonTexts(dialog);
                         message = dialog->property("loomcastMessage").toString();
                         DialogScript::answer(dialog, {button});
                     }});
        view.handle(TileAction::RequestSync, deviceA());
        QTRY_VERIFY(!view.syncConfirmDevice());
        QCOMPARE(titles(script).constFirst(), QStringLiteral("Sync USB"));
        QCOMPARE(buttons, (QStringList{"Start Sync", "Help", "Cancel"}));
        QVERIFY(message.startsWith(QStringLiteral("This copies all files from the USB stick")));
        if (syncs)
            QTRY_COMPARE(m_a->requestsTo(QStringLiteral("/api/sync")).size(), 1);
        QTRY_COMPARE(boundWaits(m_store.get()), 0); // what the sidebar started has ended
        QCOMPARE(m_a->requestsTo(QStringLiteral("/api/sync")).size(), syncs);
        // Checked in each row, so that starting or cancelling a sync is shown not to open a page.
        QCOMPARE(urls, opened.isEmpty() ? QStringList{} : QStringList{opened});
        // Only "Help" without a usable address leads to a second dialog, which names the settings
        // file so that the user knows where to put the address.
        if (button == QLatin1String("Help") && opened.isEmpty()) {
            QTRY_COMPARE(titles(script), (QStringList{"Sync USB", "Help Is Not Available"}));
            QCOMPARE(script.presented().last().message,
                     QStringLiteral("No help address is set. Set \"loomcast.helpURL\" in %1 to the help pages' http "
                                    "or https address.")
                         .arg(QSettings().fileName()));
        } else {
            QCOMPARE(titles(script), QStringList{QStringLiteral("Sync USB")});
        }
    }

    void helpLinks_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("url");
        QTest::newRow("https") << "https://example.org/help"
                               << "https://example.org/help?sync";
        // Blanks around the address are dropped, and plain http is accepted beside https.
        QTest::newRow("blanks") << "  http://example.org/h  "
                                << "http://example.org/h?sync";
        QTest::newRow("no host") << "https:///help"
                                 << "";
        // A local file must not be opened from this setting, whatever it points to.
        QTest::newRow("file scheme") << "file:///etc/passwd"
                                     << "";
        QTest::newRow("text") << "help"
                              << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void helpLinks()
    {
        QFETCH(QString, address);
        QFETCH(QString, url);
        const std::optional<QUrl> link = helpPageUrl(address, QStringLiteral("sync"));
        // No link is compared as an empty text, which is what the refused rows expect.
        QCOMPARE(link ? link->toString() : QString(), url);
    }

    void fileCountText_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 files are ready to send.";
        // The singular is used for exactly one; zero takes the plural.
        QTest::newRow("1") << qint64(1) << "1 file is ready to send.";
        QTest::newRow("2") << qint64(2) << "2 files are ready to send.";
        QTest::newRow("12") << qint64(12) << "12 files are ready to send.";
    }
    void fileCountText()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(ShareTargetPicker::fileCountText(count), text);
    }

    void pickerAnswers_data()
    {
        QTest::addColumn<int>("how"); // 0 click row 2, 1 Cancel, 2 Escape, 3 window close
        QTest::addColumn<QString>("outcome");
        QTest::newRow("row") << 0 << "pick loomcast-b.local";
        QTest::newRow("cancel") << 1 << "cancel";
        QTest::newRow("escape") << 2 << "cancel";
        QTest::newRow("close") << 3 << "cancel";
    }
    void pickerAnswers()
    {
        QFETCH(int, how);
        QFETCH(QString, outcome);
        QStringList calls;
        // Two devices without addresses are enough here, as nothing is sent. The last value is the
        // number of files.
        const PendingShareSelection selection{QUuid::createUuid(),
                                              {DiscoveredDevice{QStringLiteral("loomcast-a.local"), {}, {}},
                                               DiscoveredDevice{QStringLiteral("loomcast-b.local"), {}, {}}},
                                              3};
        // Both callbacks write to the same list, so it shows the order and would also show a
        // second call.
        auto *picker = new ShareTargetPicker(
            selection, [](const QString &host) { return QStringLiteral("Name of ") + host; },
            [&](const DiscoveredDevice &d) { calls << QStringLiteral("pick ") + d.host; },
            [&] { calls << QStringLiteral("cancel"); });
        QSignalSpy finished(picker, &QDialog::finished);
        presentDialog(picker);
        QCOMPARE(picker->rows().size(), 2);
        QCOMPARE(labelText(picker, QStringLiteral("fileCount")), QStringLiteral("3 files are ready to send."));
        if (how == 0) {
            picker->setPalette(darkPalette());
            saveScreenshot(picker, QStringLiteral("share-target-picker-dark"));
        }
        // The inset near the row's corner counts as part of it. "Cancel" is found as the picker's
        // first QPushButton, so a push button placed before it would be pressed instead.
        if (how == 0)
            QTest::mouseClick(picker->rows().at(1), Qt::LeftButton, {}, QPoint(3, 3)); // the inset reacts too
        else if (how == 1)
            picker->findChild<QPushButton *>()->click();
        else if (how == 2)
            QTest::keyClick(picker, Qt::Key_Escape);
        else
            picker->close();
        // Exactly one outcome: closing after a pick must not report a cancel on top, and the
        // window's close button must not report it twice.
        QCOMPARE(calls, QStringList{outcome});
        QCOMPARE(finished.size(), 1);
    }

    // Shared files and two adapters: the sidebar shows the picker; a click sends the batch.
    void sharePickerSendsToPickedAdapter()
    {
        // With two adapters listed and no default set, the store cannot decide by itself and has
        // to ask.
        listAndRefresh({deviceA(), deviceB()});
        DevicesView view(m_store.get());
        DialogScript script;
        QStringList counts;
        script.push({{}, {}, [&](QDialog *dialog) {
                         auto *picker = qobject_cast<ShareTargetPicker *>(dialog);
                         QVERIFY(picker);
                         counts << labelText(picker, QStringLiteral("fileCount"));
                         saveScreenshot(picker, QStringLiteral("share-target-picker"));
                         // Rows are recognised by the device ID in their object name. The cast is
                         // unchecked and relies on the rows being buttons.
                         for (QWidget *row : picker->rows()) {
                             if (row->objectName() == deviceB().id())
                                 static_cast<QAbstractButton *>(row)->click();
                         }
                     }});
        writeInboxFile(QStringLiteral("rose.pes"));
        // Starts the pickup by hand; the picker then opens because the store has a selection
        // pending.
        m_store->consumeShareInbox();
        QTRY_COMPARE(titles(script), QStringList{QStringLiteral("Choose destination")});
        QTRY_COMPARE(counts, QStringList{QStringLiteral("1 file is ready to send.")});
        // The upload passes through the job system first, hence the generous limit.
        QTRY_COMPARE_WITH_TIMEOUT(m_b->requestsTo(QStringLiteral("/api/upload/file")).size(), 1, 20000);
        QCOMPARE(m_a->requestsTo(QStringLiteral("/api/upload/file")).size(), 0);
        QVERIFY(!m_store->pendingShareSelection());
        // Let the transfer end before the store goes.
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isTransferring() && !m_store->isSharePickupRunning(), 20000);
    }

    // Closing the picker keeps the files for a later choice.
    void sharePickerClosedKeepsFiles()
    {
        listAndRefresh({deviceA(), deviceB()});
        DevicesView view(m_store.get());
        DialogScript script;
        // Closes the window without choosing, as the window's own close button would.
        script.push({{}, {}, [](QDialog *dialog) { dialog->close(); }});
        writeInboxFile(QStringLiteral("rose.pes"));
        m_store->consumeShareInbox();
        QTRY_COMPARE(titles(script), QStringList{QStringLiteral("Choose destination")});
        QTRY_COMPARE(m_store->statusMessage(),
                     QStringLiteral("Sending cancelled — the files are kept until you choose a device."));
        // The question is gone, but the files are not: closing means "later", so the file must
        // still be in the inbox and nothing may be uploaded.
        QVERIFY(!m_store->pendingShareSelection());
        QVERIFY(QFile::exists(QDir(*shareInboxURL()).filePath(QStringLiteral("rose.pes"))));
        QCOMPARE(m_a->requestsTo(QStringLiteral("/api/upload/file")).size(), 0);
        QCOMPARE(m_b->requestsTo(QStringLiteral("/api/upload/file")).size(), 0);
    }

    void clientIdentityForDetails()
    {
        // The identity the client sends; nothing new is made or stored.
        QTemporaryDir dir;
        // An empty store of the test's own makes writing visible: had the view created an ID,
        // loadClientID() would find it below.
        auto secrets = std::make_shared<FileSecretStore>(dir.filePath(QStringLiteral("store")));
        ClientIdentity::setStore(secrets);
        DevicesView view(m_store.get());
        QCOMPARE(view.clientIDForDetails(), QStringLiteral("linux-0000-test"));
        QCOMPARE(view.clientIDForDetails(), m_parts->client.clientID());
        QVERIFY(!loadClientID());
        // Detaches the store before its temporary folder is deleted at the end of the test.
        ClientIdentity::setStore(nullptr);
    }

    void updateHookRefreshesRecord()
    {
        listAndRefresh({deviceA()});
        // Declared outside the inner block, because the hook has to outlive the view that made it.
        std::function<void()> hook;
        {
            DevicesView view(m_store.get());
            hook = view.updateFinishedHook(deviceA().host);
        }
        // Changed after the view is gone, so the new version can reach the store only through the
        // hook.
        m_a->device.insert("firmware_version", "1.1.0");
        hook(); // the sidebar is gone; the store still refreshes
        QTRY_COMPARE(m_store->firmwareVersion(deviceA().host), std::optional<QString>(QStringLiteral("1.1.0")));
        // The hook is called once more without a store and so must notice that it has gone;
        // cleanup() copes with the empty pointer.
        m_store.reset();
        hook(); // and with the store gone it does nothing
    }

    void tileMenuLooksRight()
    {
        listAndRefresh({deviceA()});
        m_store->setDefaultDevice(deviceA().host);
        DevicesView view(m_store.get());
        // The menu is built from the tile's inputs, so the default mark has to arrive before it is
        // made.
        QTRY_VERIFY(view.tile(deviceA().host) && view.tile(deviceA().host)->inputs().isPersistedDefault);
        // The test owns the menu. It is declared after the view and therefore goes first, although
        // the view was handed in as well.
        std::unique_ptr<QMenu> menu(view.tile(deviceA().host)->makeMenu(&view));
        QVERIFY(menu);
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.first()->text(), QStringLiteral("Remove Default"));
        QVERIFY(SymbolMenu::isDestructive(actions.first()));
        QCOMPARE(actions.last()->text(), QStringLiteral("Check for Firmware Update"));
        saveScreenshot(menu.get(), QStringLiteral("device-tile-menu"));
        QSignalSpy asked(view.tile(deviceA().host), &DeviceTile::actionRequested);
        // Picked by position, so an entry inserted above "Rename Device" would need a new index
        // here.
        actions.at(1)->trigger(); // "Rename Device"
        QCOMPARE(asked.size(), 1);
        // The tile only announces the action; carrying it out is left to the view.
        QCOMPARE(asked.first().first().value<TileAction>(), TileAction::Rename);
    }

    // An address added by hand that refuses the connection: listed with the orange dot and "Not
    // responding"; its menu ends with "Remove", which forgets it (settings included) and its tile.
    // An adapter that discovery found offers no "Remove".
    void removeAddedAdapter()
    {
        listAndRefresh({deviceA()});
        // Listens briefly to get a free address and then closes, so a connection is refused at
        // once and does not have to time out.
        FakeAdapter gone;
        QVERIFY(gone.listenOnFreeAddress());
        const QString address = gone.host();
        gone.close(); // nothing listens there any more
        // Added through the store like a typed address; this is what later makes the tile offer
        // "Remove".
        QCOMPARE(m_store->addDevice(address).kind, DeviceStore::AddDeviceResult::Kind::added);
        DevicesView view(m_store.get());
        view.resize(380, 300);
        // The tile does not exist at first, so it is tested for null before its inputs are read.
        QTRY_VERIFY_WITH_TIMEOUT(view.tile(address) &&
                                     view.tile(address)->inputs().connectionState == DeviceConnectionState::unreachable,
                                 5000);
        DeviceTile *tile = view.tile(address);
        QCOMPARE(tile->view().dotColor, ColorRole::Orange);
        QCOMPARE(tile->view().statusText, QStringLiteral("Not responding"));
        saveLightAndDark(&view, QStringLiteral("device-sidebar-added-not-responding"));

        // The adapter that was not added by hand ends its menu with the firmware check, without
        // "Remove".
        std::unique_ptr<QMenu> found(view.tile(deviceA().host)->makeMenu(&view));
        QCOMPARE(found->actions().last()->text(), QStringLiteral("Check for Firmware Update"));
        std::unique_ptr<QMenu> menu(tile->makeMenu(&view));
        QVERIFY(menu);
        QAction *remove = menu->actions().last();
        QCOMPARE(remove->text(), QStringLiteral("Remove"));
        QVERIFY(SymbolMenu::isDestructive(remove));
        saveScreenshot(menu.get(), QStringLiteral("device-tile-menu-remove"));
        // Takes effect without a question; nothing here would answer one.
        remove->trigger();
        QTRY_COMPARE(view.tiles().size(), 1);
        QCOMPARE(m_store->devices(), DeviceList{deviceA()});
        // Looks at the stored settings through a second object on the same file. The key itself
        // must be gone, not just hold an empty list.
        QSettings writer;
        writer.sync();
        QVERIFY(!QSettings(writer.fileName(), QSettings::NativeFormat).contains(SettingsKeys::addedDeviceAddresses));
    }

    void displayNameIsPlainText()
    {
        stateOf(*m_store).setDevices({deviceA()});
        // Markup as a local name: a label that took it for rich text would show a bold x and lose
        // the tags.
        editAdapter(*m_store, deviceA().id(), [](AdapterState &a) { a.localName = QStringLiteral("<b>x</b>"); });
        DevicesView view(m_store.get());
        view.resize(380, 200);
        saveScreenshot(&view, QStringLiteral("device-sidebar-plain-name"));
        auto *title = view.tile(deviceA().host)->findChild<PlainText::ElidedLabel *>(QStringLiteral("tileTitle"));
        QVERIFY(title);
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(title->fullText(), QStringLiteral("<b>x</b>"));
        // The window is wide enough for the name, so the shown text must equal the full one, with
        // nothing cut off.
        QCOMPARE(title->text(), QStringLiteral("<b>x</b>"));
    }

    // The list by keys, as Qt's item views move: the arrows to the neighbour, Page Up and Page
    // Down by as many tiles as the list shows at once, Home and End to the ends, never past them;
    // the tile reached takes the focus and the selection and comes into view.
    void keysMoveInTheList_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        // The size of a page depends on the window and the font, so those rows name a step and the
        // test works out the index.
        QTest::addColumn<QString>("to"); // a tile's index, or "page" steps from `from`
        QTest::newRow("Down") << 0 << int(Qt::Key_Down) << "1";
        QTest::newRow("Up at the top stays") << 0 << int(Qt::Key_Up) << "0";
        QTest::newRow("Down at the bottom stays") << 7 << int(Qt::Key_Down) << "7";
        QTest::newRow("End") << 1 << int(Qt::Key_End) << "7";
        QTest::newRow("Home") << 6 << int(Qt::Key_Home) << "0";
        QTest::newRow("Page Down") << 0 << int(Qt::Key_PageDown) << "+page";
        QTest::newRow("Page Up") << 7 << int(Qt::Key_PageUp) << "-page";
        // From 6 a page of two or more would end at 8 or beyond; the move stops at 7.
        QTest::newRow("Page Down near the end stops at the last") << 6 << int(Qt::Key_PageDown) << "7";
        QTest::newRow("Page Up near the top stops at the first") << 1 << int(Qt::Key_PageUp) << "0";
    }
    void keysMoveInTheList()
    {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        // Eight devices share one adapter and differ in their host names, which carry the tile's
        // index.
        DeviceList devices;
        for (int i = 0; i < 8; ++i)
            devices.append(deviceAt(*m_a, QStringLiteral("loomcast-%1.local").arg(i)));
        stateOf(*m_store).setDevices(devices);
        std::optional<QString> selected;
        DevicesView view(m_store.get());
        // The view reports the choice and expects to be told the selected host, so the handler
        // hands it straight back.
        view.setSelectionHandler([&](const QString &host) {
            selected = host;
            view.setSelectedHost(host);
        });
        view.resize(380, 360);
        view.show();
        QTRY_COMPARE(view.tiles().size(), 8);
        // The comma expression asks for activation again on each try, because keyboard focus needs
        // an active window.
        QTRY_VERIFY((view.activateWindow(), QApplication::activeWindow() == &view));
        const QList<DeviceTile *> tiles = view.tiles();
        tiles.at(from)->setFocus(Qt::TabFocusReason);
        // Focusing a tile low in the list scrolls to it; that has to be done before the page is
        // measured.
        QApplication::processEvents();
        // A page: the tiles the list shows whole.
        const auto shownWhole = [&] {
            // Two steps up from a tile: the widget that holds the tiles, then the viewport it is
            // scrolled in.
            QWidget *viewport = tiles.first()->parentWidget()->parentWidget();
            int n = 0;
            for (DeviceTile *t : tiles)
                n += viewport->rect().contains(QRect(t->mapTo(viewport, QPoint(0, 0)), t->size())) ? 1 : 0;
            return n;
        };
        const int page = shownWhole();
        // With a page of one, Page Down could not be told from Down; with eight, nothing would
        // need scrolling.
        QVERIFY(page >= 2 && page < 8);
        // With a page of 3, "+page" from 0 gives 3 and "-page" from 7 gives 4; the remaining rows
        // hold a plain index.
        int expected = to == u"+page" ? from + page : to == u"-page" ? from - page : to.toInt();
        QTest::keyClick(tiles.at(from), Qt::Key(key));
        QCOMPARE(QApplication::focusWidget(), tiles.at(expected));
        // A key that leads nowhere must not report a selection, so the handler is silent at both
        // ends.
        QCOMPARE(selected.has_value(), expected != from);
        if (expected != from)
            QCOMPARE(*selected, devices.at(expected).host);
        // The visible part of the tile reaches its full height only when the list has scrolled it
        // into view.
        QTRY_VERIFY(tiles.at(expected)->visibleRegion().boundingRect().height() == tiles.at(expected)->height());
    }

    void selection()
    {
        stateOf(*m_store).setDevices({deviceA()});
        WindowRouter router;
        QStringList opened;
        // Stands in for the file browser and notes the host it is asked to open.
        router.registerWindow(QStringLiteral("file-browser"), [&](const QVariant &host) {
            opened << host.toString();
            return new QWidget;
        });
        DevicesView view(m_store.get());
        view.resize(380, 300);
        view.show();
        QTRY_COMPARE(view.tiles().size(), 1);
        DeviceTile *tile = view.tile(deviceA().host);
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(200, 20));
        QCOMPARE(opened, QStringList{deviceA().host}); // no handler: a window of its own

        QStringList selected;
        // With a handler set, the click goes to it and no further window is opened; the count of
        // opened windows stays at one.
        view.setSelectionHandler([&](const QString &host) { selected << host; });
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(200, 20));
        QCOMPARE(selected, QStringList{deviceA().host});
        QCOMPARE(opened.size(), 1);

        // Selection is exact: another letter case is not selected.
        view.setSelectedHost(deviceA().host.toUpper());
        QTRY_VERIFY(!tile->inputs().isSelected);
        view.setSelectedHost(deviceA().host);
        QTRY_VERIFY(tile->inputs().isSelected);
    }

    void sheetTriggers()
    {
        listAndRefresh({deviceA()});
        m_a->device.insert("display_name", "");
        DevicesView view(m_store.get());
        QStringList made;
        // Replaces the real sheet with an empty dialog and records what the factory was given, the
        // prepared rename text included.
        view.setSheetFactory(DevicesView::Sheet::Rename, [&](const DiscoveredDevice &d, DevicesView *v) {
            made << QStringLiteral("rename ") + d.host + QStringLiteral(" ") + v->renameText();
            return new QDialog;
        });
        DialogScript script;
        script.push({DialogScript::Reject});
        view.handle(TileAction::Rename, deviceA());
        // Compared without waiting, so the factory has to run within handle().
        QCOMPARE(made, QStringList{QStringLiteral("rename loomcast-wohnzimmer.local Fake adapter")});
        QTRY_VERIFY(!view.deviceToRename()); // closing the sheet clears its trigger

        // A sheet without a factory: the trigger is set and nothing opens.
        view.setSheetFactory(DevicesView::Sheet::Update, {});
        view.handle(TileAction::RequestUpdate, deviceA());
        QCOMPARE(view.deviceForUpdate(), std::optional<DiscoveredDevice>(deviceA()));
        // Still the one dialog from the rename above; the unfilled update sheet has added none.
        QCOMPARE(script.presented().size(), 1);

        // Opening the SD-card status refreshes both records without waiting.
        m_a->clearRequests();
        view.handle(TileAction::OpenSDCard, deviceA());
        QCOMPARE(view.deviceForSDCard(), std::optional<DiscoveredDevice>(deviceA()));
        QTRY_COMPARE(boundWaits(m_store.get()), 0);                         // the refresh the sheet started has ended
        QCOMPARE(m_a->requestsTo(QStringLiteral("/api/sdcard")).size(), 0); // fetched just now: skipped
        QCOMPARE(m_a->requestsTo(QStringLiteral("/api/storage")).size(), 0);

        view.handle(TileAction::SetDefault, deviceA());
        QVERIFY(m_store->isDefaultDevice(deviceA().host));
        // Set and cleared by the same path, so the default ends as it was before the test.
        view.handle(TileAction::ClearDefault, deviceA());
        QVERIFY(!m_store->isDefaultDevice(deviceA().host));
    }

    // An adapter whose name and model hold a line break, direction overrides, zero-width
    // characters and an escape character: the tile, the technical details, the share picker and
    // the rename field show them as marks on one line, nothing reversed. Screenshots:
    // build/screens/names-*.png.
    void hostileNames()
    {
        // A line break, a right-to-left override and an escape character. The hex escape ends at
        // the bracket, which is no hex digit.
        const QString name = QStringLiteral("Studio\n\u202Eolleh\x1b[2J");
        const QString model = QStringLiteral("Pi\u202D\u200D\uFEFF Zero");
        // Each such character becomes a visible mark with its code point, and the ordinary text
        // around it stays in its order.
        const QString shownName = QStringLiteral("Studio⟨U+000A⟩⟨U+202E⟩olleh⟨U+001B⟩[2J");
        const QString shownModel = QStringLiteral("Pi⟨U+202D⟩⟨U+200D⟩⟨U+FEFF⟩ Zero");
        m_a->device.insert("display_name", name);
        m_a->device.insert("has_custom_name", true);
        m_a->device.insert("model", model);
        // Zero-width characters would make two names look alike without being the same; here they
        // must show as well.
        m_b->device.insert("display_name", QStringLiteral("zw\u200B\u200Dname\uFEFF"));
        m_b->device.insert("has_custom_name", true);
        listAndRefresh({deviceA(), deviceB()});
        const auto shoot = [](QWidget *widget, const QString &what) {
            saveLightAndDark(widget, QStringLiteral("names-") + what);
        };

        DevicesView view(m_store.get());
        view.resize(300, 420);
        view.show();
        QTRY_COMPARE(view.tiles().size(), 2);
        const TileView tile = view.tile(deviceA().host)->view();
        QCOMPARE(tile.title, shownName);
        QCOMPARE(tile.hardwareLine, std::optional<QString>(shownModel));
        QCOMPARE(view.tile(deviceB().host)->view().title, QStringLiteral("zw⟨U+200B⟩⟨U+200D⟩name⟨U+FEFF⟩"));
        // Goes through each label of the tile, because the raw name must not slip out in a second
        // place such as a subtitle.
        for (const QLabel *label : view.tile(deviceA().host)->findChildren<QLabel *>())
            QVERIFY2(!label->text().contains(QLatin1Char('\n')) && !label->text().contains(QChar(0x202E)),
                     qPrintable(label->text()));
        shoot(&view, QStringLiteral("tiles"));

        // The technical details show the model with its marks; "Copy" gives it as it came.
        {
            // Lives in a block of its own, so it is gone before the picker opens.
            DeviceDetailsSheet details(DeviceDetails::from(*m_store, deviceA(), QStringLiteral("linux-0000-test")));
            QCOMPARE(labelText(&details, QStringLiteral("value-hardware")), shownModel);
            shoot(&details, QStringLiteral("details-sheet"));
        }

        // The share picker lists both adapters by their names, with the marks.
        DialogScript script;
        QStringList rowTexts;
        // Collects the texts of the rows and then rejects, so no file is sent in this test.
        script.push({{}, {}, [&](QDialog *dialog) {
                         auto *picker = qobject_cast<ShareTargetPicker *>(dialog);
                         QVERIFY(picker);
                         for (QWidget *row : picker->rows())
                             for (const QLabel *label : row->findChildren<QLabel *>())
                                 rowTexts << label->text();
                         shoot(picker, QStringLiteral("share-picker"));
                         picker->reject();
                     }});
        writeInboxFile(QStringLiteral("rose.pes"));
        m_store->consumeShareInbox();
        QTRY_VERIFY(!rowTexts.isEmpty());
        QVERIFY2(rowTexts.contains(shownName), qPrintable(rowTexts.join(u'|')));
        QVERIFY(rowTexts.contains(QStringLiteral("zw⟨U+200B⟩⟨U+200D⟩name⟨U+FEFF⟩")));

        // The rename field: the marks; saved unchanged, the name goes back as if typed again
        // (without its control characters, as every name sent to an adapter).
        m_a->script("POST", "/api/devicename",
                    FakeResponse::json(QJsonObject{{"success", true}, {"display_name", name}, {"is_custom", true}}));
        view.handle(TileAction::Rename, deviceA());
        // The picker was the first dialog, so the rename sheet is the second; its pointer is
        // checked before it is used.
        QTRY_VERIFY(script.presented().size() == 2 && script.presented().last().dialog);
        QDialog *sheet = script.presented().last().dialog;
        auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("renameField"));
        QVERIFY(field);
        // The field shows the marks, so saving without a change tests the way back from marks to
        // characters.
        QCOMPARE(field->text(), shownName);
        shoot(sheet, QStringLiteral("device-rename"));
        for (QPushButton *b : sheet->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("Save"))
                b->click();
        QTRY_COMPARE(m_a->requestsTo(QStringLiteral("/api/devicename")).size(), 1);
        // The marks themselves must not be sent as text; the adapter gets what sanitizing the
        // original name gives.
        QCOMPARE(QJsonDocument::fromJson(m_a->requestsTo(QStringLiteral("/api/devicename")).first().body)
                     .object()
                     .value("display_name")
                     .toString(),
                 sanitizeDeviceName(name));
    }
};

QTEST_MAIN(TestSidebar)
#include "JobWorld.h"
#include "tst_sidebar.moc"
