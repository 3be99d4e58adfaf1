// Every window, sheet and alert as a screen reader and a keyboard user meet it:
// - each visible control that takes the keyboard has an accessible name, a text field one of its
//   own (a placeholder goes as soon as the user types), and no two controls of one window share a
//   name, so a name says which control it is ("Copy Hostname", not six times "Copy");
// - where the keyboard is after a tile or a tag went, and as each sheet, alert and window opens;
// - each device tile is an item of the device list whose name holds the adapter's name and state,
//   and the adapter browsed is the selected item;
// - the wizard's cards show the focus; Tab reaches the preview's zoom controls and About's link.
// The windows are the program's own, against a fake adapter on a loopback address; each is saved
// as build/screens/a11y-<row>.png.
#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "PreviewFixtures.h"
#include "Screenshot.h"
#include "SetupTestSupport.h"
#include "ShellTestSupport.h"
#include "adapter_api/LoomAPIClient.h"
#include "app/AboutView.h"
#include "app/AppSettingsView.h"
#include "app/AppShell.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "browser/FileBrowserStore.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/ZIPSelectionView.h"
#include "common/Timings.h"
#include "device_ui/DeviceTile.h"
#include "device_ui/DevicesView.h"
#include "device_ui/ShareTargetPicker.h"
#include "flash_store/FlashStore.h"
#include "flashing/StagingFolder.h"
#include "previews/PreviewDecoding.h"
#include "previews/ui/StitchPreviewKey.h"
#include "previews/ui/StitchPreviewWindow.h"
#include "setup/ui/ConfigView.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/Theme.h"
#include "ui_kit/WindowRouter.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace loomcast;
using namespace loomcast::test;
using Step = SetupStep::Case;

namespace {

// Asks Qt's accessibility layer instead of reading the widget's accessibleName property, so the
// result is the name a screen reader gets, including one Qt derives itself, such as a button's
// text. The name is trimmed, so one made of spaces counts as empty, and so does a widget without
// an interface.
QString accessibleName(QWidget *w)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(QAccessible::Name).trimmed() : QString();
}

// Identifies a control in a failure message even when it has no accessible name: class, object
// name and, for buttons, the text. The three strings go into one arg() call, so a percent sign in
// a button's text is not taken for a placeholder.
QString describe(QWidget *w)
{
    QString text;
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        text = button->text();
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
}

// What is wrong with the names of `window`'s controls: every visible widget of the window (and
// the window) that takes the focus by Tab or click, enabled or not.
QStringList namingProblems(QWidget *window)
{
    QStringList problems;
    // Only controls that pass the two checks on their own name get in here, so a nameless control
    // is reported once and not again as a duplicate. A QMap is sorted by key, which keeps the
    // order of the duplicate messages the same from run to run.
    QMap<QString, QList<QWidget *>> byName;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    // findChildren() returns descendants only, and the window may take the focus itself.
    widgets.prepend(window);
    for (QWidget *w : std::as_const(widgets)) {
        // A dialog parented to the window is among its descendants but is a window of its own,
        // hence the comparison with window(). A widget with a focus proxy hands the focus on, and
        // it is the proxy that needs the name.
        if (w->window() != window || !w->isVisible() || w->focusPolicy() == Qt::NoFocus || w->focusProxy())
            continue;
        const QString name = accessibleName(w);
        // Two different questions are asked of a text field: the property tells whether a name was
        // set on it, the interface tells what is read out. If nothing was set and what is read out
        // equals the placeholder, the name has no other source.
        auto *field = qobject_cast<QLineEdit *>(w);
        if (name.isEmpty())
            problems << describe(w) + QStringLiteral(" has no accessible name");
        else if (field && w->accessibleName().isEmpty() && name == field->placeholderText().trimmed())
            problems << describe(w) + QStringLiteral(" is named only by its placeholder");
        else
            byName[name].append(w);
    }
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        if (it.value().size() < 2)
            continue;
        QStringList who;
        for (QWidget *w : it.value())
            who << describe(w);
        // The first arg() fills %1 with the count and leaves %2 and %3 to the second call, which
        // fills both at once. Two buttons named "Copy" give: 2 controls are named "Copy": followed
        // by both descriptions.
        problems
            << QStringLiteral("%1 controls are named \"%2\": %3").arg(it.value().size()).arg(it.key(), who.join(u", "));
    }
    return problems;
}

// Returns the first visible button with exactly this text, or null. Null is an ordinary answer:
// callers poll with QTRY_VERIFY until a sheet has reached the page that shows the button. Being
// enabled is not checked.
QPushButton *buttonTitled(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->isVisible() && b->text() == text)
            return b;
    return nullptr;
}

// Serves as the loader of a preview window whose pattern is decoded beforehand. The parameter is
// taken by value, so the coroutine's frame holds its own copy; the calling lambda is no coroutine
// itself and need not outlive the task.
QCoro::Task<std::optional<LoadedPattern>> ready(std::optional<LoadedPattern> pattern)
{
    co_return pattern;
}

