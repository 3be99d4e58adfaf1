// Small and scaled screens: the main window, every sheet and every extra window lie inside the
// screen's available area, open over the main window, and show all their content (or scroll it).
// Run on an offscreen screen of 800 × 600 and on 1920 × 1200 at scale 2 (960 × 600 logical); the
// screen the run expects is named by LOOMCAST_EXPECT_SCREEN ("800x600"). Each state is saved as
// a picture of the whole screen: build/screens/screen-fit-<screen>-<what>.png.
#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "Screenshot.h"
#include "ShellTestSupport.h"
#include "adapter_api/LoomAPIClient.h"
#include "app/AppSettingsView.h"
#include "app/AppShell.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "browser/FileBrowserStore.h"
#include "common/Async.h"
#include "device_ui/DevicesView.h"
#include "previews/ui/StitchPreviewKey.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/ScreenFit.h"
#include "ui_kit/ScrollBarStyle.h"
#include "ui_kit/WindowRouter.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace loomcast;
using namespace loomcast::test;

namespace {

QString screenName()
{
    return QString::fromLocal8Bit(qgetenv("LOOMCAST_EXPECT_SCREEN"));
}

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The screen as the user sees it: every visible window drawn where it lies, over a grey desk.
void saveScreen(const QString &what)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const qreal dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
    QImage desk(screen.size() * dpr, QImage::Format_ARGB32);
    desk.setDevicePixelRatio(dpr);
    desk.fill(QColor(90, 96, 104));
    QPainter p(&desk);
    // The main window first, the others over it.
    QList<QWidget *> shown;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            w->objectName() == QLatin1String("main-window") ? shown.prepend(w) : shown.append(w);
    }
    for (QWidget *w : std::as_const(shown)) {
        p.drawPixmap(w->geometry().topLeft() - screen.topLeft(), w->grab());
        p.setPen(QPen(QColor(220, 40, 40), 1));
        p.drawRect(w->frameGeometry().translated(-screen.topLeft()).adjusted(0, 0, -1, -1));
    }
    p.end();
    QDir().mkpath(screensDir());
    desk.save(QDir(screensDir()).filePath(QStringLiteral("screen-fit-%1-%2.png").arg(screenName(), what)));
}

// The window's frame inside the available area, and its content all shown: the layout gets at
// least what it needs, and a scroll area that holds more than it shows has its scroll bar.
QStringList problemsOf(QWidget *w)
{
    QStringList out;
    const QString name =
        QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), w->windowTitle());
    if (!available().contains(w->frameGeometry()))
        out << QStringLiteral("%1 lies at %2,%3 %4x%5 outside %6,%7 %8x%9")
                   .arg(name)
                   .arg(w->frameGeometry().x())
                   .arg(w->frameGeometry().y())
                   .arg(w->frameGeometry().width())
                   .arg(w->frameGeometry().height())
                   .arg(available().x())
                   .arg(available().y())
                   .arg(available().width())
                   .arg(available().height());
    if (QLayout *layout = w->layout()) {
        const QSize needs = layout->totalMinimumSize();
        if (needs.width() > w->width() || needs.height() > w->height())
            out << QStringLiteral("%1 is %2x%3 but its content needs %4x%5")
                       .arg(name)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(needs.width())
                       .arg(needs.height());
    }
    for (QScrollArea *area : w->findChildren<QScrollArea *>()) {
        if (!area->isVisible() || !area->widget())
            continue;
        const QSize holds = area->widget()->size();
        const QSize shows = area->viewport()->size();
        if (holds.height() > shows.height() && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
            !area->verticalScrollBar()->isVisible())
            out << name + QStringLiteral(": a scroll area holds more than it shows and has no scroll bar");
    }
    return out;
}

