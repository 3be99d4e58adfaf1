/*
 * Drives the setup wizard's Wi-Fi over USB path through its view model, with a scripted adapter
 * answering the requests. The tests follow that path: input check, adapter search, sending the
 * settings, and the result step. Each test builds its own Rig, so the timing scale is the only
 * state that could carry over from one to the next. Replies have to be scripted before the step
 * that asks for them, and waiting goes through the QTRY macros, which keep the event loop running
 * so that replies can arrive.
 */
#include "SetupTestSupport.h"
#include "common/Timings.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QtTest>

using namespace loomcast;
using namespace setuptest;
using loomcast::test::FakeResponse;
using Step = SetupStep::Case;

class TestWiFiOverUSB : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this after every test function and data row, even a failed one. A failing check
    // in outcomes() returns early, so a reset at its end could be skipped and the short pauses
    // would leak into later tests.
    void cleanup() { Timings::setScale(1.0); }

    // The hint is expected only for control characters; blank names and short passwords are
    // refused without one.
    void validation_data()
    {
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("hint");
        QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("12345678") << false << false;
        QTest::newRow("spaces around") << QStringLiteral(" Home ") << QStringLiteral("12345678") << true << false;
        QTest::newRow("7 characters") << QStringLiteral("Home") << QStringLiteral("1234567") << false << false;
        QTest::newRow("8 characters") << QStringLiteral("Home") << QStringLiteral("12345678") << true << false;
        QTest::newRow("8 umlauts") << QStringLiteral("Home") << QStringLiteral("äöüäöüäö") << true << false;
        // Each "e" plus U+0301 is one visible letter, so a count of code points would give 14 and
        // wrongly pass the minimum of 8.
        QTest::newRow("7 clusters, 14 code points")
            << QStringLiteral("Home") << QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301") << false
            << false;
        QTest::newRow("8 emoji") << QStringLiteral("Home") << QStringLiteral("😀😀😀😀😀😀😀😀") << true << false;
        QTest::newRow("line break in name")
            << QStringLiteral("Home\nX=1") << QStringLiteral("12345678") << false << true;
        QTest::newRow("tab in password") << QStringLiteral("Home") << QStringLiteral("1234\t5678") << false << true;
        // Nine characters, so length is not the reason for the refusal. DEL lies above the
        // printable ASCII range, where a check for codes below 0x20 alone would miss it.
        QTest::newRow("DEL in password") << QStringLiteral("Home") << QStringLiteral("12345678\x7f") << false << true;
    }
    void validation()
    {
        QFETCH(QString, ssid);
        QFETCH(QString, password);
        QFETCH(bool, valid);
        QFETCH(bool, hint);
        Rig rig;
        rig.model.setWifiSSID(ssid);
        rig.model.setWifiPassword(password);
        QCOMPARE(rig.model.validateWiFiInput(), valid);
        QCOMPARE(!rig.model.wifiInputHint().isEmpty(), hint);
    }

    void skipOnlyInInstall()
    {
        Rig rig;
        rig.model.chooseNewInstallation();
        rig.model.setSkipWiFi(true);
        // Nothing was typed: skipping alone makes the empty form valid.
        QVERIFY(rig.model.validateWiFiInput());
        // Switching to USB clears the skip flag, and the setter then has no effect in this mode.
        rig.model.chooseWiFiOverUSB();
        QVERIFY(!rig.model.skipWiFi());
        rig.model.setSkipWiFi(true);
        QVERIFY(!rig.model.skipWiFi());
        QVERIFY(!rig.model.validateWiFiInput()); // empty settings are never sent
    }

    void searchFindsAdapter()
    {
        Rig rig;
        rig.model.chooseWiFiOverUSB();
        QVERIFY(rig.model.isSearchingUSBDevice());
        QTRY_COMPARE(rig.model.currentStep().kind, Step::wifiConfig);
        QVERIFY(rig.model.usbDeviceFound());
        QVERIFY(!rig.model.isSearchingUSBDevice());
        QCOMPARE(rig.adapter.requestsTo(QStringLiteral("/api/device")).size(), 1);
    }

    void searchFails()
    {
        Rig rig;
        rig.adapter.script("GET", QStringLiteral("/api/device"), FakeResponse::error(500, QStringLiteral("down")));
        rig.model.chooseWiFiOverUSB();
        // Wait for the search to end first: the step is usbDeviceSearch while searching too, so
        // checking it earlier would prove nothing.
        QTRY_VERIFY(!rig.model.isSearchingUSBDevice());
        QCOMPARE(rig.model.currentStep().kind, Step::usbDeviceSearch);
        QVERIFY(!rig.model.usbDeviceFound());
        QVERIFY(rig.model.usbDeviceSearchError().has_value());
    }

    void outcomes_data()
    {
        QTest::addColumn<QList<int>>("replies"); // 1 success, 0 refused, -1 dropped
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("networkError");
        QTest::newRow("applied") << QList<int>{1} << 1 << true << false;
        QTest::newRow("refused then applied") << QList<int>{0, 1} << 2 << true << false;
        QTest::newRow("refused twice") << QList<int>{0, 0} << 2 << false << false;
        // A drop on the first attempt ends the run as a network error without a retry. After a
        // refusal, as in the next row, a drop counts as a plain failure.
        QTest::newRow("dropped first: saved") << QList<int>{-1} << 1 << false << true;
        QTest::newRow("refused then dropped") << QList<int>{0, -1} << 2 << false << false;
    }
    void outcomes()
    {
        QFETCH(QList<int>, replies);
        QFETCH(int, attempts);
        QFETCH(bool, success);
        QFETCH(bool, networkError);
        Rig rig;
        setuptest::scriptWifiReplies(rig.adapter, replies);
        Timings::setScale(0.1); // the 3 s pause -> 300 ms
        rig.model.chooseWiFiOverUSB();
        QTRY_COMPARE(rig.model.currentStep().kind, Step::wifiConfig);
        rig.model.setWifiSSID(QStringLiteral(" My Net "));
        rig.model.setWifiPassword(QStringLiteral("secret pw"));
        QElapsedTimer clock;
        clock.start();
        rig.model.continueFromWiFiForm();
        // Checked before the event loop runs again, so no reply can have ended the attempt yet.
        QVERIFY(rig.model.isApplyingWifiUSB());
        QTRY_COMPARE(rig.model.currentStep().kind, Step::usbWifiResult);
        QVERIFY(!rig.model.isApplyingWifiUSB());
        QCOMPARE(rig.model.usbWifiSuccess(), success);
        QCOMPARE(rig.model.usbWifiIsNetworkError(), networkError);
        const auto sent = rig.adapter.requestsTo(QStringLiteral("/api/wifi"));
        // One attempt may reach the adapter as up to two requests: 2 attempts accept 2 to 4. The
        // lower bound also keeps sent.first() below valid.
        QVERIFY(sent.size() >= attempts && sent.size() <= 2 * attempts);
        // Only a second attempt is preceded by the pause. There is no upper limit, so a slow
        // machine does not fail the test.
        if (attempts == 2)
            QVERIFY(clock.elapsed() >= 300);
        const QJsonObject body = QJsonDocument::fromJson(sent.first().body).object();
        QCOMPARE(body.value(QStringLiteral("ssid")).toString(), QStringLiteral(" My Net ")); // sent untrimmed
        QCOMPARE(body.value(QStringLiteral("password")).toString(), QStringLiteral("secret pw"));
    }

    void controlCharactersAreNeverSent()
    {
        Rig rig;
        rig.model.chooseWiFiOverUSB();
        QTRY_COMPARE(rig.model.currentStep().kind, Step::wifiConfig);
        rig.model.setWifiSSID(QStringLiteral("Home"));
        rig.model.setWifiPassword(QStringLiteral("pass\nWIFI_SSID=x"));
        rig.model.continueFromWiFiForm();
        // Waits until the coroutine has finished, so the request count below is taken after the
        // attempt.
        QCoro::waitFor(rig.model.applyWiFiOverUSB()); // even when called directly
        QCOMPARE(rig.model.currentStep().kind, Step::wifiConfig);
        QCOMPARE(rig.adapter.requestsTo(QStringLiteral("/api/wifi")).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWiFiOverUSB)
#include "tst_setup_wifiusb.moc"
