#pragma once

// The application's delegate: owns the main window, the window router, the tray item and the
// splash; runs the launch sequence; takes lines from later starts (single instance) and
// loomcast:// URLs; hides the main window instead of closing it where a tray can bring it back,
// and ends the program on a close where none can.

#include <QObject>
#include <QPointer>
#include <QUrl>

#include "SplashWindow.h"

#include <functional>
#include <memory>

class QMessageBox;
class QSettings;
class QSystemTrayIcon;
class QMenu;

namespace loomcast {

class DeviceStore;
class JobList;
class MainWindow;
class QuitQuestions;
class SplashWindow;
class UpdateChecker;
class WindowRouter;

class BlockedClose;

class AppShell : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int splashMs = 2500;
        int fadeMs = 400;
        bool tray = true;
        // Whether the desktop shows tray icons (asked at each close); the system's answer by default.
        std::function<bool()> trayAvailable;
        // Launch clean-ups the program adds (preview cache, staged images); not awaited.
        std::function<void()> launchCleanups;
        // The "config-window" factory (the setup window), when there is one.
        std::function<QWidget *()> makeSetupWindow;
        // The running work the quit question names and the quit ends; the device store's job list
        // when none is given.
        JobList *jobs = nullptr;
        // How long the quit waits for cancelled work to end before the program ends all the same.
        // Of it, a file on its way gets the first half to arrive (`LoomAPIClient::beginQuit`);
        // the upload sessions' ends then have `sessionEndShare` of it.
        int endWorkMs = 2000;
        double sessionEndShare = 0.3;
    };

    AppShell(DeviceStore *devices, Options options, QObject *parent = nullptr);
    ~AppShell() override;

    // Saved window state (before the main window is made visible) and the launch sequence.
    void willFinishLaunching();
    void didFinishLaunching();

    // A line from a later start: "activate" or "open <url>".
    void handleLine(const QString &line);
    void handleUrl(const QUrl &url);
    void bringForward();
    // What closing the main window does: with a tray, notice when due, then hide; without one,
    // quit (asking first while work runs).
    void closeMainWindow();
    // A close of the main window while a sheet blocks it: the sheet comes forward, and without a
    // tray the program quits as a close does (asking first while work runs).
    void closeBlockedMainWindow();
    void hideMainWindow();
    // The one quit of the user's commands (menu, Ctrl+Q in any window, the tray, a close without
    // a tray): while work runs it asks "Quit Loomcast?" first, naming the work, with Cancel the
    // default; work that cannot be stopped safely is waited for when the user wants that.
    void quit();
    // Ends the program without asking (a signal, the session's end, a confirmed quit): no
    // further request leaves for an adapter but the ends of upload sessions; every running job is
    // cancelled and given `Options::endWorkMs` to end, then the event loop returns and main()
    // runs the termination steps.
    void quitNow();
    bool isQuitting() const;
    // The quit waits for work that cannot be stopped ("Quit When Done").
    bool isQuitWaiting() const;
    // Stores the main window's frame (at hide and quit).
    void saveFrame();

    MainWindow *mainWindow() const { return m_main; }
    WindowRouter *router() const { return m_router; }
    UpdateChecker *updateChecker() const { return m_updates; }
    QSystemTrayIcon *tray() const { return m_tray; }
    QMenu *trayMenu() const { return m_trayMenu; }
    SplashWindow *splash() const { return m_splash; }
    bool didFinish() const { return m_didFinishLaunching; }
    bool hasPersistedMainWindowFrame() const { return m_hasPersistedFrame; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The App Settings command (the gear); the program opens the sheet.
    void appSettingsRequested();
    void mainWindowShown();
    // Emitted by `quit` right before the application is asked to quit.
    void quitRequested();
    void shareInboxChecked();

private:
    void configureMainWindow();
    void splashDidComplete();
    void checkShareInbox();
    void makeTray();
    bool hasTray() const;
    JobList &jobs() const;
    void leave();

    QPointer<DeviceStore> m_devices;
    Options m_options;
    WindowRouter *m_router = nullptr;
    UpdateChecker *m_updates = nullptr;
    MainWindow *m_main = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    QPointer<SplashWindow> m_splash;
    bool m_didFinishLaunching = false;
    bool m_pendingShareTrigger = false;
    bool m_hasPersistedFrame = false;
    bool m_noticeOpen = false;
    QuitQuestions *m_questions = nullptr;
    std::unique_ptr<BlockedClose> m_blockedClose;
    bool m_mainBlocked = false;
    bool m_ending = false;
    bool m_left = false;
};

} // namespace loomcast
