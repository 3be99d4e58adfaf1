// Fuzzes the VP4 reader. Besides crashes and sanitizer reports it stops on a decoded design that
// breaks the reader's promises: a coordinate that is not finite, or far more stitches or colours than
// the input can account for (the fallback's fills may add up to maxEdoFillPoints on top).
#include "embroidery/Vp4Reader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const loomcast::EmbPattern p = loomcast::Vp4Reader::read(loomcast::ByteView(data, size));
    const auto bound = 3 * static_cast<std::int64_t>(size) + loomcast::Vp4Reader::maxEdoFillPoints + 16;
    if (static_cast<std::int64_t>(p.stitches.size()) > bound)
        std::abort();
    // Every colour comes from a thread section of at least 17 bytes.
    if (p.threadColors.size() > size)
        std::abort();
    for (const loomcast::Stitch &s : p.stitches) {
        if (!std::isfinite(s.x) || !std::isfinite(s.y))
            std::abort();
    }
    if (p.headerWidth && (!std::isfinite(*p.headerWidth) || !std::isfinite(*p.headerHeight)))
        std::abort();
    return 0;
}
