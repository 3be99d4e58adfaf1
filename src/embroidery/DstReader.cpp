#include "DstReader.h"

#include "StitchOutput.h"

#include <algorithm>
#include <array>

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

// The kind of record of each value of the third byte.
constexpr std::array<StitchFlags, 256> kinds = [] {
    std::array<StitchFlags, 256> table{};
    for (int b = 0; b < 256; ++b) {
        if ((b & 0xF3) == 0xF3)
            table[static_cast<std::size_t>(b)] = StitchFlags::end;
        else if ((b & 0xC3) == 0xC3)
            table[static_cast<std::size_t>(b)] = StitchFlags::colorChange;
        else if ((b & 0xC3) == 0x83)
            table[static_cast<std::size_t>(b)] = StitchFlags::jump;
    }
    return table;
}();

// The move of each value of each record byte as a pen move, one table per record byte: three loads
// and three additions per record instead of a loop over the bits.
constexpr PenMoveTable penMovesOf(const BitValues &v)
{
    PenMoveTable table{};
    for (int b = 0; b < 256; ++b) {
        int dx = 0, dy = 0;
        for (int i = 0; i < 4; ++i) {
            if (b & (1 << i))
                dx += v.dx[i];
            if (b & (0x10 << i))
                dy += v.dy[i];
        }
        // The files' y counts upwards.
        table[static_cast<std::size_t>(b)] = PenMove{static_cast<double>(dx), static_cast<double>(-dy)};
    }
    return table;
}
// In one object, so that the loop needs one register for the three.
struct PenMoves
{
    PenMoveTable byte0, byte1, byte2;
};
constexpr PenMoves penMoves{penMovesOf(byte0), penMovesOf(byte1), penMovesOf(byte2)};

// One 3-byte record.
struct DstDecoder
{
    Pen pen;

    bool operator()(const std::uint8_t *&at, Stitch *&w)
    {
        const std::uint8_t b0 = at[0], b1 = at[1], b2 = at[2];
        at += recordSize;
        const StitchFlags kind = kinds[b2];
        if (kind == StitchFlags::end) {
            pen.put(w, kind);
            return false;
        }
        pen.move(penMoves.byte0[b0], penMoves.byte1[b1]);
        pen.move(penMoves.byte2[b2]);
        pen.put(w, kind);
        return true;
    }
};

} // namespace

EmbPattern readDst(ByteView data)
{
    EmbPattern pattern;
    const auto size = static_cast<std::int64_t>(data.size());
    if (size < headerSize + recordSize)
        return pattern;
    if (data[0] != 'L' || data[1] != 'A' || data[2] != ':')
        return pattern;

    pattern.stitches.reserve(static_cast<std::size_t>((size - headerSize) / recordSize + 1));
    StitchChunks chunks(pattern.stitches);
    DstDecoder decoder;
    // The bounds start at the origin.
    decoder.pen.include();
    decodeRecords<recordSize>(data.data() + headerSize, data.data() + size, chunks, decoder);
    decoder.pen.applyBoundsTo(pattern);
    return pattern;
}

} // namespace loomcast
