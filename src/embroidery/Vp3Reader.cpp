#include "Vp3Reader.h"

#include "StitchOutput.h"

#include <algorithm>
#include <array>
#include <optional>

namespace loomcast {

namespace {

constexpr std::int64_t minimumSize = 32;
constexpr std::array<std::uint8_t, 6> signature = {'%', 'v', 's', 'm', '%', 0};
constexpr std::uint16_t maxBlocks = 32767;

std::optional<std::int32_t> readInt32BE(ByteCursor &cursor)
{
    const auto v = cursor.readUInt32BE();
    if (!v)
        return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

// Adds one stitch at the pen.
void addStitch(StitchChunks &chunks, Pen &pen, StitchFlags flags)
{
    Stitch *w = chunks.begin();
    pen.put(w, flags);
    chunks.append(w);
}

// Decodes one block's stitch bytes, moving the pen.
void decodeStitches(ByteView bytes, Pen &pen, StitchChunks &chunks)
{
    const std::size_t s = bytes.size();
    // Each record adds at most one stitch.
    for (std::size_t j = 0; j + 1 < s;) {
        // As in decodeRecords: the pen stays in memory between chunks, each chunk works on a copy.
        keepInMemory(pen);
        Pen local = pen;
        Stitch *w = chunks.begin();
        for (Stitch *const last = w + StitchChunks::size; j + 1 < s && w != last;) {
            const std::uint8_t first = bytes[j];
            const std::uint8_t second = bytes[j + 1];
            if (first != 0x80) {
                local.move(signedByte.x[first], signedByte.y[second]);
                local.put(w);
                j += 2;
            } else if (second == 0x01) {
                if (j + 7 >= s) {
                    j = s; // ends the block
                    break;
                }
                local.move(static_cast<std::int16_t>((bytes[j + 2] << 8) | bytes[j + 3]),
                           static_cast<std::int16_t>((bytes[j + 4] << 8) | bytes[j + 5]));
                local.put(w);
                j += 8;
            } else {
                if (second == 0x03)
                    local.put(w, StitchFlags::trim);
                j += 2;
            }
        }
        pen = local;
        chunks.append(w);
    }
}

} // namespace

void skipVp3String(ByteCursor &cursor)
{
    const auto count = cursor.readUInt16BE();
    if (!count)
        return;
    const auto n = static_cast<std::int16_t>(*count);
    if (n > 0 && cursor.has(n))
        cursor.skip(n);
}

void readVp3ColorInfo(ByteCursor &cursor, EmbPattern &pattern)
{
    if (cursor.remaining() < 2)
        return;
    const std::uint8_t entries = *cursor.readUInt8();
    cursor.skip(1);
    EmbColor color;
    for (int i = 0; i < entries; ++i) {
        if (cursor.remaining() < 3)
            break;
        const std::uint8_t r = *cursor.readUInt8();
        const std::uint8_t g = *cursor.readUInt8();
        const std::uint8_t b = *cursor.readUInt8();
        color = EmbColor(r, g, b);
        if (cursor.remaining() < 3)
            break;
        cursor.skip(3);
    }
    pattern.threadColors.push_back(color);
    if (cursor.remaining() >= 2) {
        cursor.skip(2);
        for (int i = 0; i < 3; ++i)
            skipVp3String(cursor);
    }
}

EmbPattern readVp3(ByteView data)
{
    EmbPattern pattern;
    const auto size = static_cast<std::int64_t>(data.size());
    if (size < minimumSize)
        return pattern;

    ByteCursor cursor(data);
    const auto magic = cursor.readBytes(signature.size());
    if (!magic || !std::equal(magic->begin(), magic->end(), signature.begin()))
        return pattern;

    skipVp3String(cursor);
    cursor.skip(7);
    skipVp3String(cursor);
    cursor.skip(32);
    const auto originX = readInt32BE(cursor);
    const auto originY = readInt32BE(cursor);
    if (!originX || !originY)
        return pattern;
    cursor.skip(27);
    skipVp3String(cursor);
    cursor.skip(24);
    skipVp3String(cursor);
    const auto blockCount = cursor.readUInt16BE();
    if (!blockCount || *blockCount > maxBlocks)
        return pattern;

    // Each stitch takes 2 bytes or more of the file; each block adds up to two more (its jump and its
    // colour change) and takes more than 15 bytes; and the end.
    const auto blocksPossible = std::min<std::int64_t>(*blockCount, size / 15);
    pattern.stitches.reserve(static_cast<std::size_t>(size / 2 + 2 * blocksPossible + 1));
    StitchChunks chunks(pattern.stitches);
    Pen pen;

    // The origin is in 0.001 mm with y pointing up; stitches are in 0.1 mm with y pointing down.
    const double originXmm = *originX / 100.0, originYmm = 0.0 - *originY / 100.0;
    for (int k = 1; k <= *blockCount; ++k) {
        if (cursor.remaining() < 3)
            break;
        cursor.skip(3);
        const auto length = cursor.readUInt32BE();
        if (!length)
            break;
        const std::int64_t blockEnd = cursor.offset + std::int64_t{*length}; // 64-bit: cannot overflow
        const auto startX = readInt32BE(cursor);
        const auto startY = readInt32BE(cursor);
        if (!startX || !startY)
            break;

        pen.set(originXmm + *startX / 100.0, originYmm - *startY / 100.0);
        if (pen.x() != 0 && pen.y() != 0)
            addStitch(chunks, pen, StitchFlags::jump);
        readVp3ColorInfo(cursor, pattern);
        cursor.skip(15);
        if (cursor.remaining() < 3)
            break;
        cursor.skip(3);

        // A block that ends before its own stitch bytes or past the data ends the design.
        if (blockEnd < cursor.offset || blockEnd > size)
            break;
        if (blockEnd == cursor.offset)
            continue;
        const auto stitchBytes =
            data.subspan(static_cast<std::size_t>(cursor.offset), static_cast<std::size_t>(blockEnd - cursor.offset));
        decodeStitches(stitchBytes, pen, chunks);
        if (k < *blockCount)
            addStitch(chunks, pen, StitchFlags::colorChange);
        cursor.seek(blockEnd);
    }

    if (!pattern.stitches.empty()) {
        const Stitch last = pattern.stitches.back();
        pattern.addStitch(last.x, last.y, StitchFlags::end);
    }
    pen.applyBoundsTo(pattern);
    return pattern;
}

} // namespace loomcast
