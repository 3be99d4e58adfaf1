// Every long operation whose owner goes mid-flight (window closed, store or model deleted, mode
// switched, cancel pressed): no adapter session is left held, every file is sent or reported,
// the visible state ends in a stated outcome and nothing lands after the owner went.
#include "../transfer/ZipTestArchive.h"
#include "DeviceTestSupport.h"
#include "FakeAdapter.h"
#include "FlashStoreTestSupport.h"
#include "FlashTestSupport.h"
#include "HelperTestSupport.h"
#include "LongWorkSupport.h"
#include "WizardRig.h"
#include "browser/FileBrowserStore.h"
#include "browser/ZIPSelectionViewModel.h"
#include "common/Async.h"
#include "common/EnglishPlurals.h"
#include "common/Timings.h"
#include "firmware/UpdateStore.h"
#include "jobs/JobList.h"
#include "setup/SetupViewModel.h"
#include "share/AppGroup.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace loomcast;
using namespace loomcast::test;
using namespace flashstoretest;

namespace {

using Step = SetupStep::Case;
using Case = FlashStoreState::Case;

// Waits at most `ms` for `condition`. Checks that something does NOT happen come after the work
// has provably settled: rows whose late answer is scripted hold it on a ManualTime and release it
// after the owner went, then wait until the owner has no work waiting (boundWaits).
bool waitUntil(const std::function<bool()> &condition, int ms = 15000)
{
    return QTest::qWaitFor(condition, ms);
}
// The scripted delay of the late answers below: on the rows' ManualTime, so it ends exactly when
// a row moves the clock, after the owner went.
constexpr int lateAnswerMs = 300;

QCoro::Task<> countCompletion(std::shared_ptr<int> count)
{
    ++*count;
    co_return;
}

} // namespace

class TestLongWork : public QObject
{
    Q_OBJECT
    StoreFixture m_world; // private home, a client, announcements and fake adapters
    QTemporaryDir m_files;

    FakeAdapter &adapter() { return m_world.adapter(0); }

    std::unique_ptr<FileBrowserStore> browserStore()
    {
        auto store =
            std::make_unique<FileBrowserStore>(adapter().host(), std::nullopt, nullptr,
                                               FileBrowserStore::Services{&m_world.client(), &m_world.events(), nullptr,
                                                                          nullptr, m_world.work().services()});
        store->setShown(true); // its window is on screen
        return store;
    }

