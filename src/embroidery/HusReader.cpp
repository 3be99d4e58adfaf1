#include "HusReader.h"

#include "HusDecompressor.h"
#include "StitchOutput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

// The attribute byte of the end mark.
constexpr std::uint8_t endAttribute = 0x90;

// The flags of every attribute byte, looked up rather than branched on in the stitch loop.
constexpr std::array<StitchFlags, 256> attributeFlags = [] {
    std::array<StitchFlags, 256> flags{};
    flags[0x81] = StitchFlags::jump;
    flags[0x84] = StitchFlags::colorChange;
    flags[0x88] = StitchFlags::trim;
    flags[endAttribute] = StitchFlags::end;
    return flags;
}();

StitchFlags flagsOf(std::uint8_t attribute)
{
    return attributeFlags[attribute];
}

// The stitches of the expanded streams, for the design's array to construct in their places. An
// array made from a range of the random-access category is allocated once at the range's length
// (`end - first`) and constructs each element from `*cursor` in one pass from the first to the
// last; that pass is all a cursor serves. Each stitch is decoded as it is read (once, before the
// cursor steps on) by the cursor's own pen, which gathers the bounds too; the comparison that finds
// the end hands the pen over. `first + count` only marks the end.
class StitchCursor
{
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Stitch;
    using difference_type = std::ptrdiff_t;
    using pointer = const Stitch *;
    using reference = Stitch;

    StitchCursor(const std::uint8_t *attributes, const std::uint8_t *x, const std::uint8_t *y, Pen *atTheEnd)
        : m_attributes(attributes), m_x(x), m_y(y), m_atTheEnd(atTheEnd)
    {
    }

    Stitch operator*()
    {
        m_pen.move(signedByte.x[m_x[m_index]], signedByte.up[m_y[m_index]]);
        m_pen.include();
        return m_pen.stitch(flagsOf(m_attributes[m_index]));
    }
    StitchCursor &operator++()
    {
        ++m_index;
        return *this;
    }
    StitchCursor operator+(std::ptrdiff_t count) const
    {
        StitchCursor end(m_attributes, m_x, m_y, nullptr);
        end.m_index = m_index + count;
        return end;
    }
    friend std::ptrdiff_t operator-(const StitchCursor &a, const StitchCursor &b) { return a.m_index - b.m_index; }
    friend bool operator==(const StitchCursor &a, const StitchCursor &b)
    {
        if (a.m_index != b.m_index)
            return false;
        if (a.m_atTheEnd)
            *a.m_atTheEnd = a.m_pen;
        if (b.m_atTheEnd)
            *b.m_atTheEnd = b.m_pen;
        return true;
    }

private:
    const std::uint8_t *m_attributes;
    const std::uint8_t *m_x;
    const std::uint8_t *m_y;
    Pen *m_atTheEnd;
    std::ptrdiff_t m_index = 0;
    Pen m_pen;
};

// Puts the `count` stitches of the streams into the design with their bounds. Each stitch is
// constructed in its place in the design's own array, which is allocated once at its size: no
// stitch is copied, and no memory is cleared first. A function of its own, so that the decoding
// loop has the registers to itself.
[[gnu::noinline]] void placeStitches(EmbPattern &pattern, const std::uint8_t *attributes, const std::uint8_t *x,
                                     const std::uint8_t *y, std::size_t count)
{
    Pen pen;
    const StitchCursor first(attributes, x, y, &pen);
    pattern.stitches = std::vector<Stitch>(first, first + static_cast<std::ptrdiff_t>(count));
    pen.applyBoundsTo(pattern);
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

    // A stitch for each byte of all three streams, up to the end mark's stitch.
    std::size_t n = std::min({attributes.size(), xs.size(), ys.size()});
    const std::uint8_t *const attributeBytes = attributes.bytes.get();
    if (const void *end = n > 0 ? std::memchr(attributeBytes, endAttribute, n) : nullptr)
        n = static_cast<std::size_t>(static_cast<const std::uint8_t *>(end) - attributeBytes) + 1;
    placeStitches(pattern, attributeBytes, xs.bytes.get(), ys.bytes.get(), n);
    return pattern;
}

} // namespace loomcast
