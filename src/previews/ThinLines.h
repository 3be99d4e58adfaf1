#pragma once

// Lines no wider than a pixel, drawn straight into a bitmap, and the walk that hands them the
// segments of a design's runs: the thin-line drawing of the thumbnails, shared by the ways of
// drawing them (at once, or in bands on several threads). Internal to the thin-line renderer.

#include "ThinRender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace loomcast::thin {

constexpr std::uint32_t alphaOf(std::uint32_t argb)
{
    return argb >> 24;
}

// c * a / 255, rounded, for 8-bit c and a.
constexpr std::uint32_t mul255(std::uint32_t c, std::uint32_t a)
{
    const std::uint32_t t = c * a;
    return (t + (t >> 8) + 0x80) >> 8;
}

// An ARGB colour premultiplied by its alpha.
constexpr std::uint32_t premultiplied(std::uint32_t argb)
{
    const std::uint32_t a = alphaOf(argb);
    return a << 24 | mul255((argb >> 16) & 0xff, a) << 16 | mul255((argb >> 8) & 0xff, a) << 8 | mul255(argb & 0xff, a);
}

// A mapped point in 16.16 fixed point, pixel centres at whole coordinates, and whether it lies
// near enough to the bitmap to be drawn (the renderer makes no others; the rest fit the
// fixed-point range with room to spare).
struct FixedPoint
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool near = false;
};

// A coordinate in 16.16 fixed point.
[[gnu::always_inline]] inline std::int32_t toFixed(double v)
{
    return std::int32_t(v * 65536.0 + (v >= 0 ? 0.5 : -0.5));
}

[[gnu::always_inline]] inline FixedPoint fixedPoint(PicturePoint p)
{
    constexpr double reach = 16384;
    const double x = p.x - 0.5, y = p.y - 0.5;
    if (!(std::abs(x) < reach && std::abs(y) < reach))
        return {};
    return {toFixed(x), toFixed(y), true};
}

// rise * 65536 / run, truncated toward zero, for 0 < run and |rise| <= run (a line's extent across
// its major axis over its extent along it; 16.16 fixed point, so both lie within ±2^31), whose
// quotient fits 17 bits. On x86-64 one division of 64 by 32 bits: on every generation of those
// cores it takes fewer cycles than a floating-point division with its conversions, where a division
// of 64 by 64 bits takes several times more on older ones. Elsewhere the floating-point division,
// which gives the same quotient: the true quotient lies at least 1/run from the next whole number,
// far more than the double's rounding error at 2^17.
[[gnu::always_inline]] inline std::int32_t slope(std::int32_t rise, std::int32_t run)
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(LOOMCAST_EMBROIDERY_PORTABLE)
    const std::int64_t dividend = std::int64_t(rise) * 65536;
    std::int32_t low = std::int32_t(dividend), high = std::int32_t(dividend >> 32);
    asm("idivl %[run]" : "+a"(low), "+d"(high) : [run] "rm"(run) : "cc");
    return low;
#else
    return std::int32_t(double(rise) * 65536.0 / double(run));
#endif
}

// The walk of `walkRuns`, handing each segment of each run to `segment` at once, in the same
// order, each point mapped and converted once.
template <typename Segment, typename NextColor>
void walkSegments(std::span<const Stitch> stitches, const Fit &fit, double shift, float limitSquared, Segment segment,
                  NextColor nextColor)
{
    FixedPoint last;
    walkRuns(
        stitches, limitSquared,
        [&](const Stitch &s, bool joined) {
            const FixedPoint p = fixedPoint(fit.map(s, shift));
            if (joined && last.near && p.near)
                segment(last, p);
            last = p;
        },
        [] {}, nextColor);
}

// Lines no wider than a pixel, drawn straight into the bitmap: anti-aliased one-pixel lines
// (Wu's method) whose coverage is scaled by the line width, as a painter draws such thin lines
// itself, at a fraction of a painter's cost per segment. The walk along a line runs in 16.16
// fixed point with 8-bit coverage; lines whose pixels all lie inside the bitmap skip the bounds
// check per pixel.
class ThinLines
{
public:
    // Draws only into the rows from `top` up to `bottom` (exclusive): a band of the bitmap, each
    // pixel of which gets exactly the blends, in the same order, it gets when the whole bitmap
    // is drawn at once.
    ThinLines(PixelRows rows, int top, int bottom)
        : m_bits(reinterpret_cast<std::uint8_t *>(rows.bits)),
          m_stride(rows.stride * std::ptrdiff_t(sizeof(std::uint32_t))), m_size(rows.size), m_top(top), m_bottom(bottom)
    {
    }

