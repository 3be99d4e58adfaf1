/*
 * Builds VP3 files as byte strings, from the inside out: stitch bytes go into a block, blocks into
 * a layout, and the layout is written as a header followed by its blocks. encodeVp3 fills that
 * layout from a pattern by walking the stitches with a running position, while hand-made layouts
 * can enter at vp3File directly. Numbers are big-endian throughout, and lengths are taken from the
 * finished bytes unless the layout overrides them.
 */
#include "Vp3Encoder.h"

#include "EmbFixtures.h"

#include <cmath>

namespace loomcast::fixtures {

Bytes vp3Text(std::string_view text)
{
    Bytes out;
    appendUInt16BE(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Bytes vp3Header(const Vp3Layout &layout)
{
    Bytes out = hex("25 76 73 6D 25 00"); // "%vsm%" and a zero byte
    const auto append = [&out](const Bytes &b) { out.insert(out.end(), b.begin(), b.end()); };
    append(vp3Text("Produced by the test fixtures"));
    out.resize(out.size() + 7, 0);
    append(vp3Text("Settings"));
    out.resize(out.size() + 32, 0);
    appendUInt32BE(out, static_cast<std::uint32_t>(layout.originX));
    appendUInt32BE(out, static_cast<std::uint32_t>(layout.originY));
    out.resize(out.size() + 27, 0);
    append(vp3Text("Design"));
    out.resize(out.size() + 24, 0);
    append(vp3Text(""));
    appendUInt16BE(out, layout.blockCount.value_or(static_cast<std::uint16_t>(layout.blocks.size())));
    return out;
}

Bytes vp3Block(const Vp3Block &block)
{
    Bytes body;
    appendUInt32BE(body, static_cast<std::uint32_t>(block.startX));
    appendUInt32BE(body, static_cast<std::uint32_t>(block.startY));
    body.push_back(static_cast<std::uint8_t>(block.threads.size()));
    body.push_back(0);
    for (const EmbColor &c : block.threads)
        body.insert(body.end(), {c.r, c.g, c.b, 0, 0, 0x28});
    body.resize(body.size() + 2, 0);
    for (std::string_view t : {"1001", "Rayon 40", "Fixture Threads"}) {
        const Bytes text = vp3Text(t);
        body.insert(body.end(), text.begin(), text.end());
    }
    body.resize(body.size() + 15 + 3, 0);
    body.insert(body.end(), block.stitchBytes.begin(), block.stitchBytes.end());

    Bytes out = hex("00 05 00");
    // The length covers the body only, not the three bytes before it or the length field itself. A
    // block with one thread and no stitches has a body of 69 bytes: 8 start, 2 count, 6 colour, 2
    // zero, 33 text and 18 zero bytes.
    appendUInt32BE(out, block.length.value_or(static_cast<std::uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes vp3File(const Vp3Layout &layout)
{
    Bytes out = vp3Header(layout);
    // Each block in the layout is written whatever blockCount claims, so a header can promise 3
    // blocks over a file that holds 1.
    for (const Vp3Block &b : layout.blocks) {
        const Bytes block = vp3Block(b);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

void appendVp3Move(Bytes &out, long dx, long dy)
{
    // -128 is left out because its byte, 0x80, introduces the commands written below; a delta of
    // -128 therefore takes the long form.
    const auto fitsByte = [](long v) { return v >= -127 && v <= 127; };
    if (fitsByte(dx) && fitsByte(dy)) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(dx)));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(dy)));
        return;
    }
    out.insert(out.end(), {0x80, 0x01});
    appendUInt16BE(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(dx)));
    appendUInt16BE(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(dy)));
    out.insert(out.end(), {0x80, 0x02});
}

Bytes encodeVp3(const EmbPattern &pattern)
{
    Vp3Layout layout;
    long x = 0, y = 0;
    Vp3Block block;
    const auto startBlock = [&] {
        block = Vp3Block();
        // One pattern unit is 100 file units and y changes sign, so a block starting at (50, -20)
        // gets startX 5000 and startY 2000. The stitch deltas below keep the pattern's sign of y.
        block.startX = static_cast<std::int32_t>(x * 100);
        block.startY = static_cast<std::int32_t>(-y * 100);
        // The number of finished blocks is the index of the new block's colour, so the previous
        // block must be pushed before this runs.
        const std::size_t k = layout.blocks.size();
        block.threads.push_back(k < pattern.threadColors.size() ? pattern.threadColors[k] : EmbColor());
    };
    startBlock();
    for (const Stitch &s : pattern.stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        if (s.flags.contains(StitchFlags::colorChange)) {
            layout.blocks.push_back(block);
            startBlock();
            // The colour change's own coordinates are not used; the new block starts where the
            // last stitch ended.
            continue;
        }
        // Rounding the absolute position instead of the delta keeps errors from adding up: x
        // values 10.4 and 20.8 become 10 and 21, hence deltas 10 and 11.
        const long tx = std::lround(s.x), ty = std::lround(s.y);
        appendVp3Move(block.stitchBytes, tx - x, ty - y);
        if (s.flags.contains(StitchFlags::trim))
            block.stitchBytes.insert(block.stitchBytes.end(), {0x80, 0x03});
        x = tx;
        y = ty;
    }
    // The last block has no colour change to close it. A pattern without stitches still yields one
    // block, with empty stitch bytes.
    layout.blocks.push_back(block);
    return vp3File(layout);
}

} // namespace loomcast::fixtures
