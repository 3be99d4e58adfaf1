#include "FlashTestSupport.h"
#include "Screenshot.h"
#include "SetupTestSupport.h"
#include "common/Timings.h"
#include "setup/ui/ConfigView.h"
#include "ui_kit/Alert.h"
#include "ui_kit/DialogScript.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <utility>

using namespace loomcast;
using namespace loomcast::test;
using Step = SetupStep::Case;

namespace {

// A widget of the current step: on its page, among its footer buttons, or the shared back button.
template <typename T = QAbstractButton> T *find(ConfigView &view, const QString &name)
{
    for (QWidget *part : {view.screen(), view.footerPart()})
        if (T *found = part ? part->findChild<T *>(name) : nullptr)
            return found;
    if (name == QLatin1String("backButton"))
        return qobject_cast<T *>(view.backButton());
    return nullptr;
}

void click(ConfigView &view, const QString &name)
{
    auto *button = find(view, name);
    QVERIFY2(button, qPrintable(name));
    QVERIFY2(button->isEnabled(), qPrintable(name));
    button->click();
}

QString stepText(ConfigView &view)
{
    auto *label = view.findChild<QLabel *>(QStringLiteral("stepLabel"));
    return label->isVisible() ? label->text() : QString();
}

bool labelShown(ConfigView &view, const QString &text)
{
    for (QLabel *label : view.findChildren<QLabel *>())
        if (label->text() == text && label->isVisibleTo(&view))
            return true;
    return false;
}

FlashableDisk card(const QString &id, qint64 bytes, const QString &name = QStringLiteral("SD Card Reader"))
{
    return FlashableDisk{id, name, bytes, true, QStringLiteral("s") + id.right(1)};
}

// A wizard whose store gets its image from a local image service and writes it through a
// fake helper: the real download and write chain behind the screens.
struct ChainRig : flashstoretest::StoreRig
{
    LoomAPIClient client{QStringLiteral("macos-test"), nullptr};
    SetupViewModel model{store.get(), &client, disks};

    ChainRig()
        : StoreRig(flashtest::containerBytes({.uncompressedBytes = 300'000, .payload = QByteArray(300'000, 'z')}),
                   flashstoretest::Dev{.name = QStringLiteral("sdb"), .size = 32'000'000'000})
    {
    }
};

// Notes whether the write chain was still running when the watched window went out of sight.
class HideProbe : public QObject
{
public:
    HideProbe(QWidget *window, FlashStore *store) : m_store(store) { window->installEventFilter(this); }
    bool hidden = false;
    bool chainRanWhenHidden = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && !hidden) {
            hidden = true;
            chainRanWhenHidden = m_store->isWriteChainRunning();
        }
        return false;
    }

private:
    FlashStore *m_store;
};

} // namespace

class SetupScreensTest : public QObject
{
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void stepLabels();
    void installWalk();
    void returnPressesStart();
    void cancelWriting();
    void closeWhileWriting();
    void closeDuringChain_data();
    void closeDuringChain();
    void closeAtChainEnd_data();
    void closeAtChainEnd();
    void abortEndsImageRequest();
    void wifiForm();
    void usbScreens();
    void usbResults_data();
    void usbResults();
    void screenshots();
};