    QList<QUrl> localFiles(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &n : names)
            urls.append(QUrl::fromLocalFile(writeLocal(m_files.filePath(n))));
        return urls;
    }

    // The first upload answers only after a while, so the owner can go while it is on its way.
    void slowFirstUpload(int ms = lateAnswerMs)
    {
        adapter().scriptOnce("POST", QStringLiteral("/api/upload/file"),
                             FakeResponse{200, {}, R"({"success":true})", ms, false, false});
    }

    // --- Rows ---

    // The extra "file-browser" window closes while its batch sends (or a rescan drops the store
    // of a vanished adapter): the store goes at once, or later; the batch is a job and goes on.
    void browserBatch(bool deleteOutright)
    {
        ManualTime time;
        slowFirstUpload();
        QObject window;
        std::unique_ptr<FileBrowserStore> owned = browserStore();
        QPointer<FileBrowserStore> store(owned.release());
        store->setParent(&window);
        QStringList banners;
        connect(&m_world.events(), &DeviceEvents::transferCompleted, this,
                [&banners](const QString &, const QString &m) { banners << m; });
        launch(store, store->upload(localFiles({"a.pes", "b.pes", "c.pes"}), QString(), true));
        QVERIFY(waitUntil([this] { return requests(adapter(), "POST", "/api/upload/file") >= 1; }));
        QVERIFY(adapter().uploadSession.active);
        if (deleteOutright)
            delete store.data(); // what the window does when it closes
        else
            store->deleteLater(); // what the main window does with a dropped store
        QVERIFY(waitUntil([&store] { return store.isNull(); }));
        time.advance(std::chrono::milliseconds(lateAnswerMs)); // the first upload is answered
        // The batch goes on: every file, then the end of the session.
        QVERIFY(waitUntil([this] { return requests(adapter(), "DELETE", "/api/upload/session") == 1; }));
        QVERIFY(waitUntil([&store] { return store.isNull(); }));
        for (const QString name : {"a.pes", "b.pes", "c.pes"})
            QCOMPARE(uploadsNamed(adapter(), name), 1);
        QVERIFY(!adapter().uploadSession.active);
        QVERIFY(banners.isEmpty()); // nothing failed: nothing to tell
    }

    // The ZIP sheet is closed while the session is being started: the run sends every chosen
    // entry and ends its session; the completion still reloads the browser, and the status line
    // says how many files were sent (in the singular for one).
    void zipImport(const QStringList &names = {"x.pes", "y.pes"})
    {
        QStringList lines;
        QObject statusOwner;
        m_world.work().outcomes.setStatusLine(
            &statusOwner, [&lines](const QString &, const TransferOutcome &o) { lines << o.message; });
        std::vector<ziptest::Entry> entries;
        for (const QString &each : names) {
            const QByteArray name = each.toUtf8();
            ziptest::Entry e;
            e.name = name.toStdString();
            e.content = "data of " + name.toStdString();
            entries.push_back(e);
        }
        const std::string bytes = ziptest::build(entries);
        ManualTime time;
        const QString zip = writeLocal(m_files.filePath(QStringLiteral("archive.zip")),
                                       QByteArray(bytes.data(), qsizetype(bytes.size())));
        auto completions = std::make_shared<int>(0);
        auto done = [completions] { return countCompletion(completions); };
        QPointer<ZIPSelectionViewModel> model(new ZIPSelectionViewModel(zip, adapter().host(), {QStringLiteral("pes")},
                                                                        QString(), done, &m_world.client()));
        model->setJobs(m_world.work().services(), QString());
        QObject context;
        launch(&context, model->analyze());
        QVERIFY(waitUntil([&model] { return model->phase().kind == ZIPSelectionViewModel::Phase::Kind::ready; }));
        model->selectAll();
        adapter().scriptOnce(
            "POST", QStringLiteral("/api/upload/session"),
            FakeResponse{200, {}, R"({"success":true,"session_id":"s1"})", lateAnswerMs, false, false});
        launch(&context, model->upload());
        QVERIFY(waitUntil([this] { return requests(adapter(), "POST", "/api/upload/session") == 1; }));
        delete model.data();                                   // the sheet closes with its model
        time.advance(std::chrono::milliseconds(lateAnswerMs)); // the session is started
        QVERIFY(waitUntil([this] { return requests(adapter(), "DELETE", "/api/upload/session") == 1; }));
        for (const QString &name : names)
            QCOMPARE(uploadsNamed(adapter(), name), 1);
        QVERIFY(waitUntil([completions] { return *completions == 1; }));
        QVERIFY(waitUntil([&lines] { return !lines.isEmpty(); }));
        QCOMPARE(lines, QStringList{names.size() == 1
                                        ? QStringLiteral("1 file sent from “archive.zip”.")
                                        : QStringLiteral("%1 files sent from “archive.zip”.").arg(names.size())});
        m_world.work().outcomes.setStatusLine(nullptr, {});
    }

    // The device store goes while a share batch sends: the batch is a job and goes on, sends
    // every file, ends the session once and leaves nothing in the inbox or the batch folders.
    void shareBatch()
    {
        ManualTime time;
        const QString inbox = *shareInboxURL();
        writeLocal(inbox + QStringLiteral("/a.pes"));
        writeLocal(inbox + QStringLiteral("/b.pes"));
        adapter().extensions = QJsonObject{
            {"success", true}, {"defaults", QJsonArray{QStringLiteral("pes")}}, {"additional", QJsonArray{}}};
        slowFirstUpload();
        std::unique_ptr<DeviceStore> store =
            m_world.makeStore({deviceAt(adapter(), QStringLiteral("loomcast-a.local"))});
        stateOf(*store).markScanned();
        store->consumeShareInbox();
        QVERIFY(waitUntil([this] { return requests(adapter(), "POST", "/api/upload/file") == 1; }));
        QVERIFY(adapter().uploadSession.active);
        store.reset();
        time.advance(std::chrono::milliseconds(lateAnswerMs)); // the first upload is answered
        QVERIFY(waitUntil([this] { return !m_world.work().jobs.isActive(); }));
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
        QVERIFY(!adapter().uploadSession.active);
        QCOMPARE(uploadsNamed(adapter(), QStringLiteral("a.pes")), 1);
        QCOMPARE(uploadsNamed(adapter(), QStringLiteral("b.pes")), 1);
        QCOMPARE(QDir(inbox).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(QDir(*shareProcessingURL()).isEmpty());
    }

    // The update sheet closes while the trigger is on its way, or while the status poll runs: the
    // update is a job of its own; it runs to its outcome, says it in the main window's status line
    // in the tone of the outcome, and is gone.
    void firmwareUpdate(bool whilePolling, bool fails)
    {
        ManualTime time;                                            // the late answer and the poll's pauses
        std::unique_ptr<DeviceStore> devices = m_world.makeStore(); // the status line is its
        // The name the sheet shows is the adapter's name in the device store.
        stateOf(*devices).updateAdapter(QStringLiteral("loomcast-a.local"),
                                        [](AdapterState &a) { a.remoteDisplayName = QStringLiteral("A"); });
        adapter().scriptOnce("POST", QStringLiteral("/api/update/check"),
                             FakeResponse{200, {}, R"({"success":true})", lateAnswerMs, false, false});
        adapter().updateStates = {QStringLiteral("downloading"), QStringLiteral("installing"),
                                  fails ? QStringLiteral("rollback") : QStringLiteral("done")};
        adapter().updateStep = 0; // the adapter runs the update the trigger asked for
        auto store = std::make_unique<UpdateStore>(adapter().host(), QStringLiteral("loomcast-a.local"),
                                                   QStringLiteral("A"), &m_world.client(), m_world.work().services());
        store->setShown(true); // its sheet is on screen
        auto finished = std::make_shared<int>(0);
        store->setOnUpdateFinished([finished] { ++*finished; });
        launch(store.get(), store->start());
        const QPointer<UpdateJob> job(store->job());
        if (whilePolling)
            QVERIFY(driveUntil(time, [this] { return requests(adapter(), "GET", "/api/update/status") == 1; }));
        else
            QVERIFY(waitUntil([this] { return requests(adapter(), "POST", "/api/update/check") == 1; }));
        QVERIFY(job);
        store.reset(); // the sheet closes
        QVERIFY(driveUntil(time, [&job] { return job.isNull(); }));
        QCOMPARE(requests(adapter(), "GET", "/api/update/status"), 3);
        QCOMPARE(*finished, 1);
        QCOMPARE(
            devices->statusMessage(),
            fails ? QStringLiteral("Firmware update of “A”: The update failed. The previous version has been restored.")
                  : QStringLiteral("The firmware update of “A” completed successfully."));
        QCOMPARE(devices->statusType(), fails ? StatusType::error : StatusType::success);
    }

    // The wizard's reset during the download: idle, nothing published afterwards.
    void imageDownloadReset()
    {
        WizardRig rig(300'000, 32'000'000'000);
        rig.service.setFileServing({.chunkBytes = 1000, .intervalMs = 50});
        rig.model->chooseNewInstallation();
        rig.model->setSelectedPlatform(QStringLiteral("linux/arm64"));
        rig.model->continueFromPlatformSelection();
        // The container's request has reached the image service: the download is on its way.
        QVERIFY(waitUntil([&rig] { return rig.service.countRequests(rig.service.fileURL().path()) == 1; }));
        rig.model->reset();
        const qsizetype count = rig.states.size();
        QVERIFY(waitUntil([&rig] { return boundWaits(rig.store.get()) == 0; })); // the download has wound down
        QCOMPARE(rig.states.size(), count);
        QCOMPARE(rig.store->state(), FlashStoreState::idle());
        QCOMPARE(rig.model->currentStep(), SetupStep{Step::modeSelection});
    }

    // A download that gets no data for the transfer time-out fails with a message.
    void imageDownloadStalled()
    {
        WizardRig rig(300'000, 32'000'000'000);
        Timings::setScale(0.01); // the 30 s without data become 300 ms
        rig.service.setFileServing({.chunkBytes = 1000, .intervalMs = 3000});
        rig.model->chooseNewInstallation();
        rig.model->setSelectedPlatform(QStringLiteral("linux/arm64"));
        rig.model->continueFromPlatformSelection();
        QVERIFY(waitUntil([&rig] { return rig.model->currentStep() == Step::error; }));
        Timings::setScale(1.0);
        QCOMPARE(rig.store->state(), FlashStoreState::failed(QStringLiteral("The request timed out.")));
        QCOMPARE(rig.model->currentStep(), SetupStep::error(QStringLiteral("The request timed out.")));
        QVERIFY(!QFileInfo::exists(rig.container()));
    }

    // "Cancel Writing Process" while the helper writes, and the helper finishes all the same:
    // nothing is published after the cancel, and the wizard says that the whole system is on the
    // card but its Wi-Fi settings are not.
    void cardWriteCancelled()
    {
        WizardRig rig(300'000, 32'000'000'000);
        QVERIFY(rig.toCard());
        rig.peer.script.finish.reset(); // writes until told
        rig.model->confirmErase();
        QVERIFY(waitUntil([&rig] { return rig.peer.flashRequests() == 1; }));
        rig.peer.sendProgress(0.3, QStringLiteral("Flashing… 30%"));
        QVERIFY(waitUntil([&rig] { return rig.store->state().progress >= 0.3; }));
        rig.model->cancelWriting();
        rig.peer.finishNow(std::nullopt); // the helper was done before it read the cancel
        const qsizetype count = rig.states.size();
        // Settled: the chain ended, the wizard told its outcome, nothing of either waits, and
        // what was already posted was delivered.
        QVERIFY(waitUntil([&rig] {
            return !rig.store->isWriteChainRunning() &&
                   rig.model->currentStep() == SetupStep::error(SetupViewModel::configurationNotWrittenText()) &&
                   boundWaits(rig.store.get()) == 0 && boundWaits(rig.model.get()) == 0;
        }));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(rig.states.mid(count), QList<FlashStoreState>());
        QCOMPARE(rig.store->state(), FlashStoreState::idle());
        QCOMPARE(rig.model->currentStep(), SetupStep::error(SetupViewModel::configurationNotWrittenText()));
    }

    // An image larger than the card is refused before the helper is asked to write.
    void cardWriteOversize()
    {
        WizardRig rig(300'000, 200'000);
        QVERIFY(rig.toCard());
        rig.model->confirmErase();
        QVERIFY(waitUntil([&rig] { return rig.model->currentStep() == Step::error; }));
        const QString text = FlashStore::imageTooLargeText(300'000, 200'000);
        QCOMPARE(rig.store->state(), FlashStoreState::failed(text));
        QCOMPARE(rig.model->currentStep(), SetupStep::error(text));
        QCOMPARE(rig.peer.flashRequests(), 0);
    }

    // The USB search is still on its way when the user goes back and chooses a new installation.
    void usbSearch()
    {
        ManualTime time;
        WizardRig rig(300'000, 32'000'000'000);
        rig.adapter.scriptOnce("GET", QStringLiteral("/api/device"),
                               FakeResponse{200, {}, R"({"device_id":"ab12","name":"A"})", lateAnswerMs, false, false});
        rig.model->chooseWiFiOverUSB();
        QVERIFY(waitUntil([&rig] { return requests(rig.adapter, "GET", "/api/device") == 1; }));
        rig.model->goBack();
        rig.model->chooseNewInstallation();
        time.advance(std::chrono::milliseconds(lateAnswerMs)); // the search's answer arrives
        QVERIFY(waitUntil([&rig] { return boundWaits(rig.model.get()) == 0; }));
        QCOMPARE(rig.model->currentStep(), SetupStep{Step::platformSelection});
        QCOMPARE(rig.model->setupMode(), SetupMode::install);
        QVERIFY(!rig.model->isSearchingUSBDevice());
    }

    // The Wi-Fi request over the cable is on its way when the user goes back twice and chooses a
    // new installation.
    void wifiOverUSB()
    {
        ManualTime time;
        WizardRig rig(300'000, 32'000'000'000);
        rig.model->chooseWiFiOverUSB();
        QVERIFY(waitUntil([&rig] { return rig.model->currentStep() == Step::wifiConfig; }));
        rig.adapter.scriptOnce("POST", QStringLiteral("/api/wifi"),
                               FakeResponse{200, {}, R"({"success":true})", lateAnswerMs, false, false});
        rig.model->setWifiSSID(QStringLiteral("Home"));
        rig.model->setWifiPassword(QStringLiteral("secret-words"));
        rig.model->continueFromWiFiForm();
        QVERIFY(waitUntil([&rig] { return requests(rig.adapter, "POST", "/api/wifi") == 1; }));
        rig.model->goBack();
        rig.model->goBack();
        rig.model->chooseNewInstallation();
        time.advance(std::chrono::milliseconds(lateAnswerMs)); // the Wi-Fi answer arrives
        QVERIFY(waitUntil([&rig] { return boundWaits(rig.model.get()) == 0; }));
        QCOMPARE(rig.model->currentStep(), SetupStep{Step::platformSelection});
        QVERIFY(!rig.model->isApplyingWifiUSB());
        QVERIFY(!rig.model->usbWifiSuccess());
    }

    // The search for the written card's boot partition is cancelled: it stops and the wizard
    // stays at the mode selection (the image itself was written completely).
    void bootPartitionSearch()
    {
        ManualTime time; // the search's pauses
        WizardRig rig(300'000, 32'000'000'000);
        QVERIFY(rig.toCard());
        rig.model->setSkipWiFi(true);
        rig.model->confirmErase();
        QVERIFY(waitUntil([&rig] {
            return rig.model->isWriting() && !rig.store->isWriteChainRunning() &&
                   rig.store->state().kind == Case::success;
        }));
        const int looks = rig.disks->listCalls();
        QVERIFY(driveUntil(time, [&rig, looks] { return rig.disks->listCalls() > looks; })); // the search runs
        rig.model->cancelWriting();
        const int after = rig.disks->listCalls();
        // The search has stopped once the wizard is no longer writing (a look at the disks that was
        // under way when the cancel came ends first) and no pause of it is pending; three more of
        // its pauses pass.
        QVERIFY(waitUntil([&rig] { return !rig.model->isWriting(); }));
        QVERIFY(waitUntil([&time] { return time.pendingWaits() == 0; }));
        time.advance(3 * SetupViewModel::bootCheckInterval);
        QVERIFY(rig.disks->listCalls() <= after + 1);
        QVERIFY(!rig.model->isWriting());
        QCOMPARE(rig.model->currentStep(), SetupStep{Step::modeSelection});
    }

private slots:
    void initTestCase()
    {
        EnglishPlurals::install();
        QVERIFY(m_files.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_files.path()));
    }

    void init()
    {
        QVERIFY(m_world.begin(1));
        QDir(*shareInboxURL()).removeRecursively();
        QDir(*shareProcessingURL()).removeRecursively();
    }

    void cleanup()
    {
        // Nothing of the row may still hold an adapter session.
        QVERIFY(!adapter().uploadSession.active);
        m_world.end();
    }

    void ownerGoesMidFlight_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("browser upload batch: extra window closed") << 0;
        QTest::newRow("browser upload batch: store deleted") << 1;
        QTest::newRow("ZIP import: sheet closed while the session starts") << 2;
        QTest::newRow("share batch: device store deleted") << 3;
        QTest::newRow("firmware update: sheet closed during the trigger, update done") << 4;
        QTest::newRow("image download: wizard reset") << 5;
        QTest::newRow("image download: no data for the time-out") << 6;
        QTest::newRow("card write: cancel pressed, helper finishes anyway") << 7;
        QTest::newRow("card write: image larger than the card") << 8;
        QTest::newRow("USB search: mode switched") << 9;
        QTest::newRow("Wi-Fi over USB: back and a new installation") << 10;
        QTest::newRow("boot-partition search: cancel pressed") << 11;
        QTest::newRow("firmware update: sheet closed during the trigger, update rolled back") << 12;
        QTest::newRow("firmware update: sheet closed while polling, update done") << 13;
        QTest::newRow("firmware update: sheet closed while polling, update rolled back") << 14;
        QTest::newRow("ZIP import of one file: sheet closed while the session starts") << 15;
    }
    void ownerGoesMidFlight()
    {
        QFETCH(int, row);
        const std::function<void()> rows[] = {
            [this] { browserBatch(false); },
            [this] { browserBatch(true); },
            [this] { zipImport(); },
            [this] { shareBatch(); },
            [this] { firmwareUpdate(false, false); },
            [this] { imageDownloadReset(); },
            [this] { imageDownloadStalled(); },
            [this] { cardWriteCancelled(); },
            [this] { cardWriteOversize(); },
            [this] { usbSearch(); },
            [this] { wifiOverUSB(); },
            [this] { bootPartitionSearch(); },
            [this] { firmwareUpdate(false, true); },
            [this] { firmwareUpdate(true, false); },
            [this] { firmwareUpdate(true, true); },
            [this] { zipImport({QStringLiteral("x.pes")}); },
        };
        rows[row]();
        Timings::setScale(1.0);
    }
};

QTEST_GUILESS_MAIN(TestLongWork)
#include "tst_long_work.moc"
