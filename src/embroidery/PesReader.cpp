/*
 * Decodes embroidery designs in the PES format and the PEC section inside them. readPes checks the
 * signature, lets readPesThreadList collect colours from the header, then jumps to the PEC offset,
 * where readPec settles the colours and runs PecDecoder over the stitch bytes. One cursor is
 * passed through these steps, and the skips must add up exactly, since fields are found by
 * position alone. Input that ends early stops the decoding and leaves what was read so far.
 */
#include "PesReader.h"

#include "StitchOutput.h"
#include "TextDecoding.h"

#include <algorithm>
#include <initializer_list>

namespace loomcast {

namespace {

constexpr std::uint32_t pecRgb[65] = {
    0x000000, 0x0E1F7C, 0x0A55A3, 0x008777, 0x4B6BAF, 0xED171F, 0xD15C00, 0x913697, 0xE49ACB, 0x915FAC, 0x9ED67D,
    0xE8A900, 0xFEBA35, 0xFFFF00, 0x70BC1F, 0xBA9800, 0xA8A8A8, 0x7D6F00, 0xFFFFB3, 0x4F5556, 0x000000, 0x0B3D91,
    0x770176, 0x293133, 0x2A1301, 0xF64A8A, 0xB27624, 0xFCBBC5, 0xFE370F, 0xF0F0F0, 0x6A1C8A, 0xA8DDC4, 0x2584BB,
    0xFEB343, 0xFFF36B, 0xD0A660, 0xD15400, 0x66BA49, 0x134A46, 0x878787, 0xD8CCC6, 0x435607, 0xFDD9DE, 0xF993BC,
    0x003822, 0xB2AFD4, 0x686AB0, 0xEFE3B9, 0xF73866, 0xB54B64, 0x132B1A, 0xC70156, 0xFE9E32, 0xA8DEEB, 0x00673E,
    0x4E2990, 0x2F7E20, 0xFFCCCC, 0xFFD911, 0x095BA6, 0xF0F970, 0xE3F35B, 0xFF9900, 0xFFF08D, 0xFFC8C8};

// Steps through the version-dependent header: a positive number skips that many bytes.
constexpr int pesString = -1;
// Both markers are negative so that they cannot be mistaken for a number of bytes to skip.
constexpr int pesDescription = -2;

// How to get from offset 12 to the thread list in one version of the format. `steps` does not own
// its numbers, so a layout must not outlive the braced list it was built from.
struct HeaderLayout
{
    std::string_view magic;
    std::initializer_list<int> steps;
    bool hasThreadList;
};

void walk(ByteCursor &cursor, std::initializer_list<int> steps)
{
    for (int step : steps) {
        if (step == pesString)
            skipPesString(cursor);
        else if (step == pesDescription)
            skipPesDescription(cursor);
        else
            cursor.skip(step);
    }
}

// Expects three 16-bit counts of zero, then the number of records. A non-zero count among the
// three gives no colours, since the data it announces is not stepped over and the list could not
// be located.
std::vector<EmbColor> readThreadRecords(ByteCursor &cursor)
{
    std::vector<EmbColor> colors;
    for (int i = 0; i < 3; ++i) {
        const auto count = cursor.readUInt16LE();
        if (!count || *count != 0)
            return colors;
    }
    const auto records = cursor.readUInt16LE();
    if (!records || *records == 0)
        return colors;
    for (std::uint32_t i = 0; i < *records; ++i) {
        skipPesString(cursor);
        const auto rgb = cursor.readBytes(3);
        // A list cut short keeps the colours already read.
        if (!rgb)
            break;
        colors.emplace_back((*rgb)[0], (*rgb)[1], (*rgb)[2]);
        cursor.skip(5);
        walk(cursor, {pesString, pesString, pesString});
    }
    return colors;
}

// A 7-bit value, sign-extended.
constexpr int sevenBit(std::uint8_t v)
{
    // The shift moves bit 6 into the sign position and drops bit 7; shifting back copies the sign
    // down. 0x7F becomes 0xFE, which is -2, and then -1; 0x3F stays 63.
    return static_cast<std::int8_t>(v << 1) >> 1;
}

// A 12-bit value from the low 4 bits of `high` and all of `low`, sign-extended.
int twelveBit(std::uint8_t high, std::uint8_t low)
{
    // Bit 11 lands in the sign bit of the 16-bit number, as in sevenBit. For 0x8F and 0xFD this is
    // 0xFFD0, which is -48, and then -3.
    return static_cast<std::int16_t>(((high & 0x0F) << 12) | (low << 4)) >> 4;
}

// The 7-bit values as pen moves.
constexpr ByteMoves sevenBitMoves = byteMoves(sevenBit);

// The jump and trim bits of the first byte of a 12-bit value.
StitchFlags travelFlags(std::uint8_t first)
{
    return StitchFlags(static_cast<std::uint8_t>(((first & 0x10) ? StitchFlags::jump.rawValue : 0) |
                                                 ((first & 0x20) ? StitchFlags::trim.rawValue : 0)));
}

// One PEC stitch record of 2 to 4 bytes: dx and dy each 1 byte (7 bits) or 2 bytes (12 bits with
// the jump and trim bits); or a colour change (3 bytes) or the end (2 bytes).
struct PecDecoder
{
    explicit PecDecoder(const std::uint8_t *end) : end(end) {}

