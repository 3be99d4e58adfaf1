// Dashed lines over the image, as travel paths are drawn.

#include "StitchSegments.h"

#include <array>
#include <utility>
#include <vector>

namespace loomcast {

void StitchRaster::strokeDashed(QImage &image, const LineGrid &lines, QRgb color, double width, double dashOn,
                                double dashOff, std::span<const QRect> only, double scale, QPointF origin)
{
    if (lines.empty() || qAlpha(color) == 0)
        return;
    reset(image, only); // nothing is covered but what lies outside `only`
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
        areas.emplace_back(bounds.adjusted(-margin, -margin, margin, margin), QRect(0, 0, m_w, m_h));
    for (const QRect &r : only)
        if (const QRectF c = QRectF(r) & bounds; !c.isEmpty())
            areas.emplace_back(c.adjusted(-margin, -margin, margin, margin), r & QRect(0, 0, m_w, m_h));
    // Each area's bounds widened by more than the box below adds to a line: a line wholly beyond
    // them is passed over before its box is built (most lines, when strips are drawn).
    std::vector<std::array<double, 4>> near;
    for (const auto &[area, pixels] : areas)
        near.push_back({area.left() - 2, area.top() - 2, area.right() + 2, area.bottom() + 2});
    // The lines that may reach an area, from the grid (in design units; a pixel more on each side
    // against rounding): a drag step costs what its strips touch, not every travel line.
    lines.clearMarks(m_nearLines);
    for (const auto &n : near) {
        if (!(scale > 0)) {
            m_nearLines.assign(m_nearLines.size(), ~std::uint64_t(0));
            break;
        }
        const QPointF from = (QPointF(n[0] - 1, n[1] - 1) - origin) / scale;
        const QPointF to = (QPointF(n[2] + 1, n[3] + 1) - origin) / scale;
        lines.markNear(QRectF(from, to).normalized(), m_nearLines);
    }
    LineGrid::forEachMarked(m_nearLines, [&](std::uint32_t i) {
        if (i >= lines.lines().size())
            return;
        const QLineF &given = lines.lines()[i];
        const QLineF l(given.p1() * scale + origin, given.p2() * scale + origin);
        const double x0 = std::min(l.x1(), l.x2()), x1 = std::max(l.x1(), l.x2());
        const double y0 = std::min(l.y1(), l.y2()), y1 = std::max(l.y1(), l.y2());
        for (std::size_t k = 0; k < areas.size(); ++k) {
            const auto &[area, pixels] = areas[k];
            if (x1 < near[k][0] || y1 < near[k][1] || x0 > near[k][2] || y0 > near[k][3] ||
                !area.intersects(QRectF(l.p1(), l.p2()).normalized().adjusted(-1, -1, 1, 1)))
                continue;
            const double length = l.length();
            if (length <= 0 || period <= 0) {
                m_clip = QRect(0, 0, m_w, m_h);
                segment(float(l.x1()), float(l.y1()), float(l.x2()), float(l.y2()), radius, gather);
                break;
            }
            m_clip = pixels;
            const QPointF step = (l.p2() - l.p1()) / length;
            // The part inside the area, by distance along the line.
            double from = 0, to = length;
            const double start[2] = {l.x1(), l.y1()}, along[2] = {step.x(), step.y()};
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
            for (double at = std::floor(std::max(from, 0.0) / period) * period; at < to; at += period) {
                const QPointF a = l.p1() + step * at, b = l.p1() + step * std::min(at + dashOn, length);
                segment(float(a.x()), float(a.y()), float(b.x()), float(b.y()), radius, gather);
            }
        }
    });
    m_clip = QRect(0, 0, m_w, m_h);
    flushUnion(color, nullptr, &image);
}

} // namespace loomcast
