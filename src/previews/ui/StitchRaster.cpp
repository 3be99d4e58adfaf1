#include "StitchRaster.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace loomcast {

namespace {

constexpr int kBlockSegments = 64;
// A pixel that lets through no more than this much (of 255) of what lies behind it counts as
// covered: what is behind it could change it by one or two levels at most.
constexpr std::uint32_t kCoveredBelow = 3;
// Points this close (in pixels) to the line through their neighbours are drawn as one line.
// Lines up to twice this wide are drawn column by column (or row by row), with square caps: at
// such widths round and square caps differ by a fraction of a pixel.
constexpr float kThin = 1.0f;
constexpr float kStraight = 0.1f;

// Each 8-bit channel of x times a / 255, rounded.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a)
{
    std::uint32_t rb = (x & 0xff00ff) * a;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    std::uint32_t ag = ((x >> 8) & 0xff00ff) * a;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return rb | ag;
}

// Whether bits first…last (inclusive) of a bit row are all set.
inline bool allSet(const std::uint64_t *row, int first, int last)
{
    for (int w = first >> 6; w <= last >> 6; ++w) {
        const int lo = w == first >> 6 ? first & 63 : 0;
        const int hi = w == last >> 6 ? last & 63 : 63;
        const std::uint64_t want =
            (hi == 63 ? ~std::uint64_t(0) : (std::uint64_t(1) << (hi + 1)) - 1) & ~((std::uint64_t(1) << lo) - 1);
        if ((row[w] & want) != want)
            return false;
    }
    return true;
}

// How far beyond a line's end points its pixels' centres can lie. Thin lines are drawn column by
// column (or row by row) with square caps: the cap moves the end by the radius along the line, up
// to the radius times √½ across the columns, and a column spans the radius times √2 (at 45°) to
// either side of the centre line; then half a pixel.
inline float pixelReach(float radius)
{
    return radius <= kThin ? radius * 2.125f + 0.5f : radius + 0.5f;
}

inline int floorInt(float v)
{
    const int i = int(v);
    return i - (float(i) > v);
}

inline int ceilInt(float v)
{
    const int i = int(v);
    return i + (float(i) < v);
}

// Calls draw(i, j) for the segments between points `first` and `last` of `xy` (design units, in
// pixels when multiplied by s), from the last point to the first, joining runs of points that go on
// in one direction within `tolerance` pixels of one straight line: a straight row of stitches is
// then one line to draw, and the picture moves by less than twice the tolerance. The joins depend
// on the scale alone, not on where the design lies in the image, so that every frame of one scale
// draws the same lines, whole or in parts.
template <typename Draw>
void straightRuns(const float *xy, std::uint32_t first, std::uint32_t last, float s, float tolerance, Draw &&draw)
{
    std::uint32_t i = last;
    float ax = xy[2 * i] * s, ay = xy[2 * i + 1] * s;
    while (i > first) {
        std::uint32_t j = i - 1;
        float bx = xy[2 * j] * s, by = xy[2 * j + 1] * s;
        const float dx = bx - ax, dy = by - ay;
        const float length2 = dx * dx + dy * dy;
        const float limit = tolerance * tolerance * length2;
        while (j > first && length2 > 1e-6f) {
            const float cx = xy[2 * (j - 1)] * s, cy = xy[2 * (j - 1) + 1] * s;
            const float cross = dx * (cy - ay) - dy * (cx - ax);
            if (cross * cross > limit || (cx - bx) * dx + (cy - by) * dy < 0)
                break;
            --j;
            bx = cx;
            by = cy;
        }
        draw(i, j);
        ax = bx;
        ay = by;
        i = j;
    }
}

// The end points (design units) of the segment seen last, to tell a repeat of it.
class LastSegment
{
public:
    // Whether the segment is the same as the last one; it becomes the last one.
    bool repeats(float ax, float ay, float bx, float by)
    {
        const std::array<float, 4> next{ax, ay, bx, by};
        const bool same = m_valid && next == m_points;
        m_points = next;
        m_valid = true;
        return same;
    }
    void forget() { m_valid = false; }

private:
    std::array<float, 4> m_points{};
    bool m_valid = false;
};

// Where one point lands: the scaled design position moved by the origin, the same sum in every
// frame, whole or in parts.
struct Place
{
    const float *xy;
    float s, ox, oy;
    float x(std::uint32_t i) const { return atX(xy[2 * i]); }
    float y(std::uint32_t i) const { return atY(xy[2 * i + 1]); }
    float atX(float designX) const { return designX * s + ox; }
    float atY(float designY) const { return designY * s + oy; }
};

} // namespace

