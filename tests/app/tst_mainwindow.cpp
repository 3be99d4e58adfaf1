#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "HeldJob.h"
#include "InstalledPreviews.h"
#include "Screenshot.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "browser/FileBrowserStore.h"
#include "browser_ui/FileBrowserView.h"
#include "common/EnglishPlurals.h"
#include "device_ui/DeviceTile.h"
#include "device_ui/DevicesView.h"
#include "previews/ui/StitchPreviewKey.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/WindowRouter.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace loomcast;
using namespace loomcast::test;

namespace {
// A key as the user's key arrives: at the focus widget, else at the window.
void press(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, key, modifiers);
}

QString accessibleName(QWidget *w)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(QAccessible::Name) : QString();
}

bool showsText(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisibleTo(root))
            return true;
    }
    return false;
}
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
    StoreFixture m_world;
    std::unique_ptr<InstalledPreviews> m_previews;
    std::unique_ptr<DeviceStore> m_store;

    // Stores that do not load: the tests drive their transfer reports.
    static void quietStores(RootView *root, DeviceStore *devices)
    {
        root->setStoreFactory([root, devices](const QString &endpoint, const QString &host) {
            return new FileBrowserStore(endpoint, host, devices, {}, root);
        });
    }

private slots:
    void initTestCase()
    {
        FakeServiceBrowser::install({});
        EnglishPlurals::install(); // as the program does at start
    }

    void init()
    {
        QVERIFY(m_world.begin(1));
        m_store = m_world.makeStore();
        stateOf(*m_store).markScanned();
        LoomAPIClient::setShared(&m_world.client());
        DeviceEvents::setShared(&m_world.events());
        m_previews = std::make_unique<InstalledPreviews>(m_world.client());
    }

    void cleanup()
    {
        m_store.reset();
        m_previews.reset();
        DeviceEvents::setShared(nullptr);
        LoomAPIClient::setShared(nullptr);
        m_world.end();
    }

    // The browser's "Full screen" opens the design preview window for a key made from the item;
    // asking again for the same key raises the same window.
    void fullScreenOpensOnePreviewWindowPerKey()
    {
        FileBrowserStore store(
            QStringLiteral("127.0.0.1:9"), std::nullopt, nullptr,
            FileBrowserStore::Services{nullptr, nullptr, nullptr, nullptr, m_world.work().services()});
        FileBrowserView view(&store, nullptr);
        connectBrowserView(&view, &store);
        WindowRouter router;
        QList<StitchPreviewKey> made;
        std::vector<std::unique_ptr<QWidget>> windows;
        router.registerWindow(
            QStringLiteral("stitch-preview"),
            [&](const QVariant &value) {
                made.append(value.value<StitchPreviewKey>());
                windows.push_back(std::make_unique<QWidget>());
                return windows.back().get();
            },
            [](const QVariant &value) { return value.value<StitchPreviewKey>().id(); });
        RemoteFileItem rose{QStringLiteral("rose.pes"), QStringLiteral("Designs/rose.pes"), 1234, false,
                            QDateTime(QDate(2024, 5, 25), QTime(10, 30, 5), Qt::UTC)};
        emit view.previewWindowRequested(rose, QStringLiteral("Designs/rose.inf"));
        emit view.previewWindowRequested(rose, QStringLiteral("Designs/rose.inf"));
        QCOMPARE(made.size(), 1);
        const StitchPreviewKey expected{QStringLiteral("127.0.0.1:9"),
                                        QStringLiteral("Designs/rose.pes"),
                                        QStringLiteral("rose.pes"),
                                        1234,
                                        QStringLiteral("2024-05-25T10:30:05Z"),
                                        QStringLiteral("Designs/rose.inf")};
        QCOMPARE(made.first(), expected);
        RemoteFileItem tulip = rose;
        tulip.name = QStringLiteral("tulip.pes");
        tulip.path = QStringLiteral("tulip.pes");
        tulip.size.reset();
        tulip.modifiedAt.reset();
        emit view.previewWindowRequested(tulip, std::nullopt);
        QCOMPARE(made.size(), 2);
        QVERIFY(!made.last().fileSize && !made.last().modifiedUtc && !made.last().companionInfPath);
    }

    void frame()
    {
        MainWindow w(m_store.get());
        QCOMPARE(w.windowTitle(), QStringLiteral("Loomcast"));
        QCOMPARE(w.minimumSize(), QSize(840, 680));
        QCOMPARE(w.size(), QSize(1100, 680));
        w.resize(500, 500);
        QVERIFY(w.width() >= 840 && w.height() >= 680);
        QCOMPARE(w.setupAction()->text(), QStringLiteral("Setup"));
        QCOMPARE(w.settingsAction()->toolTip(), QStringLiteral("App Settings"));
    }

    // No selection: the sidebar and "No Device Selected"; selecting the fake adapter shows its
    // browser column and a store whose endpoint is the adapter's first IPv4 address.
    // Without a pointer: Tab goes through the device list, then Setup and App Settings; Down
    // selects the next adapter as a click does, Return goes on into its files, where the arrows
    // select, F2 asks for a new name, Delete asks to delete, Return opens a folder and Backspace
    // goes back. Ctrl+W closes the window as its close button does; Escape does not. Every
    // control Tab reaches has a name a screen reader can say.
    void keyboard()
    {
        FakeAdapter &adapter = m_world.adapter();
        QVERIFY(adapter.tree.addFolder(QStringLiteral("Roses")));
        // Files without a preview: the preview service outlives this test's client.
        QVERIFY(adapter.tree.addFile(QStringLiteral("Roses/inner.txt"), "x"));
        QVERIFY(adapter.tree.addFile(QStringLiteral("tulip.txt"), "x"));
        const DiscoveredDevice first = deviceAt(adapter, QStringLiteral("loomcast-stube.local"));
        const DiscoveredDevice second = deviceAt(adapter, QStringLiteral("loomcast-keller.local"));
        stateOf(*m_store).setDevices({first, second});
        MainWindow w(m_store.get());
        w.show();
        QTRY_COMPARE(w.rootView()->sidebar()->tiles().size(), 2);
        QTRY_VERIFY((w.activateWindow(), QApplication::activeWindow() == &w));
        DevicesView *sidebar = w.rootView()->sidebar();
        QToolBar *tools = w.findChild<QToolBar *>(QStringLiteral("main-toolbar"));
        const QList<QWidget *> expected{sidebar->addButton(),
                                        sidebar->scanButton(),
                                        sidebar->tile(first.host),
                                        sidebar->tile(second.host),
                                        tools->widgetForAction(w.setupAction()),
                                        tools->widgetForAction(w.settingsAction())};
        QList<QWidget *> reached;
        for (int i = 0; i <= expected.size(); ++i) {
            press(&w, Qt::Key_Tab);
            reached.append(QApplication::focusWidget());
            if (reached.last() == expected.at(4))
                saveScreenshot(&w, QStringLiteral("main-window-keys-setup"));
        }
        // From wherever the window starts, once round and back to the first.
        const qsizetype start = expected.indexOf(reached.first());
        QVERIFY2(start >= 0, qPrintable(reached.first() ? reached.first()->metaObject()->className() : "nothing"));
        for (qsizetype i = 0; i < reached.size(); ++i)
            QCOMPARE(reached.at(i), expected.at((start + i) % expected.size()));
        for (QWidget *control : expected)
            QVERIFY2(!accessibleName(control).isEmpty(), control->metaObject()->className());
        // A tile says its adapter's name, then its state.
        DeviceTile *secondTile = sidebar->tile(second.host);
        QVERIFY(accessibleName(secondTile).startsWith(secondTile->view().title + QStringLiteral(", ")));
        QCOMPARE(accessibleName(secondTile), tileAccessibleName(secondTile->inputs(), secondTile->view()));

        // The device list: Down selects the second adapter, Return opens its files.
        sidebar->tile(first.host)->setFocus(Qt::TabFocusReason);
        press(&w, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), sidebar->tile(second.host));
        QCOMPARE(w.rootView()->selectedHost(), std::optional<QString>(second.host));
        press(&w, Qt::Key_Up);
        QCOMPARE(w.rootView()->selectedHost(), std::optional<QString>(first.host));
        press(&w, Qt::Key_Down);
        saveScreenshot(&w, QStringLiteral("main-window-keys-tile"));
        press(&w, Qt::Key_Return);
        QListView *files = nullptr;
        QTRY_VERIFY((files = qobject_cast<QListView *>(QApplication::focusWidget())) != nullptr);
        FileBrowserStore *store = w.rootView()->store(second.host);
        QVERIFY(store);
        // The files: the first is where the keyboard is; the arrows select as a click does.
        QTRY_VERIFY(files->currentIndex().isValid());
        press(&w, Qt::Key_Right);
        QCOMPARE(store->selection(), QSet<QString>{QStringLiteral("tulip.txt")});
        saveScreenshot(&w, QStringLiteral("main-window-keys-files"));
        {
            DialogScript script;
            script.push({DialogScript::Reject});
            script.push({DialogScript::Reject});
            press(&w, Qt::Key_F2);
            QTRY_COMPARE(script.presented().size(), 1);
            QCOMPARE(script.presented().at(0).title, QStringLiteral("Rename"));
            QTRY_VERIFY(!script.presented().at(0).dialog);
            // The keyboard is back on the files (the offscreen platform deactivates everything
            // after a dialog closed: the window is activated again as a window manager does).
            QTRY_VERIFY((w.activateWindow(), QApplication::focusWidget() == files));
            press(&w, Qt::Key_Delete);
            QTRY_COMPARE(script.presented().size(), 2);
            QVERIFY(script.presented().at(1).title.startsWith(QStringLiteral("Delete")));
            QTRY_VERIFY(!script.presented().at(1).dialog);
        }
        QTRY_VERIFY((w.activateWindow(), QApplication::focusWidget() == files));
        press(&w, Qt::Key_Left);
        QCOMPARE(store->selection(), QSet<QString>{QStringLiteral("Roses")});
        press(&w, Qt::Key_Return);
        QTRY_COMPARE(store->currentPath(), QStringLiteral("Roses"));
        QTRY_VERIFY(!store->isLoading());
        press(&w, Qt::Key_Backspace);
        QTRY_COMPARE(store->currentPath(), QString());
        QTRY_VERIFY(!store->isLoading());
        press(&w, Qt::Key_Return);
        QTRY_COMPARE(store->currentPath(), QStringLiteral("Roses"));
        QTRY_VERIFY(!store->isLoading());
        press(&w, Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(store->currentPath(), QString());

        // Ctrl+W as the close button: the window asks its owner.
        QSignalSpy closes(&w, &MainWindow::closeRequested);
        press(&w, Qt::Key_Escape);
        QCOMPARE(closes.size(), 0);
        press(&w, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(closes.size(), 1);
    }

    void selectAdapter()
    {
        const DiscoveredDevice device = deviceAt(m_world.adapter(), QStringLiteral("loomcast-stube.local"));
        stateOf(*m_store).setDevices({device});
        MainWindow w(m_store.get());
        w.show();
        QVERIFY(showsText(w.rootView()->detail(), QStringLiteral("No Device Selected")));
        QVERIFY(
            showsText(w.rootView()->detail(), QStringLiteral("Select a device from the sidebar to browse its files.")));
        saveLightAndDark(&w, QStringLiteral("main-window-empty"));

        w.rootView()->ensureStore(device.host);
        FileBrowserStore *store = w.rootView()->store(device.host);
        QVERIFY(store);
        QCOMPARE(store->endpoint(), m_world.adapter().host());
        QCOMPARE(store->deviceHost(), device.host);
        QCOMPARE(w.rootView()->sidebar()->selectedHost(), std::optional<QString>(device.host));
        QVERIFY(!showsText(w.rootView()->detail(), QStringLiteral("No Device Selected")));
        // Selecting it again neither makes a second store nor reloads.
        w.rootView()->ensureStore(device.host);
        QCOMPARE(w.rootView()->store(device.host), store);
        QCOMPARE(w.rootView()->storeCount(), 1);
        saveScreenshot(&w, QStringLiteral("main-window-selected"));
    }

    void endpointOfHost_data()
    {
        QTest::addColumn<DiscoveredDevice>("device");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("first IPv4") << DiscoveredDevice{"loomcast-a.local", {"192.168.1.40", "10.0.0.5"}, {}}
                                    << "loomcast-a.local"
                                    << "192.168.1.40";
        QTest::newRow("name without dot") << DiscoveredDevice{"stube", {}, {}} << "stube"
                                          << "stube.local";
        QTest::newRow("empty first address") << DiscoveredDevice{"loomcast-b.local", {""}, {}} << "loomcast-b.local"
                                             << "loomcast-b.local";
        QTest::newRow("not listed") << DiscoveredDevice{"x.local", {"1.2.3.4"}, {}} << " other "
                                    << "other.local";
    }

    void endpointOfHost()
    {
        QFETCH(DiscoveredDevice, device);
        QFETCH(QString, selected);
        QFETCH(QString, endpoint);
        stateOf(*m_store).setDevices({device});
        RootView root(m_store.get());
        quietStores(&root, m_store.get());
        root.ensureStore(selected);
        QCOMPARE(root.store(selected)->endpoint(), endpoint);
    }

    // Two hosts' transfers overlap and the first host disappears mid-transfer: its store goes,
    // its transfer goes on and is counted until it ends: 1, 2, 2, 1, 0.
    void transferCount()
    {
        const DiscoveredDevice a{"loomcast-a.local", {"127.0.0.1"}, {}};
        const DiscoveredDevice b{"loomcast-b.local", {"127.0.0.2"}, {}};
        stateOf(*m_store).setDevices({a, b});
        RootView root(m_store.get());
        quietStores(&root, m_store.get());
        root.ensureStore(b.host);
        FileBrowserStore *storeB = root.store(b.host);
        root.ensureStore(a.host);
        QPointer<FileBrowserStore> storeA = root.store(a.host);
        QList<qint64> counts;
        QPointer<HeldJob> jobA = HeldJob::start(m_store->jobs(), storeA->jobHost(), {}, storeA);
        counts << m_store->browserTransferCount();
        QPointer<HeldJob> jobB = HeldJob::start(m_store->jobs(), storeB->jobHost(), {}, storeB);
        counts << m_store->browserTransferCount();
        QVERIFY(m_store->isBrowserTransferActive());
        // A rescan loses the selected adapter A.
        stateOf(*m_store).setIsScanning(true);
        stateOf(*m_store).setDevices({b});
        stateOf(*m_store).setIsScanning(false);
        counts << m_store->browserTransferCount();
        QCOMPARE(root.selectedHost(), std::nullopt);
        QVERIFY(!root.store(a.host));
        QVERIFY(showsText(root.detail(), QStringLiteral("No Device Selected")));
        QTRY_VERIFY(storeA.isNull());
        QVERIFY(m_store->isBrowserTransferActive());
        jobA->release();
        QTRY_VERIFY(jobA.isNull());
        counts << m_store->browserTransferCount();
        jobB->release();
        QTRY_VERIFY(jobB.isNull());
        counts << m_store->browserTransferCount();
        QCOMPARE(counts, (QList<qint64>{1, 2, 2, 1, 0}));
        QVERIFY(!m_store->isBrowserTransferActive());
    }

    // A rescan that loses an adapter that is not selected keeps its store and the selection.
    void rescanKeepsOthers()
    {
        const DiscoveredDevice a{"loomcast-a.local", {"127.0.0.1"}, {}};
        const DiscoveredDevice b{"loomcast-b.local", {"127.0.0.2"}, {}};
        stateOf(*m_store).setDevices({a, b});
        RootView root(m_store.get());
        quietStores(&root, m_store.get());
        root.ensureStore(a.host);
        root.ensureStore(b.host);
        stateOf(*m_store).setIsScanning(true);
        stateOf(*m_store).setDevices({b});
        stateOf(*m_store).setIsScanning(false);
        QCOMPARE(root.selectedHost(), std::optional<QString>(b.host));
        QVERIFY(root.store(a.host));
        QCOMPARE(root.storeCount(), 2);
    }

    void footerBanner()
    {
        const DiscoveredDevice a{"loomcast-a.local", {"127.0.0.1"}, {}};
        stateOf(*m_store).setDevices({a});
        MainWindow w(m_store.get());
        quietStores(w.rootView(), m_store.get());
        w.rootView()->ensureStore(a.host);
        QCOMPARE(w.rootView()->footer()->bannerText(), QString());
        w.rootView()->store(a.host)->setShareBanner(QStringLiteral("3 of 4 files partially transferred"));
        QCOMPARE(w.rootView()->footer()->bannerText(), QStringLiteral("3 of 4 files partially transferred"));
        saveScreenshot(&w, QStringLiteral("main-window-banner"));
        auto *close = w.rootView()->footer()->findChild<QToolButton *>();
        QVERIFY(close);
        close->click();
        QCOMPARE(w.rootView()->footer()->bannerText(), QString());
    }

    // With no adapter selected the footer leaves out the count of adapters but says an outcome;
    // with one, it shows the device store's status line without a share banner, and a banner
    // takes its place while it stands.
    void footerStatusLine()
    {
        const DiscoveredDevice a{"loomcast-a.local", {"127.0.0.1"}, {}};
        stateOf(*m_store).setDevices({a});
        MainWindow w(m_store.get());
        quietStores(w.rootView(), m_store.get());
        StatusFooterBar *footer = w.rootView()->footer();
        auto *label = footer->findChild<PlainText::ElidedLabel *>();
        QVERIFY(label);
        m_store->setStatus(QStringLiteral("1 device found"), StatusType::info);
        QCOMPARE(footer->shownText(), QString());
        QVERIFY(!label->isVisibleTo(footer));
        QVERIFY(!footer->findChild<QToolButton *>()->isVisibleTo(footer));
        saveScreenshot(&w, QStringLiteral("main-window-footer-no-selection"));

        const auto [line, type] = DeviceStore::shareSummary(10, 71, 0, {}, QStringLiteral("pes"),
                                                            {QStringLiteral("rose.pes"), QStringLiteral("tulip.pes")});
        m_store->setStatus(line, type);
        QCOMPARE(footer->shownText(), line); // an outcome is said wherever the user is
        QVERIFY(!footer->findChild<QToolButton *>()->isVisibleTo(footer));

        w.rootView()->ensureStore(a.host);
        QCOMPARE(footer->shownText(), line);
        QCOMPARE(label->fullText(), line);
        QVERIFY(label->isVisibleTo(footer));
        saveLightAndDark(&w, QStringLiteral("main-window-status-line"));
        QVERIFY(!footer->findChild<QToolButton *>()->isVisibleTo(footer)); // nothing to close

        w.rootView()->store(a.host)->setShareBanner(QStringLiteral("3 of 4 files partially transferred"));
        QCOMPARE(footer->shownText(), QStringLiteral("3 of 4 files partially transferred"));
        footer->findChild<QToolButton *>()->click();
        QCOMPARE(footer->shownText(), line);
        m_store->setStatus(QStringLiteral("Restarting loomcast-a…"), StatusType::info);
        QCOMPARE(label->fullText(), QStringLiteral("Restarting loomcast-a…"));
    }

    // The footer beside a shown adapter says what was checked: two listed adapters of which
    // none answers are no green count; one that answers is "1 device found"; a restart's failure
    // stays in red while a later scan counts the adapters, until the restart succeeds.
    void footerSaysWhatWasChecked()
    {
        const DiscoveredDevice a{"loomcast-a.local", {"127.0.0.1"}, {}};
        const DiscoveredDevice b{"loomcast-b.local", {"127.0.0.2"}, {}};
        stateOf(*m_store).setDevices({a, b});
        for (const DiscoveredDevice &d : {a, b})
            stateOf(*m_store).updateAdapter(d.host, [](AdapterState &s) { s.unreachable = true; });
        MainWindow w(m_store.get());
        w.resize(1000, 640);
        quietStores(w.rootView(), m_store.get());
        w.rootView()->ensureStore(a.host);
        StatusFooterBar *footer = w.rootView()->footer();
        stateOf(*m_store).showDeviceCount();
        QCOMPARE(m_store->statusMessage(), QStringLiteral("2 devices found")); // the store counts the list
        QCOMPARE(footer->shownText(), QStringLiteral("No device answers."));
        QCOMPARE(footer->tone(), std::optional<ColorRole>(ColorRole::Orange));
        saveLightAndDark(&w, QStringLiteral("main-window-footer-none-answers"));

        stateOf(*m_store).updateAdapter(a.host, [](AdapterState &s) {
            s.unreachable = false;
            s.deviceID = QStringLiteral("id-a");
        });
        QCOMPARE(footer->shownText(), QStringLiteral("1 device found"));
        QCOMPARE(footer->tone(), std::optional<ColorRole>(ColorRole::Green));

        m_store->setStatus(QStringLiteral("Restart failed: the device did not come back."), StatusType::error,
                           StatusKind::restart);
        stateOf(*m_store).setIsScanning(true);
        m_store->setStatus(QStringLiteral("Scanning network…"), StatusType::warning, StatusKind::scanning);
        stateOf(*m_store).setIsScanning(false);
        stateOf(*m_store).showDeviceCount();
        QCOMPARE(footer->shownText(), QStringLiteral("Restart failed: the device did not come back."));
        QCOMPARE(footer->tone(), std::optional<ColorRole>(ColorRole::Red));
        saveLightAndDark(&w, QStringLiteral("main-window-footer-failure-stays"));
        m_store->setStatus(QStringLiteral("Restart complete: the device answers again."), StatusType::success,
                           StatusKind::restart);
        QCOMPARE(footer->shownText(), QStringLiteral("Restart complete: the device answers again."));
        stateOf(*m_store).showDeviceCount();
        QCOMPARE(footer->shownText(), QStringLiteral("1 device found"));
    }

    // Without network discovery a scan is no "Scanning network…" in the footer: it says what
    // the adapters added by address answered.
    void footerWithoutDiscovery()
    {
        auto browsers = FakeServiceBrowser::install({});
        browsers->unavailable = true;
        Timings::setScale(0.05);
        FakeAdapter &adapter = m_world.adapter();
        QCOMPARE(m_store->addDevice(adapter.host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        MainWindow w(m_store.get());
        w.resize(1000, 640);
        quietStores(w.rootView(), m_store.get());
        w.rootView()->ensureStore(adapter.host());
        StatusFooterBar *footer = w.rootView()->footer();
        // The first scan learns that discovery is missing as soon as it starts.
        m_store->startScan(false);
        QTRY_VERIFY(m_store->isDiscoveryUnavailable());
        QVERIFY(m_store->isScanning());
        QVERIFY(footer->shownText() != QStringLiteral("Scanning network…"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(footer->shownText(), QStringLiteral("1 device found"), 5000);
        // Every later scan (the refresh button) knows it from the start.
        QStringList shown;
        connect(m_store.get(), &DeviceStore::statusChanged, this, [&] { shown << footer->shownText(); });
        m_store->startScan(false);
        QVERIFY(m_store->isScanning());
        QCOMPARE(footer->shownText(), QStringLiteral("1 device found"));
        QVERIFY(!showsText(w.rootView()->detail(), QStringLiteral("Scanning for devices…"))); // no overlay either
        saveScreenshot(&w, QStringLiteral("main-window-footer-no-discovery-scanning"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(footer->shownText(), QStringLiteral("1 device found"), 5000);
        QVERIFY2(!shown.contains(QStringLiteral("Scanning network…")), qPrintable(shown.join('|')));
        saveLightAndDark(&w, QStringLiteral("main-window-footer-no-discovery"));
        FakeServiceBrowser::install({});
    }

    // Removing the adapter being browsed (added by address) ends its browser as a rescan that
    // loses it does: no selection, no store, "No Device Selected".
    void removingTheBrowsedAdapter()
    {
        FakeAdapter &adapter = m_world.adapter();
        const auto added = m_store->addDevice(adapter.host());
        QCOMPARE(added.kind, DeviceStore::AddDeviceResult::Kind::added);
        MainWindow w(m_store.get());
        quietStores(w.rootView(), m_store.get());
        w.rootView()->ensureStore(adapter.host());
        QCOMPARE(w.rootView()->storeCount(), 1);
        QVERIFY(m_store->removeAddedDevice(*added.device));
        QVERIFY(!w.rootView()->selectedHost());
        QCOMPARE(w.rootView()->storeCount(), 0);
        QVERIFY(showsText(w.rootView()->detail(), QStringLiteral("No Device Selected")));
    }

    // The footer's line as a user meets it: the count follows what is listed, also an adapter
    // added after the scan's result; a failed upload of the shown adapter replaces an earlier
    // success (a status line or a share banner) in red, until a newer line comes.
    void footerLine_data()
    {
        QTest::addColumn<int>("found");        // adapters the scan finds
        QTest::addColumn<int>("added");        // adapters added by address after the scan
        QTest::addColumn<QString>("success");  // "", "status line" or "banner"
        QTest::addColumn<QString>("expected"); // the footer's text at the end
        QTest::newRow("adapter joins after the scan result") << 0 << 1 << ""
                                                             << "1 device found";
        QTest::newRow("one adapter") << 1 << 0 << ""
                                     << "1 device found";
        QTest::newRow("two adapters") << 1 << 1 << ""
                                      << "2 devices found";
        QTest::newRow("failure after an earlier status line") << 0 << 1 << "status line"
                                                              << "The connection to the device was lost.";
        QTest::newRow("failure after an earlier banner") << 0 << 1 << "banner"
                                                         << "The connection to the device was lost.";
    }

    void footerLine()
    {
        QFETCH(int, found);
        QFETCH(int, added);
        QFETCH(QString, success);
        QFETCH(QString, expected);
        Timings::setScale(0.05); // scan 200 ms
        FakeServiceBrowser::Script script;
        if (found)
            script.append(FakeServiceBrowser::Event{
                0, FakeServiceBrowser::service("x", "_workstation._tcp", "loomcast-net.local", "127.77.0.9")});
        FakeServiceBrowser::install({script});
        MainWindow w(m_store.get());
        w.resize(1100, 680);
        w.show(); // the selected adapter's store is shown only while the window is
        StatusFooterBar *footer = w.rootView()->footer();
        m_store->startScan(true);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->isScanning(), 5000);
        // No adapter is selected: the count is the store's, the footer stays empty.
        QCOMPARE(m_store->statusMessage(),
                 found ? QStringLiteral("1 device found") : QStringLiteral("No devices found."));
        QCOMPARE(footer->shownText(), QString());
        FakeAdapter &adapter = m_world.adapter();
        if (added)
            QCOMPARE(m_store->addDevice(adapter.host()).kind, DeviceStore::AddDeviceResult::Kind::added);
        if (success.isEmpty()) {
            QCOMPARE(m_store->statusMessage(), expected);
            QCOMPARE(footer->shownText(), QString());
            saveScreenshot(&w, QStringLiteral("main-window-footer-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
            return;
        }

        // Browsing the added adapter: an earlier share transfer's success stands in the footer.
        w.rootView()->ensureStore(adapter.host());
        FileBrowserStore *store = w.rootView()->store(adapter.host());
        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading() && store->currentPath().isEmpty(), 5000);
        const auto [line, type] = DeviceStore::shareSummary(4, 0, 0, {}, QStringLiteral("pes"), {});
        m_store->setStatus(line, type);
        if (success == "banner")
            store->setShareBanner(line);
        QCOMPARE(footer->shownText(), line);

        // An upload whose connection drops.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("rose.pes"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("#PES0001") > 0);
        f.close();
        adapter.script("POST", QStringLiteral("/api/upload/file"), FakeResponse::dropped());
        launch(store, store->upload({QUrl::fromLocalFile(file)}, QString(), true));
        QTRY_COMPARE_WITH_TIMEOUT(footer->shownText(), expected, 10000);
        QVERIFY(footer->bannerText().isEmpty());
        const auto *label = footer->findChild<PlainText::ElidedLabel *>();
        QCOMPARE(label->fullText(), expected);
        saveLightAndDark(&w, QStringLiteral("main-window-footer-failure-%1").arg(success).replace(' ', '-'));

        // A newer line takes its place.
        m_store->setStatus(QStringLiteral("Restarting loomcast-a…"), StatusType::info);
        QCOMPARE(footer->shownText(), QStringLiteral("Restarting loomcast-a…"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