    const std::uint8_t *end;
    Pen pen;

    // Decodes one record and moves `at` past it; false ends the design. The first two bytes are
    // read without a check, so the caller must guarantee them; later bytes are checked against
    // `end`.
    bool operator()(const std::uint8_t *&at, Stitch *&w)
    {
        const std::uint8_t b1 = at[0], b2 = at[1];
        at += 2;
        // A clear top bit marks a 7-bit value, so one test on both bytes finds the records of two
        // short values.
        if (((b1 | b2) & 0x80) == 0) {
            pen.move(sevenBitMoves.x[b1], sevenBitMoves.y[b2]);
            pen.put(w);
            return true;
        }
        // The two control codes have to be recognised before the long form, because their first
        // bytes also have the top bit set and would be taken for a 12-bit dx.
        const bool ends = b1 == 0xFF && b2 == 0x00;
        if (ends || (b1 == 0xFE && b2 == 0xB0)) {
            if (!ends)
                at += std::min<std::ptrdiff_t>(1, end - at); // the colour change's third byte
            pen.put(w, ends ? StitchFlags::end : StitchFlags::colorChange);
            return !ends;
        }
        StitchFlags flags;
        int dx;
        std::uint8_t dyFirst;
        // With a short dx the second byte already belongs to dy; with a long one it is the low
        // half of dx, and dy starts at the next byte.
        if (b1 < 0x80) {
            dx = sevenBit(b1);
            dyFirst = b2;
        } else {
            flags.insert(travelFlags(b1));
            dx = twelveBit(b1, b2);
            // A record cut off by the end of the data is dropped whole: the pen has not moved yet
            // and no stitch is put.
            if (end - at < 1)
                return false;
            dyFirst = *at++;
        }
        int dy;
        if (dyFirst < 0x80) {
            dy = sevenBit(dyFirst);
        } else {
            if (end - at < 1)
                return false;
            // The flags of both halves are merged, so a jump or trim bit on either axis marks the
            // stitch.
            flags.insert(travelFlags(dyFirst));
            dy = twelveBit(dyFirst, *at++);
        }
        pen.move(dx, dy);
        pen.put(w, flags);
        return true;
    }
};

} // namespace

const std::array<EmbColor, 65> pecPalette = paletteFromRgb(pecRgb);

void skipPesString(ByteCursor &cursor)
{
    // The first byte is the length of the text that follows. At the end of the data nothing is
    // skipped.
    if (const auto n = cursor.readUInt8())
        cursor.skip(*n);
}

void skipPesDescription(ByteCursor &cursor)
{
    for (int i = 0; i < 5; ++i)
        skipPesString(cursor);
}

std::vector<EmbColor> readPesThreadList(ByteCursor &cursor, std::string_view magic)
{
    static const HeaderLayout layouts[] = {
        {"#PES0001", {}, false},
        {"#PES0020", {}, false},
        {"#PES0022", {}, false},
        {"#PES0030", {}, false},
        {"#PES0040", {4, pesDescription}, false},
        {"#PES0050", {4, pesDescription, 24, pesString, 24}, true},
        {"#PES0055", {4, pesDescription, 24, pesString, 24}, true},
        {"#PES0056", {4, pesDescription, 24, pesString, 24}, true},
        {"#PES0060", {4, pesDescription, 36, pesString, 24}, true},
        {"#PES0070", {4, pesDescription, 36, pesString, 24}, true},
        {"#PES0080", {4, pesDescription, 38, pesString, 26}, true},
        {"#PES0090", {4, pesDescription, 14, pesString, 30, pesString, 34}, true},
        {"#PES0100", {4, pesDescription, 14, pesString, 38, pesString, 34}, true},
    };
    // The layout must match all 8 characters. For "#PES0060" the walk passes 4 bytes, the five
    // description strings, 36 bytes, one string and 24 bytes, and the thread list follows.
    for (const HeaderLayout &layout : layouts) {
        if (layout.magic != magic)
            continue;
        walk(cursor, layout.steps);
        return layout.hasThreadList ? readThreadRecords(cursor) : std::vector<EmbColor>{};
    }
    // Unknown versions are walked like "#PES0040" and give no colours, so the PEC colour indices
    // decide.
    walk(cursor, {4, pesDescription});
    return {};
}

void readPec(ByteCursor &cursor, EmbPattern &pattern, const std::vector<EmbColor> &headerColors)
{
    // These steps add up to 48 bytes, which puts the cursor on the colour count.
    walk(cursor, {3, 16, 15, 1, 1, 12});
    const auto n = cursor.readUInt8();
    if (!n)
        return;
    // The count is stored less one, so a 0 still means one colour index.
    const auto indices = cursor.readBytes(std::int64_t{*n} + 1);
    if (!indices)
        return;
    // The header list replaces the indices when it has a colour for each block. Otherwise each
    // index picks from the header list as far as that reaches, and from the PEC palette beyond it.
    if (headerColors.size() > *n) {
        pattern.threadColors = headerColors;
    } else {
        for (std::uint8_t i : *indices) {
            const std::size_t v = i % 65;
            pattern.threadColors.push_back(v < headerColors.size() ? headerColors[v] : pecPalette[v]);
        }
    }
    // 50 + n bytes of the section are read by now, so this lands on offset 514 whatever n is. The
    // 3-byte length there is only checked for being present; with the 11 bytes after it, the
    // stitches start at offset 528.
    cursor.skip(464 - std::int64_t{*n});
    if (!cursor.readUInt24LE())
        return;
    cursor.skip(11);

    if (cursor.remaining() < 2)
        return;
    // A record takes at least two bytes, which bounds the number of stitches.
    pattern.stitches.reserve(static_cast<std::size_t>(cursor.remaining() / 2 + 1));
    StitchChunks chunks(pattern.stitches);
    PecDecoder decoder(cursor.data.data() + cursor.data.size());
    const std::uint8_t *const start = cursor.data.data() + cursor.offset;
    cursor.offset += decodeRecords<2>(start, decoder.end, chunks, decoder) - start;
    decoder.pen.applyBoundsTo(pattern);
}

EmbPattern readPes(ByteView data)
{
    EmbPattern pattern;
    // This minimum also makes the unchecked read of the PEC offset at bytes 8 to 11 valid.
    if (data.size() < 48)
        return pattern;
    const ByteView magicBytes = data.first(8);
    if (!isAscii(magicBytes) || magicBytes[0] != '#' || magicBytes[1] != 'P' || magicBytes[2] != 'E' ||
        magicBytes[3] != 'S')
        return pattern;
    const std::string magic(magicBytes.begin(), magicBytes.end());
    ByteCursor cursor(data, 8);
    const std::uint32_t pecOffset = *cursor.readUInt32LE();
    const std::vector<EmbColor> headerColors = readPesThreadList(cursor, magic);
    // 0 and offsets that are negative as signed 32-bit numbers count as 0.
    cursor.seek(pecOffset >= 0x80000000u ? 0 : std::int64_t{pecOffset});
    readPec(cursor, pattern, headerColors);
    return pattern;
}

} // namespace loomcast
