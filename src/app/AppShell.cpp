#include "AppShell.h"

#include "RootView.h"
#include "browser/DialogFileChooser.h"
#include "browser_ui/FileBrowserDetailWindow.h"
#include "previews/ui/StitchPreviewWindow.h"

#include "AboutView.h"
#include "BlockedClose.h"
#include "MainWindow.h"
#include "QuitQuestions.h"
#include "ShellLogic.h"
#include "SplashWindow.h"
#include "UpdateChecker.h"
#include "common/Logging.h"
#include "devices/DeviceStore.h"
#include "jobs/JobList.h"
#include "ui_kit/AppIcon.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/ScreenFit.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/WindowRouter.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

namespace loomcast {

namespace {
constexpr auto kMainFrameKey = "windowFrames/main-window";
constexpr QKeyCombination kQuitKey(Qt::ControlModifier, Qt::Key_Q);
} // namespace

AppShell::AppShell(DeviceStore *devices, Options options, QObject *parent)
    : QObject(parent), m_devices(devices), m_options(std::move(options)), m_router(new WindowRouter(this)),
      m_updates(new UpdateChecker(this))
{
    if (!m_options.jobs && devices)
        m_options.jobs = &devices->jobs();
    Q_ASSERT_X(m_options.jobs, "AppShell", "the application's job list is handed in");
    m_router->registerWindow(QStringLiteral("about-window"), [this](const QVariant &) {
        return static_cast<QWidget *>(new AboutView(m_devices.data()));
    });
    m_router->registerWindow(
        QStringLiteral("file-browser"),
        [this](const QVariant &host) {
            // The window's own store, with the desktop's file dialogs (kept by every job that
            // asks them, as long as it runs) and the preview service.
            FileBrowserStore::Services services;
            services.previews = &servicePreviewInvalidation();
            services.sharedChooser = std::make_shared<DialogFileChooser>();
            if (m_devices)
                services.jobs = m_devices->jobServices();
            auto *window = new FileBrowserDetailWindow(host.toString(), services, m_devices.data());
            connectBrowserView(window->view(), window->store());
            // Its own bar shows what its store is told (the outcomes of this adapter's work while
            // the window is on screen); the status line stays the main window's.
            auto *footer = new StatusFooterBar(window);
            footer->setStore(window->store());
            window->layout()->addWidget(footer);
            return static_cast<QWidget *>(window);
        },
        [](const QVariant &host) { return host.toString(); });
    m_router->registerWindow(
        QStringLiteral("stitch-preview"),
        [](const QVariant &v) { return static_cast<QWidget *>(new StitchPreviewWindow(v.value<StitchPreviewKey>())); },
        [](const QVariant &v) { return v.value<StitchPreviewKey>().id(); });
    if (m_options.makeSetupWindow) {
        m_router->registerWindow(QStringLiteral("config-window"),
                                 [make = m_options.makeSetupWindow](const QVariant &) { return make(); });
    }
    m_main = new MainWindow(devices);
    connect(m_main, &MainWindow::closeRequested, this, &AppShell::closeMainWindow);
    m_blockedClose = std::make_unique<BlockedClose>(
        m_main, [this] { return m_mainBlocked; }, [this] { closeBlockedMainWindow(); });
    connect(m_main->aboutAction(), &QAction::triggered, this,
            [this] { m_router->open(QStringLiteral("about-window")); });
    connect(m_main->updateAction(), &QAction::triggered, this, [this] { m_updates->check(m_main); });
    connect(m_updates, &UpdateChecker::isCheckingChanged, m_main->updateAction(),
            [this](bool checking) { m_main->updateAction()->setEnabled(!checking); });
    connect(m_main->quitAction(), &QAction::triggered, this, &AppShell::quit, Qt::QueuedConnection);
    connect(m_main->setupAction(), &QAction::triggered, this,
            [this] { m_router->open(QStringLiteral("config-window")); });
    connect(m_main->settingsAction(), &QAction::triggered, this, &AppShell::appSettingsRequested);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppShell::saveFrame);
    m_questions = new QuitQuestions(
        jobs(), [devices = m_devices](const QString &host) { return devices ? devices->displayName(host) : QString(); },
        [this]() -> QWidget * {
            // Over the window the user is in; over none when every window is hidden (a tray quit).
            QWidget *over = QApplication::activeWindow();
            if (!over && m_main && m_main->isVisible())
                over = m_main;
            return over;
        },
        this);
    connect(m_questions, &QuitQuestions::quitConfirmed, this, &AppShell::quitNow);
    // Every way of quitting (our commands, a signal, the session manager) reaches the application
    // as a Quit event; the main window lets itself be closed from then on.
    qApp->installEventFilter(this);
}

