#pragma once

// The main window's content: the devices sidebar on the left, the selected adapter's file browser
// (or the "No Device Selected" state) on the right, and the footer bar under both. It keeps one
// file browser store per host selected so far; their transfers are jobs of the job list.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "FooterLine.h"
#include "jobs/TransferOutcome.h"
#include "ui_kit/Theme.h"

#include <functional>
#include <optional>

class QLabel;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace loomcast {

class FileBrowserView;
class PreviewInvalidation;

class DeviceStore;
class DevicesView;
class FileBrowserStore;
class StatusFooterBar;

// The detail column for one host's store. The one place that names the browser screen.
QWidget *makeBrowserDetail(FileBrowserStore *store, DeviceStore *devices, QWidget *parent);
// Connects a browser screen's requests (uploads, ZIP sheet, design preview window) to its store
// and gives it the preview service; used for the main window and the extra windows alike.
void connectBrowserView(FileBrowserView *view, FileBrowserStore *store);
// The preview service in the role the file browser stores know it by.
PreviewInvalidation &servicePreviewInvalidation();

class RootView : public QWidget
{
    Q_OBJECT
public:
    using StoreFactory = std::function<FileBrowserStore *(const QString &endpoint, const QString &host)>;

    explicit RootView(DeviceStore *devices, QWidget *parent = nullptr);
    ~RootView() override;

    // The sidebar's selection handler.
    void ensureStore(const QString &host);
    // Tests replace how stores are made (and whether they load).
    void setStoreFactory(StoreFactory factory) { m_makeStore = std::move(factory); }

    const std::optional<QString> &selectedHost() const { return m_selectedHost; }
    FileBrowserStore *store(const QString &host) const;
    int storeCount() const { return int(m_stores.size()); }
    DevicesView *sidebar() const { return m_sidebar; }
    // The width the view has at most on its screen (0: no limit). Where the sidebar and the file
    // browser at their usual narrowest do not fit in it, the browser gives up width, down to what
    // its top bar needs, so that nothing scrolls sideways.
    void setWidthLimit(int width);
    QWidget *detail() const;
    StatusFooterBar *footer() const { return m_footer; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Only the selected adapter's store is shown, and only while this view is on screen.
    void markShown();
    void handleScanningChange();
    void handleDevicesChange();
    // Drops the store of `host` (and the selection of it) when no listed adapter has that host.
    void dropStoreIfGone(const QString &host);
    void dropStore(const QString &host);
    void showDetail();
    void fitBrowser(QWidget *view);

    QPointer<DeviceStore> m_devices;
    DevicesView *m_sidebar = nullptr;
    QSplitter *m_split = nullptr;
    QStackedWidget *m_detail = nullptr;
    QWidget *m_emptyState = nullptr;
    StatusFooterBar *m_footer = nullptr;
    std::optional<QString> m_selectedHost;
    std::optional<QString> m_hostBeforeScan;
    bool m_wasScanning = false;
    QHash<QString, FileBrowserStore *> m_stores;
    QHash<QString, QWidget *> m_views;
    StoreFactory m_makeStore;
    int m_widthLimit = 0;
    int m_browserMinimum = 0; // the browser's own narrowest width
};

// The bar under the split view: a divider over 28 px and what `footer::footerLine` makes of the
// stores' state: a coloured dot (none for plain information), the text, and a close button for a
// share banner. A failure the shown store reports (its error message) stands, in the tone of its
// kind, until a newer banner or transfer outcome comes or a later operation of the store
// succeeds. A job's outcome in the banner takes the tone of its kind; the share texts' tone
// comes from their words.
class StatusFooterBar : public QWidget
{
    Q_OBJECT
public:
    explicit StatusFooterBar(QWidget *parent = nullptr);
    void setStore(FileBrowserStore *store);
    void setDeviceStore(DeviceStore *devices);
    // The share banner, unless a newer failure stands in its place.
    QString bannerText() const;
    // What the bar is made of, and what it shows (`footer::footerLine`).
    footer::Input input() const;
    QString shownText() const;
    // The dot's colour role for what the bar shows; none for a status line of plain information.
    std::optional<ColorRole> tone() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QPointer<FileBrowserStore> m_store;
    QPointer<DeviceStore> m_devices;
    QList<QMetaObject::Connection> m_connections;
    std::optional<QString> m_failure;
    TransferOutcome::Kind m_failureKind = TransferOutcome::Kind::failure;
    QWidget *m_row = nullptr;
    QWidget *m_dot = nullptr;
    QLabel *m_text = nullptr;
    QToolButton *m_close = nullptr;
};

} // namespace loomcast
