// The stitches of a thumbnail drawn with thin lines: at once on one thread, or in bands of rows on
// several. In bands, the work is split, not repeated: each thread sorts the segments of its share
// of the stitches into the bands they reach, then each thread draws one band from those lists.
// Every pixel gets the same blends in the same order as when drawn at once.

#include "ThinLines.h"
#include "ThinRender.h"

#include <algorithm>
#include <vector>

namespace loomcast {

using thin::FixedPoint;
using thin::ThinLines;

namespace {

// The stitches drawn into one band of rows, walking all of them.
void drawBand(const EmbPattern &pattern, PixelRows rows, int top, int bottom)
{
    const Fit fit = Fit::of(pattern, rows.size);
    const float limit = PatternRendering::longStitchLimit(pattern);
    const float limitSquared = limit * limit;
    const double lineWidth = PatternRendering::lineWidth(rows.size);
    ThinLines lines(rows, top, bottom);
    auto segment = [&](const FixedPoint &a, const FixedPoint &b) { lines.segment(a, b); };
    lines.setColor(shadowColor, PatternRendering::shadowLineWidth(rows.size));
    thin::walkSegments(pattern.stitches, fit, PatternRendering::shadowOffset(rows.size), limitSquared, segment, [] {});
    ThreadColors colors(pattern);
    lines.setColor(colors.current(), lineWidth);
    thin::walkSegments(pattern.stitches, fit, 0, limitSquared, segment, [&] {
        colors.advance();
        lines.setColor(colors.current(), lineWidth);
    });
}

// The row (with pixel centres at whole numbers) a stitch lies on in the thread pass, not rounded.
double rowOf(const Stitch &s, const Fit &fit)
{
    return double(s.y - fit.minY) * fit.scale + fit.oy - 0.5;
}

// The first rows of `bands` bands over `size` rows, and `size` after them: bands that hold about
// as many stitches each (counted on a sample of them), at least a row each. A design's stitches
// are seldom spread evenly over its rows, and a band takes as long as its stitches.
std::vector<int> balancedTops(std::span<const Stitch> stitches, const Fit &fit, int size, int bands)
{
    std::vector<std::uint32_t> count(std::size_t(size), 0);
    const std::size_t step = std::max<std::size_t>(stitches.size() / 16384, 1);
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < stitches.size(); i += step) {
        const double row = rowOf(stitches[i], fit);
        if (row >= 0 && row < size) {
            ++count[std::size_t(row)];
            ++total;
        }
    }
    std::vector<int> tops(std::size_t(bands) + 1, size);
    tops[0] = 0;
    std::uint64_t seen = 0;
    int y = 0;
    for (int b = 1; b < bands; ++b) {
        // The first row past this band's share of the stitches, leaving a row for each band after it.
        const std::uint64_t share = std::uint64_t(total) * std::uint64_t(b) / std::uint64_t(bands);
        while (y < size && seen + count[std::size_t(y)] <= share)
            seen += count[std::size_t(y++)];
        tops[std::size_t(b)] = std::clamp(y, tops[std::size_t(b) - 1] + 1, size - (bands - b));
        for (; y < tops[std::size_t(b)]; ++y)
            seen += count[std::size_t(y)];
    }
    return tops;
}

// The segments of a design sorted into bands of rows. Stitch i's segment (from stitch i - 1, which
// it goes on from) is listed in every band whose rows it can reach, in the thread pass or the
// shadow pass; a colour change is listed in every band. Only ranges of stitch numbers are kept (the
// stitches of a run mostly stay within one band): a band maps the points of its own segments again,
// which costs less than new memory for every point.
class BandLists
{
public:
    BandLists(const EmbPattern &pattern, PixelRows rows, int bands)
        : m_pattern(pattern), m_fit(Fit::of(pattern, rows.size)), m_shift(PatternRendering::shadowOffset(rows.size)),
          m_size(rows.size), m_bands(bands), m_tops(balancedTops(pattern.stitches, m_fit, rows.size, bands)),
          m_rowBand(std::size_t(rows.size)), m_lists(std::size_t(bands) * std::size_t(bands)),
          m_ended(std::size_t(bands), 0)
    {
        const float limit = PatternRendering::longStitchLimit(pattern);
        m_limitSquared = limit * limit;
        for (int b = 0; b < bands; ++b)
            for (int y = m_tops[std::size_t(b)]; y < m_tops[std::size_t(b) + 1]; ++y)
                m_rowBand[std::size_t(y)] = b;
    }

    // Lists the segments of share `share` (of as many as there are bands) of the stitches.
    void sort(int share);
    // Draws band `band`: every share's list for it, shadows first, then threads.
    void draw(int band, PixelRows rows) const;

private:
    static constexpr std::uint32_t colourChange = 0x80000000u;
    // Stitches first…last, or a colour change (both colourChange).
    struct Range
    {
        std::uint32_t first;
        std::uint32_t last;
    };

