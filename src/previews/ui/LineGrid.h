#pragma once

// Straight lines (or points, as lines of no length) kept in the square cells of grids in the lines'
// own units, for any scale: a frame that draws only strips of the view, as a pan does, asks for the
// lines near those strips and reads those alone, one run of memory per row of cells, not every
// line of the design.
//
//     LineGrid travel(std::move(lines));                   // design units
//     travel.forEachNear(QRectF(...), [&](const LineGrid::Line &l) { draw(l); });

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace loomcast {

class LineGrid
{
public:
    // A line from (x1, y1) to (x2, y2); `index` is its place in the list the grid was made from.
    struct Line
    {
        float x1, y1, x2, y2;
        std::uint32_t index;
    };

    LineGrid() = default;
    // Numbers each line by its place in `lines` (whatever its `index` held).
    explicit LineGrid(std::vector<Line> lines);

    std::size_t size() const { return m_lines.size(); }
    bool empty() const { return m_lines.empty(); }
    // The bounds of the lines with finite coordinates, when there are any.
    std::optional<QRectF> bounds() const { return m_bounds; }
    // The memory the grid holds, in bytes.
    std::size_t bytes() const;

    // Calls visit(line) once for every line whose bounds meet `area` (edges included), and for
    // every line with coordinates that are not finite; in no particular order.
    template <typename Visit> void forEachNear(const QRectF &area, Visit &&visit) const;

private:
    // Cells of one size, holding the lines no wider and no taller than the cells of the grid
    // before it would hold, each in the cell of its bounds' top left corner: a line reaches no
    // further than the next cell right and down.
    struct Grid
    {
        double cell = 1;
        int columns = 0;
        int rows = 0;
        std::size_t firstCell = 0; // into m_cellStart
    };
    double m_left = 0;
    double m_top = 0;
    std::optional<QRectF> m_bounds;
    std::uint32_t m_anywhere = 0; // lines with coordinates no cell holds, first in m_lines
    // Grid by grid, cell by cell (row by row).
    std::vector<Line> m_lines;
    std::vector<Grid> m_grids;
    std::vector<std::uint32_t> m_cellStart; // per cell of every grid, into m_lines; one more per grid
};

template <typename Visit> void LineGrid::forEachNear(const QRectF &area, Visit &&visit) const
{
    for (std::uint32_t i = 0; i < m_anywhere; ++i)
        visit(m_lines[i]);
    const double left = area.left(), right = area.right(), top = area.top(), bottom = area.bottom();
    if (!(right >= left && bottom >= top))
        return;
    for (const Grid &g : m_grids) {
        if (g.columns == 0)
            continue;
        // (Counted in doubles and clamped before they become cells: an area far outside would
        // overflow a cell number.)
        auto at = [&](double v, double origin, int count) {
            return int(std::clamp(std::floor((v - origin) / g.cell), -1.0, double(count)));
        };
        const int c0 = std::max(at(left, m_left, g.columns) - 1, 0);
        const int c1 = std::min(at(right, m_left, g.columns), g.columns - 1);
        const int r0 = std::max(at(top, m_top, g.rows) - 1, 0);
        const int r1 = std::min(at(bottom, m_top, g.rows), g.rows - 1);
        for (int r = r0; r <= r1 && c0 <= c1; ++r) {
            const std::size_t row = g.firstCell + std::size_t(r) * std::size_t(g.columns);
            const Line *l = m_lines.data() + m_cellStart[row + std::size_t(c0)];
            const Line *end = m_lines.data() + m_cellStart[row + std::size_t(c1) + 1];
            for (; l != end; ++l)
                if (std::max(l->x1, l->x2) >= left && std::min(l->x1, l->x2) <= right &&
                    std::max(l->y1, l->y2) >= top && std::min(l->y1, l->y2) <= bottom)
                    visit(*l);
        }
    }
}

} // namespace loomcast