// The tile's menu entry that opens the sheet a row names (every "firmware…" row opens the
// firmware sheet).
std::optional<TileAction> tileActionFor(const QString &what)
{
    // Tested before the table, so that "firmware-confirm", "firmware-done" and the like need no
    // entries of their own. The callers take the sheet further afterwards.
    if (what.startsWith(u"firmware"))
        return TileAction::RequestUpdate;
    static const QHash<QString, TileAction> sheets{
        {"details", TileAction::Details},        {"sdcard", TileAction::OpenSDCard},
        {"rename", TileAction::Rename},          {"file-types", TileAction::FileTypes},
        {"restart", TileAction::RequestRestart}, {"sync", TileAction::RequestSync}};
    // QHash::value() answers a missing key with a default TileAction, which could pass for a real
    // one. An empty optional lets callers go on to names that are no tile action, such as
    // "add-device" or "move".
    if (!sheets.contains(what))
        return std::nullopt;
    return sheets.value(what);
}

// Each entry becomes a row of controlsHaveNames, where the "setup-" prefix leads to the wizard and
// the full name picks the page. A new entry needs a branch there too: without one, the row would
// check the page that chooseNewInstallation() leads to.
const QStringList kSetupPages{"setup-mode",      "setup-model",   "setup-download", "setup-cards", "setup-wifi",
                              "setup-checklist", "setup-writing", "setup-success",  "setup-error", "setup-usb-result"};

} // namespace

// Qt Test calls init() and cleanup() around every data row, so each row gets a fresh fake adapter
// and a fresh store and may change both freely. Tests reach a state either through the adapter's
// replies, which the store then loads, or by writing into the store's state directly.
class TestAccessibility : public QObject
{
    Q_OBJECT
    StoreFixture m_world;
    // Held by pointer because init() builds it anew for each row, and the "loading" row of
    // tilesAreListItems replaces it once more.
    std::unique_ptr<DeviceStore> m_store;
    // The adapter the rows act on. Its host is the key by which tiles, file stores and the
    // selection are looked up.
    DiscoveredDevice m_device;

    // The main window with the adapter selected and its files listed.
    MainWindow *showMain(AppShell &shell)
    {
        // The two calls follow the order of a program start. The main window may be used once it
        // is visible and the splash is gone, which can take some turns of the event loop.
        shell.willFinishLaunching();
        shell.didFinishLaunching();
        // On failure the QTest macros return without a value, which does not compile in a function
        // that returns a pointer, so they sit in a void lambda. The failure is recorded, but only
        // the lambda is left and showMain() itself goes on.
        [&] {
            QTRY_VERIFY(shell.mainWindow()->isVisible());
            QTRY_VERIFY(!shell.splash());
        }();
        MainWindow *main = shell.mainWindow();
        // Has to come before store(), which looks up the file store for this host; the lookup is
        // checked below. Waiting for a non-empty listing matters to callers that pick notes.txt
        // out of it at once.
        main->rootView()->ensureStore(m_device.host);
        FileBrowserStore *files = main->rootView()->store(m_device.host);
        [&] {
            QVERIFY(files);
            QTRY_VERIFY(!files->isLoading() && !files->items().isEmpty());
        }();
        return main;
    }

    // Null when the detail pane shows something other than a file browser, so callers check the
    // result.
    FileBrowserView *browserOf(MainWindow *main) { return qobject_cast<FileBrowserView *>(main->rootView()->detail()); }

private slots:
    // Runs once for the whole class, so what is installed here is shared by all rows, unlike the
    // adapter and the store.
    void initTestCase()
    {
        FakeServiceBrowser::install({});
        installProgramServices();
    }

    // The adapter's replies are filled in first and the store reads them afterwards. A value
    // changed later than the refreshes below reaches the store only if the test loads it again, as
    // the tag rows do with loadExtensions().
    void init()
    {
        QVERIFY(m_world.begin(1));
        FakeAdapter &adapter = m_world.adapter();
        // Tests rely on this name: the tile rows expect texts such as "Stube, online", and the
        // share picker is expected to open on "Stube".
        adapter.device.insert("display_name", QStringLiteral("Stube"));
        adapter.device.insert("has_custom_name", true);
        adapter.sdcard = QJsonObject{{"status", "ok"}, {"message", "Card is fine."}};
        // The offered version ends up in the button title "Update to 1.2.0", which the firmware
        // rows search for by its exact text. Change both together.
        adapter.updateCheck = QJsonObject{{"success", true},
                                          {"update_available", true},
                                          {"current_version", "1.0.0"},
                                          {"available_version", "1.2.0"}};
        // The additional formats are the removable tags. Their order counts: the focus rows
        // address them by index, 0 for tap, 1 for xxx and 2 for zzz.
        adapter.extensions = QJsonObject{
            {"success", true}, {"default", QJsonArray{"dst", "pes"}}, {"additional", QJsonArray{"tap", "xxx", "zzz"}}};
        QVERIFY(adapter.tree.addFolder(QStringLiteral("Roses")));
        QVERIFY(adapter.tree.addFolder(QStringLiteral("Tulips")));
        QVERIFY(adapter.tree.addFile(QStringLiteral("notes.txt"), "x"));
        m_device = deviceAt(adapter, QStringLiteral("loomcast-stube.local"));
        m_store = m_world.makeStore({m_device});
        stateOf(*m_store).markScanned();
        // Each run() waits for the request to finish, so the windows open on loaded data instead
        // of racing with it.
        QVERIFY(run(m_store->refreshDevice(m_device.host)));
        QVERIFY(run(m_store->refreshSDCard(m_device.host, true)));
        QVERIFY(run(m_store->refreshStorage(m_device.host, true)));
        // Keeps a setting written by one test, such as the privacy URL of tabReaches, from
        // reaching the next.
        QSettings().clear();
    }

