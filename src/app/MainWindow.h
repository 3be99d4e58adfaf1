#pragma once

#include <QMainWindow>

#include <functional>

class QAction;
class QScrollArea;
class QToolBar;

namespace loomcast {

class DeviceStore;
class RootView;

// The main window: the root view, the toolbar ("Setup", "App Settings") and the "Loomcast" menu.
// Closing it by hand never closes it: `closeRequested` lets the shell decide (hide it, or end
// the program where no tray can bring it back); Ctrl+W closes it the same way. While the program
// quits it closes like any window. Tab goes through the device list, the tool bar, then the
// adapter's browser; on a screen smaller than its content needs, the content scrolls up and down,
// and it is laid out no wider than the screen holds (at 800 × 600 too), so it never scrolls
// sideways.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{1100, 680};
    static constexpr QSize kMinimumSize{840, 680};

    explicit MainWindow(DeviceStore *devices, QWidget *parent = nullptr);

    RootView *rootView() const { return m_root; }
    QAction *aboutAction() const { return m_about; }
    QAction *updateAction() const { return m_update; }
    QAction *quitAction() const { return m_quit; }
    QAction *setupAction() const { return m_setup; }
    QAction *settingsAction() const { return m_settings; }

    // Set while the program quits: close events are then accepted, so the quit goes through.
    void setQuitting(bool quitting) { m_quitting = quitting; }
    bool isQuitting() const { return m_quitting; }

signals:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QList<QWidget *> tabOrder() const;
    // Tells the content the widest it can be on the window's screen.
    void fitContentToScreen();

    RootView *m_root = nullptr;
    QScrollArea *m_scroll = nullptr;
    QToolBar *m_tools = nullptr;
    QAction *m_about = nullptr;
    QAction *m_update = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_setup = nullptr;
    QAction *m_settings = nullptr;
    bool m_quitting = false;
    bool m_followsScreen = false;
};

} // namespace loomcast