// Where a window of `frame`'s size opened over the main window lies: centred over it, moved inside
// the available area.
QPoint overMain(const QRect &frame, const QWidget *main)
{
    QRect expected(QPoint(), frame.size());
    expected.moveCenter(main->frameGeometry().center());
    const QRect a = available();
    expected.moveLeft(qBound(a.left(), expected.left(), a.left() + a.width() - expected.width()));
    expected.moveTop(qBound(a.top(), expected.top(), a.top() + a.height() - expected.height()));
    return expected.topLeft();
}

} // namespace

class TestScreenFit : public QObject
{
    Q_OBJECT
    StoreFixture m_world;
    std::unique_ptr<DeviceStore> m_store;
    DiscoveredDevice m_device;

    void showMain(AppShell &shell)
    {
        shell.willFinishLaunching();
        shell.didFinishLaunching();
        QTRY_VERIFY(shell.mainWindow()->isVisible());
        QTRY_VERIFY(!shell.splash());
    }

private slots:
    void initTestCase()
    {
        FakeServiceBrowser::install({});
        // As the program draws its scroll bars.
        QApplication::setStyle(new ScrollBarStyle(QStringLiteral("Fusion")));
        // The screen this run is about (the platform was given it).
        const QSize logical = screenName() == QLatin1String("800x600") ? QSize(800, 600) : QSize(960, 600);
        QCOMPARE(available().size(), logical);
        installProgramServices();
    }

    void init()
    {
        QVERIFY(m_world.begin(1));
        m_device = deviceAt(m_world.adapter(), QStringLiteral("loomcast-a.local"));
        m_store = m_world.makeStore({m_device});
        stateOf(*m_store).markScanned();
        QSettings().clear();
    }

    void cleanup()
    {
        m_store.reset();
        m_world.end();
    }

