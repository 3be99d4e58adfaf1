#include "DstReader.h"

#include <algorithm>

namespace loomcast {

namespace {

constexpr std::int64_t headerSize = 512;
constexpr std::int64_t recordSize = 3;

// Value of each bit of a byte: dx of bits 0x01...0x08, dy of bits 0x10...0x80.
struct BitValues
{
    int dx[4];
    int dy[4];
};
constexpr BitValues byte0{{1, -1, 9, -9}, {-9, 9, -1, 1}};
constexpr BitValues byte1{{3, -3, 27, -27}, {-27, 27, -3, 3}};
// b2 carries control bits at 0x01, 0x02, 0x40 and 0x80.
constexpr BitValues byte2{{0, 0, 81, -81}, {-81, 81, 0, 0}};

void addBits(std::uint8_t b, const BitValues &v, int &dx, int &dy)
{
    for (int i = 0; i < 4; ++i) {
        if (b & (1u << i))
            dx += v.dx[i];
        if (b & (0x10u << i))
            dy += v.dy[i];
    }
}

} // namespace

DstRecord decodeDstRecord(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2)
{
    DstRecord r;
    if ((b2 & 0xF3) == 0xF3) {
        r.flags = StitchFlags::end;
        return r;
    }
    addBits(b0, byte0, r.dx, r.dy);
    addBits(b1, byte1, r.dx, r.dy);
    addBits(b2, byte2, r.dx, r.dy);
    if ((b2 & 0xC3) == 0xC3)
        r.flags = StitchFlags::colorChange;
    else if ((b2 & 0xC3) == 0x83)
        r.flags = StitchFlags::jump;
    return r;
}

EmbPattern readDst(ByteView data)
{
    EmbPattern pattern;
    const auto size = static_cast<std::int64_t>(data.size());
    if (size < headerSize + recordSize)
        return pattern;
    if (data[0] != 'L' || data[1] != 'A' || data[2] != ':')
        return pattern;

    pattern.stitches.reserve(static_cast<std::size_t>((size - headerSize) / recordSize + 1));
    // Integer positions: a record moves at most 121 units, so a file this size cannot overflow.
    std::int64_t x = 0, y = 0;
    std::int64_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (std::int64_t at = headerSize; at + recordSize <= size; at += recordSize) {
        const DstRecord r = decodeDstRecord(data[at], data[at + 1], data[at + 2]);
        if (r.flags == StitchFlags::end) {
            pattern.addStitch(static_cast<float>(x), static_cast<float>(y), StitchFlags::end);
            break;
        }
        x += r.dx;
        y -= r.dy;
        pattern.addStitch(static_cast<float>(x), static_cast<float>(y), r.flags);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    pattern.minX = static_cast<float>(minX);
    pattern.maxX = static_cast<float>(maxX);
    pattern.minY = static_cast<float>(minY);
    pattern.maxY = static_cast<float>(maxY);
    pattern.validate();
    return pattern;
}

} // namespace loomcast
