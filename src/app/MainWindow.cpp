#include "MainWindow.h"

#include "RootView.h"
#include "ui_kit/Symbols.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QToolBar>

namespace loomcast {

MainWindow::MainWindow(DeviceStore *devices, QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Loomcast"));
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);

    QMenu *menu = menuBar()->addMenu(QStringLiteral("Loomcast"));
    m_about = menu->addAction(tr("About Loomcast…"));
    menu->addSeparator();
    m_update = menu->addAction(tr("Check for Updates…"));
    menu->addSeparator();
    m_quit = menu->addAction(tr("Quit Loomcast"));
    m_quit->setShortcut(QKeySequence::Quit);

    auto *tools = addToolBar(tr("Toolbar"));
    tools->setObjectName(QStringLiteral("main-toolbar"));
    tools->setMovable(false);
    tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *spacer = new QWidget(tools);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tools->addWidget(spacer);
    m_setup = tools->addAction(Symbols::icon(QStringLiteral("sdcard")), tr("Setup"));
    m_setup->setToolTip(tr("Setup, firmware flashing and Wi-Fi configuration"));
    m_settings = tools->addAction(Symbols::icon(QStringLiteral("gearshape")), QString());
    m_settings->setToolTip(tr("App Settings"));

    m_root = new RootView(devices, this);
    setCentralWidget(m_root);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_quitting) {
        event->accept();
        return;
    }
    event->ignore();
    emit closeRequested();
}

} // namespace loomcast
