// Fuzzes the metadata summary: the first byte picks the format whose reader and header reader run
// over the rest of the input.
#include "embroidery/EmbroideryMetadata.h"
#include "embroidery/Formats.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto formats = loomcast::designFormats();
    const loomcast::DesignFormat &format = formats[data[0] % formats.size()];
    const loomcast::ByteView bytes(data + 1, size - 1);
    const loomcast::EmbPattern p = format.read(bytes);
    const auto m = loomcast::EmbroideryMetadata::extract(bytes, format.name, p);
    (void)m;
    return 0;
}
