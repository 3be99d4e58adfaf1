#pragma once

// The remote file browser of one adapter: top bar (breadcrumbs, tool buttons), upload panel,
// the folder content, the quote banner, the side panel place, the lock and scanning overlays,
// and the dialogs of the file operations. It owns no adapter data: everything it shows comes
// from the store's published fields, and its controls call the store's operations.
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
// The quote banner asks the adapter for a quote on 25 May; `setDateSource` replaces today's date
// (tests). The previews switch comes from `AppPreferences::shared()`; `setPreviewService` makes
// the side-panel rule ask the preview service (default: switch on and a design extension the
// service renders).

#include "adapter_api/FileRecords.h"
#include "browser/FileBrowserStore.h"

#include <QDate>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class QHBoxLayout;
class QListView;
class QMenu;
class QMimeData;

namespace loomcast {

class DeviceStore;
class EmbroideryPreviewService;
class FileContentModel;
class FileGridCell;
class FileRowView;
class FloatingToolbarBtn;
class Spinner;
class PreviewDetailPanel;

class FileBrowserView : public QWidget
{
    Q_OBJECT
public:
    enum class ViewMode { Grid, List };
    static constexpr char showAuxiliaryFilesKey[] = "loomcast.showAuxiliaryFiles";

    FileBrowserView(FileBrowserStore *store, DeviceStore *deviceStore, QWidget *parent = nullptr);
    ~FileBrowserView() override;

    FileBrowserStore *store() const { return m_store; }
    void setPreviewService(EmbroideryPreviewService *service);
    void setDateSource(std::function<QDate()> today);

    // --- View state ---
    ViewMode viewMode() const { return m_viewMode; }
    void setViewMode(ViewMode mode);
    bool showAuxiliaryFiles() const { return m_showAuxiliaryFiles; }
    // Also stores the choice under "loomcast.showAuxiliaryFiles".
    void setShowAuxiliaryFiles(bool show);
    const std::optional<QString> &towelDayQuote() const { return m_towelDayQuote; }

    // --- Derived values ---
    QList<RemoteFileItem> displayedItems() const;
    std::optional<RemoteFileItem> previewItem() const;
    std::optional<RemoteFileItem> selectedSingleItem() const;

    // --- Actions (top bar, context menus) ---
    void showNewFolderDialog();
    void showRenameDialog(const RemoteFileItem &item);
    void confirmDeleteItem(const RemoteFileItem &item);
    void confirmDeleteSelection();
    void showMoveSheet();
    void refreshAction();

    // The context menus of an item and of the content's background (caller owns the menu).
    QMenu *makeItemMenu(const RemoteFileItem &item);
    QMenu *makeBackgroundMenu();
    // A drop on the content: on `targetFolder` (a folder cell) or the background (nullopt).
    // True when the drop was taken (a move started or an upload was requested).
    bool handleDrop(const QMimeData *data, const std::optional<QString> &targetFolder);
    // The folder under a point of the content list's viewport.
    std::optional<QString> folderAt(const QPoint &viewportPos) const;
    // A drag the content area takes (local files) hovers over it, outside a folder.
    bool isTargetedForDrop() const { return m_targetedForDrop; }
    // The folder cell or row under a drag it would take.
    const std::optional<QString> &dropTargetFolderPath() const { return m_dropTargetFolderPath; }
    // Drag and drop on the content list's viewport (public so tests can send synthetic drops).
    bool eventFilter(QObject *watched, QEvent *event) override;