    void setColor(std::uint32_t argb, double width)
    {
        // The colour premultiplied by its alpha and by the line width, as 8-bit channels.
        const double scaled = double(alphaOf(argb)) * std::min(width, 1.0);
        const std::uint32_t alpha = std::uint32_t(scaled + 0.5);
        const std::uint32_t source = premultiplied((argb & 0xffffff) | alpha << 24);
        // The colour at each coverage, and what is left of the pixel under it.
        for (std::uint32_t coverage = 0; coverage <= 256; ++coverage) {
            const std::uint32_t s = byteMul(source, coverage);
            m_over[coverage] = {s, 256 - alphaOf(s)};
        }
    }

    // One segment between two near points.
    void segment(const FixedPoint &a, const FixedPoint &b)
    {
        // A line's pixels lie within a pixel or two of its end points' rows.
        if ((std::max(a.y, b.y) >> 16) + 2 < m_top || (std::min(a.y, b.y) >> 16) - 2 >= m_bottom)
            return;
        if (std::abs(b.y - a.y) > std::abs(b.x - a.x))
            line<true>(a.y, a.x, b.y, b.x);
        else
            line<false>(a.x, a.y, b.x, b.y);
    }

private:
    // Each 8-bit channel of x times a / 256.
    static std::uint32_t byteMul(std::uint32_t x, std::uint32_t a)
    {
        const std::uint32_t rb = ((x & 0xff00ff) * a >> 8) & 0xff00ff;
        const std::uint32_t ag = (((x >> 8) & 0xff00ff) * a) & 0xff00ff00;
        return rb | ag;
    }

    // Source-over of the colour at `coverage` (0...256) onto one pixel.
    void blend(std::uint32_t &d, std::uint32_t coverage) const
    {
        const Over &over = m_over[coverage];
        d = over.source + byteMul(d, over.left);
    }

    void plotChecked(int x, int y, std::uint32_t coverage)
    {
        if (unsigned(x) < unsigned(m_size) && unsigned(y - m_top) < unsigned(m_bottom - m_top) && coverage != 0)
            blend(pixel(x, y), coverage);
    }

    std::uint32_t &pixel(int x, int y)
    {
        return reinterpret_cast<std::uint32_t *>(m_bits + std::ptrdiff_t(y) * m_stride)[x];
    }

    // The inner pixels of a line along its major axis, from `from` to `to` (exclusive), with the
    // minor coordinate `y` in 16.16 fixed point advancing by `step`. Each major step covers two
    // pixels across the minor axis, split by the fraction of y.
    template <bool Steep> void span(int from, int to, std::int32_t y, std::int32_t step)
    {
        // Along the major axis one pixel is 4 bytes (x) or a row (steep); across it the other.
        const std::ptrdiff_t major = Steep ? m_stride : 4;
        const std::ptrdiff_t minor = Steep ? 4 : m_stride;
        for (int m = from; m < to; ++m, y += step) {
            const int iy = y >> 16;
            const std::uint32_t f = std::uint32_t(y >> 8) & 0xff;
            std::uint8_t *p = m_bits + std::ptrdiff_t(m) * major + std::ptrdiff_t(iy) * minor;
            blend(*reinterpret_cast<std::uint32_t *>(p), 256 - f);
            if (f)
                blend(*reinterpret_cast<std::uint32_t *>(p + minor), f);
        }
    }

    // Blends one pixel given along the line's major and minor axes, known to lie in the band.
    template <bool Steep> void at(int major, int minor, std::uint32_t coverage)
    {
        if (Steep)
            blend(pixel(minor, major), coverage);
        else
            blend(pixel(major, minor), coverage);
    }

    // Plots one pixel given along the line's major and minor axes.
    template <bool Steep> void put(int major, int minor, std::uint32_t coverage)
    {
        if (Steep)
            plotChecked(minor, major, coverage);
        else
            plotChecked(major, minor, coverage);
    }

