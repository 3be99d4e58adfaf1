#include "JefReader.h"

#include "StitchOutput.h"

#include <cstdlib>

namespace loomcast {

namespace {

constexpr std::uint32_t jefRgb[79] = {
    0x000000, 0x000000, 0xFFFFFF, 0xFFFF17, 0xFF6600, 0x2F5933, 0x237336, 0x65C2C8, 0xAB5A96, 0xF669A0,
    0xFF0000, 0xB1704E, 0x0B2F84, 0xE4C35D, 0x481A05, 0xAC9CC7, 0xFCF294, 0xF999B7, 0xFAB381, 0xC9A480,
    0x970533, 0xA0B8CC, 0x7FC21C, 0xE5E5E5, 0x889B9B, 0x98D6BD, 0xB2E1E3, 0x368BA0, 0x4F83AB, 0x386A91,
    0x071650, 0xF999A2, 0xF9676B, 0xE3311F, 0xE2A188, 0xB59474, 0xE4CF99, 0xFFCB00, 0xE1ADD4, 0xC3007E,
    0x80004B, 0x540571, 0xB10525, 0xCAE0C0, 0x899856, 0x5C941A, 0x003114, 0x5DAE94, 0x4CBF8F, 0x007772,
    0x595B61, 0xFFFFF2, 0xB15818, 0xCB8A07, 0x986C80, 0x98692D, 0x4D3419, 0x4C330B, 0x33200A, 0x523A97,
    0x0D217E, 0x1E77AC, 0xB2DD53, 0xF33689, 0xDE649E, 0x984161, 0x4C5612, 0x4C881F, 0xE4DE79, 0xCB8A1A,
    0xCBA21C, 0xFF9805, 0xFCB257, 0xFFE505, 0xF0331F, 0x1A842D, 0x386CAE, 0xE3C4B4, 0xE3AC81};

constexpr std::uint32_t sewRgb[79] = {
    0x000000, 0x000000, 0xFFFFFF, 0xFFFF17, 0xFAA060, 0x5C7649, 0x40C030, 0x65C2C8, 0xAC80BE, 0xF5BCCB,
    0xFF0000, 0xC08000, 0x0000F0, 0xE4C35D, 0xA52A2A, 0xD5B0D4, 0xFCF294, 0xF0D0C0, 0xFFC000, 0xC9A480,
    0x9B3D4B, 0xA0B8CC, 0x7FC21C, 0xB9B9B9, 0xA0A0A0, 0x98D6BD, 0xB8F0F0, 0x368BA0, 0x4F83AB, 0x386A91,
    0x00206B, 0xE5C5CA, 0xF9676B, 0xE3311F, 0xE2A188, 0xB59474, 0xE4CF99, 0xE1CB00, 0xE1ADD4, 0xC3007E,
    0x80004B, 0xA060B0, 0xC04020, 0xCAE0C0, 0x899856, 0x00AA00, 0x218A21, 0x5DAE94, 0x4CBF8F, 0x007772,
    0x707070, 0xF2FFFF, 0xB15818, 0xCB8A07, 0xF7927B, 0x98692D, 0xA27148, 0x7B554A, 0x4F3946, 0x523A97,
    0x0000A0, 0x0096DE, 0xB2DD53, 0xFA8FBB, 0xDE649E, 0xB55066, 0x5E5747, 0x4C881F, 0xE4DC79, 0xCB8A1A,
    0xC6AA42, 0xECB02C, 0xF88040, 0xFFE505, 0xFA7A7A, 0x6BE000, 0x386CAE, 0xD0BAB0, 0xE3BE81};

// Palette entry of a signed index: |index| modulo 79, without overflowing on the most negative value.
EmbColor paletteEntry(const std::array<EmbColor, 79> &palette, std::int64_t index)
{
    return palette[static_cast<std::size_t>(std::llabs(index) % 79)];
}

// The state both stitch decoders share: the pen, which also keeps the bounds.
struct PenDecoder
{
    explicit PenDecoder(const std::uint8_t *end) : end(end) {}

    const std::uint8_t *end;
    Pen pen;

    // Moves by (dx, -dy): the files' y counts upwards.
    void move(std::uint8_t dx, std::uint8_t dy) { pen.move(signedByte.x[dx], signedByte.up[dy]); }

    // The start both formats share: a record of 2 bytes is a stitch unless its first byte is 0x80.
    // Puts the stitch and gives true, or gives false with `code`, the control code's byte.
    bool stitch(const std::uint8_t *&at, Stitch *&w, std::uint8_t &code)
    {
        const std::uint8_t b1 = at[0], b2 = at[1];
        at += 2;
        if (b1 != 0x80) {
            move(b1, b2);
            pen.put(w);
            return true;
        }
        code = b2;
        return false;
    }
};

// One JEF record: a stitch of 2 bytes, or a control code of 2 bytes and perhaps a move of 2 more.
struct JefDecoder : PenDecoder
{
    using PenDecoder::PenDecoder;

