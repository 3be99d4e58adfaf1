#include "browser_ui/FileBrowserDetailWindow.h"

#include "browser_ui/FileBrowserView.h"
#include "common/Async.h"

#include <QVBoxLayout>

namespace loomcast {

FileBrowserDetailWindow::FileBrowserDetailWindow(QString host, FileBrowserStore::Services services,
                                                 DeviceStore *deviceStore, QWidget *parent)
    : QWidget(parent, Qt::Window), m_host(std::move(host)),
      // The store counts no transfers with the device store; the view shows its scanning.
      m_store(new FileBrowserStore(m_host, std::nullopt, nullptr, services, this)),
      m_view(new FileBrowserView(m_store, deviceStore, this))
{
    setWindowTitle(m_host);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setMinimumSize(520, 360);
    m_view->setMinimumSize(520, 360);
    resize(820, 580);
}

FileBrowserDetailWindow::~FileBrowserDetailWindow()
{
    // The view goes first: it observes the store, which goes with the window. Its transfers are
    // jobs of the job list and go on.
    delete m_view;
}

void FileBrowserDetailWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Outcomes of this adapter come here while the window is on screen.
    m_store->setShown(true);
    if (m_loaded)
        return;
    m_loaded = true;
    launch(m_store, m_store->load(QString()));
}

void FileBrowserDetailWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_store->setShown(false);
}

} // namespace loomcast
