#pragma once

// A rounded rectangle filled with a theme colour at an opacity, as the background of a group of
// widgets (notes box, warning row, chip box). Give it a layout.

#include "ui_kit/Theme.h"

#include <QPainter>
#include <QWidget>

namespace loomcast {

class TintedBox : public QWidget
{
public:
    TintedBox(ColorRole role, qreal opacity, int radius, QWidget *parent)
        : QWidget(parent), m_role(role), m_opacity(opacity), m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor c = Theme::color(m_role, palette());
        c.setAlphaF(float(m_opacity));
        p.setBrush(c);
        p.drawRoundedRect(rect(), m_radius, m_radius);
    }

private:
    ColorRole m_role;
    qreal m_opacity;
    int m_radius;
};

} // namespace loomcast