    // --- Parts, for tests and the content screens ---
    QToolButton *backButton() const { return m_back; }
    QList<QToolButton *> breadcrumbButtons() const { return m_crumbs; }
    FloatingToolbarBtn *toolButton(const QString &symbol) const;
    QWidget *uploadPanel() const { return m_uploadPanel; }
    QWidget *lockOverlay() const { return m_lockOverlay; }
    QWidget *scanningOverlay() const { return m_scanOverlay; }
    QWidget *quoteBanner() const { return m_quoteBanner; }
    PreviewDetailPanel *detailPanel() const { return m_panel; }
    QLabel *lockCountdownLabel() const { return m_lockCountdown; }
    QStackedWidget *contentStack() const { return m_content; }
    QListView *contentList() const { return m_list; }
    FileContentModel *contentModel() const { return m_model; }
    // The drop highlight over the grid and the empty-folder view.
    QWidget *dropHighlight() const { return m_dropHighlight; }
    int thumbnailCount() const;

signals:
    void zipImportRequested(const FileBrowserStore::ZIPSheetInfo &info, const QSet<QString> &allowedExtensions);
    void uploadFromPickerRequested();
    void uploadRequested(const QList<QUrl> &urls, const QString &targetPath, bool skipCompanionCheck);
    void previewItemChanged(const std::optional<RemoteFileItem> &item);
    void previewWindowRequested(const RemoteFileItem &item, const std::optional<QString> &companionInfPath);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildTopBar(QHBoxLayout *bar);
    void buildUploadPanel();
    void buildContent();
    void buildOverlays();
    void placeOverlays();

    void renderBreadcrumbs();
    void renderToolState();
    void renderUploads();
    void renderContent();
    void renderSelection();
    void renderLock();
    void renderScanning();
    void renderQuote();
    void renderColours();

    void showBoundAlert(QPointer<QWidget> &slot, const QString &title, const QString &message,
                        std::function<void(FileBrowserStore &)> clear);
    void showError();
    void showUnsafeName();
    void showCompanionOffer();
    void offerZIP();
    void loadTowelDayQuote();
    void onPreviewSwitch();
    bool isPreviewable(const QString &name) const;
    void applyGridGeometry();
    void setDropState(bool targeted, const std::optional<QString> &folder);
    void dragScroll(int step);

    QPointer<FileBrowserStore> m_store;
    QPointer<DeviceStore> m_deviceStore;
    QPointer<EmbroideryPreviewService> m_previews;
    std::function<QDate()> m_today;

    ViewMode m_viewMode = ViewMode::Grid;
    bool m_showAuxiliaryFiles = false;
    std::optional<QString> m_towelDayQuote;
    bool m_quoteAsked = false;
    std::optional<RemoteFileItem> m_lastPreviewItem;
    // The alerts bound to store fields, open at most once each.
    QPointer<QWidget> m_errorAlert, m_unsafeAlert, m_companionAlert;

    QWidget *m_column = nullptr;
    QWidget *m_crumbCapsule = nullptr;
    QToolButton *m_back = nullptr;
    QHBoxLayout *m_trail = nullptr;
    QList<QToolButton *> m_crumbs;
    QList<FloatingToolbarBtn *> m_tools;
    Spinner *m_refreshSpinner = nullptr;
    QWidget *m_uploadPanel = nullptr;
    QProgressBar *m_uploadBar = nullptr;
    QLabel *m_uploadPath = nullptr;
    QLabel *m_uploadCounter = nullptr;
    QStackedWidget *m_content = nullptr;
    QListView *m_list = nullptr;
    FileContentModel *m_model = nullptr;
    FileGridCell *m_gridCell = nullptr;
    FileRowView *m_rowView = nullptr;
    QWidget *m_dropHighlight = nullptr;
    QWidget *m_panelEdge = nullptr;
    bool m_targetedForDrop = false;
    std::optional<QString> m_dropTargetFolderPath;
    QTimer m_dragScrollTimer;
    int m_dragScrollStep = 0;
    QWidget *m_quoteBanner = nullptr;
    QLabel *m_quoteText = nullptr;
    QWidget *m_lockOverlay = nullptr;
    QLabel *m_lockMessage = nullptr;
    QLabel *m_lockCountdown = nullptr;
    QWidget *m_scanOverlay = nullptr;
    PreviewDetailPanel *m_panel = nullptr;
};

} // namespace loomcast
