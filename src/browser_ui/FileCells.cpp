/*
 * Keeps a folder listing as a flat item model and paints its entries as grid tiles or list rows. A
 * listing, the selection and the drop target are pushed into the model, which signals the rows
 * they touch; the delegates then read the entries straight from the model rather than through its
 * data roles. Painting a grid tile is also what starts its thumbnail: the miss is queued, sent out
 * from the event loop, and the answer is cached and signalled so that the tile paints again. Path
 * look-ups, tile keys, cached images and open requests all describe the same listing and have to
 * change together. The tile measurements and the grid painting share their spacings, so a gap
 * changed in one must be changed in the other.
 */
#include "browser_ui/FileCells.h"

#include "browser/FileBrowserStore.h"
#include "browser_ui/FileBrowserModel.h"
#include "common/Async.h"
#include "common/VisibleName.h"
#include "previews/EmbroideryPreviewService.h"
#include "ui_kit/Formatters.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTextLayout>
#include <QTimer>

namespace loomcast {

// --- Model ---

FileContentModel::FileContentModel(QObject *parent) : QAbstractListModel(parent)
{
    // The unit has to match the cost given with each insert in `startRequests`.
    m_thumbnails.setMaxCost(48 * 1024); // KB
}

// A missing size becomes -1 and not 0, so an entry without a listed size and an empty file get
// different keys.
FileContentModel::TileKey FileContentModel::tileKey(const RemoteFileItem &item)
{
    // The time as a number: formatting it as text would cost more than the rest of a listing.
    return {item.path, item.size.value_or(-1), item.modifiedAt ? item.modifiedAt->toMSecsSinceEpoch() : -1};
}

// Comparing the buffer addresses is enough to recognise the same list: `m_all` holds a share of
// that buffer, so it cannot be freed and reused, and a writer elsewhere would detach to a new one.
// This spares hashing every path again.
void FileContentModel::setItems(const QList<RemoteFileItem> &shown, const QList<RemoteFileItem> &all)
{
    // The store's own list again (the screen renders on every change of the store, a listing's end
    // among them): the shown entries follow from it, so the tiles' keys stand.
    if (m_all.constData() == all.constData() && m_all.size() == all.size() && shown.size() == m_items.size()) {
        // The two empty look-ups are the signal to `setPrepared` that the listing is the one it
        // already has.
        Prepared same{shown, all, {}, {}};
        setPrepared(std::move(same));
        return;
    }
    setPrepared(prepare(shown, all));
}

// Touches no member, so it can run off the GUI thread. Should a path occur twice, the later row
// wins in both look-ups, because inserting into a QHash replaces the earlier value.
FileContentModel::Prepared FileContentModel::prepare(QList<RemoteFileItem> shown, QList<RemoteFileItem> all)
{
    Prepared p{std::move(shown), std::move(all), {}, {}};
    p.rows.reserve(p.shown.size());
    p.keyRows.reserve(p.shown.size());
    for (int i = 0; i < p.shown.size(); ++i) {
        p.rows.insert(p.shown[i].path, i);
        p.keyRows.insert(tileKey(p.shown[i]), i);
    }
    return p;
}

// Must run on the model's own thread, since it emits model signals. The tile keys are replaced
// before any signal goes out, so a view that repaints in response already finds thumbnails by the
// new keys.
void FileContentModel::setPrepared(Prepared prepared)
{
    // Without look-ups the rows are those of the listing shown (see `setItems`): the tiles' keys stand.
    const bool sameListing = prepared.rows.isEmpty() && prepared.keyRows.isEmpty() && !prepared.shown.isEmpty();
    // An empty `shown` counts as a new listing, so the pruning below then drops every thumbnail
    // and every open request.
    m_all = std::move(prepared.all);
    if (!sameListing) {
        // What is kept belongs to an entry as listed: an entry that changed, or left the listing
        // and came back, is a new tile and asks again.
        m_keyRows = std::move(prepared.keyRows);
        // `keys()` returns a list of its own, so removing from the cache inside the loop does not
        // disturb the iteration.
        for (const TileKey &key : m_thumbnails.keys()) {
            if (!m_keyRows.contains(key))
                m_thumbnails.remove(key);
        }
        // A request already under way is not cancelled here; its answer is dropped on arrival if
        // the key is still unlisted. Keys waiting in `m_pending` are sorted out in
        // `startRequests`.
        for (auto it = m_asked.begin(); it != m_asked.end();)
            it = m_keyRows.contains(*it) ? std::next(it) : m_asked.erase(it);
    }
    // This refers into `prepared`, whose list is moved out below, so the comparison has to be
    // finished before either move.
    const QList<RemoteFileItem> &shown = prepared.shown;
    const bool samePaths =
        shown.size() == m_items.size() && std::equal(shown.begin(), shown.end(), m_items.begin(),
                                                     [](const auto &a, const auto &b) { return a.path == b.path; });
    // `m_rows` can stay as it is, because each path is still at the same row. Only sizes, times
    // and other details may differ, and `dataChanged` covers those.
    if (samePaths) {
        // A new listing of the same entries keeps the rows (and the scroll position).
        m_items = std::move(prepared.shown);
        if (!m_items.isEmpty())
            emit dataChanged(index(0), index(int(m_items.size()) - 1));
        return;
    }
    // Entries were added, removed or reordered. The items and their path look-up change inside the
    // reset, so no view sees one without the other.
    beginResetModel();
    m_items = std::move(prepared.shown);
    if (sameListing) {
        // The shortcut brought no look-ups, yet the order of the rows may have changed, so the
        // paths are numbered afresh.
        m_rows.clear();
        m_rows.reserve(m_items.size());
        for (int i = 0; i < m_items.size(); ++i)
            m_rows.insert(m_items[i].path, i);
    } else {
        m_rows = std::move(prepared.rows);
    }
    endResetModel();
}

// Only rows whose state flips are signalled: from {a, b} to {b, c} that is a and c, while b is
// left alone. The new set is stored before the signals, because views answer them by asking
// `isSelected`.
void FileContentModel::setSelection(const QSet<QString> &selection)
{
    const QSet<QString> changed = (selection - m_selection) + (m_selection - selection);
    m_selection = selection;
    // From 65 changes on, one signal for the whole range replaces a signal for each path, as after
    // selecting everything in a large folder.
    if (changed.size() > 64) {
        if (!m_items.isEmpty())
            emit dataChanged(index(0), index(int(m_items.size()) - 1), {SelectedRole});
        return;
    }
    for (const QString &path : changed) {
        // A selected path need not be among the rows shown; it stays in the selection but has
        // nothing to repaint.
        if (const auto row = rowOf(path))
            emit dataChanged(index(*row), index(*row), {SelectedRole});
    }
}

// Both the folder left and the folder entered are repainted. Either may be null, at the start or
// the end of a drag, and is then skipped.
void FileContentModel::setDropTarget(const std::optional<QString> &path)
{
    if (path == m_dropTarget)
        return;
    const auto old = m_dropTarget;
    m_dropTarget = path;
    for (const auto &p : {old, path}) {
        if (!p)
            continue;
        if (const auto row = rowOf(*p))
            emit dataChanged(index(*row), index(*row), {DropTargetRole});
    }
}

// Calling this again with the same three values costs nothing and keeps the thumbnails, so it can
// be called on every render.
void FileContentModel::setPreviewSource(EmbroideryPreviewService *service, const QString &endpoint, int previewVersion)
{
    if (service == m_previews && endpoint == m_endpoint && previewVersion == m_version)
        return;
    m_previews = service;
    m_endpoint = endpoint;
    m_version = previewVersion;
    // Requests still under way carry the old number, and their answers are ignored when they come
    // in.
    ++m_generation;
    // Every tile goes back to its placeholder until the new answer arrives.
    m_thumbnails.clear();
    // A timer may already be running for the cleared queue. It then finds either nothing or the
    // newly queued keys, and both are fine for `startRequests`.
    m_asked.clear();
    m_pending.clear();
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1));
}

int FileContentModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant FileContentModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const RemoteFileItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return visibleName(item.name);
    case Qt::ToolTipRole:
        return PlainText::toolTip(visibleName(item.name));
    case Qt::AccessibleTextRole:
        return accessibleText(item);
    case PathRole:
        return item.path;
    case SelectedRole:
        return isSelected(index.row());
    case DropTargetRole:
        return isDropTarget(index.row());
    default:
        return {};
    }
}

QString FileContentModel::accessibleText(const RemoteFileItem &item)
{
    // What a screen reader says of an item: its name, whether it is a folder or a file, and the
    // file's size as the tile shows it.
    if (item.isDirectory)
        return tr("%1, folder").arg(visibleName(item.name));
    // Tests for presence, not for zero: an empty file still has its size read out.
    if (!item.size)
        return tr("%1, file").arg(visibleName(item.name));
    return tr("%1, file, %2").arg(visibleName(item.name), Formatters::byteCount(*item.size, Formatters::KBtoGB));
}

std::optional<int> FileContentModel::rowOf(const QString &path) const
{
    const auto it = m_rows.constFind(path);
    if (it == m_rows.cend())
        return std::nullopt;
    return *it;
}

// The cache owns the result, and a later insert, removal or new source may delete it, so use it
// within the current paint and do not store it. Folders never ask, and neither does a model
// without a service.
const FileContentModel::Thumbnail *FileContentModel::thumbnail(int row)
{
    const RemoteFileItem &item = m_items.at(row);
    if (item.isDirectory || !m_previews)
        return nullptr;
    const TileKey key = tileKey(item);
    // A kept answer may have a null image. It is returned all the same, which stops a file without
    // a picture from being asked for again at each paint.
    if (const Thumbnail *kept = m_thumbnails.object(key))
        return kept;
    if (!m_asked.contains(key) && m_previews->isPreviewable(item.name)) {
        // Marked as asked at once, so further paints before the answer do not queue the key a
        // second time.
        m_asked.insert(key);
        // The first key of a batch starts the timer and later ones join it: a paint that finds 30
        // new tiles leads to one call of `startRequests`.
        m_pending.append(key);
        // Asked for after the paint that found the tile, never from inside it.
        if (m_pending.size() == 1)
            QTimer::singleShot(0, this, &FileContentModel::startRequests);
    }
    return nullptr;
}