bool AppShell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_main && (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked))
        m_mainBlocked = event->type() == QEvent::WindowBlocked;
    // The quit key in any other window (Setup, About, a browser or preview window, a sheet): the
    // main window's menu takes it there, so it reaches us only from elsewhere. It runs the same
    // command, so the program ends through the same Quit event.
    if (event->type() == QEvent::KeyPress && m_main) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Ctrl+Q also where the desktop's key scheme names no quit key.
        if (key->matches(QKeySequence::Quit) || QKeySequence(key->keyCombination()) == QKeySequence(kQuitKey)) {
            if (!key->isAutoRepeat())
                m_main->quitAction()->trigger();
            return true;
        }
    }
    // A quit from elsewhere (the session manager, a window that quits after it closed) while work
    // runs: the work is ended first, without asking, then the program quits.
    if (watched == qApp && event->type() == QEvent::Quit && !m_left && jobs().isActive()) {
        quitNow();
        return true;
    }
    if (watched == qApp && event->type() == QEvent::Quit && m_main && !m_main->isQuitting()) {
        saveFrame();
        m_main->setQuitting(true);
        // A quit that another window refused leaves the program running: closing is hiding again.
        QTimer::singleShot(0, this, [this] {
            if (m_main)
                m_main->setQuitting(false);
        });
    }
    return QObject::eventFilter(watched, event);
}

JobList &AppShell::jobs() const
{
    return *m_options.jobs;
}

void AppShell::quit()
{
    if (m_ending)
        return;
    if (!jobs().isActive() && !m_questions->isWaiting()) {
        quitNow();
        return;
    }
    m_questions->ask();
}

bool AppShell::isQuitWaiting() const
{
    return m_questions->isWaiting();
}

void AppShell::quitNow()
{
    if (std::exchange(m_ending, true))
        return;
    qCInfo(lcApp) << "Quitting";
    m_questions->closeAll();
    // Nothing more leaves for an adapter but the ends of upload sessions; a file on its way gets
    // a moment to arrive, then its request is cut so that the session's end fits in the time left.
    if (m_devices) {
        const auto bound = std::chrono::milliseconds(m_options.endWorkMs);
        m_devices->client().beginQuit(
            bound / 2, std::chrono::duration_cast<std::chrono::milliseconds>(bound * m_options.sessionEndShare));
    }
    emit quitRequested();
    saveFrame();
    JobList &list = jobs();
    if (list.isActive()) {
        qCInfo(lcApp).noquote() << "Ending the running work:" << list.describe();
        list.cancelAll();
        // Questions that work waits on (where to save a download) are answered with no.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
                dialog->reject();
        }
    }
    // The program looks ended at once; its work ends in the background for a moment.
    for (QWidget *window : QApplication::topLevelWidgets())
        window->hide();
    if (!list.isActive()) {
        leave();
        return;
    }
    connect(&list, &JobList::activeChanged, this, [this, &list] {
        if (!list.isActive())
            leave();
    });
    QTimer::singleShot(m_options.endWorkMs, this, [this] {
        if (jobs().isActive())
            qCWarning(lcApp).noquote() << "Work still running at the end:" << jobs().describe();
        leave();
    });
}

void AppShell::leave()
{
    if (std::exchange(m_left, true))
        return;
    if (m_main)
        m_main->setQuitting(true);
    // Directly out of the event loop: every window is hidden already, and none may hold the end up.
    QCoreApplication::exit(0);
}

bool AppShell::isQuitting() const
{
    return m_ending || (m_main && m_main->isQuitting());
}