void StitchLines::addLine(std::span<const QPointF> points, QRgb color)
{
    if (points.size() < 2)
        return;
    const auto lineIndex = std::uint32_t(m_lines.size());
    const auto first = std::uint32_t(m_xy.size() / 2);
    m_lines.push_back({first, std::uint32_t(points.size()), color});
    for (const QPointF &p : points) {
        m_xy.push_back(float(p.x()));
        m_xy.push_back(float(p.y()));
    }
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

inline int StitchRaster::tileSize(int tx, int ty) const
{
    return std::min(8, m_w - (tx << 3)) * std::min(8, m_h - (ty << 3));
}

void StitchRaster::reset(QImage &image, std::span<const QRect> only)
{
    m_bits = reinterpret_cast<std::uint32_t *>(image.bits());
    m_stride = image.bytesPerLine() / 4;
    m_w = image.width();
    m_h = image.height();
    m_tilesX = (m_w + 7) >> 3;
    m_tilesY = (m_h + 7) >> 3;
    m_areasX = (m_tilesX + 7) >> 3;
    m_areasY = (m_tilesY + 7) >> 3;
    m_areaWords = (m_areasX + 63) >> 6;
    m_tileCount.assign(std::size_t(m_tilesX) * m_tilesY, 0);
    m_areaCount.assign(std::size_t(m_areasX) * m_areasY, 0);
    m_areaFull.assign(std::size_t(m_areaWords) * m_areasY, 0);
    m_rowWords = (m_w + 63) >> 6;
    m_done.assign(std::size_t(m_rowWords) * m_h, 0);
    // (Every pass that gathers coverage clears what it gathered, so a buffer of the right size is
    // clear already.)
    if (m_union.size() != std::size_t(m_w) * m_h)
        m_union.assign(std::size_t(m_w) * m_h, 0);
    m_touched.clear();
    m_clip = QRect(0, 0, m_w, m_h);
    m_open = qint64(m_w) * m_h;
    if (only.empty())
        return;
    // Everything outside `only` counts as covered, so that nothing is drawn there.
    std::fill(m_done.begin(), m_done.end(), ~std::uint64_t(0));
    const QRect bounds(0, 0, m_w, m_h);
    m_open = 0;
    for (const QRect &r : only) {
        const QRect c = r & bounds;
        m_open += c.isEmpty() ? 0 : qint64(c.width()) * c.height();
        for (int y = c.top(); y <= c.bottom() && !c.isEmpty(); ++y)
            for (int x = c.left(); x <= c.right(); ++x)
                m_done[std::size_t(y) * m_rowWords + (x >> 6)] &= ~(std::uint64_t(1) << (x & 63));
    }
    // Tiles start covered; each rectangle opens its pixels in the tiles it crosses.
    for (int ty = 0; ty < m_tilesY; ++ty)
        for (int tx = 0; tx < m_tilesX; ++tx)
            m_tileCount[std::size_t(ty) * m_tilesX + tx] = std::uint8_t(tileSize(tx, ty));
    for (const QRect &r : only) {
        const QRect c = r & bounds;
        for (int ty = c.top() >> 3; ty <= c.bottom() >> 3 && !c.isEmpty(); ++ty) {
            const int rows = std::min(c.bottom(), (ty << 3) + 7) - std::max(c.top(), ty << 3) + 1;
            for (int tx = c.left() >> 3; tx <= c.right() >> 3; ++tx) {
                const int columns = std::min(c.right(), (tx << 3) + 7) - std::max(c.left(), tx << 3) + 1;
                m_tileCount[std::size_t(ty) * m_tilesX + tx] -= std::uint8_t(rows * columns);
            }
        }
    }
    for (int ty = 0; ty < m_tilesY; ++ty)
        for (int tx = 0; tx < m_tilesX; ++tx)
            if (m_tileCount[std::size_t(ty) * m_tilesX + tx] == tileSize(tx, ty))
                ++m_areaCount[std::size_t(ty >> 3) * m_areasX + (tx >> 3)];
    for (int ay = 0; ay < m_areasY; ++ay)
        for (int ax = 0; ax < m_areasX; ++ax)
            if (m_areaCount[std::size_t(ay) * m_areasX + ax] ==
                std::min(8, m_tilesX - (ax << 3)) * std::min(8, m_tilesY - (ay << 3)))
                m_areaFull[std::size_t(ay) * m_areaWords + (ax >> 6)] |= std::uint64_t(1) << (ax & 63);
}

bool StitchRaster::covered(int x0, int y0, int x1, int y1) const
{
    // Area by area (64×64 pixels): only the areas not wholly covered are looked at pixel row by
    // pixel row, so a large block next to a narrow strip being drawn costs a few words per area.
    for (int ay = y0 >> 6; ay <= y1 >> 6; ++ay) {
        const std::uint64_t *full = m_areaFull.data() + std::size_t(ay) * m_areaWords;
        if (allSet(full, x0 >> 6, x1 >> 6))
            continue;
        const int rowFirst = std::max(y0, ay << 6), rowLast = std::min(y1, (ay << 6) + 63);
        for (int ax = x0 >> 6; ax <= x1 >> 6; ++ax) {
            if ((full[ax >> 6] >> (ax & 63)) & 1)
                continue;
            const int first = std::max(x0, ax << 6), last = std::min(x1, (ax << 6) + 63);
            for (int y = rowFirst; y <= rowLast; ++y)
                if (!allSet(m_done.data() + std::size_t(y) * m_rowWords, first, last))
                    return false;
        }
    }
    return true;
}

void StitchRaster::markCovered(int x, int y)
{
    m_done[std::size_t(y) * m_rowWords + (x >> 6)] |= std::uint64_t(1) << (x & 63);
    --m_open;
    const int tx = x >> 3, ty = y >> 3;
    if (++m_tileCount[std::size_t(ty) * m_tilesX + tx] != tileSize(tx, ty))
        return;
    const int ax = tx >> 3, ay = ty >> 3;
    const int areaSize = std::min(8, m_tilesX - (ax << 3)) * std::min(8, m_tilesY - (ay << 3));
    if (++m_areaCount[std::size_t(ay) * m_areasX + ax] == areaSize)
        m_areaFull[std::size_t(ay) * m_areaWords + (ax >> 6)] |= std::uint64_t(1) << (ax & 63);
}

// Calls plot(pixel, x, y, coverage 1…256) for every pixel not yet covered that the round-capped
// line of the given radius touches. Coverage is the overlap of the pixel's one-pixel box with the
// line's width, measured along the distance to the stitch. Returns false when none of the pixels it
// could touch was open (then the same line drawn again, with no pixel uncovered, draws nothing).
template <typename Plot> bool StitchRaster::segment(float ax, float ay, float bx, float by, float radius, Plot &&plot)
{
    // Pixel centres at whole coordinates.
    ax -= 0.5f;
    ay -= 0.5f;
    bx -= 0.5f;
    by -= 0.5f;
    if (radius <= kThin)
        return thinSegment(ax, ay, bx, by, radius, plot);
    const float reach = radius + 0.5f;
    const float top = std::min(ay, by), bottom = std::max(ay, by);
    const int y0 = std::max(ceilInt(top - reach), m_clip.top());
    const int y1 = std::min(floorInt(bottom + reach), m_clip.bottom());
    const int left = std::max(ceilInt(std::min(ax, bx) - reach), m_clip.left());
    const int right = std::min(floorInt(std::max(ax, bx) + reach), m_clip.right());
    if (y0 > y1 || left > right || covered(left, y0, right, y1))
        return false;
    const float dx = bx - ax, dy = by - ay;
    const float length2 = dx * dx + dy * dy;
    const float inverse = length2 > 1e-12f ? 1 / length2 : 0;
    const float peak = std::min(2 * radius, 1.0f);
    const bool flat = bottom - top < 1e-4f;
    const float slope = flat ? 0 : dx / dy;
    const float tx = dx * inverse, ty = dy * inverse;
    std::uint32_t *const bits = m_bits;
    const qsizetype stride = m_stride;
    const std::uint64_t *const done = m_done.data();
    const int rowWords = m_rowWords;
    for (int y = y0; y <= y1; ++y) {
        // Columns within reach: the centre line's extent between heights y ± reach, widened.
        float xa0, xb0;
        if (flat) {
            xa0 = std::min(ax, bx);
            xb0 = std::max(ax, bx);
        } else {
            xa0 = ax + (std::clamp(float(y) - reach, top, bottom) - ay) * slope;
            xb0 = ax + (std::clamp(float(y) + reach, top, bottom) - ay) * slope;
            if (xa0 > xb0)
                std::swap(xa0, xb0);
        }
        const int xa = std::max(ceilInt(xa0 - reach), left);
        const int xb = std::min(floorInt(xb0 + reach), right);
        std::uint32_t *row = bits + y * stride;
        const std::uint64_t *doneRow = done + std::size_t(y) * rowWords;
        const float py = float(y) - ay;
        const float rowT = py * ty;
        for (int w = xa >> 6; w <= xb >> 6; ++w) {
            const int lo = w == xa >> 6 ? xa & 63 : 0;
            const int hi = w == xb >> 6 ? xb & 63 : 63;
            std::uint64_t open = ~doneRow[w] & (~std::uint64_t(0) >> (63 - hi)) & (~std::uint64_t(0) << lo);
            while (open) {
                const int x = (w << 6) + std::countr_zero(open);
                open &= open - 1;
                const float px = float(x) - ax;
                const float t = std::clamp(px * tx + rowT, 0.0f, 1.0f);
                const float ex = px - t * dx, ey = py - t * dy;
                const float c = std::min(reach - std::sqrt(ex * ex + ey * ey), peak);
                if (c > 0)
                    plot(row + x, x, y, int(c * 256 + 0.5f));
            }
        }
    }
    return true;
}

// A line of at most two pixels, pixel centres at whole coordinates: along its major axis each pixel
// column (or row) gets the part of the line's width that falls into each of its pixels.
template <typename Plot>
bool StitchRaster::thinSegment(float ax, float ay, float bx, float by, float radius, Plot &plot)
{
    float dx = bx - ax, dy = by - ay;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 1e-6f) {
        dx /= length;
        dy /= length;
    } else {
        dx = 1;
        dy = 0;
    }
    // Square caps.
    ax -= dx * radius;
    ay -= dy * radius;
    bx += dx * radius;
    by += dy * radius;
    if (std::abs(by - ay) > std::abs(bx - ax))
        return thinAlong<true>(ay, ax, by, bx, radius, plot);
    return thinAlong<false>(ax, ay, bx, by, radius, plot);
}

