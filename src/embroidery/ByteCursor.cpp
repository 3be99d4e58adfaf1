/*
 * Bounds-checked moves over a byte buffer, and writers that append integers to one; each 32-bit
 * writer only orders two 16-bit halves and leaves the byte order inside a half to the 16-bit
 * writer.
 */
#include "ByteCursor.h"

#include <algorithm>

namespace loomcast {

std::int64_t ByteCursor::remaining() const
{
    if (offset < 0 || offset >= size())
        return 0;
    return size() - offset;
}

void ByteCursor::seek(std::int64_t position)
{
    // The end itself is a legal position: remaining() is 0 there.
    offset = std::clamp<std::int64_t>(position, 0, size());
}

std::optional<Bytes> ByteCursor::readBytes(std::int64_t count)
{
    const std::uint8_t *p = take(count);
    if (!p)
        return std::nullopt;
    // take() has already moved the offset past these bytes, so the copy starts from the pointer it
    // gave.
    return Bytes(p, p + count);
}

void ByteCursor::skip(std::int64_t count)
{
    // offset = min(offset + count, size), without overflowing the sum.
    if (count < 0)
        return;
    if (count >= size() - offset)
        offset = size();
    else
        offset += count;
}

void appendUInt16LE(Bytes &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void appendUInt32LE(Bytes &out, std::uint32_t v)
{
    // 0x12345678 is appended as 78 56 34 12.
    appendUInt16LE(out, v & 0xFFFF);
    appendUInt16LE(out, v >> 16);
}

void appendUInt16BE(Bytes &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void appendUInt32BE(Bytes &out, std::uint32_t v)
{
    appendUInt16BE(out, v >> 16);
    appendUInt16BE(out, v & 0xFFFF);
}

} // namespace loomcast
