/*
 * Checks how SD card and storage records turn into what the status sheet shows. The tests go from
 * the inside out: the number helpers for percentages first, then SDCardSheetModel built from a
 * store, then the sheet itself, opened through the sidebar view or constructed directly. Records
 * are put on the fake adapter as JSON and reach the store when fetch() or the opened sheet
 * refreshes them, so the JSON has to be set before that.
 */
#include "FakeServiceBrowser.h"
#include "Screenshot.h"
#include "SheetTestWorld.h"
#include "device_ui/DevicesView.h"
#include "device_ui/SDCardSheet.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/Formatters.h"

#include <QLabel>
#include <QTest>

#include <cmath>
#include <limits>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// 12 × 1024³ bytes. Used bytes are given as a share of this size, so 0.92 of it is expected to
// read "92%".
constexpr qint64 kTwelveGiB = 12884901888LL;

// "<missing>" keeps a label that does not exist apart from one that is empty.
QString text(QWidget *root, const QString &name)
{
    auto *label = root->findChild<QLabel *>(name);
    return label ? label->text() : QStringLiteral("<missing>");
}

} // namespace

class TestSDCard : public SheetTest
{
    Q_OBJECT

    void fetch()
    {
        // Loads both records the sheet draws on. The helper stays out of the private slots, where
        // QtTest would run it as a test.
        QVERIFY(run(m_w->store->refreshSDCard(deviceA().host, true)));
        QVERIFY(run(m_w->store->refreshStorage(deviceA().host, true)));
    }

private slots:
    void percentages_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fill"); // of a 200 wide bar
        QTest::addColumn<int>("color");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Even at zero a stub 4 wide is drawn, so the bar can be told from an empty frame.
        QTest::newRow("zero") << 0.0 << "0%" << 4 << int(ColorRole::Green);
        // 37.2 % of 200 is 74.4, which gives 74.
        QTest::newRow("37.2") << 37.2 << "37%" << 74 << int(ColorRole::Green);
        // The text rounds up to 90 and the fill is 179.2 cut to 179, but the colour stays green:
        // it is chosen from the exact value, not from the rounded one.
        QTest::newRow("89.6") << 89.6 << "90%" << 179 << int(ColorRole::Green);
        // Reads "95%" like the next row but is still orange; red starts at 95.0 itself.
        QTest::newRow("94.5") << 94.5 << "95%" << 189 << int(ColorRole::Orange);
        QTest::newRow("95") << 95.0 << "95%" << 190 << int(ColorRole::Red);
        QTest::newRow("100") << 100.0 << "100%" << 200 << int(ColorRole::Red);
        // The bar stops at its full width while the text goes on counting.
        QTest::newRow("beyond 100") << 250.0 << "250%" << 200 << int(ColorRole::Red);
        // The text is capped at 2147483647, the largest 32-bit int, so huge and infinite values do
        // not overflow the conversion.
        QTest::newRow("huge") << 1e300 << "2147483647%" << 200 << int(ColorRole::Red);
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "2147483647%" << 200
                                  << int(ColorRole::Red);
        // Negative values and NaN are treated as zero in the text, the fill and the colour.
        QTest::newRow("negative") << -12.0 << "0%" << 4 << int(ColorRole::Green);
        QTest::newRow("NaN") << nan << "0%" << 4 << int(ColorRole::Green);
    }

    void percentages()
    {
        QFETCH(double, percent);
        QFETCH(QString, text);
        QFETCH(int, fill);
        QFETCH(int, color);
        QCOMPARE(usagePercentText(percent), text);
        QCOMPARE(usageFillWidth(percent, 200), fill);
        // The text and width helpers get the raw value, the colour helper a sanitized one.
        QCOMPARE(int(usageColor(sanitizedPercent(percent))), color);
    }

    void model_data()
    {
        QTest::addColumn<QJsonObject>("sdcard");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<bool>("slow");
        // An empty text stands for "no write speed shown at all", which model() turns into
        // hasWriteSpeed being false.
        QTest::addColumn<QString>("speed");
        // 23.456 is rounded to one decimal, giving 23.5.
        QTest::newRow("healthy") << QJsonObject{{"status", "ok"},
                                                {"baseline", QJsonObject{{"write_speed_mbs", 23.456}}}}
                                 << "Healthy"
                                 << "No issues have been detected with the SD card." << false << "23.5 MB/s";
        // The warning is found in the message whatever its letter case. It replaces the
        // explanation and sets the flag, but the headline still follows the status.
        QTest::newRow("slow in capitals")
            << QJsonObject{{"status", "ok"}, {"message", "Speed BELOW THE RECOMMENDED MINIMUM"}} << "Healthy"
            << "We have detected that the current write speeds on the SD card are below the expected write speed. It "
               "is recommended to replace the SD card."
            << true << "";
        QTest::newRow("unknown") << QJsonObject{{"status", "unknown"}} << "Unknown"
                                 << "" << false << "";
        // The status itself is compared with its case: "OK" is not "ok" and counts as unknown.
        QTest::newRow("unrecognised") << QJsonObject{{"status", "OK"}} << "Unknown"
                                      << "" << false << "";
        // A baseline without a speed means that the test has not finished, and the sheet says so.
        // With no baseline, as in "unknown", there is no speed line.
        QTest::newRow("baseline without speed")
            << QJsonObject{{"status", "critical"}, {"baseline", QJsonObject{}}} << "Critical"
            << "Critical issues have been detected with the SD card. Smooth "
               "operation can no longer be guaranteed. You should urgently "
               "create a backup of your embroidery files and replace the "
               "inserted SD card."
            << false << "First write test not yet completed.";
        // Zero is a measured value and must not be mistaken for a missing one.
        QTest::newRow("zero speed") << QJsonObject{{"status", "warning"},
                                                   {"baseline", QJsonObject{{"write_speed_mbs", 0}}}}
                                    << "Warning"
                                    << "There are signs that the SD card has decreased in stability and performance. "
                                       "You should monitor its behavior and create a backup of your embroidery files "
                                       "as a precaution."
                                    << false << "0.0 MB/s";
    }

    void model()
    {
        QFETCH(QJsonObject, sdcard);
        QFETCH(QString, headline);
        QFETCH(QString, explanation);
        QFETCH(bool, slow);
        QFETCH(QString, speed);
        m_w->a->sdcard = sdcard;
        fetch();
        // Places "now" 120 seconds after the recorded fetch, so the footer's age does not depend
        // on how long the test takes. It needs fetch() to have run, as there is no date before
        // that.
        const QDateTime now = m_w->store->sdCardFetchDate(deviceA().host).value().addSecs(120);
        const SDCardSheetModel m = SDCardSheetModel::from(*m_w->store, deviceA().host, now);
        QCOMPARE(m.headline, headline);
        QCOMPARE(m.explanation, explanation);
        QCOMPARE(m.slowWriteWarning, slow);
        QCOMPARE(m.hasWriteSpeed, !speed.isEmpty());
        QCOMPARE(m.writeSpeedText, speed);
        // Compared with the shared formatter first and with the literal wording next, so a change
        // in either one shows.
        QCOMPARE(m.footer, QStringLiteral("Last checked: ") + Formatters::relativeTime(now.addSecs(-120), now));
        QCOMPARE(m.footer, QStringLiteral("Last checked: 2 min. ago"));
    }

    // Screens of the sheet, opened from the sidebar; it follows the store while open.
    void screens()
    {
        m_w->a->sdcard = QJsonObject{{"status", "ok"}, {"baseline", QJsonObject{{"write_speed_mbs", 23.4}}}};
        // The filesystem part is what brings up the cardStorage section; the second record below
        // leaves it out and the section is gone. 12 of 32 billion bytes are the 37.5 % given.
        m_w->a->storage = QJsonObject{{"drop", QJsonObject{{"used_bytes", kTwelveGiB / 3}}},
                                      {"filesystem", QJsonObject{{"total_bytes", 32000000000LL},
                                                                 {"free_bytes", 20000000000LL},
                                                                 {"used_bytes", 12000000000LL},
                                                                 {"used_percent", 37.5}}}};
        DevicesView view(m_w->store.get());
        DialogScript script;
        view.handle(TileAction::OpenSDCard, deviceA());
        QTRY_COMPARE(script.presented().size(), 1);
        QDialog *sheet = script.presented().first().dialog;
        QVERIFY(qobject_cast<SDCardStatusSheet *>(sheet));
        // Opening refreshes both records; the open sheet follows the store.
        QTRY_COMPARE(text(sheet, QStringLiteral("headline")), QStringLiteral("Healthy"));
        // The section exists only after the storage reply has arrived, hence the wait.
        QTRY_VERIFY(sheet->findChild<QWidget *>(QStringLiteral("cardStorage")));
        QVERIFY(text(sheet, QStringLiteral("footerText")).startsWith(QStringLiteral("Last checked: ")));
        test::saveLightAndDark(sheet, QStringLiteral("sdcard-healthy"));
        sheet->reject();
        // Closing the sheet has to clear the view's trigger.
        QTRY_VERIFY(!view.deviceForSDCard());

        // 92 % used drop storage and a slow card.
        m_w->a->sdcard = QJsonObject{{"status", "ok"},
                                     {"message", "Write speed 3.2 MB/s is below the recommended minimum of 10 MB/s."},
                                     {"baseline", QJsonObject{{"write_speed_mbs", 3.2}}}};
        // The product is 11854109736.96; the cast drops the fraction, which is far too small to
        // move the rounded 92 %.
        m_w->a->storage = QJsonObject{{"drop", QJsonObject{{"used_bytes", qint64(kTwelveGiB * 0.92)}}}};
        fetch();
        // Built directly after fetch(), so the store already holds both records and the checks
        // need no waiting. The tags in the name must appear as typed.
        SDCardStatusSheet slow(m_w->store.get(), deviceA(), QStringLiteral("Stickerei <b>Wohnzimmer</b>"));
        QCOMPARE(slow.findChild<QWidget *>(QStringLiteral("dropStorage"))->findChild<QLabel *>("percent")->text(),
                 QStringLiteral("92%"));
        QVERIFY(!slow.findChild<QWidget *>(QStringLiteral("cardStorage")));
        QVERIFY(slow.findChild<QWidget *>(QStringLiteral("slowWriteBox")));
        QCOMPARE(text(&slow, QStringLiteral("displayName")), QStringLiteral("Stickerei <b>Wohnzimmer</b>"));
        test::saveScreenshot(&slow, QStringLiteral("sdcard-slow-92"));
    }

    // Nothing is fetched here, so the sheet has to explain the gap in words.
    void nothingFetched()
    {
        SDCardStatusSheet sheet(m_w->store.get(), deviceA(), QStringLiteral("Fake adapter"));
        QCOMPARE(text(&sheet, QStringLiteral("headline")), QStringLiteral("Unknown"));
        QCOMPARE(text(&sheet, QStringLiteral("explanation")),
                 QStringLiteral("SD card monitoring data is not yet available for this device."));
        QCOMPARE(text(&sheet, QStringLiteral("footerText")), QStringLiteral("Not yet checked."));
        // Sections without data are left out altogether, not shown empty.
        QVERIFY(!sheet.findChild<QWidget *>(QStringLiteral("dropStorage")));
        QVERIFY(!sheet.findChild<QWidget *>(QStringLiteral("writeSpeed")));
        test::saveScreenshot(&sheet, QStringLiteral("sdcard-not-checked"));
    }
};

QTEST_MAIN(TestSDCard)
#include "tst_sdcard.moc"