// The line from (m0, n0) to (m1, n1) in (major, minor) coordinates: (y, x) when steep.
template <bool Steep, typename Plot>
bool StitchRaster::thinAlong(float m0, float n0, float m1, float n1, float radius, Plot &plot)
{
    if (m0 > m1) {
        std::swap(m0, m1);
        std::swap(n0, n1);
    }
    const float slope = m1 - m0 > 1e-6f ? (n1 - n0) / (m1 - m0) : 0;
    const float half = radius * std::sqrt(1 + slope * slope);
    const int majorFirst = Steep ? m_clip.top() : m_clip.left(), majorLast = Steep ? m_clip.bottom() : m_clip.right();
    const int minorFirst = Steep ? m_clip.left() : m_clip.top(), minorLast = Steep ? m_clip.right() : m_clip.bottom();
    const int first = std::max(ceilInt(m0 - 0.5f), majorFirst), last = std::min(floorInt(m1 + 0.5f), majorLast);
    auto centreAt = [&](int m) { return n0 + (std::clamp(float(m), m0, m1) - m0) * slope; };
    // The pixels the loop below can reach (the centre moves monotonically from `first` to `last`):
    // nothing to do when they are all covered. Along the edge of a design, where thread meets the
    // background, a box with a margin for any angle never is, however many lines lie there.
    const float centreFirst = centreAt(first), centreLast = centreAt(last);
    const int nearest = std::max(ceilInt(std::min(centreFirst, centreLast) - half - 0.5f), minorFirst);
    const int furthest = std::min(floorInt(std::max(centreFirst, centreLast) + half + 0.5f), minorLast);
    if (first > last || nearest > furthest ||
        (Steep ? covered(nearest, first, furthest, last) : covered(first, nearest, last, furthest)))
        return false;
    std::uint32_t *const bits = m_bits;
    const qsizetype stride = m_stride;
    const std::uint64_t *const done = m_done.data();
    const std::size_t rowWords = std::size_t(m_rowWords);
    for (int m = first; m <= last; ++m) {
        const float along = std::min(float(m) + 0.5f, m1) - std::max(float(m) - 0.5f, m0);
        if (along <= 0)
            continue;
        const float centre = centreAt(m);
        const float lo = centre - half, hi = centre + half;
        const int n1i = std::min(floorInt(hi + 0.5f), minorLast);
        for (int n = std::max(ceilInt(lo - 0.5f), minorFirst); n <= n1i; ++n) {
            const int x = Steep ? n : m, y = Steep ? m : n;
            if (done[std::size_t(y) * rowWords + (x >> 6)] >> (x & 63) & 1)
                continue;
            const float across = std::min(float(n) + 0.5f, hi) - std::max(float(n) - 0.5f, lo);
            const int coverage = int(std::min(across, 1.0f) * along * 256 + 0.5f);
            if (coverage > 0)
                plot(bits + y * stride + x, x, y, coverage);
        }
    }
    return true;
}

