#pragma once

#include "EmbColor.h"
#include "Stitch.h"

#include <optional>
#include <vector>

namespace loomcast {

// A design in memory. All lengths are in 0.1 mm. Readers create one and return it; after that its
// users only read it.
class EmbPattern
{
public:
    // Largest design extent (5 m) that still counts as usable.
    static constexpr float maxExtent = 50000.0f;

    std::vector<Stitch> stitches;
    // The thread of each colour block: block 0 runs up to the first colour change.
    std::vector<EmbColor> threadColors;
    float minX = 0;
    float maxX = 0;
    float minY = 0;
    float maxY = 0;
    std::optional<float> headerWidth;
    std::optional<float> headerHeight;
    bool isValid = true;

    float width() const { return maxX - minX; }
    float height() const { return maxY - minY; }

    void addStitch(float x, float y, StitchFlags flags = {}) { stitches.push_back(Stitch{x, y, flags}); }

    // Recomputes the bounds from every stitch, then validates. Does nothing without stitches.
    void updateBounds();
    // Clears isValid when the extent or the stitch count is unusable; never sets it.
    void validate();
};

} // namespace loomcast
