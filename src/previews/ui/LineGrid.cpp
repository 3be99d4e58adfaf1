#include "LineGrid.h"

#include <algorithm>
#include <cmath>

namespace loomcast {

namespace {

bool finite(const LineGrid::Line &l)
{
    return std::isfinite(l.x1) && std::isfinite(l.y1) && std::isfinite(l.x2) && std::isfinite(l.y2);
}

double extent(const LineGrid::Line &l)
{
    return std::max(std::abs(double(l.x2) - double(l.x1)), std::abs(double(l.y2) - double(l.y1)));
}

// A line fits a cell when it is narrower and lower than the cell by more than rounding can blur.
constexpr double kFits = 1 - 1e-6;

} // namespace

LineGrid::LineGrid(std::vector<Line> lines)
{
    double left = 0, top = 0, right = 0, bottom = 0;
    std::size_t counted = 0;
    for (std::uint32_t i = 0; i < lines.size(); ++i) {
        Line &l = lines[i];
        l.index = i;
        if (!finite(l)) {
            ++m_anywhere;
            continue;
        }
        const double x0 = std::min(l.x1, l.x2), x1 = std::max(l.x1, l.x2);
        const double y0 = std::min(l.y1, l.y2), y1 = std::max(l.y1, l.y2);
        if (counted++ == 0) {
            left = x0, right = x1, top = y0, bottom = y1;
        } else {
            left = std::min(left, x0), right = std::max(right, x1);
            top = std::min(top, y0), bottom = std::max(bottom, y1);
        }
    }
    m_lines.resize(lines.size());
    std::uint32_t anywhere = 0;
    for (const Line &l : lines)
        if (!finite(l))
            m_lines[anywhere++] = l;
    if (counted == 0)
        return;
    m_left = left;
    m_top = top;
    m_bounds = QRectF(QPointF(left, top), QPointF(right, bottom));
    // Grids of cells twice as large as the grid before, up to one that holds the whole design; a
    // line lies in the first whose cells it fits. The smallest cells are about as many as the lines
    // and no more than 4096 a side.
    const double width = right - left, height = bottom - top, largest = std::max(width, height);
    const double first = std::max({std::sqrt(width * height / double(counted)), largest / 4096, 1e-3});
    // fits[k]: the extent below which a line fits the cells of grid k.
    std::vector<double> fits{first * kFits};
    while (fits.back() <= largest)
        fits.push_back(fits.back() * 2);
    const int levels = int(fits.size());
    auto level = [&](const Line &l) {
        const double e = extent(l);
        int k = 0;
        while (k + 1 < levels && fits[std::size_t(k)] <= e)
            ++k;
        return k;
    };
    std::vector<std::size_t> perLevel(std::size_t(levels), 0);
    for (const Line &l : lines)
        if (finite(l))
            ++perLevel[std::size_t(level(l))];
    // Each grid's cells no more than its lines: a grid of a few long lines is a few cells.
    std::size_t cells = 0;
    m_grids.resize(std::size_t(levels));
    for (int k = 0; k < levels; ++k) {
        Grid &g = m_grids[std::size_t(k)];
        const std::size_t n = perLevel[std::size_t(k)];
        if (n == 0)
            continue;
        g.cell = std::max(fits[std::size_t(k)] / kFits, std::sqrt(width * height / double(n)));
        g.columns = int(width / g.cell) + 1;
        g.rows = int(height / g.cell) + 1;
        g.firstCell = cells;
        cells += std::size_t(g.columns) * std::size_t(g.rows);
    }
    auto cellOf = [&](const Line &l) {
        const Grid &g = m_grids[std::size_t(level(l))];
        const int c = std::clamp(int((std::min(l.x1, l.x2) - left) / g.cell), 0, g.columns - 1);
        const int r = std::clamp(int((std::min(l.y1, l.y2) - top) / g.cell), 0, g.rows - 1);
        return g.firstCell + std::size_t(r) * std::size_t(g.columns) + std::size_t(c);
    };
    m_cellStart.assign(cells + 1, 0);
    for (const Line &l : lines)
        if (finite(l))
            ++m_cellStart[cellOf(l) + 1];
    m_cellStart[0] = m_anywhere;
    for (std::size_t c = 1; c < m_cellStart.size(); ++c)
        m_cellStart[c] += m_cellStart[c - 1];
    std::vector<std::uint32_t> fill(m_cellStart.begin(), m_cellStart.end() - 1);
    for (const Line &l : lines)
        if (finite(l))
            m_lines[fill[cellOf(l)]++] = l;
}

std::size_t LineGrid::bytes() const
{
    return m_lines.capacity() * sizeof(Line) + m_grids.capacity() * sizeof(Grid) +
           m_cellStart.capacity() * sizeof(std::uint32_t);
}

} // namespace loomcast