void SetupScreensTest::texts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("line");
    QTest::newRow("31.9") << qint64(31'914'983'424) << QStringLiteral("31.9 GB - /dev/sdb");
    QTest::newRow("15.9") << qint64(15'931'539'456) << QStringLiteral("15.9 GB - /dev/sdb");
    QTest::newRow("rounds up") << qint64(999'999'999) << QStringLiteral("1.0 GB - /dev/sdb");
}

void SetupScreensTest::texts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, line);
    QCOMPARE(ConfigView::sizeLine(card(QStringLiteral("/dev/sdb"), bytes)), line);
    // The percentage drops the fraction.
    QCOMPARE(ConfigView::percentText(0.999), QStringLiteral("99%"));
    QCOMPARE(ConfigView::percentText(1.0), QStringLiteral("100%"));
    QCOMPARE(ConfigView::percentText(0.45), QStringLiteral("45%"));
    // User-perceived characters: 7 emoji or combined letters still show the hint.
    QVERIFY(!ConfigView::passwordTooShort(QString()));
    QVERIFY(ConfigView::passwordTooShort(QStringLiteral("1234567")));
    QVERIFY(!ConfigView::passwordTooShort(QStringLiteral("12345678")));
    QVERIFY(ConfigView::passwordTooShort(QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301")));
    QVERIFY(ConfigView::passwordTooShort(QString::fromUtf8("😀😀😀😀😀😀😀")));
}

void SetupScreensTest::stepLabels()
{
    setuptest::Rig rig;
    ConfigView view(&rig.store, &rig.model);
    view.show();
    QCOMPARE(stepText(view), QString());
    rig.model.chooseNewInstallation();
    rig.model.setCurrentStep({Step::wifiConfig});
    QCOMPARE(stepText(view), QStringLiteral("Step 5/7: WLAN"));
    rig.model.setCurrentStep({Step::success});
    QCOMPARE(stepText(view), QString());
}

// Mode selection → model → download → card → Wi-Fi → checklist → erase alert → writing.
void SetupScreensTest::installWalk()
{
    setuptest::Rig rig;
    ConfigView view(&rig.store, &rig.model);
    view.show();
    click(view, QStringLiteral("newInstallation"));
    QCOMPARE(rig.model.currentStep().kind, Step::platformSelection);
    QVERIFY(!find(view, QStringLiteral("nextButton"))->isEnabled());
    click(view, QStringLiteral("linux/arm64"));
    QCOMPARE(rig.model.selectedPlatform(), QStringLiteral("linux/arm64"));
    click(view, QStringLiteral("nextButton"));
    QCOMPARE(rig.model.currentStep().kind, Step::download);
    // This rig has no image service: the error screen shows the store's message.
    QTRY_COMPARE(rig.model.currentStep().kind, Step::error);
    QCOMPARE(find<QLabel>(view, QStringLiteral("errorMessage"))->text(), rig.model.currentStep().errorText);
    click(view, QStringLiteral("restartButton"));
    QCOMPARE(rig.model.currentStep().kind, Step::modeSelection);
    // "Abbrechen" during a download resets to the mode selection with an idle store; the choice stays.
    rig.model.setCurrentStep({Step::download});
    rig.store.setState(FlashStoreState::downloading(0.5, QStringLiteral("1.0 MB / 2.0 MB")));
    click(view, QStringLiteral("cancelButton"));
    QCOMPARE(rig.model.currentStep().kind, Step::modeSelection);
    QCOMPARE(rig.store.state().kind, FlashStoreState::Case::idle);
    click(view, QStringLiteral("newInstallation"));
    QVERIFY(find(view, QStringLiteral("nextButton"))->isEnabled());

    rig.model.setCurrentStep({Step::scanDisk});
    QVERIFY(find<QWidget>(view, QStringLiteral("noCards"))->isVisible());
    QVERIFY(!find(view, QStringLiteral("nextButton"))->isEnabled());
    rig.store.applyScannedDisks({card(QStringLiteral("/dev/sdb"), 31'914'983'424)});
    QVERIFY(find<QListWidget>(view, QStringLiteral("diskList"))->isVisible());
    QCOMPARE(find<QListWidget>(view, QStringLiteral("diskList"))->currentRow(), 0);
    click(view, QStringLiteral("nextButton"));
    QCOMPARE(rig.model.currentStep().kind, Step::wifiConfig);
    find<QCheckBox>(view, QStringLiteral("skipWiFi"))->click();
    QVERIFY(rig.model.skipWiFi());
    QVERIFY(!find<QWidget>(view, QStringLiteral("credentials"))->isEnabled());
    click(view, QStringLiteral("nextButton"));
    QCOMPARE(rig.model.currentStep().kind, Step::preFlashInfo);

    // Erase alert: Cancel stays on the checklist; OK starts the chain.
    DialogScript script;
    script.push({QStringLiteral("Cancel")});
    click(view, QStringLiteral("startButton"));
    QTRY_VERIFY(!rig.model.showEraseConfirm());
    QCOMPARE(rig.model.currentStep().kind, Step::preFlashInfo);
    QCOMPARE(rig.store.state().kind, FlashStoreState::Case::idle);
    QCOMPARE(script.presented().size(), 1);
    QCOMPARE(script.presented().at(0).title, QStringLiteral("Erase SD Card?"));
    QVERIFY(script.presented().at(0).message.contains(QStringLiteral("SD Card Reader (31.9 GB, /dev/sdb)")));
    script.push({QStringLiteral("OK")});
    click(view, QStringLiteral("startButton"));
    QTRY_VERIFY(rig.store.state().kind != FlashStoreState::Case::idle);
    // The store's first write progress shows the writing screen.
    rig.store.setState(FlashStoreState::flashing(0.999, QStringLiteral("Writing")));
    QTRY_COMPARE(rig.model.currentStep().kind, Step::flashing);
    QCOMPARE(find<QLabel>(view, QStringLiteral("writeDetail"))->text(), QStringLiteral("99%"));
    rig.store.cancel();
}

// "Starten" is the checklist's default button: Return presses it wherever the focus is, and the
// focus starts on the step, not on the header's close button.
void SetupScreensTest::returnPressesStart()
{
    setuptest::Rig rig;
    ConfigView view(&rig.store, &rig.model);
    view.show();
    auto *close = view.findChild<QPushButton *>(QStringLiteral("closeButton"));
    QVERIFY(view.focusWidget() != close);
    rig.model.chooseNewInstallation();
    rig.store.applyScannedDisks({card(QStringLiteral("/dev/sdb"), 31'914'983'424)});
    rig.model.setCurrentStep({Step::preFlashInfo});
    QCOMPARE(view.focusWidget(), find<QWidget>(view, QStringLiteral("startButton")));
    DialogScript script;
    script.push({QStringLiteral("Cancel")});
    QTest::keyClick(view.focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(script.presented().size(), 1);
    QCOMPARE(script.presented().at(0).title, QStringLiteral("Erase SD Card?"));
    QTRY_VERIFY(!rig.model.showEraseConfirm());
    // From the back button too: Return is the window's, not the focused button's.
    find(view, QStringLiteral("backButton"))->setFocus();
    script.push({QStringLiteral("Cancel")});
    QTest::keyClick(find(view, QStringLiteral("backButton")), Qt::Key_Enter);
    QTRY_COMPARE(script.presented().size(), 2);
    QTRY_VERIFY(!rig.model.showEraseConfirm());
    QCOMPARE(rig.model.currentStep().kind, Step::preFlashInfo);
    // Other steps have no default button: Return on the Wi-Fi form does not move on.
    rig.model.setCurrentStep({Step::wifiConfig});
    QTest::keyClick(view.focusWidget(), Qt::Key_Return);
    QCOMPARE(rig.model.currentStep().kind, Step::wifiConfig);
    QCOMPARE(script.presented().size(), 2);
}

void SetupScreensTest::cancelWriting()
{
    setuptest::Rig rig;
    ConfigView view(&rig.store, &rig.model);
    view.show();
    rig.model.chooseNewInstallation();
    rig.model.setCurrentStep({Step::flashing});
    rig.store.setState(FlashStoreState::flashing(0.45, QString()));
    DialogScript script;
    script.push({QStringLiteral("Continue Writing")});
    click(view, QStringLiteral("cancelButton"));
    QTRY_VERIFY(!rig.model.showCancelFlashConfirm());
    QCOMPARE(rig.model.currentStep().kind, Step::flashing);
    script.push({QStringLiteral("Cancel Writing Process")});
    click(view, QStringLiteral("cancelButton"));
    QTRY_COMPARE(rig.model.currentStep().kind, Step::modeSelection);
    QCOMPARE(rig.model.setupMode(), SetupMode::install);
    QCOMPARE(rig.store.state().kind, FlashStoreState::Case::idle);
    QCOMPARE(script.presented().at(0).title, QStringLiteral("Cancel Writing?"));
}

void SetupScreensTest::closeWhileWriting()
{
    setuptest::Rig rig;
    ConfigView view(&rig.store, &rig.model);
    view.show();
    rig.model.chooseNewInstallation();
    rig.model.setSkipWiFi(true); // a cancel then leaves a whole card: the window may close
    rig.store.setSelectedDisk(card(QStringLiteral("/dev/sdb"), 31'914'983'424));
    rig.model.setCurrentStep({Step::flashing});
    // The card is written; the boot partition's configuration still runs.
    rig.model.configureCardAfterFlash();
    QTRY_VERIFY(rig.model.isWriting());
    DialogScript script;
    script.push({QStringLiteral("Continue Writing")});
    QVERIFY(!view.close());
    QTRY_COMPARE(script.presented().size(), 1);
    QTRY_VERIFY(!rig.model.showCancelFlashConfirm());
    QVERIFY(view.isVisible());
    script.push({QStringLiteral("Cancel Writing Process")});
    QVERIFY(!view.close());
    QTRY_VERIFY(!view.isVisible());
    QCOMPARE(rig.model.currentStep().kind, Step::modeSelection);
    // Nothing running: closes at once.
    view.show();
    QVERIFY(view.close());
}

// Closing the window (or quitting) at each waiting step of the write chain, then "Cancel Writing
// Process": the chain stops at its step, which returns late (the helper answers the cancel after
// a while); the window closes once the chain has ended, nothing asks again, and a quit goes on.
void SetupScreensTest::closeDuringChain_data()
{
    QTest::addColumn<int>("step"); // 0 extraction, 1 helper readiness, 2 the helper's write
    QTest::addColumn<bool>("quit");
    QTest::addColumn<bool>("wrote"); // the helper has begun writing when the cancel reaches it
    const char *steps[] = {"extraction", "helper readiness", "write"};
    for (int step = 0; step < 3; ++step) {
        QTest::addRow("close during %s", steps[step]) << step << false << (step == 2);
        QTest::addRow("quit during %s", steps[step]) << step << true << (step == 2);
    }
    // The helper was asked but had only unmounted the card: nothing on it changed.
    QTest::addRow("close during write before a byte") << 2 << false << false;
    QTest::addRow("quit during write before a byte") << 2 << true << false;
}

void SetupScreensTest::closeDuringChain()
{
    QFETCH(int, step);
    QFETCH(bool, quit);
    QFETCH(bool, wrote);
    ChainRig rig;
    rig.store->startDownload();
    QVERIFY(rig.waitFor({FlashStoreState::Case::readyToFlash}));
    QVERIFY(rig.store->selectedDisk().has_value());
    rig.model.chooseNewInstallation();
    rig.model.setCurrentStep({Step::preFlashInfo});
    ConfigView view(rig.store.get(), &rig.model);
    view.show();
    HideProbe probe(&view, rig.store.get());

    // Each step returns late: the readiness ping takes a while, the helper answers the cancel
    // of its write only after a pause.
    if (step == 1)
        rig.launcher.installHelperScript("sleep 0.3\necho 0.6.2\n");
    rig.peer.script.finish.reset(); // the write goes on until cancelled
    rig.peer.script.progress = {{0.01, QStringLiteral("Unmounting…")}};
    if (wrote)
        rig.peer.script.progress.append({HelperConnection::writeStartFraction, QStringLiteral("Flashing…")});
    bool openWhenHelperAsked = false;
    rig.peer.onCancel = [&] {
        openWhenHelperAsked = view.isVisible();
        QTimer::singleShot(50, &rig.peer, [&rig] { rig.peer.finishNow(QStringLiteral("cancelled")); });
    };
    const QList<FlashStoreState> marks{FlashStoreState::verifying(),
                                       FlashStoreState::flashing(0, QStringLiteral("Preparing helper…")),
                                       FlashStoreState::flashing(0, QStringLiteral("Writing to SD Card..."))};
    QObject::connect(rig.store.get(), &FlashStore::stateChanged, &view,
                     [&view, quit, mark = marks.at(step), asked = false](const FlashStoreState &s) mutable {
                         if (asked || !(s == mark))
                             return;
                         asked = true;
                         if (quit)
                             QCoreApplication::quit(); // closes every window, as any way of quitting does
                         else
                             view.close();
                     });

    DialogScript script;
    script.push({QStringLiteral("Cancel Writing Process")});
    if (quit) {
        // The quit runs in the program's event loop; it ends when the quit goes through. The chain
        // starts inside that loop too: a step it reaches before its first real wait (a finished
        // extraction resumes at once) must find the loop running, or the quit is lost.
        QTimer::singleShot(0, &view, [&rig] { rig.model.confirmErase(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(30'000);
        QCOMPARE(QCoreApplication::exec(), 0);
    } else {
        rig.model.confirmErase();
        QTRY_VERIFY_WITH_TIMEOUT(probe.hidden, 20'000);
    }
    QVERIFY(!view.isVisible());
    QVERIFY(!probe.chainRanWhenHidden);
    QVERIFY(!rig.store->isWriteChainRunning());
    QCOMPARE(rig.store->state(), FlashStoreState::idle());
    if (step == 2) {
        QVERIFY(openWhenHelperAsked);
        QCOMPARE(rig.model.currentStep().errorText,
                 wrote ? SetupViewModel::cardIncompleteText() : SetupViewModel::cardUnchangedText());
    } else {
        QCOMPARE(rig.peer.flashRequests(), 0);
    }
    // Asked once; nothing is left to ask at the next change of the wizard.
    QVERIFY(!rig.model.showCancelFlashConfirm());
    rig.model.setWifiSSID(QStringLiteral("Atelier"));
    QApplication::processEvents();
    QCOMPARE(script.presented().size(), 1);
    QCOMPARE(script.presented().first().title, QStringLiteral("Cancel Writing?"));
    if (step == 2 && !wrote && !quit)
        saveScreenshot(&view, QStringLiteral("setup-cancelled-unchanged"));
}

// Closing the window as the write chain ends: while the helper's last answer is held back, or at
// the moment the chain says it has ended. The card write is one job up to the end of the boot
// partition's configuration: the close is asked; left open, the question closes itself when the
// job has ended and the outcome shows; answered with a cancel after the whole image was written,
// the window stays and says that the Wi-Fi settings were not written.
void SetupScreensTest::closeAtChainEnd_data()
{
    QTest::addColumn<bool>("held");   // close while the helper's last answer is held; else as the chain ends
    QTest::addColumn<bool>("cancel"); // answer "Cancel Writing Process"; else leave the question open
    QTest::newRow("question open, last answer held") << true << false;
    QTest::newRow("question open, as the chain ends") << false << false;
    QTest::newRow("cancelled, last answer held") << true << true;
}

void SetupScreensTest::closeAtChainEnd()
{
    QFETCH(bool, held);
    QFETCH(bool, cancel);
    ChainRig rig;
    // The written card's boot partition shows up at the second look after the write.
    const QString media = rig.dir.filePath(QStringLiteral("media"));
    const QString boot = media + QStringLiteral("/user/bootfs");
    QVERIFY(QDir().mkpath(boot));
    flashstoretest::Dev disk{.name = QStringLiteral("sdb"), .size = 32'000'000'000};
    disk.children = {flashstoretest::Dev{.name = QStringLiteral("sdb1"), .size = 1, .type = QStringLiteral("part")}};
    const QByteArray unmounted = flashstoretest::lsblk({disk});
    disk.children.first().mounts = {boot};
    const QByteArray mounted = flashstoretest::lsblk({disk});
    rig.disks->setListing(mounted);
    rig.model.setMountRoots({media + QLatin1Char('/')});
    rig.store->startDownload();
    QVERIFY(rig.waitFor({FlashStoreState::Case::readyToFlash}));
    QVERIFY(rig.store->selectedDisk().has_value());
    rig.model.chooseNewInstallation();
    rig.model.setWifiSSID(QStringLiteral("Atelier"));
    rig.model.setWifiPassword(QStringLiteral("secret pw"));
    rig.model.setCurrentStep({Step::preFlashInfo});
    ConfigView view(rig.store.get(), &rig.model);
    view.show();

    // The helper writes the whole image and says so; held, its last answer waits for the test
    // (or for a cancel, which it reads after it had finished).
    rig.peer.script.progress = {{HelperConnection::writeStartFraction, QStringLiteral("Flashing…")},
                                {1.0, QStringLiteral("Done.")}};
    if (held)
        rig.peer.script.finish.reset();
    rig.peer.onCancel = [&rig] { rig.peer.finishNow(std::nullopt); };
    const FlashStoreState done = FlashStoreState::flashing(1.0, QStringLiteral("Done."));
    QObject::connect(rig.store.get(), &FlashStore::stateChanged, &view, [&](const FlashStoreState &s) {
        if (s == done)
            rig.disks->setListings({unmounted, mounted});
    });
    bool closed = false;
    bool closeAccepted = false;
    const auto closeOnce = [&] {
        if (std::exchange(closed, true))
            return;
        closeAccepted = view.close();
    };
    if (held)
        QObject::connect(rig.store.get(), &FlashStore::stateChanged, &view, [&](const FlashStoreState &s) {
            if (s == done)
                closeOnce();
        });
    else
        QObject::connect(rig.store.get(), &FlashStore::writeChainRunningChanged, &view, [&](bool running) {
            if (!running)
                closeOnce();
        });

    DialogScript script;
    if (cancel)
        script.push({QStringLiteral("Cancel Writing Process")});
    rig.model.confirmErase();
    QTRY_VERIFY_WITH_TIMEOUT(closed, 20'000);
    QVERIFY(!closeAccepted);
    QTRY_COMPARE(script.presented().size(), 1);
    QCOMPARE(script.presented().first().title, QStringLiteral("Cancel Writing?"));
    const QPointer<QDialog> question = script.presented().first().dialog;
    if (held && !cancel) {
        saveScreenshot(question, QStringLiteral("setup-cancel-question"));
        rig.peer.finishNow(std::nullopt); // the last answer: written
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rig.model.isWriting(), 20'000);
    // The question has gone with the job, and the window shows how it ended.
    QTRY_VERIFY(question.isNull() || !question->isVisible());
    QVERIFY(!rig.model.showCancelFlashConfirm());
    QApplication::processEvents();
    QVERIFY(view.isVisible());
    if (cancel) {
        QCOMPARE(rig.model.currentStep(), SetupStep::error(SetupViewModel::configurationNotWrittenText()));
        QVERIFY(labelShown(view, SetupViewModel::configurationNotWrittenText()));
        QVERIFY(!QFile::exists(boot + QStringLiteral("/loomcast.conf")));
        saveLightAndDark(&view, QStringLiteral("setup-cancelled-without-config"));
    } else {
        QCOMPARE(rig.model.currentStep().kind, Step::success);
        QVERIFY(flashtest::readFile(boot + QStringLiteral("/loomcast.conf")).contains("WIFI_SSID=\"Atelier\""));
        saveScreenshot(&view, held ? QStringLiteral("setup-question-gone-success")
                                   : QStringLiteral("setup-asked-at-end-success"));
    }
    // Nothing is left to ask: the window closes at once.
    QVERIFY(view.close());
    QCOMPARE(script.presented().size(), 1);
}

// "Abbrechen" on the download screen ends the image service's request at once, even one whose
// reply trickles in.
void SetupScreensTest::abortEndsImageRequest()
{
    ChainRig rig;
    rig.service.setLinkReply({.status = 200, .body = rig.service.okBody(), .trickleMs = 50});
    ConfigView view(rig.store.get(), &rig.model);
    view.show();
    click(view, QStringLiteral("newInstallation"));
    click(view, QStringLiteral("linux/arm64"));
    click(view, QStringLiteral("nextButton"));
    QCOMPARE(rig.model.currentStep().kind, Step::download);
    QTRY_COMPARE(rig.service.openConnections(), 1);
    click(view, QStringLiteral("cancelButton"));
    QCOMPARE(rig.model.currentStep().kind, Step::modeSelection);
    QTRY_COMPARE(rig.service.openConnections(), 0);
    QCOMPARE(rig.service.acceptedConnections(), 1);
    QCOMPARE(rig.store->state(), FlashStoreState::idle());
}

void SetupScreensTest::wifiForm()
{
    setuptest::Rig rig;
    ConfigView view(&rig.store, &rig.model);
    view.show();
    rig.model.chooseNewInstallation();
    rig.model.setCurrentStep({Step::wifiConfig});
    auto *hint = find<QLabel>(view, QStringLiteral("passwordHint"));
    auto *next = find(view, QStringLiteral("nextButton"));
    QTest::keyClicks(find<QLineEdit>(view, QStringLiteral("ssidField")), QStringLiteral("Cafe"));
    QCOMPARE(rig.model.wifiSSID(), QStringLiteral("Cafe"));
    QVERIFY(!hint->isVisible());
    QTest::keyClicks(find<QLineEdit>(view, QStringLiteral("passwordField")), QStringLiteral("1234567"));
    QVERIFY(hint->isVisible());
    QVERIFY(!next->isEnabled());
    QTest::keyClicks(find<QLineEdit>(view, QStringLiteral("passwordField")), QStringLiteral("8"));
    QVERIFY(!hint->isVisible());
    QVERIFY(next->isEnabled());
    auto *field = find<QLineEdit>(view, QStringLiteral("passwordField"));
    auto *eye = field->findChild<QAction *>(QStringLiteral("eyeButton"));
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QCOMPARE(eye->toolTip(), QStringLiteral("Passwort anzeigen"));
    eye->trigger();
    QCOMPARE(field->echoMode(), QLineEdit::Normal);
    QCOMPARE(eye->toolTip(), QStringLiteral("Passwort verbergen"));
    QCOMPARE(field->text(), QStringLiteral("12345678"));
    // Blanks only as network name keep the button disabled.
    rig.model.setWifiSSID(QStringLiteral("   "));
    QVERIFY(!next->isEnabled());
}

void SetupScreensTest::usbScreens()
{
    setuptest::Rig rig;
    ConfigView view(&rig.store, &rig.model);
    view.show();
    rig.model.chooseWiFiOverUSB();
    QCOMPARE(rig.model.currentStep().kind, Step::usbDeviceSearch);
    QCOMPARE(stepText(view), QStringLiteral("Step 2/3: Gerät suchen"));
    QVERIFY(find<QWidget>(view, QStringLiteral("searching"))->isVisible());
    QVERIFY(!find(view, QStringLiteral("searchAgain"))->isEnabled());
    QTRY_VERIFY(!rig.model.isSearchingUSBDevice());
    // The fake adapter answers: the form follows, with "Übernehmen" and no check box.
    QTRY_COMPARE(rig.model.currentStep().kind, Step::wifiConfig);
    QCOMPARE(find<QPushButton>(view, QStringLiteral("nextButton"))->text(), QStringLiteral("Übernehmen"));
    QVERIFY(!find<QCheckBox>(view, QStringLiteral("skipWiFi")));
    // Back: found and not searching shows neither hint nor spinner.
    click(view, QStringLiteral("backButton"));
    QCOMPARE(rig.model.currentStep().kind, Step::usbDeviceSearch);
    QVERIFY(!find<QWidget>(view, QStringLiteral("searching"))->isVisible());
    QVERIFY(!find<QWidget>(view, QStringLiteral("waitingHint"))->isVisible());
}

void SetupScreensTest::usbResults_data()
{
    QTest::addColumn<QList<int>>("replies"); // 1 success, 0 refused, -1 dropped
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("set up") << QList<int>{1} << QStringLiteral("WLAN eingerichtet!") << QStringLiteral("setup");
    QTest::newRow("saved") << QList<int>{-1} << QStringLiteral("WLAN-Einstellungen gespeichert")
                           << QStringLiteral("saved");
    QTest::newRow("failed") << QList<int>{0, 0} << QStringLiteral("WLAN konnte nicht eingerichtet werden")
                            << QStringLiteral("failed");
}

void SetupScreensTest::usbResults()
{
    QFETCH(QList<int>, replies);
    QFETCH(QString, title);
    QFETCH(QString, name);
    setuptest::Rig rig;
    setuptest::scriptWifiReplies(rig.adapter, replies);
    Timings::setScale(0.1);
    ConfigView view(&rig.store, &rig.model);
    view.show();
    rig.model.chooseWiFiOverUSB();
    QTRY_COMPARE(rig.model.currentStep().kind, Step::wifiConfig);
    rig.model.setWifiSSID(QStringLiteral("Atelier"));
    rig.model.setWifiPassword(QStringLiteral("secret pw"));
    click(view, QStringLiteral("nextButton"));
    QCOMPARE(find<QPushButton>(view, QStringLiteral("nextButton"))->text(), QStringLiteral("Wird übernommen…"));
    QVERIFY(!find(view, QStringLiteral("nextButton"))->isEnabled());
    QTRY_COMPARE(rig.model.currentStep().kind, Step::usbWifiResult);
    Timings::setScale(1.0);
    QVERIFY(labelShown(view, title));
    saveScreenshot(&view, QStringLiteral("setup-usb-") + name);
    if (name == QLatin1String("failed")) {
        click(view, QStringLiteral("cancelButton"));
        QCOMPARE(rig.model.currentStep().kind, Step::modeSelection);
    } else {
        click(view, QStringLiteral("doneButton"));
        QCOMPARE(rig.model.currentStep().kind, Step::modeSelection);
    }
}

void SetupScreensTest::screenshots()
{
    setuptest::Rig rig;
    ConfigView view(&rig.store, &rig.model);
    auto shot = [&](const QString &name) {
        QApplication::processEvents();
        saveScreenshot(&view, QStringLiteral("setup-") + name);
    };
    shot(QStringLiteral("mode"));
    rig.model.chooseNewInstallation();
    rig.model.setSelectedPlatform(QStringLiteral("linux/arm64"));
    shot(QStringLiteral("model"));
    {
        find(view, QStringLiteral("photoButton"))->click();
        QWidget *popup = nullptr;
        QTRY_VERIFY((popup = QApplication::activePopupWidget()));
        QVERIFY(labelShown(view, QStringLiteral("Bild wird noch hinzugefügt")) ||
                popup->findChild<QLabel *>() != nullptr);
        bool placeholder = false;
        for (QLabel *l : popup->findChildren<QLabel *>())
            placeholder |= l->text() == QStringLiteral("Bild wird noch hinzugefügt");
        QVERIFY(placeholder);
        saveScreenshot(popup, QStringLiteral("setup-model-popover"));
        popup->close();
    }
    rig.model.setCurrentStep({Step::download});
    rig.store.setState(FlashStoreState::downloading(0.5, QStringLiteral("210.0 MB / 420.0 MB")));
    shot(QStringLiteral("download"));
    rig.store.setState(FlashStoreState::idle());
    rig.model.setCurrentStep({Step::scanDisk});
    shot(QStringLiteral("cards-empty"));
    rig.store.applyScannedDisks({card(QStringLiteral("/dev/sdb"), 31'914'983'424, QStringLiteral("Mass Storage")),
                                 card(QStringLiteral("/dev/sdc"), 15'931'539'456, QStringLiteral("Device"))});
    rig.store.setSelectedDisk(rig.store.availableDisks().at(0));
    shot(QStringLiteral("cards"));
    rig.model.setCurrentStep({Step::wifiConfig});
    rig.model.setWifiSSID(QStringLiteral("Atelier"));
    rig.model.setWifiPassword(QStringLiteral("abc"));
    shot(QStringLiteral("wifi"));
    rig.model.setCurrentStep({Step::preFlashInfo});
    shot(QStringLiteral("checklist"));
    rig.model.setCurrentStep({Step::flashing});
    rig.store.setState(FlashStoreState::flashing(0.45, QString()));
    shot(QStringLiteral("writing"));
    rig.store.setState(FlashStoreState::idle());
    rig.model.setCurrentStep({Step::success});
    shot(QStringLiteral("success"));
    rig.model.setCurrentStep(SetupStep::error(QStringLiteral("Checksum mismatch: the image is damaged.")));
    shot(QStringLiteral("error"));
    view.setPalette(darkPalette());
    shot(QStringLiteral("error-dark"));
    rig.model.setCurrentStep({Step::preFlashInfo});
    shot(QStringLiteral("checklist-dark"));
    view.setPalette(QApplication::palette());
    rig.adapter.close();
    rig.model.chooseWiFiOverUSB();
    QVERIFY(rig.model.isSearchingUSBDevice());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.model.isSearchingUSBDevice(), 30000);
    shot(QStringLiteral("usb-notfound"));
}

QTEST_MAIN(SetupScreensTest)
#include "tst_setup_screens.moc"
