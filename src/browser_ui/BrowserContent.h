#pragma once

// The file browser's content area: a spinner while the first listing loads, the empty-folder
// view, the failure of the newest listing with "Try Again" (never shown as an empty folder), or
// the items as a grid of tiles or a list (`FileContentModel` with its two cells). It selects as
// Qt's item views do, and the store's selection follows (a click selects or unselects, Ctrl and
// Shift with a click, the arrows, Home, End and the page keys, Ctrl+Space and Ctrl+A), a double
// click opens a folder, and the keys act (Return opens a folder or asks for the preview, Delete
// asks to delete, F2 renames, Backspace and Alt+Left go back, the menu key opens the item's
// menu). It opens the context menus built on the browser's actions, starts drags of remote
// items, takes drops (local files upload, own items move into a folder) with a highlight, and
// scrolls while a drag rests near its top or bottom.
//
//     auto *content = new BrowserContent(store, actions, parent);
//     connect(content, &BrowserContent::uploadRequested, ...);
//
// View mode and auxiliary files come from `actions`. The store is held weakly.

#include "adapter_api/FileRecords.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <optional>

class QKeyEvent;
class QLabel;
class QListView;
class QPushButton;
class QMenu;
class QMimeData;

namespace loomcast {

namespace PlainText {
class ElidedLabel;
}

class BrowserActions;
class EmbroideryPreviewService;
class FileBrowserStore;
class FileContentModel;
class FileGridCell;
class FileRowView;

class BrowserContent : public QStackedWidget
{
    Q_OBJECT
public:
    enum Page { LoadingPage = 0, EmptyPage = 1, ItemsPage = 2, FailedPage = 3 };

    BrowserContent(FileBrowserStore *store, BrowserActions *actions, QWidget *parent);

    void setPreviewService(EmbroideryPreviewService *service);
    // The items as shown: companion files only when the auxiliary files show.
    QList<RemoteFileItem> displayedItems() const;

    QListView *list() const { return m_list; }
    // The failed listing's page: the folder that failed ("Drop" for the root), the failure's
    // message and the button that asks for that folder again.
    PlainText::ElidedLabel *failureFolder() const { return m_failureFolder; }
    QLabel *failureMessage() const { return m_failureMessage; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }
    FileContentModel *model() const { return m_model; }
    int thumbnailCount() const;

    // The context menus of an item and of the background (caller owns the menu).
    QMenu *makeItemMenu(const RemoteFileItem &item);
    QMenu *makeBackgroundMenu();

    // A drop on `targetFolder` (a folder cell) or the background (nullopt). True when the drop
    // was taken (a move started or an upload was requested).
    bool handleDrop(const QMimeData *data, const std::optional<QString> &targetFolder);
    // The folder under a point of the list's viewport.
    std::optional<QString> folderAt(const QPoint &viewportPos) const;
    // A drag the content takes (local files) hovers over it, outside a folder.
    bool isTargetedForDrop() const { return m_targetedForDrop; }
    // The folder cell or row under a drag it would take.
    const std::optional<QString> &dropTargetFolderPath() const { return m_dropTargetFolderPath; }
    // The frame over the grid and the empty-folder view while a drop is possible.
    QWidget *dropHighlight() const { return m_dropHighlight; }
    // The content scrolls by itself while a drag rests near its top or bottom edge.
    bool isDragScrolling() const { return m_dragScrollTimer.isActive(); }
    // The folder the user opened while its listing loads, and the spinner over its cell.
    const std::optional<QString> &openingPath() const { return m_openingPath; }
    QWidget *openingSpinner() const { return m_openingSpinner; }
    // Drag and drop on the list's viewport and the empty view (public so tests send synthetic drops).
    bool eventFilter(QObject *watched, QEvent *event) override;

    void render();
    // Puts the keyboard into the files (once they are listed, when they are still loading).
    void focusFiles();
    // Leaves `width` free along the trailing edge (the side panel lies there): the grid reflows
    // into the rest and the keyboard's item is scrolled into view.
    void setTrailingRoom(int width);
    // Listings from this many entries have their rows made ready off the main thread.
    static constexpr qsizetype prepareOffThreadFrom = 20'000;

signals:
    void uploadRequested(const QList<QUrl> &urls, const QString &targetPath, bool skipCompanionCheck);
    // Return on a file: its preview, where it has one.
    void previewRequested(const RemoteFileItem &item);

protected:
    void changeEvent(QEvent *event) override;

private:
    void openFolder(const RemoteFileItem &item);
    // Return, Delete, F2, Backspace or Alt+Left and the menu keys on the files; true when taken.
    bool handleKey(QKeyEvent *event);
    void keepCurrent(const QString &path);
    // Where the keyboard goes once a change of the storage started by the browser's actions is
    // listed: the renamed or new item (selected), or the neighbour of the current item it took
    // away; nowhere new when the change ended without that.
    void planFocusAfterRemoval(quint64 change, const QStringList &paths);
    void applyFocusAfterChange();
    // The store's selection shown in the view, and the view's (the user's) taken into the store.
    void renderSelection();
    void takeViewSelection();
    // Places the spinner over the cell of the folder being opened; forgets that folder once no
    // listing loads any more.
    void renderOpening();
    void applyGridGeometry();
    void setDropState(bool targeted, const std::optional<QString> &folder);
    void dragScroll(int step);
    void popup(QMenu *menu, QPoint globalPos);

    QPointer<FileBrowserStore> m_store;
    QPointer<BrowserActions> m_actions;
    QPointer<EmbroideryPreviewService> m_previews;
    QListView *m_list = nullptr;
    FileContentModel *m_model = nullptr;
    FileGridCell *m_gridCell = nullptr;
    FileRowView *m_rowView = nullptr;
    QWidget *m_dropHighlight = nullptr;
    PlainText::ElidedLabel *m_failureFolder = nullptr;
    QLabel *m_failureMessage = nullptr;
    QPushButton *m_tryAgain = nullptr;
    bool m_targetedForDrop = false;
    std::optional<QString> m_dropTargetFolderPath;
    QTimer m_dragScrollTimer;
    int m_dragScrollStep = 0;
    std::optional<QString> m_openingPath;
    QWidget *m_openingSpinner = nullptr;
    bool m_focusWhenListed = false;
    bool m_revealCurrent = false; // once the files have their new width
    struct FocusAfterChange
    {
        quint64 change = 0;
        QString path;
        bool select = false;
        std::optional<QString> gone; // listed no more once the change shows
    };
    std::optional<FocusAfterChange> m_focusAfterChange;
    bool m_showingStoreSelection = false;
    bool m_takingViewSelection = false;
    // The listing the model's rows were made from (with or without auxiliary files), and the
    // newest preparation of a large one on the thread pool, which the page waits for.
    QList<RemoteFileItem> m_rowsFrom;
    bool m_rowsFromAuxiliary = false;
    quint64 m_rowsGeneration = 0;
    bool m_preparingRows = false;
};

} // namespace loomcast
