// Dashed lines over the image, as travel paths are drawn: straight from the lines near what is
// drawn, or from a layer of all of them drawn before at the same scale.

#include "StitchSegments.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace loomcast {

// Draws into `plot` the dashes of `line` (in the image's pixels) that meet `area`, within m_clip,
// where nothing is covered: `dashOn` long, one every `period` from the line's start; a line of no
// length as a dot. Each dash's place is counted from the start by itself (not added up from the
// one before), so that a line cut to any area has its dashes where the whole line has them.
template <typename Plot>
void StitchRaster::dashLine(const QLineF &line, const QRectF &area, float radius, double dashOn, double period,
                            Plot &plot)
{
    const double length = line.length();
    if (length <= 0 || period <= 0) {
        segment<true>(float(line.x1()), float(line.y1()), float(line.x2()), float(line.y2()), radius, plot);
        return;
    }
    const QPointF step = (line.p2() - line.p1()) / length;
    // The part inside the area, by distance along the line.
    double from = 0, to = length;
    const double start[2] = {line.x1(), line.y1()}, along[2] = {step.x(), step.y()};
    const double low[2] = {area.left(), area.top()}, high[2] = {area.right(), area.bottom()};
    for (int axis = 0; axis < 2; ++axis) {
        if (std::abs(along[axis]) < 1e-12)
            continue;
        double t0 = (low[axis] - start[axis]) / along[axis], t1 = (high[axis] - start[axis]) / along[axis];
        if (t0 > t1)
            std::swap(t0, t1);
        from = std::max(from, t0);
        to = std::min(to, t1);
    }
    // (Counted rather than added up until the end: far from the start of a line of absurd length, a
    // period added may change nothing. An area holds far fewer dashes of one line than the limit.)
    const double first = std::floor(std::max(from, 0.0) / period);
    const double dashes = std::ceil((to - first * period) / period);
    if (!(dashes > 0))
        return;
    const auto count = std::int64_t(std::min(dashes, double(1 << 20)));
    for (std::int64_t i = 0; i < count; ++i) {
        const double at = (first + double(i)) * period;
        if (!(at < to))
            break;
        // (A dash that ends before the line enters the area lies wholly outside it.)
        if (at + dashOn < from)
            continue;
        const QPointF a = line.p1() + step * at, b = line.p1() + step * std::min(at + dashOn, length);
        segment<true>(float(a.x()), float(a.y()), float(b.x()), float(b.y()), radius, plot);
    }
}

void StitchRaster::strokeDashed(QImage &image, const LineGrid &lines, QRgb color, double width, double dashOn,
                                double dashOff, std::span<const QRect> only, double scale, QPointF origin,
                                const DashLayer *layer)
{
    if (lines.empty() || qAlpha(color) == 0 || !(scale > 0) || !std::isfinite(scale))
        return;
    // (Dashes are drawn only within the parts, which do not overlap, and nothing there is covered:
    // no bookkeeping of covered pixels.)
    attach(image);
    const QRect whole(0, 0, m_w, m_h);
    if (const std::optional<QPoint> shift =
            layer ? layer->shiftFor(scale, origin, width, dashOn, dashOff) : std::nullopt) {
        // The layer's coverage, moved as the image is, over each part.
        const std::uint32_t source = qPremultiply(color);
        const QRect held = layer->m_rect.translated(*shift);
        for (const QRect &part : only.empty() ? std::span<const QRect>(&whole, 1) : only) {
            const QRect r = part & whole & held;
            for (int y = r.top(); y <= r.bottom() && !r.isEmpty(); ++y) {
                const std::uint8_t *coverage =
                    layer->m_coverage.data() + std::size_t(y - held.top()) * std::size_t(held.width());
                std::uint32_t *row = m_bits + y * m_stride;
                for (int x = r.left(); x <= r.right(); ++x)
                    if (const std::uint32_t a = coverage[x - held.left()]; a != 0) {
                        const std::uint32_t src = byteMul(source, a);
                        row[x] = src + byteMul(row[x], 255 - qAlpha(src));
                    }
            }
        }
        return;
    }
    const float radius = float(width / 2);
    const double period = dashOn + dashOff;
    auto gather = [&](std::uint32_t *, int x, int y, int coverage) { unionPixel(x, y, coverage); };
    // Each line is cut to each area being drawn (the whole image, or the strips a pan exposed), so
    // the work follows what is drawn, not the length of every line in view. A dash that reaches
    // into two areas is drawn twice, which the coverage union takes as once.
    // Each area with the pixels it may change.
    std::vector<std::pair<QRectF, QRect>> areas;
    const QRectF bounds(0, 0, m_w, m_h);
    const double margin = width + 1;
    if (only.empty())
        areas.emplace_back(bounds.adjusted(-margin, -margin, margin, margin), whole);
    for (const QRect &r : only)
        if (const QRectF c = QRectF(r) & bounds; !c.isEmpty())
            areas.emplace_back(c.adjusted(-margin, -margin, margin, margin), r & whole);
    for (const auto &[area, pixels] : areas) {
        // The lines that may reach the area, from the grid (in design units; a pixel more on each
        // side against rounding): a drag step reads what lies near its strips, not every travel line.
        const QPointF from = (area.topLeft() - QPointF(1, 1) - origin) / scale;
        const QPointF to = (area.bottomRight() + QPointF(1, 1) - origin) / scale;
        lines.forEachNear(QRectF(from, to).normalized(), [&](const LineGrid::Line &given) {
            const QLineF l(QPointF(given.x1, given.y1) * scale + origin, QPointF(given.x2, given.y2) * scale + origin);
            if (std::max(l.x1(), l.x2()) + 1 < area.left() || std::min(l.x1(), l.x2()) - 1 > area.right() ||
                std::max(l.y1(), l.y2()) + 1 < area.top() || std::min(l.y1(), l.y2()) - 1 > area.bottom())
                return;
            m_clip = pixels;
            dashLine(l, area, radius, dashOn, period, gather);
        });
    }
    m_clip = whole;
    flushUnion(color, nullptr, &image);
}