    bool operator()(const std::uint8_t *&at, Stitch *&w)
    {
        std::uint8_t code = 0;
        if (stitch(at, w, code))
            return true;
        if (code == 0x10) {
            pen.put(w, StitchFlags::end);
            return false;
        }
        const bool colorChange = code & 1;
        if (colorChange || code == 0x02 || code == 0x04 || code == 0x06) {
            if (end - at < 2)
                return false;
            move(at[0], at[1]);
            at += 2;
            pen.put(w, colorChange ? StitchFlags::colorChange : StitchFlags::trim);
        } else {
            ++silent; // any other code: only its two bytes are consumed
        }
        return true;
    }

    // The records read that added no stitch, since the last call.
    std::int64_t takeSilent()
    {
        const std::int64_t n = silent;
        silent = 0;
        return n;
    }

    std::int64_t silent = 0;
};

// One SEW record: a stitch of 2 bytes, or a control code of 2 bytes and a move of 2 more.
struct SewDecoder : PenDecoder
{
    using PenDecoder::PenDecoder;

    bool operator()(const std::uint8_t *&at, Stitch *&w)
    {
        std::uint8_t code = 0;
        if (stitch(at, w, code))
            return true;
        if (end - at < 2)
            return false;
        const std::uint8_t dx = at[0], dy = at[1];
        at += 2;
        if (code & 1) {
            pen.put(w, StitchFlags::colorChange);
        } else if (code == 0x02 || code == 0x04) {
            move(dx, dy);
            pen.put(w, StitchFlags::jump);
        } else if (code == 0x10) {
            move(dx, dy);
            pen.put(w);
        } else {
            return false; // 0x06 and every other even code end the design.
        }
        return true;
    }
};

} // namespace

const std::array<EmbColor, 79> jefPalette = paletteFromRgb(jefRgb);
const std::array<EmbColor, 79> sewPalette = paletteFromRgb(sewRgb);

EmbPattern readJef(ByteView data)
{
    EmbPattern pattern;
    if (data.size() < 116)
        return pattern;
    ByteCursor cursor(data);
    const auto stitchOffset = static_cast<std::int32_t>(*cursor.readUInt32LE());
    if (stitchOffset <= 116 || stitchOffset >= cursor.size())
        return pattern;
    cursor.seek(24);
    const auto colorCount = static_cast<std::int32_t>(*cursor.readUInt32LE());
    const auto stitchCount = static_cast<std::int32_t>(*cursor.readUInt32LE());
    if (colorCount <= 0 || stitchCount <= 0)
        return pattern;

    cursor.seek(116);
    for (std::int32_t k = 0; k < std::min(colorCount, 256); ++k) {
        const auto index = cursor.readUInt32LE();
        if (!index)
            break;
        pattern.threadColors.push_back(paletteEntry(jefPalette, static_cast<std::int32_t>(*index)));
    }

    cursor.seek(stitchOffset);
    std::int64_t budget = std::int64_t{stitchCount} + 100;
    pattern.stitches.reserve(static_cast<std::size_t>(std::min(budget, cursor.remaining() / 2 + 1)));
    StitchChunks chunks(pattern.stitches);
    JefDecoder decoder(data.data() + data.size());
    decodeRecords<2, true>(data.data() + cursor.offset, decoder.end, chunks, decoder, budget);
    decoder.pen.applyBoundsTo(pattern);
    return pattern;
}

EmbPattern readSew(ByteView data)
{
    EmbPattern pattern;
    if (data.size() < 7545)
        return pattern;
    ByteCursor cursor(data);
    const std::uint16_t colorCount = *cursor.readUInt16LE();
    if (colorCount >= 1 && colorCount <= 256) {
        for (std::uint16_t k = 0; k < colorCount; ++k) {
            const auto index = cursor.readUInt16LE();
            if (!index)
                break;
            pattern.threadColors.push_back(paletteEntry(sewPalette, static_cast<std::int16_t>(*index)));
        }
    }

    cursor.seek(7544);
    pattern.stitches.reserve(static_cast<std::size_t>(cursor.remaining() / 2 + 1));
    StitchChunks chunks(pattern.stitches);
    SewDecoder decoder(data.data() + data.size());
    decodeRecords<2>(data.data() + cursor.offset, decoder.end, chunks, decoder);
    Stitch *w = chunks.begin();
    decoder.pen.put(w, StitchFlags::end);
    chunks.append(w);
    decoder.pen.applyBoundsTo(pattern);
    return pattern;
}

} // namespace loomcast
