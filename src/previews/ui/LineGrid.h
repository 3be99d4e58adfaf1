#pragma once

// Straight lines (or points, as lines of no length) bucketed by the square cells of a grid in the
// lines' own units, for any scale: a frame that draws only strips of the view, as a pan does, asks
// for the lines near those strips and visits those alone, not every line of the design.
//
//     LineGrid travel(std::move(lines));                  // design units
//     std::vector<std::uint64_t> near;
//     travel.markNear(QRectF(...), near);                  // design units
//     travel.forEachMarked(near, [&](std::uint32_t i) { draw(travel.lines()[i]); });

#include <QLineF>
#include <QRectF>

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace loomcast {

class LineGrid
{
public:
    LineGrid() = default;
    explicit LineGrid(std::vector<QLineF> lines);

    std::span<const QLineF> lines() const { return m_lines; }
    bool empty() const { return m_lines.empty(); }

    // Clears `near` to one bit per line, none set.
    void clearMarks(std::vector<std::uint64_t> &near) const;
    // Sets in `near` (from clearMarks) the bit of every line that passes through `area` or within
    // a cell of it, and never leaves out one that passes through it.
    void markNear(const QRectF &area, std::vector<std::uint64_t> &near) const;
    // Calls visit(i) for each line marked in `near`, in the lines' order.
    template <typename Visit> static void forEachMarked(const std::vector<std::uint64_t> &near, Visit &&visit)
    {
        for (std::size_t w = 0; w < near.size(); ++w)
            for (std::uint64_t bits = near[w]; bits != 0; bits &= bits - 1)
                visit(std::uint32_t(w * 64 + std::size_t(std::countr_zero(bits))));
    }

private:
    std::vector<QLineF> m_lines;
    double m_left = 0;
    double m_top = 0;
    double m_cell = 1;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<std::uint32_t> m_cellStart; // per cell, into m_cellLines; one more at the end
    std::vector<std::uint32_t> m_cellLines;
    std::vector<std::uint32_t> m_everywhere; // lines with coordinates no cell holds (not finite)
};

} // namespace loomcast
