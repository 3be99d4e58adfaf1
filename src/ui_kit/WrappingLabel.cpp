/*
 * Draws a label's plain text with its own line breaking in place of QLabel's. One layout routine
 * serves both measuring and painting, so the height reported for a width matches the lines drawn
 * at it, as long as both take the margins off first.
 */
#include "WrappingLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace loomcast {

WrappingLabel::WrappingLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setOpenExternalLinks(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

qreal WrappingLabel::layOut(QTextLayout &layout, int width) const
{
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins wider than the label make `width` negative; a line still gets one pixel.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int WrappingLabel::heightForWidth(int width) const
{
    if (text().isEmpty())
        return 0;
    QTextLayout layout(text());
    const QMargins m = contentsMargins();
    // Rounded up so that a fractional last line is not cut off: 50.4 becomes 51, plus the margins.
    return int(std::ceil(layOut(layout, width - m.left() - m.right()))) + m.top() + m.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    // As wide as the text on one line, up to a comfortable reading width.
    const int width = std::min(fontMetrics().horizontalAdvance(text()) + 1, fontMetrics().averageCharWidth() * 60) +
                      m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    // Any width: the text wraps inside words when it must.
    return {fontMetrics().averageCharWidth() * 4, text().isEmpty() ? 0 : fontMetrics().height()};
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    QTextLayout layout(text());
    // contentsRect() already excludes the margins.
    layOut(layout, area.width());
    layout.draw(&painter, area.topLeft());
}

} // namespace loomcast
