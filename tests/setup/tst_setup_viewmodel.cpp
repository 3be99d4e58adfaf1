/*
 * Checks how the setup wizard moves between its steps and what it shows on each. Steps and store
 * states are set by hand to reach a situation directly, and the model's reaction is then read.
 * Calls such as goBack() change the model at once and are checked straight away, while changes
 * coming from the store or the network arrive later and are waited for. The setup mode matters
 * throughout, because the same step can have a different number and a different way back in each
 * mode.
 */
#include "SetupTestSupport.h"
#include "common/Async.h"
#include "flash_store/ImageLinkClient.h"

#include <QtTest>

using namespace loomcast;
using namespace setuptest;
using Step = SetupStep::Case;

// QTest columns and QFETCH carry values through the meta-type system, so both enums must be
// declared to it, outside the namespaces and before their first use in a data function.
Q_DECLARE_METATYPE(loomcast::SetupMode)
Q_DECLARE_METATYPE(loomcast::SetupStep::Case)

class TestSetupViewModel : public QObject
{
    Q_OBJECT

private slots:
    // Mode selection counts as step 1 but shows no counter, so numbering starts at 2. The Wi-Fi
    // step is 5/7 with 0.6 when installing and 3/3 with 0.67 over USB. A step that is not on the
    // mode's path, such as the USB search while installing, gives an empty counter and 0.
    void counterAndProgress_data()
    {
        QTest::addColumn<SetupMode>("mode");
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<double>("progress");
        const SetupMode i = SetupMode::install;
        const SetupMode u = SetupMode::usbWifi;
        QTest::newRow("i modeSelection") << i << Step::modeSelection << QString() << 0.0;
        QTest::newRow("i platform") << i << Step::platformSelection << QStringLiteral("2/7") << 0.2;
        QTest::newRow("i download") << i << Step::download << QStringLiteral("3/7") << 0.3;
        QTest::newRow("i scanDisk") << i << Step::scanDisk << QStringLiteral("4/7") << 0.45;
        QTest::newRow("i wifi") << i << Step::wifiConfig << QStringLiteral("5/7") << 0.6;
        QTest::newRow("i preFlash") << i << Step::preFlashInfo << QStringLiteral("6/7") << 0.75;
        QTest::newRow("i flashing") << i << Step::flashing << QStringLiteral("7/7") << 0.88;
        QTest::newRow("i success") << i << Step::success << QString() << 1.0;
        QTest::newRow("i error") << i << Step::error << QString() << 0.0;
        QTest::newRow("i usb search") << i << Step::usbDeviceSearch << QString() << 0.0;
        QTest::newRow("u modeSelection") << u << Step::modeSelection << QString() << 0.0;
        QTest::newRow("u search") << u << Step::usbDeviceSearch << QStringLiteral("2/3") << 0.33;
        QTest::newRow("u wifi") << u << Step::wifiConfig << QStringLiteral("3/3") << 0.67;
        QTest::newRow("u result") << u << Step::usbWifiResult << QString() << 1.0;
        QTest::newRow("u download") << u << Step::download << QString() << 0.0;
        QTest::newRow("u error") << u << Step::error << QString() << 0.0;
    }
    void counterAndProgress()
    {
        QFETCH(SetupMode, mode);
        QFETCH(Step, step);
        QFETCH(QString, counter);
        QFETCH(double, progress);
        Rig rig;
        // The install rows make no such call: a new model is already in install mode. Choosing USB
        // also starts a device search.
        if (mode == SetupMode::usbWifi) {
            rig.adapter.close(); // the search fails and leaves the step alone
            rig.model.chooseWiFiOverUSB();
        }
        // Set after the mode, because choosing a mode moves the step itself. The checks follow
        // without running the event loop, so no late answer can change the step in between.
        rig.model.setCurrentStep(SetupStep(step, step == Step::error ? QStringLiteral("x") : QString()));
        QCOMPARE(rig.model.stepCounterText(), counter);
        QCOMPARE(rig.model.progressFraction(), progress);
    }

