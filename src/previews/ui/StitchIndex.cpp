// The segments of some lines placed by the cells of the image they lie in, for one scale, and the
// segments near the parts of a frame, found from them.

#include "StitchGeometry.h"
#include "StitchRaster.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace loomcast {

using namespace raster;

namespace {

// Cells of the smallest grid: small enough that a narrow strip reads few segments that miss it,
// and no more than about a million of them.
constexpr float kSmallestCell = 16;
constexpr double kMostCells = 1 << 20;

} // namespace

StitchIndex::StitchIndex(const StitchLines &lines, const StitchFrame &frame)
    : m_scale(frame.scale), m_width(frame.width), m_shadowWidth(frame.shadowWidth), m_shadowOffset(frame.shadowOffset)
{
    const float s = float(frame.scale);
    const float *xy = lines.m_xy.data();
    std::vector<Segment> ordered;
    ordered.reserve(lines.pointCount());
    for (auto b = lines.m_blocks.rbegin(); b != lines.m_blocks.rend(); ++b)
        straightRuns(xy, b->first, b->first + b->count - 1, s, kStraight, [&](std::uint32_t i, std::uint32_t j) {
            ordered.push_back(
                {xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1], b->line, std::uint32_t(ordered.size())});
        });
    if (ordered.empty())
        return;
    // Pixels a segment can change, beyond its end points: the line's or the shadow's reach, the
    // shadow's offset and a pixel of rounding.
    m_reach = pixelReach(float(std::max(frame.width, frame.shadowWidth) / 2)) + float(std::abs(frame.shadowOffset)) + 1;
    float left = xy[0] * s, right = left, top = xy[1] * s, bottom = top;
    for (const Segment &g : ordered) {
        left = std::min({left, g.ax * s, g.bx * s});
        right = std::max({right, g.ax * s, g.bx * s});
        top = std::min({top, g.ay * s, g.by * s});
        bottom = std::max({bottom, g.ay * s, g.by * s});
    }
    m_left = left - m_reach;
    m_top = top - m_reach;
    // Grids of cells doubling in size, until one cell holds the whole design with its reach.
    const double width = double(right - left) + 2 * m_reach, height = double(bottom - top) + 2 * m_reach;
    float cell = kSmallestCell;
    while (width / cell * (height / cell) > kMostCells)
        cell *= 2;
    std::size_t cells = 0;
    for (;; cell *= 2) {
        const Grid grid{cell, int(width / cell) + 1, int(height / cell) + 1, cells};
        cells += std::size_t(grid.columns) * std::size_t(grid.rows);
        m_grids.push_back(grid);
        if (cell >= std::max(width, height))
            break;
    }
    // Each segment in the cell of its reach's top left corner, in the smallest grid whose cells are
    // at least as large as its reach: it lies in that cell and the next one right and down.
    std::vector<std::uint32_t> cellOf(ordered.size());
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        const Segment &g = ordered[k];
        const float ax = g.ax * s, ay = g.ay * s, bx = g.bx * s, by = g.by * s;
        const float size = std::max(std::abs(bx - ax), std::abs(by - ay)) + 2 * m_reach;
        std::size_t level = 0;
        while (level + 1 < m_grids.size() && m_grids[level].cell < size)
            ++level;
        const Grid &grid = m_grids[level];
        const float x = (std::min(ax, bx) - m_reach - m_left) / grid.cell;
        const float y = (std::min(ay, by) - m_reach - m_top) / grid.cell;
        const int column = std::clamp(int(std::max(x, 0.0f)), 0, grid.columns - 1);
        const int row = std::clamp(int(std::max(y, 0.0f)), 0, grid.rows - 1);
        cellOf[k] = std::uint32_t(grid.firstCell + std::size_t(row) * std::size_t(grid.columns) + std::size_t(column));
    }
    m_cellStart.assign(cells + 1, 0);
    for (const std::uint32_t c : cellOf)
        ++m_cellStart[c + 1];
    for (std::size_t c = 1; c < m_cellStart.size(); ++c)
        m_cellStart[c] += m_cellStart[c - 1];
    m_segments.resize(ordered.size());
    std::vector<std::uint32_t> fill(m_cellStart.begin(), m_cellStart.end() - 1);
    for (std::size_t k = 0; k < ordered.size(); ++k)
        m_segments[fill[cellOf[k]]++] = ordered[k];
}

