#pragma once

// The remote file browser of one adapter. It composes the parts and owns no adapter data:
// - `BrowserActions`: every command (download, move, upload, new folder, delete, view mode,
//   auxiliary files, refresh …) as a QAction, shared by the top bar and the context menus;
// - `BrowserTopBar` (breadcrumbs, tool buttons) and `UploadPanel` below it;
// - `BrowserContent`: the folder as grid or list, drags and drops, context menus;
// - `BrowserOverlays`: lock and scanning overlays, quote banner, side panel edge;
// - the side panel (`PreviewDetailPanel`) and the alerts bound to the store's fields.
//
// Hosting (the main window's detail area):
//
//     auto *view = new FileBrowserView(storeForHost, &deviceStore, parent);
//
// `store` must outlive the view (the main window keeps one store per host); `deviceStore` may be
// null (no scanning overlay). Both are held weakly. The extra "file-browser" window is
// `FileBrowserDetailWindow` (owns its store).
//
// Hooks for screens built elsewhere — connect them where those screens exist:
// - `zipImportRequested(info, allowedExtensions)`: the store set `pendingZIP`; show the ZIP
//   selection sheet for it and call `store->setPendingZIP(std::nullopt)` when it closes.
// - `uploadFromPickerRequested()`: the top bar's upload button.
// - `uploadRequested(urls, targetPath, skipCompanionCheck)`: the companion dialog's answers and
//   local files dropped on the content; connect it to the store's upload.
// - `previewItemChanged(item)`: the item of the side panel (nullopt: no panel).
// - `previewWindowRequested(item, companionInfPath)`: the side panel's "Full screen"; open the
//   design preview window ("stitch-preview") for it.
//
// The quote banner asks the adapter for a quote on 25 May whenever the view is shown (again) with
// no quote showing; `setDateSource` replaces today's date (tests). The previews switch comes from
// `AppPreferences::shared()`; `setPreviewService` makes the side-panel rule ask the preview
// service (default: switch on and a design extension the service renders).

#include "adapter_api/FileRecords.h"
#include "browser/FileBrowserStore.h"

#include <QDate>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace loomcast {

class BrowserActions;
class BrowserContent;
class BrowserOverlays;
class BrowserTopBar;
class DeviceStore;
class EmbroideryPreviewService;
class PreviewDetailPanel;
class UploadPanel;

class FileBrowserView : public QWidget
{
    Q_OBJECT
public:
    enum class ViewMode { Grid, List };

    FileBrowserView(FileBrowserStore *store, DeviceStore *deviceStore, QWidget *parent = nullptr);
    ~FileBrowserView() override;

    FileBrowserStore *store() const { return m_store; }
    void setPreviewService(EmbroideryPreviewService *service);
    void setDateSource(std::function<QDate()> today);
    // The keyboard into the folder's files (once they are listed).
    void focusFiles();

    // --- View state (kept by the actions) ---
    ViewMode viewMode() const;
    void setViewMode(ViewMode mode);
    bool showAuxiliaryFiles() const;
    // Also stores the choice under "loomcast.showAuxiliaryFiles".
    void setShowAuxiliaryFiles(bool show);
    const std::optional<QString> &towelDayQuote() const { return m_towelDayQuote; }

    // --- Derived values ---
    std::optional<RemoteFileItem> previewItem() const;

    // --- Parts ---
    BrowserActions *actions() const { return m_actions; }
    BrowserTopBar *topBar() const { return m_topBar; }
    UploadPanel *uploadPanel() const { return m_uploadPanel; }
    BrowserContent *content() const { return m_content; }
    BrowserOverlays *overlays() const { return m_overlays; }
    PreviewDetailPanel *detailPanel() const { return m_panel; }

signals:
    void zipImportRequested(const FileBrowserStore::ZIPSheetInfo &info, const QSet<QString> &allowedExtensions);
    void uploadFromPickerRequested();
    void uploadRequested(const QList<QUrl> &urls, const QString &targetPath, bool skipCompanionCheck);
    void previewItemChanged(const std::optional<RemoteFileItem> &item);
    void previewWindowRequested(const RemoteFileItem &item, const std::optional<QString> &companionInfPath);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void placeOverlays();
    void renderPanel();

    // A store field an alert shows: its value, how to clear it, and how to show it again.
    struct BoundField
    {
        std::function<std::optional<QString>(FileBrowserStore &)> value;
        std::function<void(FileBrowserStore &)> clear;
        void (FileBrowserView::*show)();
    };
    void showBoundAlert(QPointer<QWidget> &slot, const QString &title, const QString &message, BoundField field);
    void showError();
    void showUnsafeName();
    void showCompanionOffer();
    void offerZIP();
    void loadTowelDayQuote();
    void onPreviewSwitch();
    bool isPreviewable(const QString &name) const;

    QPointer<FileBrowserStore> m_store;
    QPointer<EmbroideryPreviewService> m_previews;
    std::function<QDate()> m_today;

    std::optional<QString> m_towelDayQuote;
    bool m_quoteAsking = false;
    std::optional<RemoteFileItem> m_lastPreviewItem;
    // The alerts bound to store fields, open at most once each.
    QPointer<QWidget> m_errorAlert, m_unsafeAlert, m_companionAlert;

    BrowserActions *m_actions = nullptr;
    QWidget *m_column = nullptr;
    BrowserTopBar *m_topBar = nullptr;
    UploadPanel *m_uploadPanel = nullptr;
    BrowserContent *m_content = nullptr;
    BrowserOverlays *m_overlays = nullptr;
    PreviewDetailPanel *m_panel = nullptr;
};

} // namespace loomcast