    // Back is not always one step: from the disk scan it leads to mode selection, past download
    // and platform. Download, flashing and success stay where they are. Of the USB rows, only the
    // result page starts a new search on the way back.
    void goBack_data()
    {
        QTest::addColumn<SetupMode>("mode");
        QTest::addColumn<Step>("from");
        QTest::addColumn<Step>("to");
        QTest::addColumn<bool>("searches");
        const SetupMode i = SetupMode::install;
        const SetupMode u = SetupMode::usbWifi;
        QTest::newRow("i platform") << i << Step::platformSelection << Step::modeSelection << false;
        QTest::newRow("i scanDisk") << i << Step::scanDisk << Step::modeSelection << false;
        QTest::newRow("i wifi") << i << Step::wifiConfig << Step::scanDisk << false;
        QTest::newRow("i preFlash") << i << Step::preFlashInfo << Step::wifiConfig << false;
        QTest::newRow("i download unchanged") << i << Step::download << Step::download << false;
        QTest::newRow("i flashing unchanged") << i << Step::flashing << Step::flashing << false;
        QTest::newRow("u search") << u << Step::usbDeviceSearch << Step::modeSelection << false;
        QTest::newRow("u wifi") << u << Step::wifiConfig << Step::usbDeviceSearch << false;
        QTest::newRow("u result") << u << Step::usbWifiResult << Step::usbDeviceSearch << true;
        QTest::newRow("u success unchanged") << u << Step::success << Step::success << false;
    }
    void goBack()
    {
        QFETCH(SetupMode, mode);
        QFETCH(Step, from);
        QFETCH(Step, to);
        QFETCH(bool, searches);
        Rig rig;
        if (mode == SetupMode::usbWifi) {
            rig.model.chooseWiFiOverUSB();
            // The first search must be over, or its flag and its request could be taken for those
            // of goBack().
            QTRY_VERIFY(!rig.model.isSearchingUSBDevice());
        }
        const int before = rig.adapter.requestsTo(QStringLiteral("/api/device")).size();
        rig.model.setCurrentStep(from);
        rig.model.goBack();
        QCOMPARE(rig.model.currentStep().kind, to);
        // Checked without waiting, so goBack() must have set the flag by the time it returns; the
        // request itself reaches the adapter later.
        QCOMPARE(rig.model.isSearchingUSBDevice(), searches);
        // Exactly one more request is expected: a second search started by the same step back
        // would make it before + 2.
        if (searches)
            QTRY_COMPARE(rig.adapter.requestsTo(QStringLiteral("/api/device")).size(), before + 1);
    }

    // No platform has been set, so continuing must leave both the wizard and the store where they
    // are.
    void emptyModelStartsNoDownload()
    {
        Rig rig;
        rig.model.chooseNewInstallation();
        rig.model.continueFromPlatformSelection();
        QCOMPARE(rig.model.currentStep().kind, Step::platformSelection);
        QCOMPARE(rig.store.state(), FlashStoreState::idle());
    }

    void downloadFailureAndReset()
    {
        Rig rig; // the image service address is unset: the link request fails
        rig.model.chooseNewInstallation();
        rig.model.setSelectedPlatform(QStringLiteral("linux/armv6"));
        rig.model.continueFromPlatformSelection();
        // The choice reaches the store and the step becomes download before the call returns. The
        // failure arrives later through the event loop, which is why both can be seen in turn.
        QCOMPARE(rig.store.platform(), QStringLiteral("linux/armv6"));
        QCOMPARE(rig.model.currentStep().kind, Step::download);
        QTRY_COMPARE(rig.model.currentStep().kind, Step::error);
        QCOMPARE(rig.model.currentStep().errorText, ImageLinkClient::notConfiguredText());
        rig.model.setWifiSSID(QStringLiteral("Home"));
        // Reset clears the Wi-Fi name and brings the failed store back to idle, but keeps the
        // chosen platform, so a second attempt starts with the same one.
        rig.model.reset();
        QCOMPARE(rig.model.currentStep().kind, Step::modeSelection);
        QCOMPARE(rig.model.setupMode(), SetupMode::install);
        QCOMPARE(rig.model.wifiSSID(), QString());
        QCOMPARE(rig.model.selectedPlatform(), QStringLiteral("linux/armv6"));
        QCOMPARE(rig.store.state(), FlashStoreState::idle());
    }

