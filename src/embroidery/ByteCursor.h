#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace loomcast {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// Appends an unsigned value of 16 or 32 bits in little- or big-endian byte order.
void appendUInt16LE(Bytes &out, std::uint32_t v);
void appendUInt32LE(Bytes &out, std::uint32_t v);
void appendUInt16BE(Bytes &out, std::uint32_t v);
void appendUInt32BE(Bytes &out, std::uint32_t v);

// The read position over one file's bytes. Every read checks that all the bytes it needs lie inside
// the buffer; when they do not, it gives no value and leaves the offset where it was.
class ByteCursor
{
public:
    ByteCursor() = default;
    explicit ByteCursor(ByteView data, std::int64_t offset = 0) : data(data), offset(offset) {}

    ByteView data;
    std::int64_t offset = 0;

    std::int64_t size() const { return static_cast<std::int64_t>(data.size()); }
    // Bytes left from the offset to the end (0 when the offset lies outside).
    std::int64_t remaining() const;
    // True when `count` bytes from the offset all lie inside the buffer. Compared without adding, so
    // no sum can overflow.
    bool has(std::int64_t count) const
    {
        return count >= 0 && offset >= 0 && offset <= size() && count <= size() - offset;
    }
    // Moves to an absolute position, clamped to 0...size().
    void seek(std::int64_t position);

    std::optional<Bytes> readBytes(std::int64_t count);
    void skip(std::int64_t count);
    // The reads are inline: readers call them for every byte.
    std::optional<std::uint8_t> readUInt8()
    {
        const std::uint8_t *p = take(1);
        if (!p)
            return std::nullopt;
        return p[0];
    }
    std::optional<std::int8_t> readInt8()
    {
        const std::uint8_t *p = take(1);
        if (!p)
            return std::nullopt;
        return static_cast<std::int8_t>(p[0]);
    }
    std::optional<std::uint16_t> readUInt16LE()
    {
        const std::uint8_t *p = take(2);
        if (!p)
            return std::nullopt;
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    std::optional<std::uint16_t> readUInt16BE()
    {
        const std::uint8_t *p = take(2);
        if (!p)
            return std::nullopt;
        return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }
    std::optional<std::uint32_t> readUInt24LE()
    {
        const std::uint8_t *p = take(3);
        if (!p)
            return std::nullopt;
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    }
    std::optional<std::uint32_t> readUInt32LE()
    {
        const std::uint8_t *p = take(4);
        if (!p)
            return std::nullopt;
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
               (std::uint32_t{p[3]} << 24);
    }
    std::optional<std::uint32_t> readUInt32BE()
    {
        const std::uint8_t *p = take(4);
        if (!p)
            return std::nullopt;
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
               std::uint32_t{p[3]};
    }

private:
    // The bytes from the offset if `count` of them are present; advances past them.
    const std::uint8_t *take(std::int64_t count)
    {
        if (!has(count))
            return nullptr;
        const std::uint8_t *p = data.data() + offset;
        offset += count;
        return p;
    }
};

// Views any contiguous byte container (std::string, std::vector<char>, ...) as bytes.
template <typename Container> ByteView asBytes(const Container &c)
{
    return ByteView(reinterpret_cast<const std::uint8_t *>(std::data(c)), std::size(c));
}

} // namespace loomcast
