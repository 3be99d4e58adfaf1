#pragma once

// What the stitch raster's files share: limits, pixel arithmetic, straight runs and the mapping of
// a design point. Internal to the stitch raster.

#include <array>
#include <cstdint>

namespace loomcast::raster {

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

} // namespace loomcast::raster