    // Wu's line from (x0, y0) to (x1, y1) in (major, minor) coordinates, 16.16 fixed point: (y, x)
    // when steep.
    template <bool Steep> void line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
    {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        constexpr std::int32_t one = 0x10000;
        constexpr std::int32_t half = 0x8000;
        const std::int32_t dx = x1 - x0;
        // |y1 - y0| <= dx: the caller walks along the longer axis.
        const std::int32_t gradient = dx < 1 ? 0 : slope(y1 - y0, dx);
        // Coverage 0...256 of two 0...1 fixed-point factors.
        auto times = [](std::int64_t a, std::int64_t b) { return std::uint32_t((a * b) >> 24); };
        // End points: coverage weighted by how much of their pixel the line spans.
        const std::int32_t xEnd0 = (x0 + half) & ~(one - 1);
        const std::int32_t yEnd0 = y0 + std::int32_t((std::int64_t(gradient) * (xEnd0 - x0)) >> 16);
        const std::int32_t gap0 = one - ((x0 + half) & (one - 1));
        const int px0 = xEnd0 >> 16;
        const std::int32_t xEnd1 = (x1 + half) & ~(one - 1);
        const int px1 = xEnd1 >> 16;
        // The second end point is drawn when it lies in another pixel of the major axis; the
        // pixels between them when there are any (most stitches of a thumbnail are a pixel or two
        // long: end points only).
        const bool secondEnd = px1 != px0;
        const bool between = px1 - px0 >= 2;
        const std::int32_t yEnd1 = secondEnd ? y1 + std::int32_t((std::int64_t(gradient) * (xEnd1 - x1)) >> 16) : yEnd0;
        const std::int32_t gap1 = (x1 + half) & (one - 1);
        const std::int32_t yStart = yEnd0 + gradient;
        const std::int32_t yLast = yStart + gradient * (px1 - px0 - 2);
        // Whether every pixel the line touches lies in the band: along the major axis from px0 to
        // px1, across it over two pixels from the smallest minor coordinate to the largest.
        std::int32_t low = std::min(yEnd0, yEnd1), high = std::max(yEnd0, yEnd1);
        if (between) {
            low = std::min({low, yStart, yLast});
            high = std::max({high, yStart, yLast});
        }
        const int majorFirst = Steep ? m_top : 0, majorEnd = Steep ? m_bottom : m_size;
        const int minorFirst = Steep ? 0 : m_top, minorEnd = Steep ? m_size : m_bottom;
        const bool inside =
            px0 >= majorFirst && px1 < majorEnd && (low >> 16) >= minorFirst && (high >> 16) + 1 < minorEnd;
        if (inside) {
            // No check per pixel; a blend at coverage 0 leaves its pixel as it was.
            at<Steep>(px0, yEnd0 >> 16, times(one - (yEnd0 & (one - 1)), gap0));
            at<Steep>(px0, (yEnd0 >> 16) + 1, times(yEnd0 & (one - 1), gap0));
            if (secondEnd) {
                at<Steep>(px1, yEnd1 >> 16, times(one - (yEnd1 & (one - 1)), gap1));
                at<Steep>(px1, (yEnd1 >> 16) + 1, times(yEnd1 & (one - 1), gap1));
            }
            if (between)
                span<Steep>(px0 + 1, px1, yStart, gradient);
            return;
        }
        // Partly outside the band: pixel by pixel, each checked.
        put<Steep>(px0, yEnd0 >> 16, times(one - (yEnd0 & (one - 1)), gap0));
        put<Steep>(px0, (yEnd0 >> 16) + 1, times(yEnd0 & (one - 1), gap0));
        if (secondEnd) {
            put<Steep>(px1, yEnd1 >> 16, times(one - (yEnd1 & (one - 1)), gap1));
            put<Steep>(px1, (yEnd1 >> 16) + 1, times(yEnd1 & (one - 1), gap1));
        }
        std::int32_t y = yStart;
        for (int x = px0 + 1; x < px1; ++x, y += gradient) {
            const std::uint32_t f = std::uint32_t(y >> 8) & 0xff;
            put<Steep>(x, y >> 16, 256 - f);
            put<Steep>(x, (y >> 16) + 1, f);
        }
    }

    struct Over
    {
        std::uint32_t source = 0;
        std::uint32_t left = 256;
    };

    std::uint8_t *m_bits;
    std::ptrdiff_t m_stride;
    int m_size;
    int m_top;
    int m_bottom;
    std::array<Over, 257> m_over{};
};

} // namespace loomcast::thin
