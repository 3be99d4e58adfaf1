/*
 * Paints a translucent rounded background, looking its colour up at each paint, and then lets
 * QFrame draw on top.
 */
#include "RoundedPanel.h"

#include <QPainter>

namespace loomcast {

RoundedPanel::RoundedPanel(ColorRole role, qreal opacity, int radius, QWidget *parent)
    : QFrame(parent), m_role(role), m_opacity(opacity), m_radius(radius)
{
}

void RoundedPanel::paintEvent(QPaintEvent *event)
{
    QColor fill = Theme::color(m_role, palette());
    fill.setAlphaF(float(m_opacity));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    // Comes last so that a frame line, if one is set, is not covered by the fill.
    QFrame::paintEvent(event);
}

} // namespace loomcast
