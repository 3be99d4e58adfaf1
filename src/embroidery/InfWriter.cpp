/*
 * Builds the thread list in one pass: a 16-byte header, whose length field is patched at the end,
 * then one fixed-size record per thread.
 */
#include "InfWriter.h"

#include <string_view>

namespace loomcast::PesWriter {

Outcome<Bytes, WriteError> writeInf(const EmbPattern &pattern)
{
    const std::size_t t = pattern.threadColors.size();
    if (t > 256)
        return WriteError::TooManyThreads;
    Bytes out;
    appendUInt32BE(out, 1);
    appendUInt32BE(out, 8);
    appendUInt32BE(out, 0); // length, filled in below
    appendUInt32BE(out, static_cast<std::uint32_t>(t));
    // The explicit size keeps the embedded zeros, where a plain C string would end at the first.
    constexpr std::string_view names("Unknown\0Unknown\0", 16);
    for (std::size_t i = 0; i < t; ++i) {
        const EmbColor &c = pattern.threadColors[i];
        // 2 + 2 + 3 + 2 + 16 bytes, this field included.
        appendUInt16BE(out, 25);
        appendUInt16BE(out, static_cast<std::uint32_t>(i));
        out.insert(out.end(), {c.r, c.g, c.b});
        appendUInt16BE(out, static_cast<std::uint32_t>(i + 1));
        out.insert(out.end(), names.begin(), names.end());
    }
    // Counts what follows the length field, which ends at byte 12: 4 + 25 * t, so 29 for one
    // thread.
    const auto length = static_cast<std::uint32_t>(out.size() - 12);
    for (int i = 0; i < 4; ++i)
        out[8 + std::size_t(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return out;
}

} // namespace loomcast::PesWriter
