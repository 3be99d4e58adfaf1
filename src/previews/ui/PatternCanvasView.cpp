#include "PatternCanvasView.h"

#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>

#include <array>

namespace loomcast {

namespace {

constexpr std::array<QRgb, 8> kPalette = {qRgb(26, 26, 46),   qRgb(231, 76, 60),  qRgb(39, 174, 96),
                                          qRgb(41, 128, 185), qRgb(243, 156, 18), qRgb(142, 68, 173),
                                          qRgb(26, 188, 156), qRgb(211, 84, 0)};

// Above this many points the canvas draws plain lines (see drawCanvas).
constexpr size_t kPlainLinePoints = 200'000;

QPen roundPen(const QColor &color, double width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    pen.setCosmetic(true); // widths in view pixels whatever the zoom
    return pen;
}

} // namespace

PatternCanvasView::PatternCanvasView(std::shared_ptr<const EmbPattern> pattern, QWidget *parent)
    : QWidget(parent), m_pattern(std::move(pattern))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    buildPaths();
}

void PatternCanvasView::setViewport(const PatternViewport &viewport)
{
    if (viewport == m_viewport)
        return;
    m_viewport = viewport;
    update();
}

void PatternCanvasView::setOptions(const PatternDisplayOptions &options)
{
    if (options == m_options)
        return;
    m_options = options;
    update();
}

CanvasLayout PatternCanvasView::layoutNow() const
{
    return PatternView::computeLayout(*m_pattern, QSizeF(size()), m_viewport, m_magnify, m_drag);
}

void PatternCanvasView::edit(const PatternViewport &viewport)
{
    m_viewport = viewport;
    update();
    emit viewportEdited(viewport);
}

void PatternCanvasView::buildPaths()
{
    m_segments.clear();
    m_pointCount = 0;
    const EmbPattern &p = *m_pattern;
    std::vector<QColor> palette;
    for (const EmbColor &c : p.threadColors)
        palette.emplace_back(c.r, c.g, c.b);
    if (palette.empty())
        for (QRgb c : kPalette)
            palette.emplace_back(c);

    // Paths are kept relative to (minX, minY) so that the view transform is a scale and a shift.
    const float mx = p.minX, my = p.minY;
    const float t = std::max(0.5f * std::min(p.maxX - p.minX, p.maxY - p.minY), 200.0f);
    const float t2 = t * t;
    Segment current;
    size_t colour = 0;
    std::optional<QPointF> previous;
    auto close = [&] {
        if (current.lines.empty())
            return;
        current.color = palette[colour % palette.size()];
        for (const auto &line : current.lines)
            m_pointCount += line.size();
        m_segments.push_back(std::move(current));
        current = Segment();
    };
    auto moveTo = [&](QPointF pt) { current.lines.push_back({pt}); };
    for (const Stitch &s : p.stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        const QPointF pt(double(s.x - mx), double(s.y - my));
        if (s.flags.contains(StitchFlags::colorChange)) {
            close();
            ++colour;
            previous.reset();
            continue;
        }
        if (s.flags.intersects(StitchFlags{StitchFlags::jump, StitchFlags::trim})) {
            close();
            moveTo(pt);
        } else if (!previous) {
            moveTo(pt);
        } else {
            const QPointF d = pt - *previous;
            if (float(d.x() * d.x() + d.y() * d.y()) > t2) {
                close();
                moveTo(pt);
            } else {
                current.lines.back().push_back(pt);
            }
        }
        previous = pt;
    }
    close();

    // Travel paths: every jump and trim from the stitch before it, and the first sewn stitch after a
    // trim or colour change joined to the stitch before it.
    const auto &st = p.stitches;
    if (st.size() >= 2 && !st[0].flags.contains(StitchFlags::end)) {
        bool settled = st[0].flags.contains(StitchFlags::jump) ||
                       !st[0].flags.intersects(StitchFlags{StitchFlags::trim, StitchFlags::colorChange});
        for (size_t i = 1; i < st.size(); ++i) {
            const Stitch &s = st[i];
            if (s.flags.contains(StitchFlags::end))
                break;
            const QPointF q(double(st[i - 1].x - mx), double(st[i - 1].y - my));
            const QPointF pt(double(s.x - mx), double(s.y - my));
            const bool line = s.flags.contains(StitchFlags::jump) || s.flags.contains(StitchFlags::trim) ||
                              (s.flags.isDisjoint(StitchFlags::colorChange) && !settled);
            if (line) {
                m_travel.moveTo(q);
                m_travel.lineTo(pt);
            }
            if (s.flags.contains(StitchFlags::jump))
                settled = true;
            else if (s.flags.intersects(StitchFlags{StitchFlags::trim, StitchFlags::colorChange}))
                settled = false;
            else
                settled = true;
        }
    }
    m_runs = PatternView::travelRuns(p);
}

