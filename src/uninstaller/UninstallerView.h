#pragma once

// The uninstaller's one window: header, the phase's screen (confirm list, progress, result) and
// the bottom bar. Scans when it first comes on screen; quitRequested() ends the program.
//
//     UninstallerView view(UninstallerConfig::defaults());
//     QObject::connect(&view, &UninstallerView::quitRequested, qApp, &QCoreApplication::quit);
//     view.show();

#include "Uninstaller.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace loomcast::uninstaller {

// Texts of the window, from the uninstaller's state (pure).
QString subtitle(Phase phase, bool hasFailures);
QString countText(qsizetype found, qsizetype total);

class UninstallerView : public QWidget
{
    Q_OBJECT
public:
    explicit UninstallerView(UninstallerConfig config, QWidget *parent = nullptr);

    Uninstaller &uninstaller() { return m_uninstaller; }

    void startUninstall();
    void quit();

signals:
    void quitRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    QWidget *confirmScreen();
    QWidget *runningScreen();
    QWidget *doneScreen();
    void fillBottomBar();

    Uninstaller m_uninstaller;
    bool m_scanned = false;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QVBoxLayout *m_screenHost = nullptr;
    QHBoxLayout *m_bottomBar = nullptr;
    QPointer<QWidget> m_screen;
    QPointer<QLabel> m_status;
    Phase m_shownPhase = Phase::Confirm;
};

} // namespace loomcast::uninstaller
