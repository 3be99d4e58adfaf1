/*
 * Paints and times a launch window that dismisses itself. start() places and shows it, then starts
 * a clock and a repaint timer; paintEvent derives the whole picture from the elapsed time, so no
 * animation progress is stored between frames. A one-shot timer later fades the window opacity,
 * and the end of that fade closes the window and runs the completion callback. The random offsets
 * are drawn once in the constructor and reused by every frame, so each launch looks a little
 * different without jitter.
 */
#include "SplashWindow.h"

#include "ui_kit/Theme.h"

#include <QEasingCurve>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace loomcast {

namespace {
const QColor kLight = QColor::fromRgbF(0.918f, 0.957f, 0.945f);
const QColor kDark = QColor::fromRgbF(0.122f, 0.161f, 0.2f);
const QColor kGreen = QColor::fromRgbF(0.471f, 0.678f, 0.584f);
const QColor kTeal = QColor::fromRgbF(0.329f, 0.565f, 0.557f);
const QColor kIndigo = QColor::fromRgbF(0.373f, 0.4f, 0.651f);

// 0..1..0 with ease-in-out, repeating every 2 × `period` seconds.
double phase(double seconds, double period)
{
    // Folding the 0..2 sawtooth at 1 makes the way back mirror the way out, so the motion has no
    // jump. With period 0.83, 1.245 s gives t = 1.5, which folds to 0.5.
    const double t = std::fmod(seconds / period, 2.0);
    const double linear = t <= 1.0 ? t : 2.0 - t;
    return QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(linear);
}

// A blurred ellipse: a radial fall-off from the colour to transparent.
void drawBlob(QPainter &p, QPointF centre, QSizeF size, QColor color, double opacity, double blur)
{
    QRectF box(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
    // Half the blur is added on each side: a 360×180 ellipse with blur 85 is painted as 445×265.
    box = box.adjusted(-blur / 2, -blur / 2, blur / 2, blur / 2);
    QRadialGradient g(0.5, 0.5, 0.5);
    // Object mode maps the unit square onto the bounding box, so the circular fall-off stretches
    // with the ellipse.
    g.setCoordinateMode(QGradient::ObjectMode);
    color.setAlphaF(float(opacity));
    // The outer stop keeps the same RGB at zero alpha, so the edge fades without changing hue.
    QColor clear = color;
    clear.setAlphaF(0);
    g.setColorAt(0, color);
    g.setColorAt(0.45, color);
    g.setColorAt(1, clear);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(box);
}
} // namespace

SplashWindow::SplashWindow(std::function<void()> onComplete, int animationMs, int fadeMs)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      m_onComplete(std::move(onComplete)), m_animationMs(animationMs), m_fadeMs(fadeMs)
{
    setObjectName(QStringLiteral("splash-window"));
    setWindowTitle(QStringLiteral("Loomcast Splash"));
    // close() also deletes the window, so an instance must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(500, 300);
    auto *rng = QRandomGenerator::global();
    // bounded() excludes its upper end, giving whole offsets of -70..70 across and -50..50 down.
    for (QSizeF &offset : m_startOffsets)
        offset = QSizeF(rng->bounded(-70, 71), rng->bounded(-50, 51));
    m_frame.setInterval(33);
    connect(&m_frame, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QFont SplashWindow::titleFont()
{
    // QFont silently substitutes a family that is not installed, so its presence is checked first.
    if (QFontDatabase::families().contains(QStringLiteral("Prata")))
        return QFont(QStringLiteral("Prata"), 68);
    QFont font(QStringLiteral("Georgia"), 64);
    font.setStyleHint(QFont::Serif);
    return font;
}

void SplashWindow::start()
{
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    m_clock.start();
    m_frame.start();
    // With `this` as context the timer is dropped if the window is destroyed first. With the
    // default times the fade begins at 2.5 s and ends at about 2.9 s.
    QTimer::singleShot(m_animationMs, this, [this] {
        auto *fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(m_fadeMs);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        connect(fade, &QPropertyAnimation::finished, this, [this] {
            hide();
            // The callback moves to a local because close() gives the window up for deletion; the
            // call after it touches no member.
            auto done = std::move(m_onComplete);
            m_onComplete = nullptr;
            close();
            if (done)
                done();
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void SplashWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = Theme::isDark(palette());
    const double w = width(), h = height();
    p.fillRect(rect(), dark ? kDark : kLight);
    // A paint before start() uses time 0, where the title is still fully transparent.
    const double s = m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0.0;
    const double p1 = phase(s, 0.83), p2 = phase(s, 1.17), p3 = phase(s, 0.67);
    auto mix = [](double from, double to, double t) { return from + (to - from) * t; };
    const QPointF c(w / 2, h / 2);
    drawBlob(p,
             c + QPointF(mix(-0.14 * w, 0.14 * w, p1) + m_startOffsets[0].width(),
                         mix(0.1 * h, -0.1 * h, p1) + m_startOffsets[0].height()),
             QSizeF(0.72 * w, 0.6 * h), kGreen, 0.38, 85);
    drawBlob(p,
             c + QPointF(mix(0.18 * w, -0.14 * w, p2) + m_startOffsets[1].width(),
                         mix(-0.08 * h, 0.12 * h, p2) + m_startOffsets[1].height()),
             QSizeF(0.62 * w, 0.68 * h), kIndigo, 0.3, 100);
    drawBlob(p,
             c + QPointF(mix(-0.18 * w, 0.08 * w, p3) + m_startOffsets[2].width(),
                         mix(-0.14 * h, 0.16 * h, p3) + m_startOffsets[2].height()),
             QSizeF(0.5 * w, 0.52 * h), kTeal, 0.24, 75);

    // The title fades in while rising 14 px over 0.65 s.
    const double rise = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::min(1.0, s / 0.65));
    const QFont font = titleFont();
    QPainterPath title;
    const QFontMetricsF metrics(font);
    const QString text = QStringLiteral("Loomcast");
    // The y value is the text baseline: half the capital height below the middle centres the
    // capitals. At 0.325 s `rise` is 0.875, leaving the title 1.75 px low.
    title.addText(QPointF((w - metrics.horizontalAdvance(text)) / 2, (h + metrics.capHeight()) / 2 + 14 * (1 - rise)),
                  font, text);
    p.setOpacity(rise);
    QColor shadow = dark ? QColor(Qt::black) : kTeal;
    // Four shifted copies imitate a soft shadow; where all overlap, their alphas of 0.0625 add up
    // to about 0.23.
    shadow.setAlphaF(0.25f / 4);
    for (int r = 0; r < 4; ++r)
        p.fillPath(title.translated(r * 0.5 - 1, 3 + r * 0.5), shadow);
    p.fillPath(title, dark ? kLight : kDark);
    p.setOpacity(1);
    // The white border along the edges.
    p.setPen(QPen(Qt::white, 20, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()));
}

void SplashWindow::mousePressEvent(QMouseEvent *event)
{
    // Keeps the grab point relative to the window corner, so the window does not jump to the
    // pointer when a drag begins.
    m_dragFrom = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void SplashWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - m_dragFrom);
}

} // namespace loomcast