    // The store goes first, because it was made from the world that ends next.
    void cleanup()
    {
        m_store.reset();
        m_world.end(); // puts the time scale back too
    }

    // Every window, sheet and alert of the program: the names of its controls.
    void controlsHaveNames_data()
    {
        // One string does three jobs: it names the row, selects the branch in the test and becomes
        // part of the picture's file name.
        QTest::addColumn<QString>("what");
        for (const char *what :
             {"main-window",      "add-device",    "rename",       "details", "file-types",     "firmware",
              "firmware-confirm", "firmware-done", "sdcard",       "restart", "sync",           "share-picker",
              "app-settings",     "about",         "file-browser", "move",    "browser-rename", "new-folder",
              "delete",           "zip",           "preview"})
            QTest::newRow(what) << QString::fromLatin1(what);
        for (const QString &page : kSetupPages)
            QTest::newRow(qPrintable(page)) << page;
    }
    void controlsHaveNames()
    {
        QFETCH(QString, what);
        // A QPointer turns null when its widget is deleted, so a sheet that closed too early fails
        // the QVERIFY(window) below instead of leaving a dangling pointer.
        QPointer<QWidget> window;
        // Holds just the views this test creates without a parent. Dialogs and windows opened by
        // the program are left to it.
        std::unique_ptr<QWidget> owned;
        std::unique_ptr<setuptest::Rig> rig;
        std::unique_ptr<FlashStore> flash;
        QTemporaryDir staging;
        AppShell shell(m_store.get(), screenTestShellOptions(&m_world.work().jobs));
        DialogScript script; // records what is presented, answers nothing
        if (what.startsWith(u"setup-")) {
            // The wizard gets its own rig with store, model and adapter; the main window is not
            // shown for these rows.
            rig = std::make_unique<setuptest::Rig>();
            auto *view = new ConfigView(&rig->store, &rig->model);
            // Ownership is taken before anything can fail, since a failing check returns from the
            // function at once and would otherwise leak the view.
            owned.reset(view);
            window = view;
            view->show();
            SetupViewModel &m = rig->model;
            if (what != u"setup-mode")
                m.chooseNewInstallation();
            if (what == u"setup-model")
                m.setSelectedPlatform(QStringLiteral("linux/arm64"));
            else if (what == u"setup-download") {
                // Steps are set on the model directly instead of being walked through, and the
                // store is given a matching state: 0.5 goes with 210 of 420 MB. No download or
                // write is started by this test.
                m.setCurrentStep({Step::download});
                rig->store.setState(FlashStoreState::downloading(0.5, QStringLiteral("210.0 MB / 420.0 MB")));
            } else if (what == u"setup-cards") {
                m.setCurrentStep({Step::scanDisk});
                // Two drives of different name and size, so that the cards have to tell them apart
                // in their accessible names.
                rig->store.applyScannedDisks({FlashableDisk{"/dev/sdb", "Mass Storage", 31'914'983'424, true, "sb"},
                                              FlashableDisk{"/dev/sdc", "Device", 15'931'539'456, true, "sc"}});
            } else if (what == u"setup-wifi") {
                m.setCurrentStep({Step::wifiConfig});
            } else if (what == u"setup-checklist") {
                m.setCurrentStep({Step::preFlashInfo});
            } else if (what == u"setup-writing") {
                m.setCurrentStep({Step::flashing});
                rig->store.setState(FlashStoreState::flashing(0.45, QString()));
            } else if (what == u"setup-success") {
                m.setCurrentStep({Step::success});
            } else if (what == u"setup-error") {
                m.setCurrentStep(SetupStep::error(QStringLiteral("Checksum mismatch: the image is damaged.")));
            } else if (what == u"setup-usb-result") {
                // The adapter stops listening before the search begins, so nothing answers there
                // and the search has to run out by itself. That is why this wait gets 30 seconds.
                rig->adapter.close();
                m.chooseWiFiOverUSB();
                QTRY_VERIFY_WITH_TIMEOUT(!m.isSearchingUSBDevice(), 30000);
            }
        } else if (what == u"zip") {
            // The archive does not exist, so loading ends in an error. The row waits for that end
            // before showState() puts its own contents in; a late result would otherwise replace
            // them.
            auto *sheet = new ZIPSelectionView(QStringLiteral("/nonexistent.zip"), m_world.adapter().host(),
                                               {QStringLiteral("pes")}, QString());
            owned.reset(sheet);
            window = sheet;
            sheet->show();
            QTRY_COMPARE(sheet->model().phase().kind, ZIPSelectionViewModel::Phase::Kind::error);
            // Splits a path at its last slash. In "Flowers/rose.pes" the slash is at 7, giving the
            // name "rose.pes" and the folder "Flowers". For "anchor.pes" it is -1, so mid(0) is
            // the whole path and the folder stays empty.
            const auto entry = [](const QString &path) {
                const qsizetype slash = path.lastIndexOf(u'/');
                return ZIPEntryItem{QUuid::createUuid(), path.mid(slash + 1), slash < 0 ? QString() : path.left(slash),
                                    path};
            };
            const QList<ZIPEntryItem> items{entry("Flowers/rose.pes"), entry("anchor.pes"), entry("cat.pes")};
            // The ids of rose.pes and anchor.pes are passed as chosen and that of cat.pes is not,
            // so the list shows entries of both kinds.
            sheet->showState({ZIPSelectionViewModel::Phase::ready(items),
                              {items.at(0).id, items.at(1).id},
                              true,
                              0,
                              QStringLiteral("Designs")});
        } else if (what == u"preview") {
            // Decoded up front from a generated design, so the window's loader has its answer
            // ready. The wait for isLoaded() matters because namingProblems() skips whatever is
            // not visible yet.
            const QByteArray bytes = fixtures::designBytes("pes", fixtures::roseDesign());
            std::optional<LoadedPattern> rose =
                PreviewDecoding::decodePattern(bytes, QStringLiteral("pes"), std::nullopt, "rose.pes", bytes.size());
            auto *preview = new StitchPreviewWindow({m_world.adapter().host(), "/rose.pes", "rose.pes", {}, {}, {}},
                                                    [rose](StitchPreviewKey) { return ready(rose); });
            owned.reset(preview);
            window = preview;
            preview->show();
            QTRY_VERIFY(preview->isLoaded());
        } else if (what == u"about") {
            auto *about = new AboutView(m_store.get());
            owned.reset(about);
            window = about;
            about->show();
        } else {
            MainWindow *main = showMain(shell);
            QVERIFY(main);
            DevicesView *sidebar = main->rootView()->sidebar();
            FileBrowserView *browser = browserOf(main);
            QVERIFY(browser);
            // The iterator is dereferenced without a check for the end: init() put notes.txt on
            // the card and showMain() waited for the listing. The item is copied, so a reload of
            // the list cannot invalidate it.
            const RemoteFileItem notes =
                *std::find_if(browser->store()->items().cbegin(), browser->store()->items().cend(),
                              [](const RemoteFileItem &i) { return i.name == u"notes.txt"; });
            if (what == u"main-window") {
                window = main;
            } else if (what == u"file-browser") {
                // This window has a FileBrowserView and a listing of its own, so the wait in
                // showMain() does not cover it.
                window = shell.router()->open(what, m_world.adapter().host());
                QTRY_VERIFY(!window->findChild<FileBrowserView *>()->store()->items().isEmpty());
            } else if (const std::optional<TileAction> opens = tileActionFor(what)) {
                sidebar->handle(*opens, m_device);
            } else if (what == u"add-device") {
                sidebar->requestAddDevice();
            } else if (what == u"share-picker") {
                const DiscoveredDevice other = deviceAt(m_world.adapter(), QStringLiteral("loomcast-keller.local"));
                // The picker is not opened by a call: the store's state says that a choice is
                // pending, and the window presents the picker in response.
                stateOf(*m_store).setPendingShareSelection(
                    PendingShareSelection{QUuid::createUuid(), {m_device, other}, 3});
            } else if (what == u"app-settings") {
                QVERIFY(QDir().mkpath(staging.path()));
                // The files exist before the FlashStore is built, under the names StagingFolder
                // itself gives them. resize() provides a size without real image data.
                for (const QString &platform : {QStringLiteral("linux/armv6"), QStringLiteral("linux/arm64")}) {
                    QFile f(staging.filePath(StagingFolder::containerName(platform)));
                    QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(480000));
                }
                FlashStoreServices services;
                services.staging = StagingFolder(staging.path());
                flash = std::make_unique<FlashStore>(std::move(services));
                presentDialog(new AppSettingsView(flash.get(), true, nullptr, main));
            } else if (what == u"move") {
                // Move takes its items from the selection, which must therefore be set first;
                // Rename and Delete below are handed the item.
                browser->store()->setSelection({notes.path});
                browser->actions()->run(BrowserActions::Move);
            } else if (what == u"browser-rename") {
                browser->actions()->run(BrowserActions::Rename, notes);
            } else if (what == u"new-folder") {
                browser->actions()->run(BrowserActions::NewFolder);
            } else if (what == u"delete") {
                browser->actions()->run(BrowserActions::Delete, notes);
            }
            // Still null for everything that is presented as a dialog. Those may appear only after
            // some turns of the event loop, and the script must have seen exactly one: a second,
            // unexpected alert fails the row.
            if (!window) {
                QTRY_COMPARE(script.presented().size(), 1);
                window = script.presented().first().dialog.data();
            }
            if (what.startsWith(u"firmware")) {
                QPushButton *update = nullptr;
                // The assignment sits inside the polled expression, so the button is searched for
                // anew on each try. "firmware" stops at the offer, "firmware-confirm" clicks once,
                // and "firmware-done" clicks a second time and waits for "Done".
                QTRY_VERIFY((update = buttonTitled(window, QStringLiteral("Update to 1.2.0"))));
                if (what != u"firmware") {
                    update->click();
                    QTRY_VERIFY((update = buttonTitled(window, QStringLiteral("Install Update"))));
                }
                if (what == u"firmware-done") {
                    Timings::setScale(0.01); // the status polls' pauses
                    update->click();
                    QTRY_VERIFY_WITH_TIMEOUT(buttonTitled(window, QStringLiteral("Done")), 20000);
                }
            }
        }
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        // Pending layout work is carried out now, so that the picture shows the final geometry.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        // Saved before the check, so a failing row still leaves its picture behind. The widgets
        // are collected afterwards, because a sheet may rebuild its content when the palette
        // changes.
        saveLightAndDark(window, QStringLiteral("a11y-") + what);
        const QStringList problems = namingProblems(window);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // Where the keyboard is after an action: after a tile or a file-type tag went, on its
    // neighbour (the next, else the one before, else the control that adds one); in every sheet,
    // alert and window as it opens, on a control of it (named here by its accessible name).
    void focusAfterAction_data()
    {
        // In "remove-tile 1 of 3" the first number is an index from 0 and the second the count. An
        // expected "tile N" counts the tiles that remain: with 1 removed from 0, 1, 2, "tile 1" is
        // the former 2.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected");
        QTest::newRow("remove the middle of three tiles") << "remove-tile 1 of 3"
                                                          << "tile 1";
        QTest::newRow("remove the last of three tiles") << "remove-tile 2 of 3"
                                                        << "tile 1";
        QTest::newRow("remove the only tile") << "remove-tile 0 of 1"
                                              << "Add device manually";
        // From tap, xxx, zzz the tag xxx goes and the next one, zzz, gets the keyboard. In the row
        // after this, zzz is the last, so the focus falls back to xxx.
        QTest::newRow("remove the middle of three tags") << "remove-tag 1 of 3"
                                                         << "Remove .zzz";
        QTest::newRow("remove the last of three tags") << "remove-tag 2 of 3"
                                                       << "Remove .xxx";
        QTest::newRow("remove the only tag") << "remove-tag 0 of 1"
                                             << "Format to add";
        QTest::newRow("open Add Device") << "add-device"
                                         << "IP address or hostname";
        QTest::newRow("open Rename") << "rename"
                                     << "Device name";
        QTest::newRow("open Technical Details") << "details"
                                                << "Copy Hostname";
        QTest::newRow("open File Types") << "file-types"
                                         << "Format to add";
        QTest::newRow("open Firmware, checking") << "firmware-checking"
                                                 << "Close";
        QTest::newRow("open Firmware, offer") << "firmware"
                                              << "Update to 1.2.0";
        QTest::newRow("open Firmware, confirm") << "firmware-confirm"
                                                << "Install Update";
        QTest::newRow("open Firmware, up to date") << "firmware-up-to-date"
                                                   << "Close";
        QTest::newRow("open SD Card") << "sdcard"
                                      << "Close";
        // The restart question is expected to open on Cancel, not on the button that restarts,
        // whereas Sync USB opens on its action.
        QTest::newRow("open Restart Device?") << "restart"
                                              << "Cancel";
        QTest::newRow("open Sync USB") << "sync"
                                       << "Start Sync";
        QTest::newRow("open Choose destination") << "share-picker"
                                                 << "Stube";
        QTest::newRow("open App Settings") << "app-settings"
                                           << "Show Embroidery Previews";
        QTest::newRow("open About") << "about-window"
                                    << "Contact Support";
        QTest::newRow("open Setup") << "config-window"
                                    << "New Installation";
    }
    void focusAfterAction()
    {
        QFETCH(QString, action);
        QFETCH(QString, expected);
        QPointer<QWidget> window;
        // Declared before the view and so destroyed after it: the adapters stay reachable as long
        // as their tiles exist.
        std::vector<std::unique_ptr<FakeAdapter>> extra;
        std::unique_ptr<DevicesView> view;
        QList<QString> tileNames;
        AppShell shell(m_store.get(), screenTestShellOptions(&m_world.work().jobs));
        DialogScript script; // records what is presented, answers nothing
        const QStringList words = action.split(u' ');
        if (action.startsWith(u"remove-tile")) {
            // Adapters added by address offer "Remove" as the last entry of their menus.
            const int count = words.at(3).toInt();
            // Drops the adapter from init(), so that the number of tiles equals the number added
            // here.
            stateOf(*m_store).setDevices({});
            for (int i = 0; i < count; ++i) {
                extra.push_back(std::make_unique<FakeAdapter>());
                QVERIFY(extra.back()->listenOnFreeAddress());
                QCOMPARE(m_store->addDevice(extra.back()->host()).kind, DeviceStore::AddDeviceResult::Kind::added);
            }
            view = std::make_unique<DevicesView>(m_store.get());
            view->resize(380, 500);
            view->show();
            QTRY_COMPARE(view->tiles().size(), count);
            // A widget has the application's focus only while its window is active. The comma
            // expression asks for activation again on each try, and the extra parentheses keep it
            // one macro argument.
            QTRY_VERIFY((view->activateWindow(), QApplication::activeWindow() == view.get()));
            DeviceTile *tile = view->tiles().at(words.at(1).toInt());
            tile->setFocus(Qt::TabFocusReason);
            // Hosts are noted in the order of the tiles before the removal, and the one about to
            // go is taken out. The expected "tile N" is looked up in this list later.
            for (DeviceTile *t : view->tiles())
                tileNames << t->inputs().device.host;
            tileNames.removeAt(words.at(1).toInt());
            // Shift+F10 opens a context menu from the keyboard, so the whole removal happens
            // without a mouse.
            QTest::keyClick(tile, Qt::Key_F10, Qt::ShiftModifier);
            QWidget *menu = nullptr;
            QTRY_VERIFY((menu = QApplication::activePopupWidget()));
            QTest::keyClick(menu, Qt::Key_Up); // from the first entry round to the last: "Remove"
            QTest::keyClick(menu, Qt::Key_Return);
            QTRY_COMPARE(view->tiles().size(), count - 1);
            window = view.get();
        } else if (action.startsWith(u"remove-tag")) {
            const int count = words.at(3).toInt();
            QJsonArray tags{"tap", "xxx", "zzz"};
            // Shortened from the end: a count of 1 leaves tap, a count of 3 leaves the list whole.
            // The store then loads the new list before the sheet opens.
            while (tags.size() > count)
                tags.removeLast();
            m_world.adapter().extensions.insert("additional", tags);
            QVERIFY(run(m_store->loadExtensions(m_device)));
            MainWindow *main = showMain(shell);
            QVERIFY(main);
            main->rootView()->sidebar()->handle(TileAction::FileTypes, m_device);
            QTRY_COMPARE(script.presented().size(), 1);
            window = script.presented().first().dialog.data();
            QTRY_VERIFY(window->isVisible());
            QTRY_VERIFY((window->activateWindow(), QApplication::activeWindow() == window));
            // The QPointer doubles as the signal that the tag is gone: it turns null when the
            // button is deleted, which the wait after the key press looks for.
            QPointer<QAbstractButton> remove;
            const QString name = QStringLiteral("Remove .") + tags.at(words.at(1).toInt()).toString();
            // Once the sheet read the adapter's lists again (it is disabled meanwhile).
            const auto findRemove = [&] {
                for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
                    if (b->isVisible() && b->isEnabled() && accessibleName(b) == name)
                        remove = b;
                return !remove.isNull();
            };
            QTRY_VERIFY2(findRemove(), qPrintable(name));
            remove->setFocus(Qt::TabFocusReason);
            QTest::keyClick(remove, Qt::Key_Space);
            QTRY_VERIFY(!remove);
        } else if (action == u"app-settings") {
            MainWindow *main = showMain(shell);
            QVERIFY(main);
            presentDialog(new AppSettingsView(nullptr, false, nullptr, main));
        } else if (action.endsWith(u"-window")) {
            MainWindow *main = showMain(shell);
            QVERIFY(main);
            // The main window is activated first, as when a user opens another window from it.
            // Actions ending in "-window" are passed to the router as they stand.
            main->activateWindow();
            window = shell.router()->open(action);
        } else {
            // Set up before the sheet opens, so that its check meets this reply. An answer that
            // never comes holds the sheet in its checking state for as long as the row looks at
            // it.
            if (action == u"firmware-checking")
                m_world.adapter().script("GET", QStringLiteral("/api/update/check"), FakeResponse::never());
            if (action == u"firmware-up-to-date")
                m_world.adapter().updateCheck.insert("update_available", false);
            if (action == u"share-picker")
                m_store->setStatus({}, StatusType::info); // nothing else to present
            MainWindow *main = showMain(shell);
            QVERIFY(main);
            DevicesView *sidebar = main->rootView()->sidebar();
            if (const std::optional<TileAction> opens = tileActionFor(action))
                sidebar->handle(*opens, m_device);
            else if (action == u"add-device")
                sidebar->requestAddDevice();
            else if (action == u"share-picker")
                stateOf(*m_store).setPendingShareSelection(PendingShareSelection{
                    QUuid::createUuid(),
                    {m_device, deviceAt(m_world.adapter(), QStringLiteral("loomcast-keller.local"))},
                    2});
        }
        if (!window) {
            QTRY_COMPARE(script.presented().size(), 1);
            window = script.presented().first().dialog.data();
        }
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        // A window manager activates a new window; the offscreen platform may not.
        QTRY_VERIFY((window->activateWindow(), QApplication::activeWindow() == window));
        // Clicked only once the sheet is active, so the row tests where the focus goes when the
        // offer turns into the confirmation.
        if (action == u"firmware-confirm") {
            QPushButton *update = nullptr;
            QTRY_VERIFY((update = buttonTitled(window, QStringLiteral("Update to 1.2.0"))));
            update->click();
        }
        if (action == u"file-types") // its formats come from the adapter first
            QTRY_VERIFY(!window->findChild<QWidget *>(QStringLiteral("additionalChips"))->isHidden());
        // A lambda, so that every try of the polling macros asks again who has the focus.
        // "(nothing)" keeps the lack of any focus apart from a focused control whose name is
        // empty.
        const auto focusName = [] {
            QWidget *focus = QApplication::focusWidget();
            if (!focus)
                return QStringLiteral("(nothing)");
            if (auto *button = qobject_cast<QPushButton *>(focus); button && button->isDefault())
                return QStringLiteral("[default button] ") + accessibleName(focus);
            return accessibleName(focus);
        };
        // Turns a position into the name to compare with: "tile 1" gives index 1, that gives a
        // host, and the host gives the remaining tile. Looking up by host works whether or not the
        // view rebuilt its tiles.
        if (expected.startsWith(u"tile ")) {
            DeviceTile *tile = view->tile(tileNames.at(expected.mid(5).toInt()));
            QVERIFY(tile);
            expected = accessibleName(tile);
        }
        if (expected.startsWith(u'['))
            QTRY_VERIFY2(focusName().startsWith(expected), qPrintable(focusName()));
        else
            QTRY_COMPARE(focusName().remove(QStringLiteral("[default button] ")), expected);
        QWidget *focus = QApplication::focusWidget();
        // The name alone would not do: a control of another window could have the same one,
        // "Close" for example.
        QVERIFY(focus->window() == window);
        // As a keyboard user sees it: the style marks the focus once the keyboard moved it.
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        const QString picture = QStringLiteral("a11y-focus-") + QString(QTest::currentDataTag()).replace(u' ', u'-');
        // The control shows that it has the keyboard: around it, the window looks otherwise
        // without. A default button is marked as the one Return presses, focus or not.
        if (auto *button = qobject_cast<QPushButton *>(focus); button && button->isDefault())
            return saveLightAndDark(window, picture);
        // The control's rectangle in window coordinates, 4 pixels wider on each side because a
        // focus ring may lie outside the control. A control of 100 by 30 is compared over 108 by
        // 38.
        const QRect around = QRect(focus->mapTo(window, QPoint(0, 0)), focus->size()).adjusted(-4, -4, 4, 4);
        QApplication::processEvents(); // what is drawn through an effect is drawn again
        const QImage with = window->grab(around).toImage();
        focus->clearFocus();
        QApplication::processEvents();
        const QImage without = window->grab(around).toImage();
        // Gives the focus back, so that the saved picture shows the mark that was just compared.
        focus->setFocus(Qt::OtherFocusReason);
        QVERIFY2(with != without, qPrintable(accessibleName(focus) + QStringLiteral(" shows no mark of the keyboard")));
        saveLightAndDark(window, picture); // last: a sheet may build its content anew for a palette
    }

    // The wizard's mode and model cards show where the keyboard is: a ring in the accent colour
    // inside the card's edge (inside the chosen model's border too); a model card says whether it
    // is the chosen one.
    void wizardCardsShowFocus_data()
    {
        // The value is the object name of the card's button, by which the test finds it.
        QTest::addColumn<QString>("card");
        QTest::newRow("mode") << "newInstallation";
        QTest::newRow("model, not chosen") << "linux/armv6";
        QTest::newRow("model, chosen") << "linux/arm64";
    }
    void wizardCardsShowFocus()
    {
        QFETCH(QString, card);
        setuptest::Rig rig;
        ConfigView view(&rig.store, &rig.model);
        // Both model rows choose arm64, so the armv6 card is seen unchosen beside a chosen one.
        // The mode row stays on the wizard's first page.
        if (card.startsWith(u"linux/")) {
            rig.model.chooseNewInstallation();
            rig.model.setSelectedPlatform(QStringLiteral("linux/arm64"));
        }
        view.show();
        QTRY_VERIFY((view.activateWindow(), QApplication::activeWindow() == &view));
        auto *button = view.findChild<QAbstractButton *>(card);
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->state().checked, card == u"linux/arm64");
        // The picture for comparison must show the card without focus, even if the window opened
        // with the keyboard on this card.
        button->clearFocus();
        const QImage before = button->grab().toImage();
        // Tab goes round the window until it reaches the card.
        for (int i = 0; i < 12 && QApplication::focusWidget() != button; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button);
        const QImage after = button->grab().toImage();
        QVERIFY(before != after);
        // grab() returns device pixels while the widget's height is in logical ones. For a card
        // 100 high at a ratio of 2, the point (4, 50) becomes (8, 100): near the left edge, half
        // way down.
        const qreal dpr = after.devicePixelRatio();
        const QColor ring = after.pixelColor(QPoint(4, button->height() / 2) * dpr);
        const QColor accent = Theme::color(ColorRole::Accent, button->palette());
        // Adds up the differences of the three channels, to allow for blending at the ring's edge.
        // Differences of 10, 20 and 25 make 55 and pass; 20 in each make 60 and fail.
        QVERIFY2(qAbs(ring.red() - accent.red()) + qAbs(ring.green() - accent.green()) +
                         qAbs(ring.blue() - accent.blue()) <
                     60,
                 qPrintable(ring.name() + QStringLiteral(" is not the accent ") + accent.name()));
        // The slash of a platform name would act as a folder separator in the file name.
        saveLightAndDark(&view, QStringLiteral("a11y-wizard-focus-") + QString(card).replace(u'/', u'-'));
    }

    // Each tile is an item of the device list; its name holds the adapter's name and state, and
    // the adapter being browsed is the selected one. A restart asked of the adapter itself shows
    // as "restarting" until it answers again.
    void tilesAreListItems_data()
    {
        // "state" selects how the adapter is brought into its condition, "says" is the complete
        // accessible name expected, not a part of it.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("says");
        QTest::newRow("online") << "online"
                                << "Stube, online";
        QTest::newRow("loading") << "loading"
                                 << "Stube, loading";
        QTest::newRow("not responding") << "unreachable"
                                        << "Stube, not responding";
        QTest::newRow("restarting") << "restart"
                                    << "Stube, restarting";
        QTest::newRow("re-plugging") << "eject"
                                     << "Stube, re-plugging the USB stick";
        QTest::newRow("syncing") << "sync"
                                 << "Stube, syncing";
    }
    void tilesAreListItems()
    {
        QFETCH(QString, state);
        QFETCH(QString, says);
        // Set before the restart and eject calls below; cleanup() puts it back.
        Timings::setScale(0.01);
        // A second host name for the same fake adapter. It provides a tile that must not be
        // selected, and one to move the selection to.
        const DiscoveredDevice other = deviceAt(m_world.adapter(), QStringLiteral("loomcast-keller.local"));
        if (state == u"loading") {
            // A new store that has not been refreshed yet, unlike the one from init(), stands for
            // an adapter still loading.
            m_store = m_world.makeStore({m_device, other});
        } else {
            stateOf(*m_store).setDevices({m_device, other});
            // Unreachable and syncing are written into the adapter's state directly. Restart and
            // eject go through the store's own operations, so these rows also cover that the tile
            // still shows the condition after the call has returned.
            if (state == u"unreachable")
                editAdapter(*m_store, m_device.host, [](AdapterState &a) { a.unreachable = true; });
            else if (state == u"restart")
                QVERIFY(run(m_store->restartDevice(m_device)));
            else if (state == u"eject")
                QVERIFY(run(m_store->ejectUSB(m_device)));
            else if (state == u"sync")
                editAdapter(*m_store, m_device.host, [](AdapterState &a) { a.syncRunning = true; });
        }
        DevicesView view(m_store.get());
        view.setSelectedHost(m_device.host);
        view.resize(380, 400);
        view.show();
        QTRY_COMPARE(view.tiles().size(), 2);
        QApplication::processEvents();
        DeviceTile *tile = view.tile(m_device.host);
        // Qt owns the interface, so it is not deleted here. It is used again after the selection
        // has moved and is valid only while its tile lives.
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(tile);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), says);
        QVERIFY(item->state().selectable);
        QVERIFY(item->state().selected);
        QVERIFY(!QAccessible::queryAccessibleInterface(view.tile(other.host))->state().selected);
        QCOMPARE(item->parent()->role(), QAccessible::List);
        QCOMPARE(item->parent()->text(QAccessible::Name), QStringLiteral("Devices"));
        // Checks the relation from both ends: the tile names the list as its parent, and the list
        // knows the tile as its child.
        QVERIFY(item->parent()->indexOfChild(item) >= 0);
        // Another adapter browsed: the selection moves with it.
        view.setSelectedHost(other.host);
        // Polled, since the tile may take over the new selection only when events are processed.
        QTRY_VERIFY(!item->state().selected);
        QVERIFY(QAccessible::queryAccessibleInterface(view.tile(other.host))->state().selected);
    }

    // Controls a mouse user clicks that the keyboard reaches too: the preview's Fit and 1:1 and its
    // zoom slider, About's "Privacy Policy" link (Return follows it).
    void tabReaches()
    {
        const QByteArray bytes = fixtures::designBytes("pes", fixtures::roseDesign());
        std::optional<LoadedPattern> rose =
            PreviewDecoding::decodePattern(bytes, QStringLiteral("pes"), std::nullopt, "rose.pes", bytes.size());
        StitchPreviewWindow preview({m_world.adapter().host(), "/rose.pes", "rose.pes", {}, {}, {}},
                                    [rose](StitchPreviewKey) { return ready(rose); });
        preview.show();
        QTRY_VERIFY(preview.isLoaded());
        QTRY_VERIFY((preview.activateWindow(), QApplication::activeWindow() == &preview));
        // Gathers the object name of every stop. The test asks whether Tab gets to the three
        // controls, not in which order; Tab wraps round the window, so going on after the last one
        // does no harm.
        QSet<QString> reached;
        for (int i = 0; i < 30; ++i) {
            // The key goes to the widget that has the focus, or to the window while nothing has
            // it, since a key sent elsewhere would not move on from the current stop.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &preview, Qt::Key_Tab);
            if (QWidget *w = QApplication::focusWidget())
                reached.insert(w->objectName());
        }
        for (const char *name : {"zoomSlider", "fitButton", "actualSizeButton"})
            QVERIFY2(reached.contains(QLatin1String(name)), name);

        // Written before the view is built, so that it is there whenever the view reads it. The
        // next init() clears it.
        QSettings().setValue("loomcast.privacyURL", "https://example.test/privacy");
        AboutView about(m_store.get());
        QList<QUrl> opened;
        // Records the address instead of opening a browser, and reports success.
        about.setUrlOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        about.show();
        QTRY_VERIFY((about.activateWindow(), QApplication::activeWindow() == &about));
        auto *link = about.findChild<QLabel *>(QStringLiteral("privacy-link"));
        QVERIFY(link);
        // At most four presses: the link has to be among the first stops of the window, or the
        // comparison below fails.
        for (int i = 0; i < 4 && QApplication::focusWidget() != link; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &about, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), link);
        QCOMPARE(accessibleName(link), QStringLiteral("Privacy Policy"));
        saveLightAndDark(&about, QStringLiteral("a11y-about-link-focused"));
        QTest::keyClick(link, Qt::Key_Return);
        // Comparing the whole list also catches a link that opens twice for one key press.
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.test/privacy"))});
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The class is declared
// in a .cpp file, so its moc output has to be included below for Q_OBJECT to link.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
