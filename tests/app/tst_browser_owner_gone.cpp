// File browser work whose window goes mid-flight, each against a slow fake adapter: the window of
// an adapter is closed, or a rescan drops the main window's store of a vanished adapter, while an
// upload is planned or a download runs. The store finishes what the user started (every file
// sent and the session ended, every file saved) and says what failed where the user is: in
// another browser of the adapter, else in the main window's status line. The adapter's delays
// run on a manual clock: a slow answer is held until the row has made its owner go, then the
// row moves the clock on (drive) while it waits for the outcome.
#include "BrowserTestSupport.h"
#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "HeldJob.h"
#include "InstalledPreviews.h"
#include "LongWorkSupport.h"
#include "Screenshot.h"
#include "app/AppShell.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "browser_ui/FileBrowserDetailWindow.h"
#include "common/AppPreferences.h"
#include "common/Async.h"
#include "devices/DeviceStore.h"
#include "devices/DeviceText.h"
#include "jobs/JobList.h"
#include "share/AppGroup.h"
#include "ui_kit/DialogScript.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// What the client says of the adapter's HTTP 500 reply.
const QString busyText = QStringLiteral("The device could not complete the request.");

QByteArray readLocal(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Holds the thread pool's only thread, so that work handed to it (building the upload list,
// converting designs) waits where it is until the test lets it go.
class PoolGate
{
public:
    PoolGate() : m_saved(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        m_current = hold();
    }
    ~PoolGate()
    {
        open();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_saved);
    }
    PoolGate(const PoolGate &) = delete;
    PoolGate &operator=(const PoolGate &) = delete;

    // Lets the work waiting now run, then holds the thread again; the results of that work
    // have reached the main thread's queue when this returns, and were delivered.
    bool passWaiting()
    {
        std::shared_ptr<Blocker> next = hold();
        open();
        m_current = next;
        if (!QTest::qWaitFor([&next] { return next->running.load(); }, 10000))
            return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return true;
    }
    void open()
    {
        if (m_current)
            m_current->release.release();
        m_current.reset();
    }

private:
    struct Blocker
    {
        QSemaphore release;
        std::atomic<bool> running{false};
    };
    static std::shared_ptr<Blocker> hold()
    {
        auto blocker = std::make_shared<Blocker>();
        QThreadPool::globalInstance()->start([blocker] {
            blocker->running = true;
            blocker->release.acquire();
        });
        return blocker;
    }

    int m_saved;
    std::shared_ptr<Blocker> m_current;
};

} // namespace

class TestBrowserOwnerGone : public QObject
{
    Q_OBJECT
    StoreFixture m_world;
    std::unique_ptr<InstalledPreviews> m_previews;
    std::unique_ptr<QTemporaryDir> m_files;
    std::optional<QByteArray> m_oldTmpdir;
    std::unique_ptr<ScriptedFileChooser> m_chooser;
    std::unique_ptr<DeviceStore> m_devices; // its status line is the main window's
    ManualTime *m_time = nullptr;           // the clock of the owner-gone rows

    // Waits at most `ms` for `condition`, moving the rows' clock on whenever a wait is pending.
    bool drive(const std::function<bool()> &condition, int ms = 15000)
    {
        return m_time ? driveUntil(*m_time, condition, ms) : QTest::qWaitFor(condition, ms);
    }

    FakeAdapter &adapter() { return m_world.adapter(0); }

    FileBrowserStore::Services services()
    {
        return FileBrowserStore::Services{&m_world.client(), &m_world.events(), nullptr, m_chooser.get(),
                                          m_world.work().services()};
    }

