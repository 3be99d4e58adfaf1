/*
 * Feeds arbitrary bytes to the DST reader and aborts when the result breaks checkDecodedPattern's
 * limits.
 */
#include "FuzzChecks.h"
#include "embroidery/DstReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkDecodedPattern(loomcast::readDst(loomcast::ByteView(data, size)), size);
    return 0;
}
