#include "LineGrid.h"

#include <algorithm>
#include <cmath>

namespace loomcast {

namespace {

bool finite(const QLineF &l)
{
    return std::isfinite(l.x1()) && std::isfinite(l.y1()) && std::isfinite(l.x2()) && std::isfinite(l.y2());
}

} // namespace

LineGrid::LineGrid(std::vector<QLineF> lines) : m_lines(std::move(lines))
{
    double left = 0, top = 0, right = 0, bottom = 0, travelled = 0;
    std::size_t counted = 0;
    for (std::uint32_t i = 0; i < m_lines.size(); ++i) {
        const QLineF &l = m_lines[i];
        if (!finite(l)) {
            m_everywhere.push_back(i);
            continue;
        }
        const double x0 = std::min(l.x1(), l.x2()), x1 = std::max(l.x1(), l.x2());
        const double y0 = std::min(l.y1(), l.y2()), y1 = std::max(l.y1(), l.y2());
        if (counted++ == 0) {
            left = x0, right = x1, top = y0, bottom = y1;
        } else {
            left = std::min(left, x0), right = std::max(right, x1);
            top = std::min(top, y0), bottom = std::max(bottom, y1);
        }
        travelled += (x1 - x0) + (y1 - y0);
    }
    if (counted == 0)
        return;
    // Cells about as many as the lines, as large as a line's share of their length, and no more
    // than about a million of them: a line lies in a few cells, and a narrow strip touches few
    // lines that pass it by.
    const double width = right - left, height = bottom - top, n = double(counted);
    m_cell = std::max({std::sqrt(width * height / n), travelled / (6 * n), std::sqrt(width * height / double(1 << 20)),
                       std::max(width, height) / 4096, 1e-3});
    m_left = left;
    m_top = top;
    m_columns = int(width / m_cell) + 1;
    m_rows = int(height / m_cell) + 1;
    const auto column = [&](double x) { return std::clamp(int((x - m_left) / m_cell), 0, m_columns - 1); };
    const auto row = [&](double y) { return std::clamp(int((y - m_top) / m_cell), 0, m_rows - 1); };
    // Calls each(cell) for the cells the line crosses: row by row, the columns its part within
    // that row spans (widened by a hair against rounding).
    auto cells = [&](const QLineF &l, auto &&each) {
        const double y0 = std::min(l.y1(), l.y2()), y1 = std::max(l.y1(), l.y2());
        const double dy = l.y2() - l.y1(), dx = l.x2() - l.x1();
        const double hair = m_cell * 1e-6;
        for (int r = row(y0), last = row(y1); r <= last; ++r) {
            double xa = l.x1(), xb = l.x2();
            if (dy != 0) {
                const double from = std::max(y0, m_top + r * m_cell), to = std::min(y1, m_top + (r + 1) * m_cell);
                xa = l.x1() + (from - l.y1()) / dy * dx;
                xb = l.x1() + (to - l.y1()) / dy * dx;
            }
            const int c0 = column(std::min(xa, xb) - hair), c1 = column(std::max(xa, xb) + hair);
            for (int c = c0; c <= c1; ++c)
                each(std::size_t(r) * std::size_t(m_columns) + std::size_t(c));
        }
    };
    m_cellStart.assign(std::size_t(m_columns) * std::size_t(m_rows) + 1, 0);
    for (const QLineF &l : m_lines)
        if (finite(l))
            cells(l, [&](std::size_t cell) { ++m_cellStart[cell + 1]; });
    for (std::size_t c = 1; c < m_cellStart.size(); ++c)
        m_cellStart[c] += m_cellStart[c - 1];
    m_cellLines.resize(m_cellStart.back());
    std::vector<std::uint32_t> fill(m_cellStart.begin(), m_cellStart.end() - 1);
    for (std::uint32_t i = 0; i < m_lines.size(); ++i)
        if (finite(m_lines[i]))
            cells(m_lines[i], [&](std::size_t cell) { m_cellLines[fill[cell]++] = i; });
}

void LineGrid::clearMarks(std::vector<std::uint64_t> &near) const
{
    near.assign((m_lines.size() + 63) / 64, 0);
}

void LineGrid::markNear(const QRectF &area, std::vector<std::uint64_t> &near) const
{
    auto mark = [&](std::uint32_t i) { near[i >> 6] |= std::uint64_t(1) << (i & 63); };
    for (const std::uint32_t i : m_everywhere)
        mark(i);
    if (m_columns == 0 || !(area.width() >= 0 && area.height() >= 0))
        return;
    // Cells wholly beside the grid hold nothing of the area (compared in doubles: an area far
    // outside would overflow a cell number).
    const double right = m_left + m_cell * m_columns, bottom = m_top + m_cell * m_rows;
    if (!(area.right() >= m_left - m_cell && area.left() <= right + m_cell && area.bottom() >= m_top - m_cell &&
          area.top() <= bottom + m_cell))
        return;
    auto index = [&](double v, double origin, int count) {
        return int(std::clamp(std::floor((v - origin) / m_cell), 0.0, double(count - 1)));
    };
    const int c0 = index(area.left(), m_left, m_columns) - 1, c1 = index(area.right(), m_left, m_columns) + 1;
    const int r0 = index(area.top(), m_top, m_rows) - 1, r1 = index(area.bottom(), m_top, m_rows) + 1;
    for (int r = std::max(r0, 0); r <= std::min(r1, m_rows - 1); ++r) {
        const std::size_t base = std::size_t(r) * std::size_t(m_columns);
        const std::uint32_t from = m_cellStart[base + std::size_t(std::max(c0, 0))];
        const std::uint32_t to = m_cellStart[base + std::size_t(std::min(c1, m_columns - 1)) + 1];
        for (std::uint32_t k = from; k < to; ++k)
            mark(m_cellLines[k]);
    }
}

} // namespace loomcast
