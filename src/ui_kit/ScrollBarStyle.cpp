/*
 * Replaces the painting of scroll bars and hands other complex controls to the base style. For a
 * scroll bar it paints the track, lets the base style add the arrows, and puts the handle on top.
 * Colours come from the option's palette, so they follow the widget being drawn.
 */
#include "ScrollBarStyle.h"

#include <QPainter>
#include <QStyleOption>

namespace loomcast {

namespace {
QColor textAt(const QPalette &palette, qreal alpha)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(float(alpha));
    return c;
}
} // namespace

void ScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                        const QWidget *widget) const
{
    // Gives null when the option is of another type, and the base style then draws the control.
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect groove = subControlRect(CC_ScrollBar, bar, SC_ScrollBarGroove, widget);
    const QRect handle = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    painter->save();
    // The track: a faint band of the text colour over the window.
    painter->fillRect(bar->rect, bar->palette.color(QPalette::Window));
    painter->fillRect(groove, textAt(bar->palette, 0.05));
    painter->restore();

    // The arrows as the base style draws them.
    QStyleOptionSlider arrows(*bar);
    // Only the arrow bits stay set in this copy, so the base style does not paint its own groove
    // and handle over the track.
    arrows.subControls &= SC_ScrollBarAddLine | SC_ScrollBarSubLine;
    if (arrows.subControls != SC_None)
        QProxyStyle::drawComplexControl(control, &arrows, painter, widget);

    // Equal limits mean there is nothing to scroll, so only the track and arrows show.
    if (!(bar->subControls & SC_ScrollBarSlider) || handle.isEmpty() || bar->minimum == bar->maximum)
        return;
    // The handle: solid, stronger under the pointer and while dragged.
    const bool active = bar->activeSubControls & SC_ScrollBarSlider;
    // The order matters: disabled wins over the rest, and dragging wins over hovering, as both can
    // hold at once.
    const qreal alpha = !(bar->state & State_Enabled)              ? 0.15
                        : active && (bar->state & State_Sunken)    ? 0.62
                        : active && (bar->state & State_MouseOver) ? 0.5
                                                                   : 0.38;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    // Inset more across the bar than along it: a vertical handle 14 wide becomes 9 wide, and half
    // of that, 4.5, gives fully round ends.
    const QRectF block = QRectF(handle).adjusted(horizontal ? 1 : 2.5, horizontal ? 2.5 : 1, horizontal ? -1 : -2.5,
                                                 horizontal ? -2.5 : -1);
    const qreal radius = (horizontal ? block.height() : block.width()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(textAt(bar->palette, alpha));
    painter->drawRoundedRect(block, radius, radius);
    painter->restore();
}

} // namespace loomcast
