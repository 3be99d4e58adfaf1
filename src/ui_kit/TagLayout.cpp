/*
 * Places tags from left to right and wraps to a new row when the next one would pass the right
 * edge. computeRows() does the arithmetic on plain sizes; sizeHint(), heightForWidth() and
 * setGeometry() feed it the same visible items, so the height reported for a width matches the
 * rows placed at that width. Each tag gets its size hint, and hidden ones take no room.
 */
#include "TagLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace loomcast {

TagLayout::TagLayout(qreal spacing, QWidget *parent) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

TagLayout::~TagLayout()
{
    // The layout owns its items; takeAt() removes one each time, so the loop ends at null.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

// Widths 40, 50 and 30 with spacing 8 and maxWidth 100: the second ends at 48 + 50 = 98 and fits,
// the third would end at 106 + 30 = 136 and opens a new row at x 0.
QList<TagLayout::Row> TagLayout::computeRows(const QList<QSizeF> &sizes, qreal maxWidth, qreal spacing)
{
    QList<Row> rows;
    Row current{{}, 0, 0};
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const qreal w = sizes.at(i).width();
        const qreal h = sizes.at(i).height();
        // The gap after a tag isn't counted, and a tag wider than maxWidth still gets a row of its
        // own without leaving an empty row before it.
        if (x + w > maxWidth && !current.elements.isEmpty()) {
            current.yStart = y;
            current.height = rowHeight;
            rows.append(current);
            y = y + rowHeight + spacing;
            x = 0;
            rowHeight = 0;
            current = Row{{}, 0, 0};
        }
        current.elements.append(Element{i, x});
        x = x + w + spacing;
        rowHeight = std::max(rowHeight, h);
    }
    // The loop stores a row only when the next one starts, so the last is stored here.
    if (!current.elements.isEmpty()) {
        current.yStart = y;
        current.height = rowHeight;
        rows.append(current);
    }
    return rows;
}

QSizeF TagLayout::sizeThatFits(const QList<QSizeF> &sizes, std::optional<qreal> proposedWidth, qreal spacing)
{
    const qreal width = proposedWidth.value_or(kDefaultWidth);
    const QList<Row> rows = computeRows(sizes, width, spacing);
    const qreal height = rows.isEmpty() ? 0 : rows.last().yStart + rows.last().height;
    // The width is the one proposed, not that of the widest row.
    return {width, height};
}

void TagLayout::setTagSpacing(qreal spacing)
{
    m_spacing = spacing;
    invalidate();
}

void TagLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

int TagLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *TagLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *TagLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations TagLayout::expandingDirections() const
{
    return {};
}

bool TagLayout::hasHeightForWidth() const
{
    return true;
}

QList<QLayoutItem *> TagLayout::visibleItems(QList<QSizeF> *sizes) const
{
    QList<QLayoutItem *> items;
    for (QLayoutItem *item : m_items) {
        // Skipping shifts the positions: an Element's index refers to this filtered list, not to
        // m_items.
        if (item->isEmpty())
            continue;
        items.append(item);
        sizes->append(QSizeF(item->sizeHint()));
    }
    return items;
}

int TagLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    QList<QSizeF> sizes;
    visibleItems(&sizes);
    // Margins come off as in setGeometry(), or the two would wrap differently.
    const QSizeF s = sizeThatFits(sizes, qreal(width - m.left() - m.right()), m_spacing);
    return int(std::ceil(s.height())) + m.top() + m.bottom();
}

QSize TagLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    QList<QSizeF> sizes;
    visibleItems(&sizes);
    const QSizeF s = sizeThatFits(sizes, std::nullopt, m_spacing);
    return QSize(int(std::ceil(s.width())) + m.left() + m.right(), int(std::ceil(s.height())) + m.top() + m.bottom());
}

QSize TagLayout::minimumSize() const
{
    // A child wider than the layout keeps its ideal width and overflows; the layout itself may
    // become as narrow as its parent wants.
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

void TagLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect r = rect.marginsRemoved(contentsMargins());
    QList<QSizeF> sizes;
    const QList<QLayoutItem *> items = visibleItems(&sizes);
    const QList<Row> rows = computeRows(sizes, r.width(), m_spacing);
    for (const Row &row : rows) {
        for (const Element &e : row.elements) {
            const QPoint topLeft(r.x() + int(std::lround(e.xStart)), r.y() + int(std::lround(row.yStart)));
            items.at(e.index)->setGeometry(QRect(topLeft, sizes.at(e.index).toSize()));
        }
    }
}

} // namespace loomcast
