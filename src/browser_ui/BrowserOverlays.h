#pragma once

// The layers over the file browser: the lock overlay (the store's lock message and countdown),
// the scanning overlay (while the device store scans), the quote banner over the bottom edge and
// the side panel's leading edge (shadow and divider). Lock and scanning take every click.
//
//     m_overlays = new BrowserOverlays(store, deviceStore, this, m_column);
//     connect(m_overlays, &BrowserOverlays::placementNeeded, this, &FileBrowserView::placeOverlays);
//     // placeOverlays(), after a resize or when a layer shows or hides: the side panel runs along
//     // the trailing edge from `top` (below the top bar) down.
//     m_overlays->place(m_panel, top);
//
// The lock and scanning overlays cover `view`; the banner and the edge live in `column`. The store
// and the device store are held weakly; without a device store no scanning overlay shows.

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

namespace loomcast {

class DeviceStore;
class FileBrowserStore;

class BrowserOverlays : public QObject
{
    Q_OBJECT
public:
    BrowserOverlays(FileBrowserStore *store, DeviceStore *deviceStore, QWidget *view, QWidget *column);

    QWidget *lockOverlay() const { return m_lockOverlay; }
    QLabel *lockCountdownLabel() const { return m_lockCountdown; }
    QWidget *scanningOverlay() const { return m_scanOverlay; }
    QWidget *quoteBanner() const { return m_quoteBanner; }

    // Shows the banner with `quote`, or hides it.
    void setQuote(const std::optional<QString> &quote);
    // Lays the layers out over the view; `panel` (may be null or hidden) is the side panel.
    void place(QWidget *panel, int panelTop);

signals:
    void placementNeeded();
    void quoteClosed();

private:
    void renderLock();
    void renderScanning();
    void blockUnder();

    QPointer<FileBrowserStore> m_store;
    QPointer<DeviceStore> m_deviceStore;
    QWidget *m_view;
    QWidget *m_column;
    QWidget *m_quoteBanner = nullptr;
    QLabel *m_quoteText = nullptr;
    QWidget *m_lockOverlay = nullptr;
    QLabel *m_lockMessage = nullptr;
    QLabel *m_lockCountdown = nullptr;
    QWidget *m_scanOverlay = nullptr;
    QWidget *m_panelEdge = nullptr;
};

} // namespace loomcast
