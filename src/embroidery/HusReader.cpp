#include "HusReader.h"

#include "HusDecompressor.h"
#include "StitchOutput.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace loomcast {

const std::array<EmbColor, 29> husPalette = {
    EmbColor::fromRgb(0x000000), EmbColor::fromRgb(0x0000E7), EmbColor::fromRgb(0x00C600), EmbColor::fromRgb(0xFF0000),
    EmbColor::fromRgb(0x840084), EmbColor::fromRgb(0xFFFF00), EmbColor::fromRgb(0x848484), EmbColor::fromRgb(0x8484E7),
    EmbColor::fromRgb(0x00FF84), EmbColor::fromRgb(0xFF7B31), EmbColor::fromRgb(0xFF8CA5), EmbColor::fromRgb(0x845200),
    EmbColor::fromRgb(0xFFFFFF), EmbColor::fromRgb(0x000084), EmbColor::fromRgb(0x008400), EmbColor::fromRgb(0x7B0000),
    EmbColor::fromRgb(0xFF6384), EmbColor::fromRgb(0x522952), EmbColor::fromRgb(0xFF00FF), EmbColor::fromRgb(0xFFDE00),
    EmbColor::fromRgb(0xFFFF9C), EmbColor::fromRgb(0x525252), EmbColor::fromRgb(0xD6D6D6), EmbColor::fromRgb(0xFF5208),
    EmbColor::fromRgb(0xFF9C5A), EmbColor::fromRgb(0xFF52B5), EmbColor::fromRgb(0xFFC6DE), EmbColor::fromRgb(0x523100),
    EmbColor::fromRgb(0xB5A584),
};

namespace {

constexpr std::int64_t minimumSize = 40;
constexpr std::uint32_t maxColorEntries = 256;

// A count of 1 to 2147483647 (1 or more when read as a signed 32-bit value).
bool isCount(std::uint32_t v)
{
    return v >= 1 && v <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
}

// The flags of every attribute byte, looked up rather than branched on in the stitch loop.
constexpr std::array<StitchFlags, 256> attributeFlags = [] {
    std::array<StitchFlags, 256> flags{};
    flags[0x81] = StitchFlags::jump;
    flags[0x84] = StitchFlags::colorChange;
    flags[0x88] = StitchFlags::trim;
    flags[0x90] = StitchFlags::end;
    return flags;
}();

StitchFlags flagsOf(std::uint8_t attribute)
{
    return attributeFlags[attribute];
}

} // namespace

EmbPattern readHus(ByteView data)
{
    EmbPattern pattern;
    const auto size = static_cast<std::int64_t>(data.size());
    if (size < minimumSize)
        return pattern;

    ByteCursor cursor(data);
    const auto signature = cursor.readUInt32LE();
    const auto stitchCount = cursor.readUInt32LE();
    const auto colorCount = cursor.readUInt32LE();
    if (!signature || !stitchCount || !colorCount || !isCount(*stitchCount) || !isCount(*colorCount))
        return pattern;
    cursor.skip(8);
    const auto attributeOffset = cursor.readUInt32LE();
    const auto xOffset = cursor.readUInt32LE();
    const auto yOffset = cursor.readUInt32LE();
    cursor.skip(10); // the colour list starts at 42

    const std::uint32_t entries = std::min(*colorCount, maxColorEntries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const auto raw = cursor.readUInt16LE();
        if (!raw)
            break;
        const int index = std::abs(static_cast<int>(static_cast<std::int16_t>(*raw)));
        pattern.threadColors.push_back(husPalette[static_cast<std::size_t>(index) % husPalette.size()]);
    }

    if (!attributeOffset || !xOffset || !yOffset)
        return pattern;
    // 64-bit values: the streams run A..X, X..Y and Y..end; each must start inside the file, in order.
    const std::int64_t a = *attributeOffset, x = *xOffset, y = *yOffset;
    if (a >= size || x >= size || y >= size || a > x || x > y)
        return pattern;

    const std::int64_t expected = *stitchCount;
    // The x and y streams side by side, each with its own tables; the attributes before them lend
    // theirs to x.
    HusTables tables, yTables;
    const HusExpansion attributes =
        expandHus(data.subspan(static_cast<std::size_t>(a), static_cast<std::size_t>(x - a)), expected, tables);
    const auto [xs, ys] =
        expandHusSideBySide(data.subspan(static_cast<std::size_t>(x), static_cast<std::size_t>(y - x)),
                            data.subspan(static_cast<std::size_t>(y)), expected, tables, yTables);

    std::size_t n = std::min({attributes.size(), xs.size(), ys.size()});
    pattern.stitches.reserve(n);
    StitchChunks chunks(pattern.stitches);
    Pen pen;
    for (std::size_t i = 0; i < n;) {
        // As in decodeRecords: the pen stays in memory between chunks, each chunk works on a copy.
        keepInMemory(pen);
        Pen local = pen;
        Stitch *w = chunks.begin();
        for (const std::size_t stop = std::min<std::size_t>(n, i + StitchChunks::size); i < stop; ++i) {
            local.move(signedByte.x[xs[i]], signedByte.up[ys[i]]);
            const StitchFlags flags = flagsOf(attributes[i]);
            local.put(w, flags);
            if (flags == StitchFlags::end) {
                n = i; // stops both loops once this chunk is appended
                break;
            }
        }
        pen = local;
        chunks.append(w);
    }
    pen.applyBoundsTo(pattern);
    return pattern;
}

} // namespace loomcast