    std::vector<Range> &list(int share, int band)
    {
        return m_lists[std::size_t(share) * std::size_t(m_bands) + std::size_t(band)];
    }
    void add(int share, int band, std::uint32_t i)
    {
        std::vector<Range> &ranges = list(share, band);
        if (!ranges.empty() && ranges.back().last + 1 == i)
            ranges.back().last = i;
        else
            ranges.push_back({i, i});
    }
    // The band of each row a segment between two stitches on rows `a` and `b` (as rowOf gives
    // them) can reach, as ThinLines::segment tells them, in the thread pass or the shadow pass
    // (moved down by the shift): a row or more to spare each way.
    void reach(int share, double a, double b, std::uint32_t i)
    {
        // Neither pass draws a segment with an end this far off.
        constexpr double far = 16385;
        if (!(std::abs(a) <= far && std::abs(b) <= far))
            return;
        // The whole rows below and above (a number made positive is truncated down).
        const int low = std::max(int(std::min(a, b) + far) - int(far) - 3, 0);
        const int high = std::min(int(std::max(a, b) + m_shift + far) - int(far) + 3, m_size - 1);
        if (low <= high)
            for (int band = m_rowBand[std::size_t(low)]; band <= m_rowBand[std::size_t(high)]; ++band)
                add(share, band, i);
    }

    const EmbPattern &m_pattern;
    Fit m_fit;
    double m_shift;
    float m_limitSquared = 0;
    int m_size;
    int m_bands;
    std::vector<int> m_tops;                 // per band, and the size after them
    std::vector<int> m_rowBand;              // per row
    std::vector<std::vector<Range>> m_lists; // per share, per band
    std::vector<std::uint8_t> m_ended;       // per share: the walk ended in it (bytes: shares write at once)
};

void BandLists::sort(int share)
{
    const std::span<const Stitch> stitches = m_pattern.stitches;
    const std::size_t from = stitches.size() * std::size_t(share) / std::size_t(m_bands);
    const std::size_t to = stitches.size() * std::size_t(share + 1) / std::size_t(m_bands);
    for (int b = 0; b < m_bands; ++b)
        list(share, b).reserve(256);
    // The walk of `walkRuns`, from the stitch before the share.
    const Stitch *previous =
        from > 0 && !stitches[from - 1].flags.contains(StitchFlags::colorChange) ? &stitches[from - 1] : nullptr;
    double last = previous ? rowOf(*previous, m_fit) : 0;
    for (std::size_t i = from; i < to; ++i) {
        const Stitch &s = stitches[i];
        if (s.flags.contains(StitchFlags::end)) {
            m_ended[std::size_t(share)] = 1;
            return;
        }
        if (s.flags.contains(StitchFlags::colorChange)) {
            for (int b = 0; b < m_bands; ++b)
                list(share, b).push_back({colourChange, colourChange});
            previous = nullptr;
            continue;
        }
        const double row = rowOf(s, m_fit);
        if (goesOn(previous, s, m_limitSquared))
            reach(share, last, row, std::uint32_t(i));
        last = row;
        previous = &s;
    }
}

void BandLists::draw(int band, PixelRows rows) const
{
    const std::span<const Stitch> stitches = m_pattern.stitches;
    ThinLines lines(rows, m_tops[std::size_t(band)], m_tops[std::size_t(band) + 1]);
    // Calls each(entry) for the band's entries of every share, in order, up to the walk's end:
    // each stitch number, or colourChange.
    auto entries = [&](auto &&each) {
        for (int share = 0; share < m_bands; ++share) {
            for (const Range r : m_lists[std::size_t(share) * std::size_t(m_bands) + std::size_t(band)]) {
                if (r.first == colourChange)
                    each(colourChange);
                else
                    for (std::uint32_t i = r.first; i <= r.last; ++i)
                        each(i);
            }
            if (m_ended[std::size_t(share)])
                return;
        }
    };
    // Draws stitch i's segment moved by `shift`; the end point of one segment is the start of the
    // next one of a run, mapped once.
    std::uint32_t mapped = UINT32_MAX;
    FixedPoint last;
    auto segment = [&](std::uint32_t i, double shift) {
        const FixedPoint a = mapped == i - 1 ? last : thin::fixedPoint(m_fit.map(stitches[i - 1], shift));
        const FixedPoint b = thin::fixedPoint(m_fit.map(stitches[i], shift));
        if (a.near && b.near)
            lines.segment(a, b);
        mapped = i;
        last = b;
    };
    lines.setColor(shadowColor, PatternRendering::shadowLineWidth(m_size));
    entries([&](std::uint32_t e) {
        if (e != colourChange)
            segment(e, m_shift);
    });
    mapped = UINT32_MAX;
    const double lineWidth = PatternRendering::lineWidth(m_size);
    ThreadColors colors(m_pattern);
    lines.setColor(colors.current(), lineWidth);
    entries([&](std::uint32_t e) {
        if (e != colourChange) {
            segment(e, 0);
            return;
        }
        colors.advance();
        lines.setColor(colors.current(), lineWidth);
    });
}

} // namespace

void drawThinStitches(const EmbPattern &pattern, PixelRows rows, BandThreads &threads, int bands)
{
    bands = std::clamp(bands, 1, std::min(threads.count() + 1, std::max(rows.size / 16, 1)));
    if (bands == 1) {
        drawBand(pattern, rows, 0, rows.size);
        return;
    }
    BandLists lists(pattern, rows, bands);
    threads.share(bands, [&](int share) { lists.sort(share); });
    threads.share(bands, [&](int band) { lists.draw(band, rows); });
}

void drawThinStitches(const EmbPattern &pattern, PixelRows rows, int bands)
{
    bands = std::clamp(bands, 1, std::max(rows.size / 16, 1));
    if (bands == 1) {
        drawBand(pattern, rows, 0, rows.size);
        return;
    }
    BandThreads threads(bands - 1);
    drawThinStitches(pattern, rows, threads, bands);
}

} // namespace loomcast