bool StitchIndex::fits(const StitchFrame &frame) const
{
    return frame.scale == m_scale && frame.width == m_width && frame.shadowWidth == m_shadowWidth &&
           frame.shadowOffset == m_shadowOffset;
}

// Gathers in m_near, in drawing order, the segments whose reach meets one of the rectangles `only`
// (in an image whose design origin lies at ox, oy), each once.
void StitchRaster::findNear(const StitchIndex &index, std::span<const QRect> only, float ox, float oy)
{
    m_near.clear();
    const float s = float(index.m_scale), reach = index.m_reach;
    const QRect bounds(0, 0, m_w, m_h);
    for (const QRect &r : only) {
        const QRect c = r & bounds;
        if (c.isEmpty())
            continue;
        // The rectangle with a pixel more on each side against rounding: in the image, and in the
        // grids' units.
        const float left = float(c.left()) - 1, right = float(c.right()) + 2;
        const float top = float(c.top()) - 1, bottom = float(c.bottom()) + 2;
        for (const StitchIndex::Grid &grid : index.m_grids) {
            // A segment that reaches the rectangle lies in a cell it covers or in the cell before.
            const auto first = [&](float v, int count) {
                return int(std::clamp(std::floor(v / grid.cell) - 1, 0.0f, float(count)));
            };
            const auto last = [&](float v, int count) {
                return int(std::clamp(std::floor(v / grid.cell), -1.0f, float(count - 1)));
            };
            const int c0 = first(left - ox - index.m_left, grid.columns);
            const int c1 = last(right - ox - index.m_left, grid.columns);
            const int r0 = first(top - oy - index.m_top, grid.rows);
            const int r1 = last(bottom - oy - index.m_top, grid.rows);
            for (int row = r0; row <= r1 && c0 <= c1; ++row) {
                const std::size_t at = grid.firstCell + std::size_t(row) * std::size_t(grid.columns);
                const std::uint32_t end = index.m_cellStart[at + std::size_t(c1) + 1];
                for (std::uint32_t k = index.m_cellStart[at + std::size_t(c0)]; k < end; ++k) {
                    const StitchIndex::Segment &g = index.m_segments[k];
                    const float ax = g.ax * s + ox, ay = g.ay * s + oy, bx = g.bx * s + ox, by = g.by * s + oy;
                    if (std::max(ax, bx) + reach >= left && std::min(ax, bx) - reach <= right &&
                        std::max(ay, by) + reach >= top && std::min(ay, by) - reach <= bottom)
                        m_near.push_back(g);
                }
            }
        }
    }
    sortNear(index.m_segments.size());
}

// Puts m_near in drawing order (radix sort by `order`, 11 bits a pass) and drops the segments
// found twice, near two rectangles.
void StitchRaster::sortNear(std::size_t segments)
{
    constexpr int kBits = 11;
    const int passes = (std::bit_width(segments) + kBits - 1) / kBits;
    std::vector<std::uint32_t> count(std::size_t(1) << kBits);
    for (int pass = 0; pass < passes; ++pass) {
        const int shift = pass * kBits;
        std::fill(count.begin(), count.end(), 0u);
        for (const StitchIndex::Segment &g : m_near)
            ++count[(g.order >> shift) & ((1u << kBits) - 1)];
        std::uint32_t sum = 0;
        for (std::uint32_t &n : count)
            sum += std::exchange(n, sum);
        m_nearSpare.resize(m_near.size());
        for (const StitchIndex::Segment &g : m_near)
            m_nearSpare[count[(g.order >> shift) & ((1u << kBits) - 1)]++] = g;
        m_near.swap(m_nearSpare);
    }
    m_near.erase(
        std::unique(m_near.begin(), m_near.end(),
                    [](const StitchIndex::Segment &a, const StitchIndex::Segment &b) { return a.order == b.order; }),
        m_near.end());
}

} // namespace loomcast
