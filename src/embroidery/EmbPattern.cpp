#include "EmbPattern.h"

#include <cmath>
#include <limits>

namespace loomcast {

void EmbPattern::updateBounds()
{
    if (stitches.empty())
        return;
    constexpr float largest = std::numeric_limits<float>::max();
    float lowX = largest, lowY = largest, highX = -largest, highY = -largest;
    for (const Stitch &s : stitches) {
        // Comparisons with NaN are false, so a coordinate that is not a number changes nothing.
        if (s.x < lowX)
            lowX = s.x;
        if (s.x > highX)
            highX = s.x;
        if (s.y < lowY)
            lowY = s.y;
        if (s.y > highY)
            highY = s.y;
    }
    minX = lowX;
    maxX = highX;
    minY = lowY;
    maxY = highY;
    validate();
}

void EmbPattern::validate()
{
    const float w = maxX - minX;
    const float h = maxY - minY;
    const auto unusable = [](float v) { return !std::isfinite(v) || v <= 0 || v > maxExtent; };
    if (unusable(w) || unusable(h) || stitches.size() < 2)
        isValid = false;
}

} // namespace loomcast