int FileContentModel::thumbnailCount() const
{
    int count = 0;
    for (const TileKey &key : m_thumbnails.keys())
        count += m_thumbnails.object(key)->image.isNull() ? 0 : 1;
    return count;
}

// Sends out what the last paints queued. The queue is emptied first, so a key added from now on is
// the first of a new batch and starts its own timer.
void FileContentModel::startRequests()
{
    const QList<TileKey> pending = std::exchange(m_pending, {});
    if (!m_previews)
        return;
    for (const TileKey &key : pending) {
        const auto row = m_keyRows.constFind(key);
        // The listing changed between the paint and this call. The mark is taken back so that the
        // entry can ask again if it returns.
        if (row == m_keyRows.cend()) {
            m_asked.remove(key);
            continue;
        }
        const RemoteFileItem &item = m_items.at(*row);
        const QString path = item.path;
        std::optional<QString> modified;
        if (item.modifiedAt)
            modified = Formatters::isoUtc(*item.modifiedAt);
        // The answer is matched by generation and key, not by row, because rows can move while the
        // request is under way.
        const int generation = m_generation;
        launch(this,
               m_previews->preview(m_endpoint, path, 200, item.size, modified,
                                   FileBrowserStore::companionPath(item, QStringLiteral("inf"), m_all)),
               [this, generation, key](EmbroideryPreviewService::Preview preview) {
                   if (generation != m_generation)
                       return; // asked for an earlier version or service
                   // This comes after the generation check because the new source may have asked
                   // for the same key, and that mark must stay. From here on the key can be asked
                   // for again if its thumbnail is evicted.
                   m_asked.remove(key);
                   const auto at = m_keyRows.constFind(key);
                   if (at == m_keyRows.cend())
                       return; // the entry left the listing or changed meanwhile
                   // An answer without an image is stored too, as a null image with whatever
                   // metadata came along.
                   auto *kept = new Thumbnail{preview.image.value_or(QImage()), preview.metadata};
                   // The cost is in KB plus 1, so entries without an image count as well. A 200 ×
                   // 200 image of 4 bytes a pixel costs 1 + 156 = 157, and about 313 of them fit
                   // into 49152. The cache takes ownership and may delete other entries, or this
                   // one if it exceeds the limit, so `kept` must not be used afterwards.
                   m_thumbnails.insert(key, kept, 1 + int(kept->image.sizeInBytes() / 1024));
                   emit dataChanged(index(*at), index(*at));
               });
    }
}

// --- Shared look ---

