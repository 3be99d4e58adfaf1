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

// The move of each value of each record byte, as dx * 65536 + dy: three tables and two additions
// instead of a loop over the bits. The sums stay within +-121 per axis, so the packed parts never
// overlap.
using MoveTable = std::array<std::int32_t, 256>;

constexpr MoveTable movesOf(const BitValues &v)
{
    MoveTable table{};
    for (int b = 0; b < 256; ++b) {
        int dx = 0, dy = 0;
        for (int i = 0; i < 4; ++i) {
            if (b & (1 << i))
                dx += v.dx[i];
            if (b & (0x10 << i))
                dy += v.dy[i];
        }
        table[static_cast<std::size_t>(b)] = dx * 65536 + dy;
    }
    return table;
}
constexpr MoveTable moves0 = movesOf(byte0), moves1 = movesOf(byte1), moves2 = movesOf(byte2);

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

struct Move
{
    int dx;
    int dy;
};

Move moveOf(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2)
{
    const std::int32_t packed = moves0[b0] + moves1[b1] + moves2[b2];
    const std::int16_t dy = static_cast<std::int16_t>(packed);
    return Move{(packed - dy) >> 16, dy};
}

// The same moves as pen moves, one table per record byte: three loads and three additions per record.
constexpr PenMoveTable penMovesOf(const BitValues &v)
{
    PenMoveTable table{};
    const MoveTable packed = movesOf(v);
    for (std::size_t b = 0; b < 256; ++b) {
        const std::int16_t dy = static_cast<std::int16_t>(packed[b]);
        // The files' y counts upwards.
        table[b] = PenMove{static_cast<double>((packed[b] - dy) >> 16), static_cast<double>(-dy)};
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

DstRecord decodeDstRecord(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2)
{
    DstRecord r;
    r.flags = kinds[b2];
    if (r.flags == StitchFlags::end)
        return r;
    const Move m = moveOf(b0, b1, b2);
    r.dx = m.dx;
    r.dy = m.dy;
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
    StitchChunks chunks(pattern.stitches);
    DstDecoder decoder;
    // The bounds start at the origin.
    decoder.pen.include();
    decodeRecords<recordSize>(data.data() + headerSize, data.data() + size, chunks, decoder);
    decoder.pen.applyBoundsTo(pattern);
    return pattern;
}

} // namespace loomcast