inline void StitchRaster::unionPixel(int x, int y, int coverage)
{
    const std::size_t i = std::size_t(y) * m_w + x;
    const auto c = std::uint8_t(std::min(coverage, 255));
    if (c <= m_union[i])
        return;
    if (m_union[i] == 0)
        m_touched.push_back(std::uint32_t(i));
    m_union[i] = c;
}

// Moves the gathered coverage of one line into `accumulated` (as alpha of `color`) or draws it
// over `onto`, and clears it. A pixel of `accumulated` that no more of `color` can change counts as
// covered from then on, so that later lines skip it (and whole lines over such pixels are skipped).
void StitchRaster::flushUnion(QRgb color, std::vector<std::uint8_t> *accumulated, QImage *onto)
{
    const std::uint32_t source = qPremultiply(color);
    for (const std::uint32_t i : m_touched) {
        const std::uint32_t a = m_union[i];
        m_union[i] = 0;
        if (accumulated) {
            std::uint8_t &s = (*accumulated)[i];
            const std::uint32_t add = byteMul(qAlpha(color), a);
            s = std::uint8_t(s + byteMul(add, 255 - s));
            if (byteMul(qAlpha(color), 255 - s) == 0)
                markCovered(int(i % std::uint32_t(m_w)), int(i / std::uint32_t(m_w)));
        } else if (onto) {
            // (Rows of 32-bit pixels are packed: the index is the pixel's offset.)
            std::uint32_t &d = m_bits[m_stride == m_w ? i : (i / m_w) * m_stride + i % m_w];
            const std::uint32_t src = byteMul(source, a);
            d = src + byteMul(d, 255 - qAlpha(src));
        }
    }
    m_touched.clear();
}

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

