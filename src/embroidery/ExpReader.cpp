#include "ExpReader.h"

#include "StitchOutput.h"

#include <algorithm>

namespace loomcast {

namespace {

// Reads one EXP record: 2 bytes, or 4 for a control code with a move.
struct ExpDecoder
{
    explicit ExpDecoder(const std::uint8_t *end) : end(end) {}

    const std::uint8_t *end;
    Pen pen;

    bool operator()(const std::uint8_t *&at, Stitch *&w)
    {
        const std::uint8_t b1 = at[0], b2 = at[1];
        at += 2;
        if (b1 != 0x80) {
            pen.move(signedByte.x[b1], signedByte.up[b2]);
            pen.put(w);
            return true;
        }
        StitchFlags flags;
        if (b2 == 0x01 || b2 == 0x80) {
            flags = b2 == 0x01 ? StitchFlags::colorChange : StitchFlags::trim;
            at += std::min<std::ptrdiff_t>(2, end - at); // the two bytes after the code need not be present
        } else if (b2 == 0x04) {
            if (end - at < 2)
                return false;
            pen.move(signedByte.x[at[0]], signedByte.up[at[1]]);
            at += 2;
            flags = StitchFlags::jump;
        } else if (b2 == 0x10) {
            flags = StitchFlags::end;
        } else {
            return true; // any other code: only its two bytes are consumed
        }
        pen.put(w, flags);
        return flags != StitchFlags::end;
    }
};

} // namespace

EmbPattern readExp(ByteView data)
{
    EmbPattern pattern;
    if (data.size() < 2)
        return pattern;
    // Every record is 2 bytes or more and adds at most one stitch.
    pattern.stitches.reserve(data.size() / 2);
    StitchChunks chunks(pattern.stitches);
    ExpDecoder decoder(data.data() + data.size());
    decodeRecords<2>(data.data(), decoder.end, chunks, decoder);
    decoder.pen.applyBoundsTo(pattern);
    return pattern;
}

} // namespace loomcast