std::shared_ptr<DashLayer> DashLayer::forLines(const LineGrid &lines, double width, double dashOn, double dashOff,
                                               double scale, QPointF origin, qint64 mostPixels)
{
    const std::optional<QRectF> bounds = lines.bounds();
    if (!bounds || !(scale > 0) || !std::isfinite(scale))
        return {};
    // Every pixel a dash can reach: the lines' bounds in pixels, widened by more than the reach of
    // a line of this width and a pixel against rounding (counted in doubles: far lines would
    // overflow a pixel number).
    const double pad = std::ceil(width) + 2;
    const double left = std::floor(bounds->left() * scale + origin.x() - pad);
    const double top = std::floor(bounds->top() * scale + origin.y() - pad);
    const double right = std::ceil(bounds->right() * scale + origin.x() + pad);
    const double bottom = std::ceil(bounds->bottom() * scale + origin.y() + pad);
    constexpr double kFar = 1 << 29;
    if (!(std::abs(left) < kFar && std::abs(top) < kFar && std::abs(right) < kFar && std::abs(bottom) < kFar) ||
        (right - left + 1) * (bottom - top + 1) > double(mostPixels))
        return {};
    auto layer = std::make_shared<DashLayer>();
    layer->m_scale = scale;
    layer->m_origin = origin;
    layer->m_width = width;
    layer->m_dashOn = dashOn;
    layer->m_dashOff = dashOff;
    layer->m_rect = QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
    layer->m_coverage.assign(std::size_t(layer->m_rect.width()) * std::size_t(layer->m_rect.height()), 0);
    return layer;
}

void StitchRaster::drawLayer(DashLayer &layer, const LineGrid &lines, QRect rows)
{
    rows &= layer.m_rect;
    if (rows.isEmpty())
        return;
    const QRect held = layer.m_rect;
    std::uint8_t *coverage = layer.m_coverage.data();
    auto gather = [&](std::uint32_t *, int x, int y, int c) {
        std::uint8_t &u =
            coverage[std::size_t(y - held.top()) * std::size_t(held.width()) + std::size_t(x - held.left())];
        u = std::max(u, std::uint8_t(std::min(c, 255)));
    };
    // Drawn as strokeDashed draws an image that holds all of the lines: the same sums, cut to these
    // rows of the layer instead of the image.
    const double scale = layer.m_scale, width = layer.m_width, dashOn = layer.m_dashOn;
    const QPointF origin = layer.m_origin;
    const float radius = float(width / 2);
    const double period = dashOn + layer.m_dashOff;
    const double margin = width + 1;
    const QRectF area = QRectF(rows).adjusted(-margin, -margin, margin, margin);
    m_clip = rows;
    const QPointF from = (area.topLeft() - QPointF(1, 1) - origin) / scale;
    const QPointF to = (area.bottomRight() + QPointF(1, 1) - origin) / scale;
    lines.forEachNear(QRectF(from, to).normalized(), [&](const LineGrid::Line &given) {
        const QLineF l(QPointF(given.x1, given.y1) * scale + origin, QPointF(given.x2, given.y2) * scale + origin);
        dashLine(l, area, radius, dashOn, period, gather);
    });
    m_clip = QRect(0, 0, m_w, m_h);
}

std::optional<QPoint> DashLayer::shiftFor(double scale, QPointF origin, double width, double dashOn,
                                          double dashOff) const
{
    if (scale != m_scale || width != m_width || dashOn != m_dashOn || dashOff != m_dashOff)
        return std::nullopt;
    const QPointF moved = origin - m_origin;
    const double dx = std::round(moved.x()), dy = std::round(moved.y());
    if (!(std::abs(moved.x() - dx) < 1e-6 && std::abs(moved.y() - dy) < 1e-6 && std::abs(dx) < (1 << 29) &&
          std::abs(dy) < (1 << 29)))
        return std::nullopt;
    return QPoint(int(dx), int(dy));
}

} // namespace loomcast
