#pragma once

// Promises every reader keeps, checked by the fuzz targets: stitches and colours in proportion to
// the input and finite coordinates. A broken promise aborts, which the fuzzer reports.

#include "embroidery/EmbPattern.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

inline void checkDecodedPattern(const loomcast::EmbPattern &p, std::size_t inputSize)
{
    // Every stitch record takes at least one byte (two in most formats); a reader may add one end
    // stitch of its own.
    if (p.stitches.size() > inputSize + 1)
        std::abort();
    if (p.threadColors.size() > inputSize + 256)
        std::abort();
    for (const loomcast::Stitch &s : p.stitches) {
        if (!std::isfinite(s.x) || !std::isfinite(s.y))
            std::abort();
    }
}
