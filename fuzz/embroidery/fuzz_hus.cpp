#include "embroidery/HusDecompressor.h"
#include "embroidery/HusReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const loomcast::ByteView bytes(data, size);
    const loomcast::EmbPattern p = loomcast::readHus(bytes);
    (void)p;
    // The whole input as one stream too, so the decompressor is reached without a valid header.
    const loomcast::Bytes expanded = loomcast::decompressHus(bytes, 65536);
    (void)expanded;
    return 0;
}
