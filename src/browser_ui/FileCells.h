#pragma once

// The folder content of the file browser as an item model with two painting delegates: grid
// tiles (`FileGridCell`) and list rows (`FileRowView`). The model holds the items as shown, the
// store's selection and the folder under a drag; the cells are painted from it.
//
//     auto *model = new FileContentModel(this);
//     model->setItems(shown, store->items());
//     model->setPreviewSource(service, store->endpoint(), store->previewVersion());
//     view->setModel(model);
//     view->setItemDelegate(new FileGridCell(model, view)); // or FileRowView
//
// Thumbnails load lazily: a grid tile asks for its thumbnail when it is painted. A thumbnail
// belongs to an entry as listed: its path together with its size and modification time
// (`tileKey`). Each request carries that key and the preview version it was made for; an answer
// is kept only when that version is still current and the entry is still listed unchanged, and
// it is looked up by key when painted, so it never lands in a tile that now shows another item
// or another design under the same name. A listing forgets what belongs to entries it no longer
// holds: an entry that left and came back is a new tile.

#include "adapter_api/FileRecords.h"
#include "embroidery/EmbroideryMetadata.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

#include <optional>

namespace loomcast {

class EmbroideryPreviewService;

class FileContentModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, SelectedRole, DropTargetRole };

    // What a grid tile shows of a design: its image (may be null) and summary (may be absent).
    struct Thumbnail
    {
        QImage image;
        std::optional<EmbroideryMetadata> metadata;
    };

    explicit FileContentModel(QObject *parent = nullptr);

    // `shown` are the rows; `all` is the whole listing (companion ".inf" files of designs).
    void setItems(const QList<RemoteFileItem> &shown, const QList<RemoteFileItem> &all);
    void setSelection(const QSet<QString> &selection);
    void setDropTarget(const std::optional<QString> &path);
    // A new service, endpoint or version forgets every thumbnail; late answers are dropped.
    void setPreviewSource(EmbroideryPreviewService *service, const QString &endpoint, int previewVersion);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const RemoteFileItem &itemAt(int row) const { return m_items.at(row); }
    // "rose.pes, file, 12 KB", "Designs, folder": an item's text for assistive technology.
    static QString accessibleText(const RemoteFileItem &item);
    std::optional<int> rowOf(const QString &path) const;
    bool isSelected(int row) const { return m_selection.contains(m_items.at(row).path); }
    bool isDropTarget(int row) const { return m_dropTarget == m_items.at(row).path; }
    const std::optional<QString> &dropTarget() const { return m_dropTarget; }

    // The row's thumbnail when it has arrived; otherwise asks for it (once) and gives null.
    const Thumbnail *thumbnail(int row);
    // Thumbnails with an image for the current version (tests).
    int thumbnailCount() const;
    // Thumbnails asked for and not answered yet (tests: every request has gone out and come
    // back once none is).
    qsizetype thumbnailsAsked() const { return m_asked.size(); }
    // What a kept thumbnail belongs to: path, size and modification time of the entry. The path
    // is shared with the entry, never copied: a path of millions of characters costs no more.
    struct TileKey
    {
        QString path;
        qint64 size = -1;       // -1: none listed
        qint64 modifiedMs = -1; // -1: none listed
        bool operator==(const TileKey &) const = default;
        friend size_t qHash(const TileKey &key, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, key.path, key.size, key.modifiedMs);
        }
    };
    static TileKey tileKey(const RemoteFileItem &item);

    // The rows and their look-ups made ready for `setPrepared`. `prepare` is pure, so a listing of
    // hundreds of thousands of entries is made ready on the thread pool while the window goes on;
    // `setItems` is `prepare` and `setPrepared` in one.
    struct Prepared
    {
        QList<RemoteFileItem> shown;
        QList<RemoteFileItem> all;
        QHash<QString, int> rows;
        QHash<TileKey, int> keyRows;
    };
    static Prepared prepare(QList<RemoteFileItem> shown, QList<RemoteFileItem> all);
    void setPrepared(Prepared prepared);

private:
    void startRequests();

    QList<RemoteFileItem> m_items;
    QList<RemoteFileItem> m_all;
    QHash<QString, int> m_rows;
    QSet<QString> m_selection;
    std::optional<QString> m_dropTarget;

    QPointer<EmbroideryPreviewService> m_previews;
    QString m_endpoint;
    int m_version = 0;
    // Raised with every new preview source: answers of an older generation are dropped.
    int m_generation = 0;
    // The rows by `tileKey`.
    QHash<TileKey, int> m_keyRows;
    // Kept thumbnails by `tileKey`, bounded by their size in KB; an evicted one is asked again.
    QCache<TileKey, Thumbnail> m_thumbnails;
    QSet<TileKey> m_asked;
    QList<TileKey> m_pending;
};

// The look of the cells, shared by the two delegates.
namespace file_cells {
inline constexpr int kTileMaxWidth = 160;
inline constexpr int kTileMargin = 6; // around each tile
inline constexpr int kThumbnailHeight = 110;
inline constexpr int kInfoMinimumHeight = 88;
inline constexpr int kColumnSpacing = 16;
inline constexpr int kRowSpacing = 20;
inline constexpr int kGridPadding = 20;
// The height of a tile's info area: 88, or more when the fonts need it for a two-line name,
// the size line and three detail rows.
int infoHeight();
int tileHeight();
// The rounded tile inside a grid cell of `cell`.
QRect tileRect(const QRect &cell);
int listRowHeight();
// Paints the symbol `name` tinted `color`, `pixels` square, centred on `centre` (cached pixmaps;
// for delegates that paint many rows).
void drawSymbol(QPainter *painter, const QString &name, const QColor &color, int pixels, const QPointF &centre);
} // namespace file_cells

// A grid tile: thumbnail or kind symbol with the extension badge, name, file size and design
// details; the tile's outline and shadow show the selection, its fill the drop target.
class FileGridCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FileGridCell(FileContentModel *model, QObject *parent);
    void setCellSize(const QSize &size) { m_cellSize = size; }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPointer<FileContentModel> m_model;
    QSize m_cellSize;
};

// A list row: symbol and name, tinted while selected or under a drag.
class FileRowView : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FileRowView(FileContentModel *model, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPointer<FileContentModel> m_model;
};

} // namespace loomcast