namespace {

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QPixmap symbolPixmap(const QString &name, const QColor &color, int pixels, qreal dpr)
{
    // QPixmapCache is shared by the whole application, hence the prefix. Colour with alpha, size
    // and pixel ratio are all part of the key, so a theme change or a move to another screen does
    // not pick up an unsuitable pixmap.
    const QString key =
        QStringLiteral("file-cell|%1|%2|%3|%4").arg(name, color.name(QColor::HexArgb)).arg(pixels).arg(dpr);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = Symbols::pixmap(name, color, pixels, dpr);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// What both kinds of cell are drawn from.
struct CellInputs
{
    // A reference into the model's list, valid only while the items stay unchanged. That holds
    // during a paint, since thumbnail requests wait for the event loop.
    const RemoteFileItem &item;
    bool selected;
    bool dropTarget;
    QColor accent;
};

CellInputs inputsOf(const FileContentModel &model, int row, const QPalette &palette)
{
    return {model.itemAt(row), model.isSelected(row), model.isDropTarget(row),
            Theme::color(ColorRole::Accent, palette)};
}

QFont nameFont()
{
    return Theme::font(TextStyle::Caption, QFont::Medium);
}
QFont sizeFont()
{
    return Theme::systemFont(10);
}
QFont detailFont()
{
    return Theme::systemFont(9);
}
QFont badgeFont()
{
    return Theme::systemFont(9, QFont::Bold);
}

// The lines of `text` wrapped into `width`, at most two; a longer text keeps its first line and
// loses characters in the middle of the rest ("…") until that fits the second. One layout pass that
// stops at the third line, and one elision by the font's metrics: the cost follows what is shown,
// not the length of the name.
QStringList twoLines(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    qsizetype firstLineEnd = 0;
    bool more = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The third line is created only to learn that the text goes on; it is never measured or
        // kept.
        if (lines.size() == 2) {
            more = true;
            break;
        }
        line.setLineWidth(width);
        if (lines.isEmpty())
            firstLineEnd = line.textStart() + line.textLength();
        // The line is trimmed for display only; `firstLineEnd` counts in the untrimmed text, so
        // the rest is cut at the right place.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (!more)
        return lines;
    const QString rest = text.mid(firstLineEnd).trimmed();
    return {lines.first(), QFontMetrics(font).elidedText(rest, Qt::ElideMiddle, width)};
}

} // namespace

namespace file_cells {

void drawSymbol(QPainter *p, const QString &name, const QColor &color, int pixels, const QPointF &centre)
{
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    p->drawPixmap(QPointF(centre.x() - pixels / 2.0, centre.y() - pixels / 2.0),
                  symbolPixmap(name, color, pixels, dpr));
}

// Adds up the steps `FileGridCell::paint` takes downwards, including the 8 above and below. With
// line spacings of 14, 12 and 11 it is 8 + 28 + 2 + 12 + 2 + 39 + 8 = 99; with 11, 10 and 9 the
// sum is 85 and the minimum of 88 applies.
int infoHeight()
{
    const int name = QFontMetrics(nameFont()).lineSpacing() * 2;
    const int size = QFontMetrics(sizeFont()).lineSpacing();
    const int details = 2 + QFontMetrics(detailFont()).lineSpacing() * 3 + 2 * 2;
    return std::max(kInfoMinimumHeight, 8 + name + 2 + size + 2 + details + 8);
}

int tileHeight()
{
    // The 1 is the separator line between the thumbnail and the info area.
    return kThumbnailHeight + 1 + infoHeight();
}

// A cell 176 wide gives min(160, 160) - 12 = 148, placed 14 from the left; a cell 300 wide still
// gives 148, now 76 from the left. The height is not fitted to the cell, so the cell must be made
// tall enough for it.
QRect tileRect(const QRect &cell)
{
    const int width = std::min(cell.width() - kColumnSpacing, kTileMaxWidth) - 2 * kTileMargin;
    return {cell.x() + (cell.width() - width) / 2, cell.y() + kRowSpacing / 2 + kTileMargin, width, tileHeight()};
}

int listRowHeight()
{
    // The taller of symbol and text decides, plus 16 of padding: 20 and 17 give 36.
    return std::max(Symbols::pixelSize(TextStyle::Title3), QFontMetrics(Theme::font(TextStyle::Body)).height()) + 16;
}

} // namespace file_cells

// --- Grid tile ---

FileGridCell::FileGridCell(FileContentModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

QSize FileGridCell::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // An invalid size until `setCellSize` has been called, so the view must set it before laying
    // out.
    return m_cellSize;
}

void FileGridCell::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!m_model || !index.isValid())
        return;
    const QPalette &palette = option.palette;
    const auto [item, selected, dropTarget, accent] = inputsOf(*m_model, index.row(), palette);
    // This call may also queue a request for the thumbnail; the answer's `dataChanged` brings the
    // tile back here.
    const FileContentModel::Thumbnail *thumbnail = m_model->thumbnail(index.row());

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile = file_cells::tileRect(option.rect);
    constexpr qreal radius = 14;

    // Shadow: stronger under a selected tile.
    const int blur = selected ? 6 : 2;
    const qreal opacity = selected ? 0.1 : 0.04;
    p->setPen(Qt::NoPen);
    // The opacity is shared out over the stacked passes. Selected, three rectangles (6, 4, 2) of
    // alpha 8 add up to about 0.1 in the middle and fade outwards; otherwise a single pass of
    // alpha 10 is drawn.
    p->setBrush(QColor(0, 0, 0, int(255 * opacity / blur * 2)));
    for (int i = blur; i >= 1; i -= 2)
        p->drawRoundedRect(tile.translated(0, selected ? 2 : 1).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0),
                           radius + i / 2.0, radius + i / 2.0);

    QPainterPath shape;
    shape.addRoundedRect(tile, radius, radius);
    p->fillPath(shape, Theme::color(ColorRole::ControlBackground, palette));
    if (dropTarget)
        p->fillPath(shape, withAlpha(accent, 0.08));
    p->save();
    // Keeps the picture and the separator inside the rounded corners.
    p->setClipPath(shape);

    // Thumbnail area.
    const QRectF area(tile.left(), tile.top(), tile.width(), file_cells::kThumbnailHeight);
    if (item.isDirectory) {
        file_cells::drawSymbol(p, QStringLiteral("folder.fill"),
                               dropTarget ? accent : Theme::color(ColorRole::Yellow, palette),
                               Symbols::pixelSizeForPoints(44), area.center());
    } else if (thumbnail && !thumbnail->image.isNull()) {
        const QRectF room = area.adjusted(8, 8, -8, -8);
        // Small images are enlarged as well. In a tile 148 wide the room is 132 × 94, so an image
        // of 200 × 100 is drawn at 132 × 66.
        QSizeF size = QSizeF(thumbnail->image.size()).scaled(room.size(), Qt::KeepAspectRatio);
        p->drawImage(QRectF(room.center() - QPointF(size.width() / 2, size.height() / 2), size), thumbnail->image);
    } else {
        // The kind symbol over the extension badge (no badge for a name without extension).
        const int pixels = Symbols::pixelSizeForPoints(34);
        const QFont font = badgeFont();
        const QFontMetrics fm(font);
        const QString badge = browser_model::extensionOf(item.name).toUpper();
        const QSizeF badgeSize(fm.horizontalAdvance(badge) + 10, fm.height() + 4);
        // Symbol and badge are centred as one block. With a symbol of 40 and a badge 16 high the
        // stack is 62: the symbol takes 0 to 40, the badge 46 to 62. Without a badge the symbol
        // alone is centred.
        const qreal stack = pixels + (badge.isEmpty() ? 0 : 6 + badgeSize.height());
        const qreal top = area.center().y() - stack / 2;
        file_cells::drawSymbol(p, browser_model::fileKindSymbol(item.name), accent, pixels,
                               QPointF(area.center().x(), top + pixels / 2.0));
        if (!badge.isEmpty()) {
            const QRectF badgeRect(area.center().x() - badgeSize.width() / 2, top + pixels + 6, badgeSize.width(),
                                   badgeSize.height());
            // The pen is still off from the shadow, so the badge is filled without an outline.
            p->setBrush(withAlpha(accent, 0.12));
            p->drawRoundedRect(badgeRect, 4, 4);
            p->setFont(font);
            p->setPen(accent);
            p->drawText(badgeRect, Qt::AlignCenter, badge);
        }
    }
    // The half pixel puts the 1 wide line onto one row of pixels; on the edge itself antialiasing
    // would smear it over two.
    p->setPen(QPen(Theme::color(ColorRole::Separator, palette), 1));
    p->drawLine(QPointF(tile.left(), area.bottom() + 0.5), QPointF(tile.right(), area.bottom() + 0.5));

    // Info area: name, file size, design details.
    const QRectF info(tile.left() + 10, area.bottom() + 1 + 8, tile.width() - 20, file_cells::infoHeight() - 16);
    // `y` advances only past what is drawn, so under a one-line name the size and the details move
    // up.
    qreal y = info.top();
    p->setFont(nameFont());
    p->setPen(Theme::color(ColorRole::Primary, palette));
    const QFontMetrics names(nameFont());
    for (const QString &line : twoLines(visibleName(item.name), nameFont(), int(info.width()))) {
        p->drawText(QPointF(info.left(), y + names.ascent()), line);
        y += names.lineSpacing();
    }
    if (!item.isDirectory && item.size) {
        y += 2;
        const QFontMetrics fm(sizeFont());
        p->setFont(sizeFont());
        p->setPen(Theme::color(ColorRole::Tertiary, palette));
        p->drawText(QPointF(info.left(), y + fm.ascent()), Formatters::byteCount(*item.size, Formatters::KBtoGB));
        y += fm.lineSpacing();
    }
    // Depends on the metadata alone: details appear even when the answer had no image and the kind
    // symbol is shown above.
    if (!item.isDirectory && thumbnail && thumbnail->metadata) {
        y += 2 + 2;
        const QFontMetrics fm(detailFont());
        p->setFont(detailFont());
        for (const auto &[label, value] : browser_model::gridDetailRows(*thumbnail->metadata)) {
            p->setPen(Theme::color(ColorRole::Tertiary, palette));
            p->drawText(QPointF(info.left(), y + fm.ascent()), label);
            p->setPen(Theme::color(ColorRole::Secondary, palette));
            p->drawText(QPointF(info.left() + fm.horizontalAdvance(label) + 3, y + fm.ascent()),
                        fm.elidedText(value, Qt::ElideRight, int(info.width() - fm.horizontalAdvance(label) - 3)));
            y += fm.lineSpacing() + 2;
        }
    }
    // The focus ring lies outside the tile's shape, so the clip has to go before it is drawn.
    p->restore(); // clip

    // Outline: the keyboard's place first, then the selection, else the drop target.
    if (option.state & QStyle::State_HasFocus) {
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(accent, 2.5));
        p->drawRoundedRect(tile.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    }
    if (selected || dropTarget) {
        p->setBrush(Qt::NoBrush);
        // For a tile that is both selected and a drop target the selection's outline wins; the
        // drop target still shows in the fill.
        p->setPen(QPen(selected ? withAlpha(accent, 0.5) : accent, 1.5));
        p->drawRoundedRect(tile, radius, radius);
    }
    p->restore();
}

