#pragma once

// The extra "file-browser" window: a FileBrowserView on a store of its own for `host` (the value
// the window was opened with, used as the endpoint exactly as given; no device store, so its
// transfers are not counted and its allowed extensions come from the adapter or the built-in
// list). The view reads the application's device store (`deviceStore`, held weakly; null: no
// scanning overlay). Titled with the host, 820 × 580 (at least 520 × 360); loads the storage root
// the first time it is shown. The shell registers it:
//
//     router->registerWindow("file-browser", [devices](const QVariant &host) {
//         return new FileBrowserDetailWindow(host.toString(), {}, devices);
//     }, [](const QVariant &host) { return host.toString(); });

#include "browser/FileBrowserStore.h"

#include <QWidget>

namespace loomcast {

class DeviceStore;
class FileBrowserView;

class FileBrowserDetailWindow : public QWidget
{
    Q_OBJECT
public:
    explicit FileBrowserDetailWindow(QString host, FileBrowserStore::Services services = {},
                                     DeviceStore *deviceStore = nullptr, QWidget *parent = nullptr);
    ~FileBrowserDetailWindow() override;

    const QString &host() const { return m_host; }
    FileBrowserStore *store() const { return m_store; }
    FileBrowserView *view() const { return m_view; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QString m_host;
    FileBrowserStore *m_store;
    FileBrowserView *m_view;
    bool m_loaded = false;
};

} // namespace loomcast
