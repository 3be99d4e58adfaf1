/*
 * Keeps a drawing function and calls it again at every paint with the current palette and pixel
 * ratio. The pixmap stored in QLabel comes from the last setDrawing and serves for measuring, not
 * for painting while a drawing is set.
 */
#include "PaletteLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace loomcast {

PaletteLabel::PaletteLabel(Drawing drawing, QWidget *parent) : QLabel(parent)
{
    setDrawing(std::move(drawing));
}

void PaletteLabel::setDrawing(Drawing drawing)
{
    m_drawing = std::move(drawing);
    // An empty function clears the pixmap, and paintEvent then leaves the painting to QLabel.
    setPixmap(m_drawing ? m_drawing(palette(), devicePixelRatioF()) : QPixmap());
}

void PaletteLabel::paintEvent(QPaintEvent *event)
{
    if (!m_drawing) {
        QLabel::paintEvent(event);
        return;
    }
    // As QLabel draws its pixmap, with the drawing made for the palette of this moment.
    QPainter painter(this);
    drawFrame(&painter);
    QRect area = contentsRect();
    area.adjust(margin(), margin(), -margin(), -margin());
    QPixmap pixmap = m_drawing(palette(), devicePixelRatioF());
    // Since QLabel's own painting is bypassed, the greyed look of a disabled label has to be made
    // here.
    if (!isEnabled()) {
        QStyleOption option;
        option.initFrom(this);
        pixmap = style()->generatedIconPixmap(QIcon::Disabled, pixmap, &option);
    }
    style()->drawItemPixmap(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), pixmap);
}

} // namespace loomcast
