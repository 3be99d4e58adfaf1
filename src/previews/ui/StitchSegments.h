#pragma once

// The drawing of one segment into the raster's image, and the bookkeeping of covered pixels that
// runs for every pixel drawn: inline, for the files that draw (lines, shadows, dashes). Internal to
// the stitch raster.

#include "StitchGeometry.h"
#include "StitchRaster.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace loomcast {

using namespace raster;

inline int StitchRaster::tileSize(int tx, int ty) const
{
    return std::min(8, m_w - (tx << 3)) * std::min(8, m_h - (ty << 3));
}

inline void StitchRaster::markCovered(int x, int y)
{
    m_done[std::size_t(y) * m_rowWords + (x >> 6)] |= std::uint64_t(1) << (x & 63);
    --m_open;
    const int tx = x >> 3, ty = y >> 3;
    if (++m_tileCount[std::size_t(ty) * m_tilesX + tx] != tileSize(tx, ty))
        return;
    m_tileFull[std::size_t(ty) * m_tileWords + (tx >> 6)] |= std::uint64_t(1) << (tx & 63);
    const int ax = tx >> 3, ay = ty >> 3;
    const int areaSize = std::min(8, m_tilesX - (ax << 3)) * std::min(8, m_tilesY - (ay << 3));
    if (++m_areaCount[std::size_t(ay) * m_areasX + ax] == areaSize)
        m_areaFull[std::size_t(ay) * m_areaWords + (ax >> 6)] |= std::uint64_t(1) << (ax & 63);
}

// Whether the pixels within `reach` of the bounds of the segment from (ax, ay) to (bx, by) lie
// outside the image or in 8×8 tiles wholly covered: then the segment draws nothing there. A few
// bytes to read, before the segment is cut to the parts being drawn; where layers of thread lie
// over a strip, most segments end here.
inline bool StitchRaster::tilesCovered(float ax, float ay, float bx, float by, float reach) const
{
    const int x0 = std::max(floorInt(std::min(ax, bx) - reach), 0);
    const int x1 = std::min(ceilInt(std::max(ax, bx) + reach), m_w - 1);
    const int y0 = std::max(floorInt(std::min(ay, by) - reach), 0);
    const int y1 = std::min(ceilInt(std::max(ay, by) + reach), m_h - 1);
    for (int ty = y0 >> 3; ty <= y1 >> 3 && x0 <= x1; ++ty)
        if (!allSet(m_tileFull.data() + std::size_t(ty) * std::size_t(m_tileWords), x0 >> 3, x1 >> 3))
            return false;
    return true;
}

// Calls plot(pixel, x, y, coverage 1…256) for every pixel not yet covered that the round-capped
// line of the given radius touches. Coverage is the overlap of the pixel's one-pixel box with the
// line's width, measured along the distance to the stitch. Returns false when none of the pixels it
// could touch was open (then the same line drawn again, with no pixel uncovered, draws nothing).
// With Open, no pixel within m_clip is covered (nothing is looked up) and `pixel` is null: the
// coverage goes elsewhere than the image.
template <bool Open, typename Plot>
bool StitchRaster::segment(float ax, float ay, float bx, float by, float radius, Plot &&plot)
{
    // Pixel centres at whole coordinates.
    ax -= 0.5f;
    ay -= 0.5f;
    bx -= 0.5f;
    by -= 0.5f;
    if (radius <= kThin)
        return thinSegment<Open>(ax, ay, bx, by, radius, plot);
    const float reach = radius + 0.5f;
    const float top = std::min(ay, by), bottom = std::max(ay, by);
    const int y0 = std::max(ceilInt(top - reach), m_clip.top());
    const int y1 = std::min(floorInt(bottom + reach), m_clip.bottom());
    const int left = std::max(ceilInt(std::min(ax, bx) - reach), m_clip.left());
    const int right = std::min(floorInt(std::max(ax, bx) + reach), m_clip.right());
    if (y0 > y1 || left > right || (!Open && covered(left, y0, right, y1)))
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
        // (With Open, the image may be none of these pixels: neither it nor the covered bits are read.)
        std::uint32_t *row = Open ? nullptr : bits + y * stride;
        const std::uint64_t *doneRow = Open ? nullptr : done + std::size_t(y) * rowWords;
        const float py = float(y) - ay;
        const float rowT = py * ty;
        for (int w = xa >> 6; w <= xb >> 6; ++w) {
            const int lo = w == xa >> 6 ? xa & 63 : 0;
            const int hi = w == xb >> 6 ? xb & 63 : 63;
            std::uint64_t open =
                (Open ? ~std::uint64_t(0) : ~doneRow[w]) & (~std::uint64_t(0) >> (63 - hi)) & (~std::uint64_t(0) << lo);
            while (open) {
                const int x = (w << 6) + std::countr_zero(open);
                open &= open - 1;
                const float px = float(x) - ax;
                const float t = std::clamp(px * tx + rowT, 0.0f, 1.0f);
                const float ex = px - t * dx, ey = py - t * dy;
                const float c = std::min(reach - std::sqrt(ex * ex + ey * ey), peak);
                if (c > 0)
                    plot(Open ? nullptr : row + x, x, y, int(c * 256 + 0.5f));
            }
        }
    }
    return true;
}

// A line of at most two pixels, pixel centres at whole coordinates: along its major axis each pixel
// column (or row) gets the part of the line's width that falls into each of its pixels.
template <bool Open, typename Plot>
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
        return thinAlong<true, Open>(ay, ax, by, bx, radius, plot);
    return thinAlong<false, Open>(ax, ay, bx, by, radius, plot);
}

// The line from (m0, n0) to (m1, n1) in (major, minor) coordinates: (y, x) when steep.
template <bool Steep, bool Open, typename Plot>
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
        (!Open && (Steep ? covered(nearest, first, furthest, last) : covered(first, nearest, last, furthest))))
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
            if (!Open && (done[std::size_t(y) * rowWords + (x >> 6)] >> (x & 63) & 1))
                continue;
            const float across = std::min(float(n) + 0.5f, hi) - std::max(float(n) - 0.5f, lo);
            const int coverage = int(std::min(across, 1.0f) * along * 256 + 0.5f);
            if (coverage > 0)
                plot(Open ? nullptr : bits + y * stride + x, x, y, coverage);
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

} // namespace loomcast