    // The download row is the counterpart: there the same signal must move the wizard on to the
    // disk scan. The other two rows must not move.
    void readyOutsideDownloadIsIgnored_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<Step>("after");
        QTest::newRow("download") << Step::download << Step::scanDisk;
        QTest::newRow("modeSelection") << Step::modeSelection << Step::modeSelection;
        QTest::newRow("wifiConfig") << Step::wifiConfig << Step::wifiConfig;
    }
    void readyOutsideDownloadIsIgnored()
    {
        QFETCH(Step, step);
        QFETCH(Step, after);
        Rig rig;
        rig.model.setCurrentStep(step);
        rig.store.setState(FlashStoreState::readyToFlash());
        // For the rows that must not move, this passes at once and proves little. The second
        // comparison, after everything has been delivered, is the one that would catch a late
        // jump.
        QTRY_COMPARE(rig.model.currentStep().kind, after);
        // Settled: nothing of the wizard waits and what was posted was delivered.
        QTRY_COMPARE(boundWaits(&rig.model), 0);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(rig.model.currentStep().kind, after);
    }

    // The wizard follows the store without any call on the model: a write that starts moves it to
    // flashing, and a failure moves it to the error step with the store's text unchanged.
    // Comparing whole steps covers that text too.
    void storeStatesMoveTheWizard()
    {
        Rig rig;
        rig.model.setCurrentStep(Step::preFlashInfo);
        rig.store.setState(FlashStoreState::flashing(0, QStringLiteral("Preparing image…")));
        QTRY_COMPARE(rig.model.currentStep().kind, Step::flashing);
        rig.store.setState(FlashStoreState::failed(QStringLiteral("Image file missing.")));
        QTRY_COMPARE(rig.model.currentStep(), SetupStep::error(QStringLiteral("Image file missing.")));
    }

    // No write job is running here, only the step says flashing, so cancelling leads back to mode
    // selection. Unlike reset(), it keeps the Wi-Fi name and password, so the user need not type
    // them again.
    void cancelWritingKeepsValues()
    {
        Rig rig;
        rig.model.chooseNewInstallation();
        rig.model.setWifiSSID(QStringLiteral("Home"));
        rig.model.setWifiPassword(QStringLiteral("password1"));
        rig.model.setCurrentStep(Step::flashing);
        rig.model.setShowCancelFlashConfirm(true);
        rig.model.cancelWriting();
        QCOMPARE(rig.model.currentStep().kind, Step::modeSelection);
        QVERIFY(!rig.model.showCancelFlashConfirm());
        QCOMPARE(rig.model.wifiSSID(), QStringLiteral("Home"));
        QCOMPARE(rig.model.wifiPassword(), QStringLiteral("password1"));
        QCOMPARE(rig.store.state(), FlashStoreState::idle());
    }

    // startWriting() only raises the question; erasing is left to confirmErase(). Until then the
    // model does not count as writing, so a request to close returns false and raises no cancel
    // question.
    void eraseNeedsConfirmation()
    {
        Rig rig;
        rig.model.chooseNewInstallation();
        rig.model.startWriting();
        QVERIFY(rig.model.showEraseConfirm());
        QVERIFY(!rig.model.requestClose()); // nothing is written yet: nothing to ask
        rig.model.confirmErase();           // no card chosen: the store starts nothing
        QVERIFY(!rig.model.showEraseConfirm());
        QCOMPARE(rig.store.state(), FlashStoreState::idle());
    }
};

// The download, search and store tests depend on queued events and network replies, so they need
// the application object this creates; no window system is involved.
QTEST_GUILESS_MAIN(TestSetupViewModel)
#include "tst_setup_viewmodel.moc"
