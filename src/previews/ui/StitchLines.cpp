// Polylines of one colour each, cut into blocks with their bounds.

#include "StitchRaster.h"

#include <algorithm>

namespace loomcast {

namespace {

// A block is what the raster tests against the view and skips when hidden.
constexpr int kBlockSegments = 64;

} // namespace

void StitchLines::addLine(std::span<const QPointF> points, QRgb color)
{
    if (points.size() < 2)
        return;
    // Both indices are taken before anything is appended; m_xy holds two floats per point, so half
    // its size is the index of this line's first point.
    const auto lineIndex = std::uint32_t(m_lines.size());
    const auto first = std::uint32_t(m_xy.size() / 2);
    m_lines.push_back({first, std::uint32_t(points.size()), color});
    for (const QPointF &p : points) {
        m_xy.push_back(float(p.x()));
        m_xy.push_back(float(p.y()));
    }
    // Neighbouring blocks share a point, so no segment falls between them: 130 points give blocks
    // of 65, 65 and 2 points.
    for (std::size_t start = 0; start + 1 < points.size(); start += kBlockSegments) {
        const std::size_t count = std::min<std::size_t>(kBlockSegments + 1, points.size() - start);
        Block b{first + std::uint32_t(start), std::uint32_t(count), lineIndex, 0, 0, 0, 0};
        const float *xy = m_xy.data() + 2 * std::size_t(b.first);
        b.x0 = b.x1 = xy[0];
        b.y0 = b.y1 = xy[1];
        for (std::size_t i = 1; i < count; ++i) {
            b.x0 = std::min(b.x0, xy[2 * i]);
            b.x1 = std::max(b.x1, xy[2 * i]);
            b.y0 = std::min(b.y0, xy[2 * i + 1]);
            b.y1 = std::max(b.y1, xy[2 * i + 1]);
        }
        m_blocks.push_back(b);
    }
}

} // namespace loomcast
