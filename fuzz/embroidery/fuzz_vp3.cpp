/*
 * Decodes arbitrary bytes as VP3 and drops the result, watching for crashes alone.
 */
#include "embroidery/Vp3Reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const loomcast::EmbPattern p = loomcast::readVp3(loomcast::ByteView(data, size));
    (void)p;
    return 0;
}
