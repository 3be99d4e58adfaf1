// The segments of some lines bucketed by the cells of the image they can touch, for one scale.

#include "StitchGeometry.h"
#include "StitchRaster.h"

#include <algorithm>
#include <cmath>

namespace loomcast {

using namespace raster;

StitchIndex::StitchIndex(const StitchLines &lines, const StitchFrame &frame)
    : m_scale(frame.scale), m_width(frame.width), m_shadowWidth(frame.shadowWidth), m_shadowOffset(frame.shadowOffset)
{
    const float s = float(frame.scale);
    const float *xy = lines.m_xy.data();
    m_segments.reserve(lines.pointCount());
    for (auto b = lines.m_blocks.rbegin(); b != lines.m_blocks.rend(); ++b)
        straightRuns(xy, b->first, b->first + b->count - 1, s, kStraight, [&](std::uint32_t i, std::uint32_t j) {
            m_segments.push_back({xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1], b->line});
        });
    if (m_segments.empty())
        return;
    // Pixels a segment can change, beyond its end points: the line's or the shadow's reach, the
    // shadow's offset and a pixel of rounding.
    const float reach =
        pixelReach(float(std::max(frame.width, frame.shadowWidth) / 2)) + float(std::abs(frame.shadowOffset)) + 1;
    float left = xy[0] * s, right = left, top = xy[1] * s, bottom = top;
    double extent = 0;
    for (const Segment &g : m_segments) {
        const float ax = g.ax * s, ay = g.ay * s, bx = g.bx * s, by = g.by * s;
        left = std::min({left, ax, bx});
        right = std::max({right, ax, bx});
        top = std::min({top, ay, by});
        bottom = std::max({bottom, ay, by});
        extent += std::max(std::abs(bx - ax), std::abs(by - ay));
    }
    // Cells about as large as a segment with its reach, so that most segments lie in one to four
    // cells while a narrow strip touches few segments that miss it; no more than about a million
    // cells.
    const double mean = extent / double(m_segments.size()) + 2 * reach;
    m_cell = 16;
    while (m_cell < mean && m_cell < 4096)
        m_cell *= 2;
    const double width = double(right - left) + 2 * reach, height = double(bottom - top) + 2 * reach;
    while (width / m_cell * (height / m_cell) > double(1 << 20))
        m_cell *= 2;
    m_left = left - reach;
    m_top = top - reach;
    m_columns = int(width / m_cell) + 1;
    m_rows = int(height / m_cell) + 1;
    auto cells = [&](const Segment &g, auto &&each) {
        const float ax = g.ax * s, ay = g.ay * s, bx = g.bx * s, by = g.by * s;
        const int c0 = std::clamp(int((std::min(ax, bx) - reach - m_left) / m_cell), 0, m_columns - 1);
        const int c1 = std::clamp(int((std::max(ax, bx) + reach - m_left) / m_cell), 0, m_columns - 1);
        const int r0 = std::clamp(int((std::min(ay, by) - reach - m_top) / m_cell), 0, m_rows - 1);
        const int r1 = std::clamp(int((std::max(ay, by) + reach - m_top) / m_cell), 0, m_rows - 1);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                each(std::size_t(r) * m_columns + c);
    };
    m_cellStart.assign(std::size_t(m_columns) * m_rows + 1, 0);
    for (const Segment &g : m_segments)
        cells(g, [&](std::size_t cell) { ++m_cellStart[cell + 1]; });
    for (std::size_t c = 1; c < m_cellStart.size(); ++c)
        m_cellStart[c] += m_cellStart[c - 1];
    m_cellSegments.resize(m_cellStart.back());
    std::vector<std::uint32_t> fill(m_cellStart.begin(), m_cellStart.end() - 1);
    for (std::uint32_t k = 0; k < m_segments.size(); ++k)
        cells(m_segments[k], [&](std::size_t cell) { m_cellSegments[fill[cell]++] = k; });
}

bool StitchIndex::fits(const StitchFrame &frame) const
{
    return frame.scale == m_scale && frame.width == m_width && frame.shadowWidth == m_shadowWidth &&
           frame.shadowOffset == m_shadowOffset;
}

// Marks in m_near the segments of the cells that the rectangles `only` touch (in an image whose
// design origin lies at ox, oy).
void StitchRaster::markNear(const StitchIndex &index, std::span<const QRect> only, float ox, float oy)
{
    m_near.assign((index.m_segments.size() + 63) / 64, 0);
    if (index.m_columns == 0)
        return;
    const QRect bounds(0, 0, m_w, m_h);
    for (const QRect &r : only) {
        const QRect c = r & bounds;
        if (c.isEmpty())
            continue;
        const auto column = [&](float x) {
            return std::clamp(floorInt((x - ox - index.m_left) / index.m_cell), 0, index.m_columns - 1);
        };
        const auto row = [&](float y) {
            return std::clamp(floorInt((y - oy - index.m_top) / index.m_cell), 0, index.m_rows - 1);
        };
        // Cells wholly beside the grid hold nothing of this rectangle.
        if (float(c.right() + 1) - ox < index.m_left || float(c.bottom() + 1) - oy < index.m_top ||
            float(c.left()) - ox > index.m_left + index.m_cell * float(index.m_columns) ||
            float(c.top()) - oy > index.m_top + index.m_cell * float(index.m_rows))
            continue;
        const int c0 = column(float(c.left()) - 1), c1 = column(float(c.right()) + 2);
        const int r0 = row(float(c.top()) - 1), r1 = row(float(c.bottom()) + 2);
        for (int y = r0; y <= r1; ++y) {
            for (int x = c0; x <= c1; ++x) {
                const std::size_t cell = std::size_t(y) * index.m_columns + x;
                for (std::uint32_t k = index.m_cellStart[cell]; k < index.m_cellStart[cell + 1]; ++k) {
                    const std::uint32_t g = index.m_cellSegments[k];
                    m_near[g >> 6] |= std::uint64_t(1) << (g & 63);
                }
            }
        }
    }
}

} // namespace loomcast