void PatternCanvasView::drawCanvas(QPainter &painter, QSizeF size, const CanvasLayout &layout) const
{
    painter.fillRect(QRectF(QPointF(0, 0), size), QColor(245, 243, 240));
    painter.setRenderHint(QPainter::Antialiasing);
    const QTransform toView = QTransform::fromScale(layout.scale, layout.scale) *
                              QTransform::fromTranslate(layout.offset.width(), layout.offset.height());
    const double L = PatternView::lineWidth(layout.scale);
    // A design of very many stitches is drawn with plain lines: antialiased strokes of a million
    // points take seconds per frame, plain ones a few milliseconds.
    const bool plain = m_pointCount > kPlainLinePoints;
    if (plain)
        painter.setRenderHint(QPainter::Antialiasing, false);
    if (!plain && PatternView::drawsShadow(layout.scale)) {
        const QPen shadow = roundPen(QColor(0, 0, 0, qRound(0.14 * 255)), L + 0.3);
        strokeSegments(painter, layout, QPointF(0.55 * L, 0.55 * L), &shadow);
    }
    strokeSegments(painter, layout, QPointF(0, 0), nullptr);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(toView);
    if (m_options.showTravelPaths) {
        if (const double a = PatternView::travelOpacity(layout.scale); a > 0 && !m_travel.isEmpty()) {
            QColor colour = QColor::fromRgbF(0.2f, 0.55f, 0.95f);
            colour.setAlphaF(float(a));
            QPen pen(colour, 0.8, Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            pen.setCosmetic(true);
            pen.setDashPattern({3 / 0.8, 3 / 0.8}); // in pen widths: 3 on, 3 off
            painter.setPen(pen);
            painter.drawPath(m_travel);
        }
    }
    painter.resetTransform();
    if (m_options.showTrimMarkers) {
        if (const double a = PatternView::markerOpacity(layout.scale); a > 0) {
            QColor fill = QColor::fromRgbF(0.93f, 0.27f, 0.3f);
            fill.setAlphaF(float(a));
            QColor ring(255, 255, 255);
            ring.setAlphaF(float(a));
            const QPixmap glyph = Symbols::pixmap("scissors", ring, 9, devicePixelRatioF());
            const QSizeF glyphSize = QSizeF(glyph.size()) / glyph.devicePixelRatio();
            painter.setPen(QPen(ring, 1.4));
            painter.setBrush(fill);
            const QRectF visible(QPointF(-8, -8), size + QSizeF(16, 16));
            for (const TravelRun &run : m_runs) {
                if (!run.marked)
                    continue;
                const QPointF c = layout.map(float(run.end.x()), float(run.end.y()));
                if (!visible.contains(c))
                    continue;
                painter.drawEllipse(QRectF(c.x() - 7.5, c.y() - 7.5, 15, 15));
                painter.drawPixmap(QRectF(c - QPointF(glyphSize.width() / 2, glyphSize.height() / 2), glyphSize), glyph,
                                   QRectF(glyph.rect()));
            }
            painter.setBrush(Qt::NoBrush);
        }
    }
}

void PatternCanvasView::strokeSegments(QPainter &painter, const CanvasLayout &layout, QPointF shift,
                                       const QPen *shadow) const
{
    // Short polylines in view pixels: the painter strokes many small pieces far faster than one
    // path of a million points, and pieces outside the view are skipped.
    constexpr size_t chunk = 64;
    const QRectF visible = QRectF(QPointF(0, 0), QSizeF(size())).adjusted(-4, -4, 4, 4);
    const double s = layout.scale;
    const QPointF origin = QPointF(layout.offset.width(), layout.offset.height()) + shift;
    std::vector<QPointF> view;
    painter.resetTransform();
    for (const Segment &segment : m_segments) {
        if (shadow) {
            painter.setPen(*shadow);
        } else if (m_pointCount > kPlainLinePoints) {
            QPen pen(segment.color, 0); // cosmetic: one pixel whatever the scale
            pen.setCapStyle(Qt::FlatCap);
            painter.setPen(pen);
        } else {
            painter.setPen(roundPen(segment.color, PatternView::lineWidth(s)));
        }
        for (const auto &line : segment.lines) {
            view.resize(line.size());
            for (size_t i = 0; i < line.size(); ++i)
                view[i] = line[i] * s + origin;
            for (size_t start = 0; start < view.size(); start += chunk) {
                const size_t count = std::min(chunk + 1, view.size() - start);
                double x0 = view[start].x(), x1 = x0, y0 = view[start].y(), y1 = y0;
                for (size_t i = start + 1; i < start + count; ++i) {
                    x0 = std::min(x0, view[i].x());
                    x1 = std::max(x1, view[i].x());
                    y0 = std::min(y0, view[i].y());
                    y1 = std::max(y1, view[i].y());
                }
                if (x1 >= visible.left() && x0 <= visible.right() && y1 >= visible.top() && y0 <= visible.bottom())
                    painter.drawPolyline(view.data() + start, int(count));
                if (count <= chunk)
                    break;
            }
        }
    }
}

void PatternCanvasView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawCanvas(painter, QSizeF(size()), layoutNow());
}

