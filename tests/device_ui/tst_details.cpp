/*
 * Checks the device details sheet at three levels: the rows and clipboard text worked out from a
 * DeviceDetails value, the details gathered from a device store after it has read a fake adapter,
 * and the widgets of the sheet itself, found by object name. full() and bare() give the two
 * extremes, all fields known and little more than the host. The feedback tests hold a ManualTime,
 * so the 1.5 s copy mark can be stepped to the exact millisecond at which it ends. Labels, row
 * order and object names are compared literally and must change together with the sheet.
 */
#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "Screenshot.h"
#include "common/Async.h"
#include "device_ui/DetailsSheet.h"
#include "device_ui/DevicesView.h"
#include "ui_kit/DialogScript.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

namespace {

// Fills all seven rows, with two IPv6 addresses so that the joining by a comma and a space is
// covered too.
DeviceDetails full()
{
    DeviceDetails d;
    d.host = QStringLiteral("loomcast-a.local");
    d.ipv4 = {QStringLiteral("192.0.2.7")};
    d.ipv6 = {QStringLiteral("fd00::7"), QStringLiteral("fe80::1")};
    d.hardware = QStringLiteral("Raspberry Pi Zero 2 W Rev 1.0");
    d.firmware = QStringLiteral("1.4.2");
    d.deviceID = QStringLiteral("dev-42");
    d.clientID = QStringLiteral("linux-0000-test");
    return d;
}

// Leaves hardware, firmware and device ID unset, which drops their rows, and both address lists
// empty, which keeps theirs.
DeviceDetails bare()
{
    DeviceDetails d;
    d.host = QStringLiteral("loomcast-b.local");
    d.clientID = QStringLiteral("linux-0000-test");
    return d;
}

// Keeps the order of detailsRows, so a comparison checks the sequence of the rows as well as their
// presence.
QStringList keys(const DeviceDetails &d)
{
    QStringList out;
    for (const DetailsRow &row : detailsRows(d))
        out << row.key;
    return out;
}

} // namespace

// Lets a QVariant carry DeviceDetails, which addColumn and QFETCH need. The macro has to stand at
// global scope.
Q_DECLARE_METATYPE(DeviceDetails)

