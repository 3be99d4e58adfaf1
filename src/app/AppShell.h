#pragma once

// The application's delegate: owns the main window, the window router, the tray item and the
// splash; runs the launch sequence; takes lines from later starts (single instance) and
// loomcast:// URLs; hides the main window instead of closing it.

#include <QObject>
#include <QPointer>
#include <QUrl>

#include "SplashWindow.h"

#include <functional>

class QSettings;
class QSystemTrayIcon;
class QMenu;

namespace loomcast {

class DeviceStore;
class MainWindow;
class SplashWindow;
class UpdateChecker;
class WindowRouter;

class AppShell : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int splashMs = 2500;
        int fadeMs = 400;
        bool tray = true;
        // Launch clean-ups the program adds (preview cache, staged images); not awaited.
        std::function<void()> launchCleanups;
        // The "config-window" factory (the setup window), when there is one.
        std::function<QWidget *()> makeSetupWindow;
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
    // What closing the main window does: notice when due, then hide.
    void hideMainWindow();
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
signals:
    // The App Settings command (the gear); the program opens the sheet.
    void appSettingsRequested();
    void mainWindowShown();
    void shareInboxChecked();

private:
    void configureMainWindow();
    void splashDidComplete();
    void checkShareInbox();
    void makeTray();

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
};

} // namespace loomcast