    // The first start (default size 1100 × 680) and a start with a saved frame that reaches past
    // the screen's edges: the window lies inside, title bar included, and its content scrolls.
    void mainWindow_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::newRow("first-start") << QRect();
        QTest::newRow("saved-frame-off-screen") << QRect(-150, -40, 1300, 900);
    }
    void mainWindow()
    {
        QFETCH(QRect, saved);
        if (saved.isValid()) {
            QSettings().setValue("loomcast.windowStateVersion", "0");
            QSettings().setValue("windowFrames/main-window", saved);
        }
        AppShell shell(m_store.get(), screenTestShellOptions(&m_world.work().jobs));
        showMain(shell);
        MainWindow *main = shell.mainWindow();
        const QStringList problems = problemsOf(main);
        saveScreen(QStringLiteral("main-") + QTest::currentDataTag());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        // The content that does not fit scrolls inside the window.
        auto *scroll = main->findChild<QScrollArea *>(QStringLiteral("main-scroll"));
        QVERIFY(scroll);
        QCOMPARE(scroll->widget(), static_cast<QWidget *>(main->rootView()));
        QVERIFY(main->rootView()->width() >= main->rootView()->minimumSizeHint().width());
    }

    // The main window with an adapter's files and an upload on its way: nothing scrolls sideways
    // (the content is never wider than the window), and the upload counter is in sight. Pictures
    // in the light and the dark palette.
    void mainWindowWithFiles()
    {
        FakeAdapter &adapter = m_world.adapter();
        for (const char *folder : {"Roses", "Tulips", "Anchors"})
            QVERIFY(adapter.tree.addFolder(QLatin1String(folder)));
        FakeResponse slow = FakeResponse::json({{"success", true}});
        slow.delayMs = 60'000; // still on its way when the pictures are taken
        adapter.script("POST", QStringLiteral("/api/upload/file"), slow);
        QTemporaryDir local;
        QList<QUrl> files;
        for (const char *name : {"rose.pes", "tulip.pes", "anchor.pes"}) {
            QFile f(local.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("design") > 0);
            files.append(QUrl::fromLocalFile(f.fileName()));
        }
        AppShell shell(m_store.get(), screenTestShellOptions(&m_world.work().jobs));
        showMain(shell);
        MainWindow *main = shell.mainWindow();
        main->rootView()->ensureStore(m_device.host);
        FileBrowserStore *store = main->rootView()->store(m_device.host);
        QVERIFY(store);
        QTRY_VERIFY(!store->isLoading() && store->items().size() == 3);
        launch(store, store->upload(files, QString(), true));
        auto *counter = main->findChild<QLabel *>(QStringLiteral("uploadCounter"));
        QVERIFY(counter);
        QTRY_VERIFY(counter->isVisible() && !counter->text().isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto *scroll = main->findChild<QScrollArea *>(QStringLiteral("main-scroll"));
        QVERIFY(scroll);
        const QStringList problems = problemsOf(main);
        saveScreen(QStringLiteral("main-files"));
        const QPalette light = main->palette();
        main->setPalette(darkPalette());
        QApplication::processEvents();
        saveScreen(QStringLiteral("main-files-dark"));
        main->setPalette(light);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        // The window's minimum width is within the screen's, and its content takes no more.
        QVERIFY(main->minimumSizeHint().width() <= available().width());
        QVERIFY2(main->rootView()->minimumSizeHint().width() <= scroll->viewport()->width(),
                 qPrintable(QStringLiteral("the content needs %1 of %2")
                                .arg(main->rootView()->minimumSizeHint().width())
                                .arg(scroll->viewport()->width())));
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        const QRect shown = scroll->viewport()->rect();
        const QRect at(counter->mapTo(scroll->viewport(), QPoint(0, 0)), counter->size());
        QVERIFY2(shown.contains(at), "the upload counter lies outside the window");
        // The upload is cancelled with the store's work as the window goes.
    }

    // Every sheet of the main window, and its extra windows: inside the screen, over the main window.
    void sheetsAndWindows_data()
    {
        QTest::addColumn<QString>("what");
        for (const char *what : {"details", "update", "sdcard", "rename", "file-types", "restart", "add-device",
                                 "app-settings", "about-window", "config-window", "file-browser", "stitch-preview"})
            QTest::newRow(what) << QString::fromLatin1(what);
    }
    void sheetsAndWindows()
    {
        QFETCH(QString, what);
        AppShell shell(m_store.get(), screenTestShellOptions(&m_world.work().jobs));
        showMain(shell);
        MainWindow *main = shell.mainWindow();
        DevicesView *sidebar = main->rootView()->sidebar();
        DialogScript script; // records what is presented, answers nothing
        QPointer<QWidget> window;
        const QHash<QString, TileAction> tileSheets{
            {"details", TileAction::Details},      {"update", TileAction::RequestUpdate},
            {"sdcard", TileAction::OpenSDCard},    {"rename", TileAction::Rename},
            {"file-types", TileAction::FileTypes}, {"restart", TileAction::RequestRestart}};
        if (tileSheets.contains(what)) {
            sidebar->handle(tileSheets.value(what), m_device);
        } else if (what == u"add-device") {
            sidebar->requestAddDevice();
        } else if (what == u"app-settings") {
            presentDialog(new AppSettingsView(nullptr, false, nullptr, main));
        } else {
            main->activateWindow();
            QVariant value;
            if (what == u"file-browser")
                value = QStringLiteral("127.0.0.9"); // nothing listens there
            if (what == u"stitch-preview")
                value = QVariant::fromValue(StitchPreviewKey{"127.0.0.9", "Rose.pes", "Rose.pes", {}, {}, {}});
            window = shell.router()->open(what, value);
        }
        if (!window) {
            QTRY_COMPARE(script.presented().size(), 1);
            window = script.presented().first().dialog.data();
        }
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        // Its layouts settled (posted at show), so sizes are final before they are judged.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QStringList problems = problemsOf(window);
        saveScreen(what);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        // Over the main window (not at the screen's corner).
        QCOMPARE(window->frameGeometry().topLeft(), overMain(window->frameGeometry(), main));
        delete window.data();
    }
};

QTEST_MAIN(TestScreenFit)
#include "tst_screen_fit.moc"
