#include "ByteCursor.h"

#include <algorithm>

namespace loomcast {

std::int64_t ByteCursor::remaining() const
{
    if (offset < 0 || offset >= size())
        return 0;
    return size() - offset;
}

bool ByteCursor::has(std::int64_t count) const
{
    // Compared without adding, so no sum can overflow.
    return count >= 0 && offset >= 0 && offset <= size() && count <= size() - offset;
}

void ByteCursor::seek(std::int64_t position)
{
    offset = std::clamp<std::int64_t>(position, 0, size());
}

const std::uint8_t *ByteCursor::take(std::int64_t count)
{
    if (!has(count))
        return nullptr;
    const std::uint8_t *p = data.data() + offset;
    offset += count;
    return p;
}

std::optional<Bytes> ByteCursor::readBytes(std::int64_t count)
{
    const std::uint8_t *p = take(count);
    if (!p)
        return std::nullopt;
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

std::optional<std::uint8_t> ByteCursor::readUInt8()
{
    const std::uint8_t *p = take(1);
    if (!p)
        return std::nullopt;
    return p[0];
}

std::optional<std::int8_t> ByteCursor::readInt8()
{
    const std::uint8_t *p = take(1);
    if (!p)
        return std::nullopt;
    return static_cast<std::int8_t>(p[0]);
}

std::optional<std::uint16_t> ByteCursor::readUInt16LE()
{
    const std::uint8_t *p = take(2);
    if (!p)
        return std::nullopt;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::optional<std::uint16_t> ByteCursor::readUInt16BE()
{
    const std::uint8_t *p = take(2);
    if (!p)
        return std::nullopt;
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::optional<std::uint32_t> ByteCursor::readUInt24LE()
{
    const std::uint8_t *p = take(3);
    if (!p)
        return std::nullopt;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}

std::optional<std::uint32_t> ByteCursor::readUInt32LE()
{
    const std::uint8_t *p = take(4);
    if (!p)
        return std::nullopt;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::optional<std::uint32_t> ByteCursor::readUInt32BE()
{
    const std::uint8_t *p = take(4);
    if (!p)
        return std::nullopt;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void appendUInt16LE(Bytes &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void appendUInt32LE(Bytes &out, std::uint32_t v)
{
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