class TestDetails : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { FakeServiceBrowser::install({}); }

    void copyAllText_data()
    {
        QTest::addColumn<DeviceDetails>("details");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("everything") << full()
                                    << "Host: loomcast-a.local\nIPv4: 192.0.2.7\nIPv6: fd00::7, fe80::1\n"
                                       "Hardware: Raspberry Pi Zero 2 W Rev 1.0\nFirmware: 1.4.2\nDevice ID: dev-42\n"
                                       "Client ID: linux-0000-test"
                                    << QStringList{"host",     "ipv4",     "ipv6",    "hardware",
                                                   "firmware", "deviceID", "clientID"};
        // An empty address list is written as "-", while an unset hardware, firmware or device ID
        // leaves no line at all.
        QTest::newRow("host and client only")
            << bare() << "Host: loomcast-b.local\nIPv4: -\nIPv6: -\nClient ID: linux-0000-test"
            << QStringList{"host", "ipv4", "ipv6", "clientID"};
    }

    void copyAllText()
    {
        QFETCH(DeviceDetails, details);
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QCOMPARE(detailsCopyAllText(details), text);
        QCOMPARE(keys(details), rows);
    }

    // The adapter reports both a model and a platform, with different texts, and the details must
    // agree with the model the store kept.
    void hardwarePrefersModel()
    {
        TestHome home;
        LoomAPIClient client(QStringLiteral("linux-0000-test"));
        DeviceEvents events;
        FakeAdapter adapter;
        QVERIFY(adapter.listenOnFreeAddress());
        adapter.device.insert("model", "Raspberry Pi Zero 2 W Rev 1.0");
        adapter.device.insert("platform", "pi-zero-2w");
        JobWorld work;
        DeviceStore store(&client, &events, work.services());
        const DiscoveredDevice device = deviceAt(adapter, QStringLiteral("loomcast-a.local"));
        stateOf(store).setDevices({device});
        // The details are read from the store, so the refresh has to end before
        // DeviceDetails::from is called.
        QVERIFY(run(store.refreshDevice(device.host)));
        const DeviceDetails d = DeviceDetails::from(store, device, client.clientID());
        QCOMPARE(d.hardware, store.deviceModel(device.host));
        // Two unset values would also compare equal above, so the hardware must be shown to be
        // there.
        QVERIFY(d.hardware);

        // Opened from the sidebar: the Client ID is the client's own identity.
        DevicesView view(&store);
        // Has to exist before the view opens the sheet, because the sheet is fetched from what the
        // script recorded.
        DialogScript script;
        view.handle(TileAction::Details, device);
        QTRY_COMPARE(script.presented().size(), 1);
        auto *sheet = qobject_cast<DeviceDetailsSheet *>(script.presented().first().dialog.data());
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("value-clientID"))->text(), client.clientID());
        sheet->reject();
        // Waits until the view has let go of the device, so the sheet is closed before the view
        // and the store are destroyed.
        QTRY_VERIFY(!view.deviceForDetails());
    }

    void rowCopyAndFeedback()
    {
        // From here time passes only through advance(), so no check depends on how fast the
        // machine is.
        ManualTime time;
        DeviceDetailsSheet sheet(full());
        sheet.findChild<QToolButton *>(QStringLiteral("copy-ipv6"))->click();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("fd00::7, fe80::1"));
        QCOMPARE(sheet.copiedField(), std::optional<QString>(QStringLiteral("ipv6")));
        QCOMPARE(sheet.findChild<QToolButton *>(QStringLiteral("copy-ipv6"))->property("symbolName").toString(),
                 QStringLiteral("checkmark"));

        // Another row 0.5 s later takes over at once and keeps its mark for its own 1.5 s.
        time.advance(500ms);
        sheet.findChild<QToolButton *>(QStringLiteral("copy-ipv4"))->click();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("192.0.2.7"));
        QCOMPARE(sheet.findChild<QToolButton *>(QStringLiteral("copy-ipv6"))->property("symbolName").toString(),
                 QStringLiteral("doc.on.doc"));
        time.advance(1000ms); // the first wait ends: not its key any more
        QCOMPARE(sheet.copiedField(), std::optional<QString>(QStringLiteral("ipv4")));
        // The clock stands at 1.999 s. The ipv4 mark was set at 0.5 s and is due to go at 2.0 s,
        // so it is still there now and gone one millisecond later.
        time.advance(499ms);
        QCOMPARE(sheet.copiedField(), std::optional<QString>(QStringLiteral("ipv4")));
        time.advance(1ms);
        QVERIFY(!sheet.copiedField());

        // The same row twice 1 s apart: the mark goes 1.5 s after the first click.
        sheet.copy(QStringLiteral("host"));
        time.advance(1000ms);
        // The second copy does not prolong the mark: the first wait finds its own key still set
        // when it ends, and clears it.
        sheet.copy(QStringLiteral("host"));
        time.advance(500ms);
        QVERIFY(!sheet.copiedField());
    }

    void copyAllFeedback()
    {
        ManualTime time;
        DeviceDetailsSheet sheet(bare());
        auto *all = sheet.findChild<QPushButton *>(QStringLiteral("copyAll"));
        QCOMPARE(all->text(), QStringLiteral("Copy All"));
        QVERIFY(!sheet.findChild<QToolButton *>(QStringLiteral("copy-ipv4"))); // nothing to copy
        QCOMPARE(sheet.findChild<QLabel *>(QStringLiteral("placeholder-ipv4"))->text(),
                 QStringLiteral("No IPv4 address available"));
        all->click();
        QCOMPARE(QApplication::clipboard()->text(), detailsCopyAllText(bare()));
        QCOMPARE(all->text(), QStringLiteral("Copied!"));
        // Copy All answers on its own button only; the rows keep their copy symbol although their
        // values were copied too.
        QCOMPARE(sheet.findChild<QToolButton *>(QStringLiteral("copy-host"))->property("symbolName").toString(),
                 QStringLiteral("doc.on.doc"));
        time.advance(1500ms);
        QCOMPARE(all->text(), QStringLiteral("Copy All"));
    }

    void screenshots()
    {
        // With time standing still, the check mark on the ipv4 row cannot run out before the
        // picture is taken.
        ManualTime time;
        DeviceDetails d = full();
        d.hardware = QStringLiteral("<b>Pi</b>"); // plain text
        DeviceDetailsSheet sheet(d);
        sheet.copy(QStringLiteral("ipv4"));
        test::saveScreenshot(&sheet, QStringLiteral("device-details"));
        DeviceDetailsSheet dark(bare());
        dark.setPalette(test::darkPalette());
        // Gives the new palette a chance to reach the child widgets before they are drawn.
        QCoreApplication::processEvents();
        test::saveScreenshot(&dark, QStringLiteral("device-details-dark"));
    }
};

// Widgets and the clipboard need the application object that this macro creates. The moc file is
// included below because the class is declared in a source file.
QTEST_MAIN(TestDetails)
#include "JobWorld.h"
#include "tst_details.moc"
