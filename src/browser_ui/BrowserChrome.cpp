/*
 * Paints capsules in Theme colours looked up at each paint, and sets up an overlay whose drawing
 * is left to subclasses.
 */
#include "browser_ui/BrowserChrome.h"

#include <QPainter>

namespace loomcast {

void Capsule::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-wide outline inside the widget: a height of 40 gives 39, so
    // radius 19.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = m_radius < 0 ? r.height() / 2 : m_radius;
    QColor fill = Theme::color(ColorRole::WindowBackground, palette());
    fill.setAlphaF(0.92);
    p.setBrush(fill);
    p.setPen(QPen(Theme::color(ColorRole::Separator, palette()), 1));
    p.drawRoundedRect(r, radius, radius);
}

PassiveOverlay::PassiveOverlay(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Hidden explicitly, so showing the parent does not show it too.
    hide();
}

namespace browser_chrome {

QFont rounded(TextStyle style, QFont::Weight weight)
{
    return Theme::font(style, weight);
}

} // namespace browser_chrome

} // namespace loomcast