// --- List row ---

FileRowView::FileRowView(FileContentModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

QSize FileRowView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Before the view has laid out its rows the rectangle may have no width, and 200 stands in for
    // it.
    return {option.rect.width() > 0 ? option.rect.width() : 200, file_cells::listRowHeight()};
}

void FileRowView::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!m_model || !index.isValid())
        return;
    const QPalette &palette = option.palette;
    const auto [item, selected, dropTarget, accent] = inputsOf(*m_model, index.row(), palette);
    const QRect r = option.rect;

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // A row that is both is tinted as the drop target.
    if (dropTarget || selected)
        p->fillRect(r, withAlpha(accent, dropTarget ? 0.1 : 0.12));
    if (dropTarget || (option.state & QStyle::State_HasFocus)) {
        // The drop target's outline, or the keyboard's place at full strength.
        const bool focus = option.state & QStyle::State_HasFocus;
        p->setBrush(Qt::NoBrush);
        // With both states the focus outline is drawn, since only one fits here.
        p->setPen(focus ? QPen(accent, 2) : QPen(withAlpha(accent, 0.5), 1));
        p->drawRoundedRect(QRectF(r).adjusted(6.5, 1, -6.5, -1), 6, 6);
    }
    const QString symbol = item.isDirectory ? QStringLiteral("folder.fill") : browser_model::fileKindSymbol(item.name);
    const QColor tint = item.isDirectory && !dropTarget ? Theme::color(ColorRole::Yellow, palette) : accent;
    // The symbol is centred in a slot 24 wide that begins 16 from the edge, so names line up
    // whatever the symbol's width.
    file_cells::drawSymbol(p, symbol, tint, Symbols::pixelSize(TextStyle::Title3),
                           QPointF(r.left() + 16 + 12, r.center().y() + 0.5));
    const QFont font = Theme::font(TextStyle::Body);
    const QFontMetrics fm(font);
    const int textLeft = r.left() + 16 + 24 + 12;
    p->setFont(font);
    p->setPen(Theme::color(ColorRole::Primary, palette));
    // The name starts 52 from the left and ends 16 before the right edge. Eliding in the middle
    // keeps the extension of a long name readable.
    p->drawText(QRect(textLeft, r.top(), r.right() - 16 - textLeft, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                fm.elidedText(visibleName(item.name), Qt::ElideMiddle, r.right() - 16 - textLeft));
    p->restore();
}

} // namespace loomcast