bool AppShell::hasTray() const
{
    if (!m_tray)
        return false;
    return m_options.trayAvailable ? m_options.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void AppShell::closeMainWindow()
{
    if (hasTray()) {
        hideMainWindow();
        return;
    }
    // Nothing would bring a hidden window back: closing it ends the program.
    quit();
}

void AppShell::closeBlockedMainWindow()
{
    // What blocks the window is what the user answers first: it comes forward.
    if (QWidget *sheet = QApplication::activeModalWidget()) {
        sheet->raise();
        sheet->activateWindow();
    }
    if (hasTray()) {
        QApplication::beep();
        return;
    }
    quit();
}

AppShell::~AppShell()
{
    m_blockedClose.reset();
    delete m_splash.data();
    delete m_main;
}

void AppShell::willFinishLaunching()
{
    QSettings settings;
    shell::resetSavedFramesIfVersionChanged(settings, QCoreApplication::applicationVersion().isEmpty()
                                                          ? QStringLiteral("0")
                                                          : QCoreApplication::applicationVersion());
    m_hasPersistedFrame = settings.contains(QLatin1String(kMainFrameKey));
    configureMainWindow();
}

void AppShell::configureMainWindow()
{
    // Inside the screen's available area, however small (its content scrolls when the window is
    // smaller than it needs).
    if (m_hasPersistedFrame) {
        const QRect saved = QSettings().value(QLatin1String(kMainFrameKey)).toRect();
        m_main->setGeometry(shell::raisedFrame(saved, MainWindow::kMinimumSize));
        ScreenFit::keepOnScreen(m_main);
    } else {
        m_main->resize(MainWindow::kDefaultSize);
        ScreenFit::fit(m_main);
    }
    m_main->hide();
}

void AppShell::saveFrame()
{
    if (m_main && m_main->isVisible())
        QSettings().setValue(QLatin1String(kMainFrameKey), m_main->geometry());
}

void AppShell::didFinishLaunching()
{
    m_didFinishLaunching = true;
    if (m_options.launchCleanups)
        m_options.launchCleanups();
    for (QWidget *window : QApplication::topLevelWidgets())
        window->hide();
    if (m_options.tray)
        makeTray();
    if (m_devices && !m_devices->hasScannedOnce())
        m_devices->startScan(false);
    // The main window's content is there from now on: its inbox check.
    checkShareInbox();
    m_splash = new SplashWindow(
        [guard = QPointer<AppShell>(this)] {
            if (guard)
                guard->splashDidComplete();
        },
        m_options.splashMs, m_options.fadeMs);
    m_splash->start();
    if (std::exchange(m_pendingShareTrigger, false))
        checkShareInbox();
}

void AppShell::splashDidComplete()
{
    m_splash = nullptr;
    bringForward();
}

void AppShell::checkShareInbox()
{
    if (m_devices)
        m_devices->checkShareInbox();
    emit shareInboxChecked();
}

void AppShell::bringForward()
{
    if (!m_main)
        return;
    if (m_main->isMinimized())
        m_main->showNormal();
    else
        m_main->show();
    m_main->raise();
    m_main->activateWindow();
    emit mainWindowShown();
}

void AppShell::handleLine(const QString &line)
{
    if (line == QLatin1String("activate")) {
        bringForward();
        return;
    }
    if (line.startsWith(QLatin1String("open ")))
        handleUrl(QUrl(line.mid(5), QUrl::StrictMode));
}

void AppShell::handleUrl(const QUrl &url)
{
    const shell::UrlAction action = shell::actionForUrl(url);
    if (action == shell::UrlAction::Ignore)
        return;
    bringForward();
    if (action != shell::UrlAction::ShowWindowAndCheckInbox)
        return;
    if (!m_didFinishLaunching)
        m_pendingShareTrigger = true;
    else
        checkShareInbox();
}

void AppShell::hideMainWindow()
{
    saveFrame();
    m_main->hide();
    if (m_noticeOpen || QSettings().value(QLatin1String(shell::kMenuBarHintDismissedKey)).toBool())
        return;
    auto *notice =
        new QMessageBox(QMessageBox::Information, tr("Loomcast is still running"),
                        tr("The window was closed, but Loomcast is still running in the system tray."), {}, nullptr);
    notice->setObjectName(QStringLiteral("close-notice"));
    // Linux desktops keep the icon in a system tray or on a panel, and open its menu on a click
    // or a right click depending on the desktop.
    notice->setInformativeText(tr("Click the Loomcast icon in the system tray or panel to reopen the window. To quit "
                                  "completely, open that icon's menu and select \"Quit Loomcast\", or press Ctrl+Q."));
    notice->addButton(tr("Got it"), QMessageBox::AcceptRole);
    auto *box = new QCheckBox(tr("Don't show this again"), notice);
    notice->setCheckBox(box);
    m_noticeOpen = true;
    connect(notice, &QDialog::finished, this, [this, box] {
        m_noticeOpen = false;
        if (box->isChecked())
            QSettings().setValue(QLatin1String(shell::kMenuBarHintDismissedKey), true);
    });
    presentDialog(notice);
}

void AppShell::makeTray()
{
    m_trayMenu = new QMenu;
    m_trayMenu->setObjectName(QStringLiteral("tray-menu"));
    connect(m_trayMenu->addAction(tr("Show Loomcast")), &QAction::triggered, this, &AppShell::bringForward);
    m_trayMenu->addSeparator();
    QAction *quit = m_trayMenu->addAction(tr("Quit Loomcast"));
    quit->setShortcut(QKeySequence(kQuitKey));
    connect(quit, &QAction::triggered, this, &AppShell::quit, Qt::QueuedConnection);
    m_tray = new QSystemTrayIcon(this);
    m_tray->setIcon(AppIcon::tray(QApplication::palette()));
    m_tray->setToolTip(QStringLiteral("Loomcast"));
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            bringForward();
    });
    connect(this, &QObject::destroyed, m_trayMenu, &QObject::deleteLater);
    m_tray->show();
}

} // namespace loomcast