void PatternCanvasView::reportFitScale(bool force)
{
    const double fit = layoutNow().fitScale;
    if (!force && m_reportedFit && *m_reportedFit == fit)
        return;
    m_reportedFit = fit;
    emit fitScaleChanged(fit);
}

void PatternCanvasView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_reportedFit)
        reportFitScale(false);
}

void PatternCanvasView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reportFitScale(true);
}

void PatternCanvasView::wheelEvent(QWheelEvent *event)
{
    // Vertical wheel zooms about the pointer; horizontal-only scrolling is left alone.
    const QPoint pixels = event->pixelDelta();
    const bool precise = !pixels.isNull();
    const double delta = precise ? pixels.y() : event->angleDelta().y() / 120.0;
    if (delta == 0) {
        event->ignore();
        return;
    }
    PatternViewport v = m_viewport;
    if (PatternView::zoomAtPoint(v, delta, precise, event->position(), QSizeF(size())))
        edit(v);
    event->accept();
}

void PatternCanvasView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressAt = event->position();
    m_dragging = false;
}

void PatternCanvasView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressAt)
        return;
    const QPointF d = event->position() - *m_pressAt;
    if (!m_dragging && std::hypot(d.x(), d.y()) < PatternView::dragThreshold)
        return;
    m_dragging = true;
    m_drag = QSizeF(d.x(), d.y());
    update();
}

void PatternCanvasView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressAt || event->button() != Qt::LeftButton)
        return;
    const QPointF d = event->position() - *m_pressAt;
    const bool dragged = m_dragging || std::hypot(d.x(), d.y()) >= PatternView::dragThreshold;
    m_pressAt.reset();
    m_dragging = false;
    m_drag = QSizeF(0, 0);
    if (!dragged) {
        update();
        return;
    }
    PatternViewport v = m_viewport;
    PatternView::commitDrag(v, QSizeF(d.x(), d.y()));
    edit(v);
}

bool PatternCanvasView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *g = static_cast<QNativeGestureEvent *>(event);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            m_magnify *= 1 + g->value();
            update();
            return true;
        }
        if (g->gestureType() == Qt::EndNativeGesture && m_magnify != 1) {
            PatternViewport v = m_viewport;
            PatternView::commitMagnification(v, m_magnify);
            m_magnify = 1;
            edit(v);
            return true;
        }
    }
    return QWidget::event(event);
}

} // namespace loomcast
