#pragma once

// The file browser's top bar and the upload panel below it.
//
// `BrowserTopBar`: the breadcrumb capsule (back button, the path's folders, the current one in
// bold and shortened in the middle when room runs short) and the tool capsule, whose buttons are
// the browser's actions (download, move, upload, new folder, delete | view mode, auxiliary files,
// refresh with a spinner while the store loads).
//
//     auto *bar = new BrowserTopBar(store, actions, parent);
//     column->addWidget(bar);
//
// `UploadPanel`: overall progress, the first running upload's path and "done / all"; hidden
// without uploads. Both read the store (held weakly) and follow its signals.

#include <QList>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QToolButton;

namespace loomcast {

class BrowserActions;
class FileBrowserStore;
class FloatingToolbarBtn;
class Spinner;

class BrowserTopBar : public QWidget
{
    Q_OBJECT
public:
    BrowserTopBar(FileBrowserStore *store, BrowserActions *actions, QWidget *parent);

    QToolButton *backButton() const { return m_back; }
    QList<QToolButton *> breadcrumbButtons() const { return m_crumbs; }
    const QList<FloatingToolbarBtn *> &toolButtons() const { return m_tools; }
    // The small spinner over the refresh button, shown while the store loads.
    QWidget *refreshSpinner() const;

private:
    void renderBreadcrumbs();
    void renderLoading();

    QPointer<FileBrowserStore> m_store;
    QWidget *m_crumbCapsule = nullptr;
    QToolButton *m_back = nullptr;
    QHBoxLayout *m_trail = nullptr;
    QList<QToolButton *> m_crumbs;
    QList<FloatingToolbarBtn *> m_tools;
    Spinner *m_refreshSpinner = nullptr;
};

class UploadPanel : public QWidget
{
    Q_OBJECT
public:
    UploadPanel(FileBrowserStore *store, QWidget *parent);

private:
    void render();

    QPointer<FileBrowserStore> m_store;
    QProgressBar *m_bar = nullptr;
    QLabel *m_path = nullptr;
    QLabel *m_counter = nullptr;
};

} // namespace loomcast
