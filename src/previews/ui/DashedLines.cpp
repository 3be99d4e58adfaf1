// Dashed lines over the image, as travel paths are drawn, from the lines near what is drawn.

#include "StitchSegments.h"

#include <cstdint>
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
                                double dashOff, std::span<const QRect> only, double scale, QPointF origin)
{
    if (lines.empty() || qAlpha(color) == 0 || !(scale > 0) || !std::isfinite(scale))
        return;
    // (Dashes are drawn only within the parts, which do not overlap, and nothing there is covered:
    // no bookkeeping of covered pixels.)
    attach(image);
    const QRect whole(0, 0, m_w, m_h);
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

} // namespace loomcast