void StitchRaster::render(QImage &image, const StitchLines &lines, const StitchFrame &frame,
                          std::span<const QRect> only, const StitchIndex *index)
{
    const QRect whole = image.rect();
    const std::span<const QRect> parts = only.empty() ? std::span<const QRect>(&whole, 1) : only;
    for (const QRect &r : parts) {
        const QRect c = r & whole;
        for (int y = c.top(); y <= c.bottom() && !c.isEmpty(); ++y)
            std::fill_n(reinterpret_cast<std::uint32_t *>(image.scanLine(y)) + c.left(), c.width(), 0u);
    }
    reset(image, only);
    if (m_w == 0 || m_h == 0)
        return;
    const float s = float(frame.scale);
    const float ox = float(frame.origin.x()), oy = float(frame.origin.y());
    const float *xy = lines.m_xy.data();
    // Parts of the image: the segments near them, from the index, when it fits.
    const bool indexed = !only.empty() && index && index->fits(frame);
    if (indexed)
        markNear(*index, only, ox, oy);
    // Calls visit(segment) for the marked segments of the index, in its order or the reverse, until
    // it returns false.
    auto eachNear = [&](bool forward, auto &&visit) {
        const auto words = std::int64_t(m_near.size());
        for (std::int64_t n = 0; n < words; ++n) {
            const std::int64_t w = forward ? n : words - 1 - n;
            std::uint64_t bits = m_near[std::size_t(w)];
            while (bits) {
                const int bit = forward ? std::countr_zero(bits) : 63 - std::countl_zero(bits);
                bits &= ~(std::uint64_t(1) << bit);
                if (!visit(index->m_segments[std::size_t(w * 64 + bit)]))
                    return;
            }
        }
    };

    // Calls draw() once for each rectangle of `only` near the segment from (ax, ay) to (bx, by),
    // with the pixels to look at cut to the part of the rectangle along the segment: a long segment
    // that crosses a narrow strip costs what it draws there.
    auto nearParts = [&](float ax, float ay, float bx, float by, float radius, std::span<const QRect> rects,
                         auto &&draw) {
        const float reach = pixelReach(radius) + 1;
        const float left = std::min(ax, bx) - reach, right = std::max(ax, bx) + reach;
        const float top = std::min(ay, by) - reach, bottom = std::max(ay, by) + reach;
        for (const QRect &r : rects) {
            if (right < float(r.left()) || left > float(r.right() + 1) || bottom < float(r.top()) ||
                top > float(r.bottom() + 1))
                continue;
            // The part of the segment within the rectangle widened by the reach (pixel centres at
            // whole coordinates, as segment() takes them).
            const float lo[2] = {float(r.left()) - reach + 0.5f, float(r.top()) - reach + 0.5f};
            const float hi[2] = {float(r.right()) + reach + 0.5f, float(r.bottom()) + reach + 0.5f};
            const float p[2] = {ax, ay}, q[2] = {bx, by}, d[2] = {bx - ax, by - ay};
            float t0 = 0, t1 = 1;
            for (int k = 0; k < 2 && t0 <= t1; ++k) {
                // Wholly within on this axis: the division below would leave t0 and t1 as they are.
                if (std::min(p[k], q[k]) >= lo[k] && std::max(p[k], q[k]) <= hi[k])
                    continue;
                if (std::abs(d[k]) < 1e-9f) {
                    if (p[k] < lo[k] || p[k] > hi[k])
                        t1 = -1;
                    continue;
                }
                float u = (lo[k] - p[k]) / d[k], v = (hi[k] - p[k]) / d[k];
                if (u > v)
                    std::swap(u, v);
                t0 = std::max(t0, u);
                t1 = std::min(t1, v);
            }
            if (t0 > t1)
                continue;
            const float x0 = ax + d[0] * t0, x1 = ax + d[0] * t1, y0 = ay + d[1] * t0, y1 = ay + d[1] * t1;
            // (Cut to the rectangle here rather than with QRect's & : this runs for every segment
            // near what is drawn.)
            const int partLeft = std::max(floorInt(std::min(x0, x1) - reach), r.left());
            const int partRight = std::min(ceilInt(std::max(x0, x1) + reach), r.right());
            const int partTop = std::max(floorInt(std::min(y0, y1) - reach), r.top());
            const int partBottom = std::min(ceilInt(std::max(y0, y1) + reach), r.bottom());
            if (partLeft > partRight || partTop > partBottom)
                continue;
            m_clip = QRect(QPoint(partLeft, partTop), QPoint(partRight, partBottom));
            draw();
        }
        m_clip = QRect(0, 0, m_w, m_h);
    };

    // Whether a block drawn with the given reach and shift is out of view or under covered pixels.
    // (Pixels whose centre is within `reach` of the block's bounds.)
    auto hidden = [&](const StitchLines::Block &b, float reach, float shift) {
        const int x0 = std::max(ceilInt(b.x0 * s + ox + shift - 0.5f - reach), 0);
        const int x1 = std::min(floorInt(b.x1 * s + ox + shift - 0.5f + reach), m_w - 1);
        const int y0 = std::max(ceilInt(b.y0 * s + oy + shift - 0.5f - reach), 0);
        const int y1 = std::min(floorInt(b.y1 * s + oy + shift - 0.5f + reach), m_h - 1);
        return x0 > x1 || y0 > y1 || covered(x0, y0, x1, y1);
    };

    // Lines, last first, each under the ones drawn before.
    const float radius = float(frame.width / 2);
    {
        const Place at{xy, s, ox, oy};
        std::uint32_t source = 0;
        auto under = [&](std::uint32_t *p, int x, int y, int coverage) {
            const std::uint32_t d = *p;
            const std::uint32_t open = 255 - (d >> 24);
            const std::uint32_t k = (std::uint32_t(coverage) * open + 128) >> 8;
            *p = d + byteMul(source, k);
            if (open - k <= kCoveredBelow)
                markCovered(x, y);
        };
        auto draw = [&](std::uint32_t i, std::uint32_t j) {
            segment(at.x(i), at.y(i), at.x(j), at.y(j), radius, under);
        };
        if (indexed) {
            // A segment the same as the one before, which found all its pixels covered, finds them
            // covered too (pixels only become covered here): stitches piled on one point, as where a
            // design's edge clamps them, are looked at once.
            LastSegment last;
            bool lastOpen = true;
            // Once every pixel is covered, nothing behind can show.
            eachNear(true, [&](const StitchIndex::Segment &g) {
                if (last.repeats(g.ax, g.ay, g.bx, g.by) && !lastOpen)
                    return true;
                source = lines.m_lines[g.line].color | 0xff000000;
                const float ax = at.atX(g.ax), ay = at.atY(g.ay), bx = at.atX(g.bx), by = at.atY(g.by);
                lastOpen = false;
                nearParts(ax, ay, bx, by, radius, only, [&] { lastOpen |= segment(ax, ay, bx, by, radius, under); });
                return m_open > 0;
            });
        } else {
            for (auto b = lines.m_blocks.rbegin(); b != lines.m_blocks.rend() && m_open > 0; ++b) {
                if (hidden(*b, pixelReach(radius), 0))
                    continue;
                source = lines.m_lines[b->line].color | 0xff000000;
                straightRuns(xy, b->first, b->first + b->count - 1, s, kStraight, draw);
            }
        }
    }

    // Shadows, under all lines: only where the lines left something open.
    const bool shadows = frame.shadowWidth > 0 && qAlpha(frame.shadowColor) > 0 && m_open > 0;
    if (shadows) {
        m_shadow.assign(std::size_t(m_w) * m_h, 0);
        const float shadowRadius = float(frame.shadowWidth / 2);
        const float shift = float(frame.shadowOffset);
        const Place at{xy, s, ox + shift, oy + shift};
        auto gather = [&](std::uint32_t *, int x, int y, int coverage) { unionPixel(x, y, coverage); };
        // A line's shadow is the union of its segments' shadows, so a segment the same as the one
        // before it in the line adds nothing: stitches piled on one point, as where a design's edge
        // clamps them, cast their shadow once. (Design units, compared before anything is drawn.)
        LastSegment last;
        auto draw = [&](std::uint32_t i, std::uint32_t j) {
            if (!last.repeats(xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1]))
                segment(at.x(i), at.y(i), at.x(j), at.y(j), shadowRadius, gather);
        };
        std::uint32_t line = UINT32_MAX;
        auto startLine = [&](std::uint32_t next) {
            if (next != line) {
                flushUnion(frame.shadowColor, &m_shadow, nullptr);
                line = next;
                last.forget();
            }
        };
        if (indexed) {
            // The reverse of the index's order: first line first.
            eachNear(false, [&](const StitchIndex::Segment &g) {
                startLine(g.line);
                if (last.repeats(g.ax, g.ay, g.bx, g.by))
                    return true;
                const float ax = at.atX(g.ax), ay = at.atY(g.ay), bx = at.atX(g.bx), by = at.atY(g.by);
                nearParts(ax, ay, bx, by, shadowRadius, only, [&] { segment(ax, ay, bx, by, shadowRadius, gather); });
                return true;
            });
        } else {
            for (const StitchLines::Block &b : lines.m_blocks) {
                startLine(b.line);
                if (hidden(b, pixelReach(shadowRadius), shift))
                    continue;
                straightRuns(xy, b.first, b.first + b.count - 1, s, kStraight, draw);
            }
        }
        flushUnion(frame.shadowColor, &m_shadow, nullptr);
    }

    // The shadows and the background under what is open.
    const std::uint32_t background = frame.background | 0xff000000;
    for (const QRect &r : parts) {
        const QRect c = r & whole;
        for (int y = c.top(); y <= c.bottom() && !c.isEmpty(); ++y) {
            std::uint32_t *row = m_bits + y * m_stride;
            const std::uint8_t *shade = shadows ? m_shadow.data() + std::size_t(y) * m_w : nullptr;
            for (int x = c.left(); x <= c.right(); ++x) {
                const std::uint32_t d = row[x];
                const std::uint32_t open = 255 - (d >> 24);
                if (open == 0)
                    continue;
                const std::uint32_t lit = shade ? byteMul(open, 255 - shade[x]) : open;
                row[x] = (d + byteMul(background, lit)) | 0xff000000;
            }
        }
    }
}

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

void blendSprite(QImage &image, const QImage &sprite, QPoint at, QRect clip)
{
    clip &= image.rect();
    const int x0 = std::max(at.x(), clip.left()), x1 = std::min(at.x() + sprite.width(), clip.right() + 1);
    const int y0 = std::max(at.y(), clip.top()), y1 = std::min(at.y() + sprite.height(), clip.bottom() + 1);
    for (int y = y0; y < y1; ++y) {
        auto *d = reinterpret_cast<std::uint32_t *>(image.scanLine(y));
        const auto *s = reinterpret_cast<const std::uint32_t *>(sprite.constScanLine(y - at.y())) - at.x();
        for (int x = x0; x < x1; ++x)
            if (const std::uint32_t src = s[x]; src != 0)
                d[x] = src + byteMul(d[x], 255 - qAlpha(src));
    }
}

} // namespace loomcast
