/*
 * Works out the sizes, placement and colours a thumbnail is drawn with. The shadow's width and
 * offset both derive from the thread width, so changing that moves them and the thin-line cutoff.
 * A design should pass isDrawable before it is fitted, since fitting divides by its extents.
 */
#include "ThinRender.h"

#include <algorithm>
#include <array>

namespace loomcast {

namespace {

// Used when a design carries no thread colours.
constexpr std::array<EmbColor, 8> builtInPalette{{
    {26, 26, 46},
    {231, 76, 60},
    {39, 174, 96},
    {41, 128, 185},
    {243, 156, 18},
    {142, 68, 173},
    {26, 188, 156},
    {211, 84, 0},
}};

} // namespace

namespace PatternRendering {

double lineWidth(int pixelSize)
{
    // The 0.4 floor holds up to 320 pixels.
    return std::max(pixelSize / 800.0, 0.4);
}

double shadowLineWidth(int pixelSize)
{
    return lineWidth(pixelSize) + 0.3;
}

double shadowOffset(int pixelSize)
{
    return 0.8 * lineWidth(pixelSize);
}

float longStitchLimit(const EmbPattern &pattern)
{
    return std::max(0.5f * std::min(pattern.maxX - pattern.minX, pattern.maxY - pattern.minY), 200.0f);
}

bool hasThinLines(int pixelSize)
{
    // True up to about 560 pixels, where 0.7 + 0.3 reaches 1.
    return shadowLineWidth(pixelSize) <= 1.0;
}

bool isDrawable(const EmbPattern &pattern, int pixelSize)
{
    // The negated comparisons also refuse NaN bounds.
    return pattern.stitches.size() >= 2 && pattern.maxX > pattern.minX && pattern.maxY > pattern.minY && pixelSize > 0;
}

} // namespace PatternRendering

Fit Fit::of(const EmbPattern &pattern, int pixelSize)
{
    const double size = pixelSize;
    const double w = double(pattern.maxX - pattern.minX);
    const double h = double(pattern.maxY - pattern.minY);
    Fit fit;
    fit.minX = pattern.minX;
    fit.minY = pattern.minY;
    // A 1000 by 500 design at 200 pixels gets 0.85 * 0.2 = 0.17, leaving margins of 15 and 57.5.
    fit.scale = 0.85 * std::min(size / h, size / w);
    fit.ox = (size - w * fit.scale) / 2;
    fit.oy = (size - h * fit.scale) / 2;
    return fit;
}

// The span borrows the pattern's colours, so the pattern must outlive this object.
ThreadColors::ThreadColors(const EmbPattern &pattern)
    : m_palette(pattern.threadColors.empty() ? std::span<const EmbColor>(builtInPalette)
                                             : std::span<const EmbColor>(pattern.threadColors))
{
}

std::uint32_t ThreadColors::current() const
{
    const EmbColor c = m_palette[m_index];
    return 0xff000000u | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | std::uint32_t(c.b);
}

void ThreadColors::advance()
{
    // Wraps round when blocks outnumber colours; the palette fallback keeps the divisor above
    // zero.
    m_index = (m_index + 1) % m_palette.size();
}

} // namespace loomcast
