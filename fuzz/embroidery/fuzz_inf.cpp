/*
 * Feeds arbitrary bytes to the INF reader and aborts when it returns more than maxThreads threads.
 */
#include "embroidery/InfReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto threads = loomcast::InfReader::read(loomcast::ByteView(data, size));
    if (threads.size() > loomcast::InfReader::maxThreads)
        std::abort();
    return 0;
}