    QList<QUrl> localFiles(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &n : names)
            urls.append(QUrl::fromLocalFile(writeLocal(m_files->filePath(n))));
        return urls;
    }

    void allow(const QStringList &extensions, int delayMs = 0)
    {
        adapter().extensions = QJsonObject{
            {"success", true}, {"defaults", QJsonArray::fromStringList(extensions)}, {"additional", QJsonArray{}}};
        if (delayMs > 0) {
            FakeResponse slow = FakeResponse::json(adapter().extensions);
            slow.delayMs = delayMs;
            adapter().scriptOnce("GET", QStringLiteral("/api/extensions"), slow);
        }
    }

    // An extra browser window of the adapter with the root listed. Rows that hold the thread
    // pool keep it hidden: painting waits for the pool too.
    QPointer<FileBrowserDetailWindow> openWindow(bool shown = true)
    {
        auto *window = new FileBrowserDetailWindow(adapter().host(), services());
        window->setAttribute(Qt::WA_DeleteOnClose);
        if (shown)
            window->show();
        else
            launch(window->store(), window->store()->load(QString()));
        if (!QTest::qWaitFor(
                [this, window] {
                    return window->store()->currentPath().isEmpty() && !window->store()->isLoading() &&
                           requests(adapter(), "GET", "/api/files") > 0;
                },
                10000))
            return nullptr;
        return window;
    }

    static bool closeWindow(QPointer<FileBrowserDetailWindow> &window)
    {
        if (window->isVisible())
            window->close();
        else
            delete window.data();
        return QTest::qWaitFor([&window] { return window.isNull(); }, 10000);
    }

    // Every file of the upload reached the adapter once and the session was ended.
    void expectSent(const QStringList &names)
    {
        QVERIFY(drive([this] { return requests(adapter(), "DELETE", "/api/upload/session") == 1; }));
        for (const QString &name : names)
            QCOMPARE(uploadsNamed(adapter(), name), 1);
        QVERIFY(!adapter().uploadSession.active);
    }

    // Downloads answer after `delayMs`; the paths in `refused` are answered with an error.
    void slowDownloads(int delayMs, QStringList refused = {})
    {
        adapter().setHandler("GET", QStringLiteral("/api/download"), [this, delayMs, refused](const FakeRequest &r) {
            const QString path = r.queryValue(QStringLiteral("path"));
            FakeResponse response = refused.contains(path)
                                        ? FakeResponse::error(500, QStringLiteral("Card busy"))
                                        : FakeResponse::text(200, adapter().tree.fileData(path).value_or(QByteArray()),
                                                             "application/octet-stream");
            response.delayMs = delayMs;
            return response;
        });
    }

    // --- Rows ---

    // A drop on an extra window whose adapter is slow to say what it accepts; the window closes
    // meanwhile. Every file is sent and the session ended; then the store goes.
    void uploadDuringExtensions()
    {
        allow({"pes"}, 600);
        QPointer<FileBrowserDetailWindow> window = openWindow();
        QVERIFY(window);
        QPointer<FileBrowserStore> store = window->store();
        launch(store, store->upload(localFiles({"a.pes", "b.pes"})));
        QVERIFY(QTest::qWaitFor([this] { return requests(adapter(), "GET", "/api/extensions") == 1; }, 10000));
        QVERIFY(closeWindow(window));
        expectSent({"a.pes", "b.pes"});
        QVERIFY(QTest::qWaitFor([&store] { return store.isNull(); }, 10000));
    }

    // Files chosen in the upload dialog; the window closes while the list of files is built.
    void uploadDuringTaskMaking()
    {
        allow({"pes"});
        QPointer<FileBrowserDetailWindow> window = openWindow(false);
        QVERIFY(window);
        QPointer<FileBrowserStore> store = window->store();
        {
            PoolGate gate;
            m_chooser->uploadAnswers.push_back(localFiles({"a.pes", "b.pes", "c.pes"}));
            launch(store, store->uploadFromPicker());
            // The dialog answers at once: the upload now waits for its list of files.
            QVERIFY(QTest::qWaitFor([this] { return m_chooser->uploadRequests.size() == 1; }, 10000));
            QCOMPARE(requests(adapter(), "GET", "/api/upload/session"), 0);
            QVERIFY(closeWindow(window));
            // The store went with its window; the upload is a job and goes on.
            QVERIFY(!store);
        }
        expectSent({"a.pes", "b.pes", "c.pes"});
        QVERIFY(QTest::qWaitFor([&store] { return store.isNull(); }, 10000));
    }

    // The window closes while a VP4 design is converted for the upload: the converted design
    // and the other file are sent, and the converted file is removed afterwards.
    void uploadDuringConversion()
    {
        allow({"pes", "vp4"});
        AppPreferences::shared().setVp4ConvertFormat(QStringLiteral("pes"));
        QPointer<FileBrowserDetailWindow> window = openWindow(false);
        QVERIFY(window);
        QPointer<FileBrowserStore> store = window->store();
        QList<QUrl> files = localFiles({"a.pes"});
        files.append(QUrl::fromLocalFile(writeLocal(m_files->filePath(QStringLiteral("rose.vp4")), vp4Design())));
        {
            PoolGate gate;
            m_chooser->uploadAnswers.push_back(files);
            launch(store, store->uploadFromPicker());
            QVERIFY(QTest::qWaitFor([this] { return m_chooser->uploadRequests.size() == 1; }, 10000));
            QVERIFY(gate.passWaiting()); // the list is built; the conversion waits
            QCOMPARE(requests(adapter(), "GET", "/api/upload/session"), 0);
            QVERIFY(closeWindow(window));
            // The store went with its window; the upload is a job and goes on.
            QVERIFY(!store);
        }
        expectSent({"a.pes", "rose.pes"});
        QVERIFY(QTest::qWaitFor([&store] { return store.isNull(); }, 10000));
        // Only the user's own files are left in the temporary folder.
        QCOMPARE(QDir(m_files->path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
                 (QStringList{"a.pes", "rose.vp4"}));
        QCOMPARE(QDir(m_files->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    // Four files selected, each slow to download; the window closes after the first ones.
    // With `refused`, that file fails, and the count of failures is told in another browser of
    // the adapter when one is open (`otherWindow`), else in the main window's status line.
    void severalDownloads(const QStringList &refused, bool otherWindow)
    {
        const QStringList names{"a.pes", "b.pes", "c.pes", "d.pes"};
        for (const QString &name : names)
            adapter().tree.addFile(name, "data of " + name.toUtf8());
        QPointer<FileBrowserDetailWindow> window = openWindow();
        QVERIFY(window);
        QPointer<FileBrowserDetailWindow> other = otherWindow ? openWindow() : nullptr;
        QVERIFY(!otherWindow || other);
        slowDownloads(300, refused);
        QPointer<FileBrowserStore> store = window->store();
        const QString statusBefore = m_devices->statusMessage();
        store->setSelection(QSet<QString>(names.cbegin(), names.cend()));
        const QString folder = m_files->filePath(QStringLiteral("saved"));
        QVERIFY(QDir().mkpath(folder));
        m_chooser->folderAnswers.push_back(folder);
        launch(store, store->downloadSelection());
        // The first download is answered; the window closes while the second is held.
        // The clock moves in steps shorter than an answer's delay, so that the second request is
        // seen while it is held (moving to the next wait could answer it in the same move).
        QVERIFY2(QTest::qWaitFor(
                     [this] {
                         if (requests(adapter(), "GET", "/api/download") < 2)
                             m_time->advance(std::chrono::milliseconds(10));
                         return requests(adapter(), "GET", "/api/download") == 2;
                     },
                     15000),
                 qPrintable(QString::number(requests(adapter(), "GET", "/api/download"))));
        QVERIFY(closeWindow(window));
        QVERIFY(store.isNull()); // the store went with its window; the download is a job
        QVERIFY(drive([this] { return !m_devices->isBrowserTransferActive(); }));
        QCOMPARE(requests(adapter(), "GET", "/api/download"), 4);
        for (const QString &name : names) {
            const QString saved = QDir(folder).filePath(name);
            if (refused.contains(name))
                QVERIFY(!QFileInfo::exists(saved));
            else
                QCOMPARE(readLocal(saved), "data of " + name.toUtf8());
        }
        // The count, then each refused file with the adapter's reason.
        const QString told = refused.isEmpty() ? QString()
                                               : QStringLiteral("%1 of 4 files could not be downloaded. “%2”: %3")
                                                     .arg(refused.size())
                                                     .arg(refused.first(), busyText);
        if (other) {
            QTRY_COMPARE(other->store()->shareBanner().value_or(QString()), told);
            QCOMPARE(m_devices->statusMessage(), statusBefore);
            delete other.data();
        } else {
            // Said where the user is not looking at that adapter: named. Some arrived: partial.
            QCOMPARE(m_devices->statusMessage(),
                     told.isEmpty() ? statusBefore : QStringLiteral("“%1”: ").arg(adapter().host()) + told);
            if (!told.isEmpty())
                QCOMPARE(m_devices->statusType(), StatusType::warning);
        }
    }

    // One file, slow to download; the window closes before the file could be saved. The save
    // dialog still asks, and the file is saved where the user says.
    void singleDownload()
    {
        adapter().tree.addFile(QStringLiteral("rose.pes"), "rose stitches");
        QPointer<FileBrowserDetailWindow> window = openWindow();
        QVERIFY(window);
        slowDownloads(300);
        QPointer<FileBrowserStore> store = window->store();
        const QString target = m_files->filePath(QStringLiteral("rose-copy.pes"));
        m_chooser->saveAnswers.push_back(target);
        launch(store, store->downloadItem(fileItem(QStringLiteral("rose.pes"))));
        QVERIFY(QTest::qWaitFor([this] { return requests(adapter(), "GET", "/api/download") == 1; }, 10000));
        QVERIFY(closeWindow(window));
        QVERIFY(store.isNull()); // the store went with its window; the download is a job
        QVERIFY(drive([this] { return !m_devices->isBrowserTransferActive(); }));
        QCOMPARE(m_chooser->saveRequests.size(), 1);
        QCOMPARE(m_chooser->saveRequests.first().suggestedName, QStringLiteral("rose.pes"));
        QCOMPARE(readLocal(target), QByteArray("rose stitches"));
    }

    // The main window's browser of an adapter is planning an upload when a rescan no longer
    // finds the adapter: its store is dropped, sends every file and ends the session; a refused
    // file is told in the status line, as no browser of the adapter is left.
    void rescanDropsStore()
    {
        allow({"pes"}, 600);
        adapter().scriptOnce("POST", QStringLiteral("/api/upload/file"),
                             FakeResponse::error(507, QStringLiteral("Storage full")));
        const DiscoveredDevice device = deviceAt(adapter(), QStringLiteral("loomcast-a.local"));
        stateOf(*m_devices).setDevices({device});
        RootView root(m_devices.get());
        root.setStoreFactory([this, &root](const QString &endpoint, const QString &host) {
            auto *store = new FileBrowserStore(endpoint, host, m_devices.get(), services(), &root);
            launch(store, store->load(QString()));
            return store;
        });
        root.ensureStore(device.host);
        QPointer<FileBrowserStore> store = root.store(device.host);
        QVERIFY(store);
        QVERIFY(QTest::qWaitFor([&store] { return !store->isLoading(); }, 10000));
        launch(store, store->upload(localFiles({"a.pes", "b.pes"})));
        QVERIFY(QTest::qWaitFor([this] { return requests(adapter(), "GET", "/api/extensions") == 1; }, 10000));
        stateOf(*m_devices).setIsScanning(true);
        stateOf(*m_devices).setDevices({});
        stateOf(*m_devices).setIsScanning(false);
        QVERIFY(!root.store(device.host));
        expectSent({"a.pes", "b.pes"});
        QVERIFY(QTest::qWaitFor([&store] { return store.isNull(); }, 10000));
        QVERIFY(QTest::qWaitFor([this] { return !m_devices->isBrowserTransferActive(); }, 10000));
        QCOMPARE(m_devices->statusMessage(),
                 QStringLiteral("“loomcast-a.local”: 1 of 2 files sent. Not sent: “a.pes”: Storage full."));
        QCOMPARE(m_devices->statusType(), StatusType::warning);
        QCOMPARE(m_devices->browserTransferCount(), 0);
    }

    // Uploads answer after `delayMs` each.
    void slowUploads(int delayMs)
    {
        adapter().script("POST", QStringLiteral("/api/upload/file"),
                         FakeResponse{200, {}, R"({"success":true})", delayMs, false, false});
    }

    // The main window's browser of the adapter, with its store made from this row's services.
    FileBrowserStore *mainWindowStore(RootView &root, const DiscoveredDevice &device)
    {
        root.setStoreFactory([this, &root](const QString &endpoint, const QString &host) {
            auto *store = new FileBrowserStore(endpoint, host, m_devices.get(), services(), &root);
            launch(store, store->load(QString()));
            return store;
        });
        root.ensureStore(device.host);
        FileBrowserStore *store = root.store(device.host);
        if (!store || !QTest::qWaitFor([store] { return !store->isLoading(); }, 10000))
            return nullptr;
        return store;
    }

    // The position in the adapter's log of the last request to `path` with `method` (-1: none).
    int lastRequest(const QByteArray &method, const QString &path)
    {
        const QList<FakeRequest> all = adapter().requests();
        for (int i = int(all.size()) - 1; i >= 0; --i) {
            if (all[i].method == method && all[i].path == path)
                return i;
        }
        return -1;
    }

    // Closing the main window (no tray) asks "Quit Loomcast?"; the user cancels: no quit.
    static bool quitAskedAndCancelled(AppShell &shell)
    {
        QSignalSpy quits(&shell, &AppShell::quitRequested);
        DialogScript script;
        script.push({QStringLiteral("Cancel")});
        shell.closeMainWindow();
        return QTest::qWaitFor([&script] { return script.presented().size() == 1; }, 10000) &&
               script.presented().first().title == QStringLiteral("Quit Loomcast?") && quits.isEmpty();
    }

    // The main window's store is dropped mid-batch (the adapter is removed from its tile menu);
    // closing the main window then still asks "Quit Loomcast?", and the batch sends every file
    // and ends the session.
    void quitAskedAfterDrop()
    {
        allow({"pes"});
        slowUploads(300);
        const DiscoveredDevice device = deviceAt(adapter(), QStringLiteral("loomcast-a.local"));
        stateOf(*m_devices).setDevices({device});
        AppShell::Options options;
        options.tray = false;
        AppShell shell(m_devices.get(), options);
        RootView &root = *shell.mainWindow()->rootView();
        QPointer<FileBrowserStore> store = mainWindowStore(root, device);
        QVERIFY(store);
        launch(store, store->upload(localFiles({"a.pes", "b.pes", "c.pes"}), QString(), true));
        QVERIFY(QTest::qWaitFor([this] { return requests(adapter(), "POST", "/api/upload/file") == 1; }, 10000));
        stateOf(*m_devices).setDevices({}); // removed outside a scan
        QVERIFY(!root.store(device.host));
        QVERIFY(QTest::qWaitFor([&store] { return store.isNull(); }, 10000));
        QVERIFY(m_devices->isBrowserTransferActive());
        QVERIFY(quitAskedAndCancelled(shell));
        expectSent({"a.pes", "b.pes", "c.pes"});
        QVERIFY(drive([this] { return !m_devices->isBrowserTransferActive(); }));
    }

    // The adapter is removed mid-batch and added again, and a second batch starts in its new
    // store: both share one session, ended once after the last file of either.
    void oneSessionAcrossReAdd()
    {
        allow({"pes"});
        slowUploads(300);
        const DiscoveredDevice device = deviceAt(adapter(), QStringLiteral("loomcast-a.local"));
        stateOf(*m_devices).setDevices({device});
        RootView root(m_devices.get());
        QPointer<FileBrowserStore> first = mainWindowStore(root, device);
        QVERIFY(first);
        launch(first, first->upload(localFiles({"a.pes", "b.pes"}), QString(), true));
        QVERIFY(QTest::qWaitFor([this] { return requests(adapter(), "POST", "/api/upload/file") == 1; }, 10000));
        stateOf(*m_devices).setDevices({});
        QVERIFY(!root.store(device.host));
        stateOf(*m_devices).setDevices({device});
        QPointer<FileBrowserStore> second = mainWindowStore(root, device);
        QVERIFY(second);
        launch(second, second->upload(localFiles({"c.pes", "d.pes", "e.pes"}), QString(), true));
        // The clock stands until the second batch has joined the first one's session: moved sooner
        // (the second batch plans its files on a pool thread, which takes its time on a busy
        // machine), it could end the first batch and its session before the second one joins.
        QVERIFY(QTest::qWaitFor([this, &device] { return m_world.work().sessions.leases(device.host) == 2; }, 10000));
        m_time->advance(std::chrono::milliseconds(0));
        expectSent({"a.pes", "b.pes", "c.pes", "d.pes", "e.pes"});
        QCOMPARE(requests(adapter(), "POST", "/api/upload/session"), 1);
        QVERIFY(lastRequest("DELETE", QStringLiteral("/api/upload/session")) >
                lastRequest("POST", QStringLiteral("/api/upload/file")));
        QVERIFY(drive([this] { return !m_devices->isBrowserTransferActive(); }));
    }

    // A ZIP archive dropped on an extra window that closes while the upload is planned: no
    // sheet can be shown, and the status line says the archive was not imported.
    void zipOnClosingWindow()
    {
        allow({"pes"}, 600);
        QPointer<FileBrowserDetailWindow> window = openWindow();
        QVERIFY(window);
        QPointer<FileBrowserStore> store = window->store();
        const QString zip = writeLocal(m_files->filePath(QStringLiteral("designs.zip")), "PK");
        launch(store, store->upload({QUrl::fromLocalFile(zip)}));
        QVERIFY(QTest::qWaitFor([this] { return requests(adapter(), "GET", "/api/extensions") == 1; }, 10000));
        QVERIFY(closeWindow(window));
        QVERIFY(drive([this] { return m_devices->statusMessage().contains(QStringLiteral("“designs.zip”")); }));
        QCOMPARE(m_devices->statusMessage(),
                 QStringLiteral("“%1”: Not imported, as its window was closed: “designs.zip”.").arg(adapter().host()));
        QCOMPARE(m_devices->statusType(), StatusType::error);
        QCOMPARE(requests(adapter(), "POST", "/api/upload/file"), 0);
        QVERIFY(!m_devices->isBrowserTransferActive());
    }

    // Files waiting in the share inbox; the inbox's path.
    static QString shareFiles(const QStringList &names)
    {
        const QString inbox = *shareInboxURL();
        for (const QString &name : names)
            writeLocal(QDir(inbox).filePath(name));
        return inbox;
    }

    // A share batch sends when the main window is closed ("Quit Loomcast?" is asked, and
    // cancelled), then the device store goes: the batch sends every shared file, ends the
    // session once and leaves nothing in the inbox or the batch folders.
    void shareBatchOwnerGoes()
    {
        allow({"pes"});
        slowUploads(300);
        const QString inbox = shareFiles({"a.pes", "b.pes", "c.pes"});
        stateOf(*m_devices).setDevices({deviceAt(adapter(), QStringLiteral("loomcast-a.local"))});
        {
            AppShell::Options options;
            options.tray = false;
            AppShell shell(m_devices.get(), options);
            m_devices->consumeShareInbox();
            QVERIFY(QTest::qWaitFor([this] { return requests(adapter(), "POST", "/api/upload/file") == 1; }, 10000));
            QVERIFY(quitAskedAndCancelled(shell));
        }
        m_devices.reset();
        expectSent({"a.pes", "b.pes", "c.pes"});
        QVERIFY(drive([this] { return !m_world.work().jobs.isActive(); }));
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
        QCOMPARE(QDir(inbox).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(*shareProcessingURL()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A share batch of one file and a browser upload of three to the same adapter at once,
    // either first: one session, begun once and ended once after the last file of both.
    void shareBesideBrowserUpload(bool shareFirst)
    {
        allow({"pes"});
        slowUploads(300);
        shareFiles({"shared.pes"});
        const DiscoveredDevice device = deviceAt(adapter(), QStringLiteral("loomcast-a.local"));
        stateOf(*m_devices).setDevices({device});
        RootView root(m_devices.get());
        QPointer<FileBrowserStore> store = mainWindowStore(root, device);
        QVERIFY(store);
        const std::function<void()> share = [this] { m_devices->consumeShareInbox(); };
        const std::function<void()> browse = [this, &store] {
            launch(store, store->upload(localFiles({"b1.pes", "b2.pes", "b3.pes"}), QString(), true));
        };
        (shareFirst ? share : browse)();
        QVERIFY(QTest::qWaitFor([this] { return requests(adapter(), "POST", "/api/upload/file") == 1; }, 10000));
        (shareFirst ? browse : share)();
        // The second batch's planning (on the thread pool, no time on the clock) ends before the
        // clock moves the first batch's held answer on.
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        expectSent({"shared.pes", "b1.pes", "b2.pes", "b3.pes"});
        QVERIFY(drive([this] { return !m_world.work().jobs.isActive(); }));
        QCOMPARE(requests(adapter(), "POST", "/api/upload/session"), 1);
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
        QVERIFY(lastRequest("DELETE", QStringLiteral("/api/upload/session")) >
                lastRequest("POST", QStringLiteral("/api/upload/file")));
        QCOMPARE(m_devices->statusMessage(), QStringLiteral("Transfer completed: 1 file successfully sent."));
    }

    // A download of five files whose four long-named ones are refused: the sentence counts
    // them, names the first three with the adapter's reason, each name cut to a readable length.
    QString refusedLongNames()
    {
        QStringList names;
        for (int i = 1; i <= 4; ++i)
            names.append(QString(1020, QChar('a' + i)) + QStringLiteral(".pes"));
        names.append(QStringLiteral("ok.pes"));
        for (const QString &name : names)
            adapter().tree.addFile(name, "data");
        QPointer<FileBrowserDetailWindow> window = openWindow();
        if (!window)
            return {};
        slowDownloads(0, names.first(4));
        QPointer<FileBrowserStore> store = window->store();
        store->setSelection(QSet<QString>(names.cbegin(), names.cend()));
        const QString folder = m_files->filePath(QStringLiteral("saved"));
        QDir().mkpath(folder);
        m_chooser->folderAnswers.push_back(folder);
        launch(store, store->downloadSelection());
        if (!QTest::qWaitFor([&store] { return store->errorMessage().has_value(); }, 15000))
            return {};
        const QString told = *store->errorMessage();
        delete window.data();
        return told;
    }

private slots:
    void initTestCase() { FakeServiceBrowser::install({}); }

    void init()
    {
        m_files = std::make_unique<QTemporaryDir>();
        QVERIFY(m_files->isValid());
        // Converted designs are made in the temporary folder: this row's own (cleanup() puts
        // the old one back before the folder goes).
        m_oldTmpdir = qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
        qputenv("TMPDIR", QFile::encodeName(m_files->path()));
        QVERIFY(m_world.begin(1));
        QDir(*shareInboxURL()).removeRecursively();
        QDir(*shareProcessingURL()).removeRecursively();
        m_chooser = std::make_unique<ScriptedFileChooser>();
        m_devices = m_world.makeStore();
        stateOf(*m_devices).markScanned();
        LoomAPIClient::setShared(&m_world.client());
        DeviceEvents::setShared(&m_world.events());
        m_previews = std::make_unique<InstalledPreviews>(m_world.client());
        AppPreferences::shared().setVp4ConvertFormat(QStringLiteral("off"));
    }

    void cleanup()
    {
        if (m_oldTmpdir)
            qputenv("TMPDIR", *m_oldTmpdir);
        else
            qunsetenv("TMPDIR");
        // Nothing of the row may still hold an adapter session.
        QVERIFY(!adapter().uploadSession.active);
        m_time = nullptr;
        m_devices.reset();
        m_previews.reset();
        DeviceEvents::setShared(nullptr);
        LoomAPIClient::setShared(nullptr);
        m_world.end();
        m_files.reset();
    }

    void ownerGoesMidFlight_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("upload: extra window closed during the extensions request") << 0;
        QTest::newRow("upload: extra window closed while the file list is made") << 1;
        QTest::newRow("upload: extra window closed during the VP4 conversion") << 2;
        QTest::newRow("download of 4 files: extra window closed mid-way") << 3;
        QTest::newRow("download of 4 files, one refused: told in the status line") << 4;
        QTest::newRow("download of 4 files, one refused: told in the other window") << 5;
        QTest::newRow("single download: extra window closed before its save") << 6;
        QTest::newRow("upload: main-window rescan drops the store while it plans") << 7;
        QTest::newRow("upload: main-window store dropped mid-batch, then the main window closed") << 8;
        QTest::newRow("upload: adapter removed and added again, a second batch: one session") << 9;
        QTest::newRow("ZIP dropped on a window that closes while the upload is planned") << 10;
        QTest::newRow("share batch: main window closed, then the device store goes") << 11;
        QTest::newRow("share batch, then a browser upload to its adapter: one session") << 12;
        QTest::newRow("browser upload, then a share batch to its adapter: one session") << 13;
    }
    void ownerGoesMidFlight()
    {
        QFETCH(int, row);
        const std::function<void()> rows[] = {
            [this] { uploadDuringExtensions(); },
            [this] { uploadDuringTaskMaking(); },
            [this] { uploadDuringConversion(); },
            [this] { severalDownloads({}, false); },
            [this] { severalDownloads({QStringLiteral("c.pes")}, false); },
            [this] { severalDownloads({QStringLiteral("c.pes")}, true); },
            [this] { singleDownload(); },
            [this] { rescanDropsStore(); },
            [this] { quitAskedAfterDrop(); },
            [this] { oneSessionAcrossReAdd(); },
            [this] { zipOnClosingWindow(); },
            [this] { shareBatchOwnerGoes(); },
            [this] { shareBesideBrowserUpload(true); },
            [this] { shareBesideBrowserUpload(false); },
        };
        ManualTime time; // the adapter's delays and every other wait of the row
        m_time = &time;
        rows[row]();
        m_time = nullptr;
    }

    // An outcome of work whose screen has gone is said where the user is, in the tone of its
    // kind whatever its words: in the main window's shown browser of the adapter, else in the
    // status line.
    void outcomeToneFollowsKind_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("browserShown");
        for (const char *text :
             {"Storage full", "1 of 3 files could not be downloaded. “c.pes”: Card busy", "destination exists"}) {
            QTest::addRow("%s, in another browser", text) << QString::fromUtf8(text) << true;
            QTest::addRow("%s, in the status line", text) << QString::fromUtf8(text) << false;
        }
    }
    void outcomeToneFollowsKind()
    {
        QFETCH(QString, text);
        QFETCH(bool, browserShown);
        const DiscoveredDevice device = deviceAt(adapter(), QStringLiteral("loomcast-a.local"));
        stateOf(*m_devices).setDevices({device});
        RootView root(m_devices.get());
        if (browserShown)
            root.show(); // a store counts as shown only while its window is on screen
        FileBrowserStore *store = browserShown ? mainWindowStore(root, device) : nullptr;
        QVERIFY(!browserShown || store);
        // The status line names the adapter: the user is not looking at it.
        const QString said = browserShown ? text : QStringLiteral("“loomcast-a.local”: ") + text;
        m_devices->setStatus(QStringLiteral("1 adapter found"), StatusType::success);
        QObject gone; // the screen that started the work, gone before it ended
        QPointer<HeldJob> job =
            HeldJob::start(m_devices->jobs(), hostKey(device.host), TransferOutcome::failure(text), &gone);
        job->release();
        QVERIFY(QTest::qWaitFor([&job] { return job.isNull(); }, 10000));
        QCOMPARE(root.footer()->shownText(), said);
        QCOMPARE(root.footer()->tone(), std::optional<ColorRole>(ColorRole::Red));
        if (text == QLatin1String("Storage full")) {
            const QString name =
                browserShown ? QStringLiteral("footer-routed-failure") : QStringLiteral("footer-status-failure");
            root.resize(900, 200);
            saveLightAndDark(root.footer(), name);
        }
        if (browserShown) {
            QCOMPARE(store->shareBanner(), std::optional<QString>(text));
            QCOMPARE(m_devices->statusMessage(), QStringLiteral("1 adapter found"));
        } else {
            QCOMPARE(m_devices->statusMessage(), said);
            QCOMPARE(m_devices->statusType(), StatusType::error);
        }
    }

    void failedDownloadsNamedAndBounded()
    {
        const QString told = refusedLongNames();
        QVERIFY(told.startsWith(QStringLiteral("4 of 5 files could not be downloaded. “")));
        QVERIFY(told.endsWith(QStringLiteral(" and 1 more.")));
        QCOMPARE(told.count(QStringLiteral(": ") + busyText.chopped(1)), 3);
        QVERIFY2(told.size() < 400, qPrintable(told));
        for (const QString &part : told.split(QStringLiteral("; ")))
            QVERIFY(part.section(QChar(0x201C), 1).section(QChar(0x201D), 0, 0).size() <= OutcomeText::maxNameLength);
    }
};

QTEST_MAIN(TestBrowserOwnerGone)
#include "tst_browser_owner_gone.moc"
