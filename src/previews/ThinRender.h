#pragma once

// The part of the design picture that needs no Qt: where the stitches go, the runs they form, and
// the drawing of lines no wider than a pixel straight into a bitmap, with the picture's PNG
// encoding. The Qt renderer (PatternRenderer.h) draws its thin lines with this code, and the
// file-manager thumbnailer draws whole thumbnails with it without loading Qt at all, so that both
// give the same pixels.

#include "BandThreads.h"
#include "PngWriter.h"
#include "embroidery/EmbPattern.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace loomcast {

namespace PatternRendering {
// The resolution written into pictures (96 dpi), so that a PNG is the same with or without a screen.
inline constexpr int dotsPerMeter = 3780;
// The tile background (245, 243, 240), opaque ARGB.
inline constexpr std::uint32_t background = 0xFFF5F3F0;
// Line widths in pixels for a picture size: the thread line, the shadow line, the shadow offset.
double lineWidth(int pixelSize);
double shadowLineWidth(int pixelSize);
double shadowOffset(int pixelSize);
// Gaps longer than this (in 0.1 mm) break a run of stitches instead of being drawn.
float longStitchLimit(const EmbPattern &pattern);
// Whether every line of a picture of this size is thinner than a pixel, so that
// `drawThinStitches` draws it.
bool hasThinLines(int pixelSize);
// Whether the design can be drawn at all: 2 or more stitches and a positive, finite extent.
bool isDrawable(const EmbPattern &pattern, int pixelSize);
} // namespace PatternRendering

// A square bitmap of premultiplied ARGB pixels, `stride` pixels from one row to the next.
struct PixelRows
{
    std::uint32_t *bits = nullptr;
    std::ptrdiff_t stride = 0;
    int size = 0;
};

// Draws the stitches of a drawable design onto the tile already in `rows`: first every
// shadow, then the threads, colour block by colour block. Only for sizes with thin lines.
// With more than one band the rows are split into that many bands, drawn at the same time on
// threads of their own, with the same pixels as when drawn at once.
void drawThinStitches(const EmbPattern &pattern, PixelRows rows, int bands = 1);

// The same drawing, in `bands` bands (at most count() + 1) drawn by this thread and `threads`.
void drawThinStitches(const EmbPattern &pattern, PixelRows rows, BandThreads &threads, int bands);

// A point of the picture, in pixels.
struct PicturePoint
{
    double x = 0;
    double y = 0;
};

// Maps design units to pixels: fitted to 85 % of the limiting side and centred.
struct Fit
{
    float minX = 0;
    float minY = 0;
    double scale = 1;
    double ox = 0;
    double oy = 0;

    static Fit of(const EmbPattern &pattern, int pixelSize);

    PicturePoint map(const Stitch &s, double shift) const
    {
        return {double(s.x - minX) * scale + ox + shift, double(s.y - minY) * scale + oy + shift};
    }
};

// The thread colour of each colour block in turn (the design's own, or a built-in palette).
class ThreadColors
{
public:
    explicit ThreadColors(const EmbPattern &pattern);
    // Opaque ARGB of the current block.
    std::uint32_t current() const;
    void advance();

private:
    std::span<const EmbColor> m_palette;
    std::size_t m_index = 0;
};

// The colour of the drop shadow, ARGB.
inline constexpr std::uint32_t shadowColor = 0x1E000000;

// Whether stitch `s` (neither an end nor a colour change) goes on from `previous` in one run: not
// after a colour change or at the start (no previous), not a jump or trim, and no longer a gap
// than the limit.
inline bool goesOn(const Stitch *previous, const Stitch &s, float limitSquared)
{
    if (!previous || s.flags.intersects(StitchFlags::jump | StitchFlags::trim))
        return false;
    const float dx = s.x - previous->x;
    const float dy = s.y - previous->y;
    return dx * dx + dy * dy <= limitSquared;
}

// Walks the stitches once, in runs of ordinary stitches: `point` gets each stitch of a run, and
// whether it goes on from the stitch before; `breakRun` is called where a run ends. A run ends at a
// jump or trim (which starts the next run at its point), a colour change (`nextColor` is called
// after the break), a gap longer than the limit, or the end.
template <typename Point, typename BreakRun, typename NextColor>
void walkRuns(std::span<const Stitch> stitches, float limitSquared, Point point, BreakRun breakRun, NextColor nextColor)
{
    const Stitch *previous = nullptr;
    for (const Stitch &s : stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        if (s.flags.contains(StitchFlags::colorChange)) {
            breakRun();
            previous = nullptr;
            nextColor();
            continue;
        }
        const bool joined = goesOn(previous, s, limitSquared);
        if (!joined)
            breakRun();
        point(s, joined);
        previous = &s;
    }
    breakRun();
}

} // namespace loomcast
