/*
 * Draws a ring of fading spokes that turns while the widget is shown. Showing starts the timer and
 * hiding stops it; each tick advances m_step, and painting derives every spoke's brightness from
 * that one counter. Colour and role replace each other; with neither, the palette's text colour is
 * used.
 */
#include "Spinner.h"

#include <QPainter>
#include <QtMath>

namespace loomcast {

namespace {
constexpr int kSpokes = 12;
}

Spinner::Spinner(Size size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

int Spinner::pixels(Size size)
{
    switch (size) {
    case Mini:
        return 10;
    case Small:
        return 16;
    case Regular:
        return 32;
    case Large:
        return 48;
    }
    return 32;
}

void Spinner::setSpinnerSize(Size size)
{
    m_size = size;
    updateGeometry();
    update();
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    // paintEvent() tests the role first, so a role left here would hide the new colour.
    m_role.reset();
    update();
}

void Spinner::setColorRole(ColorRole role)
{
    m_role = role;
    m_color.reset();
    update();
}

QSize Spinner::sizeHint() const
{
    return {pixels(m_size), pixels(m_size)};
}

QSize Spinner::minimumSizeHint() const
{
    return sizeHint();
}

void Spinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0;
    const qreal inner = outer * 0.45;
    const qreal thickness = std::max(1.0, side / 11.0);
    const QColor base = m_role    ? Theme::color(*m_role, palette())
                        : m_color ? *m_color
                                  : palette().color(QPalette::WindowText);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at m_step is the brightest; the ones behind it fade out.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor c = base;
        // Age 0 keeps the full alpha and age 11 a quarter of it: with m_step 3, spoke 3 has age 0
        // and spoke 4 has (3 - 4 + 12) % 12 = 11.
        c.setAlphaF(base.alphaF() * float(1.0 - 0.75 * age / (kSpokes - 1)));
        // Minus 90 degrees puts spoke 0 at the top; spoke 3 then points right at 0.
        const qreal angle = qDegreesToRadians(i * 360.0 / kSpokes - 90.0);
        const QPointF dir(std::cos(angle), std::sin(angle));
        p.setPen(QPen(c, thickness, Qt::SolidLine, Qt::RoundCap));
        // The round cap adds half a thickness, so the line ends that much earlier.
        p.drawLine(centre + dir * inner, centre + dir * (outer - thickness / 2));
    }
}

} // namespace loomcast
