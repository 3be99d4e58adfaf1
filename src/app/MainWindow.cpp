#include "MainWindow.h"

#include "RootView.h"
#include "device_ui/DevicesView.h"
#include "ui_kit/ScreenFit.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/WindowKeys.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolBar>
#include <QWindow>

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

    // The content first, so the keyboard starts in the device list (see focusNextPrevChild).
    // On a screen smaller than the content needs, the window fits the screen and its content
    // scrolls.
    m_root = new RootView(devices);
    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("main-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_root);
    setCentralWidget(scroll);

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
    // Reached with Tab like every other control (a tool bar's buttons are not, by default), and
    // named for screen readers where the button shows only its symbol.
    m_tools = tools;
    for (QAction *action : {m_setup, m_settings}) {
        QWidget *button = tools->widgetForAction(action);
        button->setFocusPolicy(Qt::TabFocus);
        button->setAccessibleName(action->text().isEmpty() ? action->toolTip() : action->text());
    }

    // Ctrl+W closes the window as its close button does (closeEvent decides what closing means).
    WindowKeys::addCloseKeys(this, WindowKeys::Escape::Ignored);
}

QList<QWidget *> MainWindow::tabOrder() const
{
    // Every control Tab reaches, in the focus chain's order, grouped as the eye reads the window:
    // the device list, the tool bar, then the adapter's browser and the footer.
    QList<QWidget *> sidebar, toolbar, rest;
    const QWidget *devices = m_root->sidebar();
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (w->window() != this || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
            w->focusProxy())
            continue;
        if (devices->isAncestorOf(w))
            sidebar.append(w);
        else if (m_tools->isAncestorOf(w))
            toolbar.append(w);
        else
            rest.append(w);
    }
    return sidebar + toolbar + rest;
}

bool MainWindow::focusNextPrevChild(bool next)
{
    const QList<QWidget *> order = tabOrder();
    if (order.isEmpty())
        return QMainWindow::focusNextPrevChild(next);
    QWidget *current = focusWidget();
    while (current && current != this && !order.contains(current))
        current = current->parentWidget();
    const qsizetype at = order.indexOf(current);
    const qsizetype count = order.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : -1) + count) % count;
    order.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    fitContentToScreen();
    if (QWindow *handle = windowHandle(); handle && !m_followsScreen) {
        m_followsScreen = true;
        connect(handle, &QWindow::screenChanged, this, &MainWindow::fitContentToScreen);
    }
}

void MainWindow::fitContentToScreen()
{
    const QRect available = ScreenFit::availableFor(this);
    if (available.isEmpty())
        return;
    // The window's frame and a vertical scroll bar (the content scrolls up and down where the
    // screen is low) take their part of the screen's width.
    const int frame = frameGeometry().width() - geometry().width();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll->verticalScrollBar());
    m_root->setWidthLimit(available.width() - frame - bar);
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
