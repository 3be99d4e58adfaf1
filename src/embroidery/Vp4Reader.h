#pragma once

#include "ByteCursor.h"
#include "EmbColor.h"
#include "EmbPattern.h"
#include "Stitch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

// VP4 designs: a sequence of nested, tagged sections. The reader does not walk the file as a strict
// tree; it finds the sections it needs by their tags. Every offset is absolute (from the first byte
// of the buffer) and held in 64 bits; sums of offsets and lengths from the file saturate instead
// of wrapping, so a length near 2^32 can only ever point past the data.
namespace loomcast::Vp4Reader {

using Offset = std::int64_t;
using Point = std::pair<float, float>;

// ---- Entry point ------------------------------------------------------------------------------

// Decodes a VP4 design. Never fails: bytes it cannot use give fewer stitches or none.
EmbPattern read(ByteView data);

// ---- Value reads at absolute offsets: 0 when any byte lies outside the buffer -----------------

std::uint16_t uint16At(ByteView data, Offset offset);
std::uint32_t uint32At(ByteView data, Offset offset);
float float32At(ByteView data, Offset offset);
float int16At(ByteView data, Offset offset);

// offset + length, saturating at the largest offset instead of overflowing.
Offset addOffset(Offset offset, std::int64_t length);
// offset + 12 + the content length: the first byte after a section.
Offset sectionEnd(Offset tagOffset, std::uint32_t contentLength);

// The bounding box of the points added to it; empty boxes have width and height below 0. A coordinate
// that is not a number changes nothing.
struct Box
{
    float minX = std::numeric_limits<float>::max();
    float minY = std::numeric_limits<float>::max();
    float maxX = -std::numeric_limits<float>::max();
    float maxY = -std::numeric_limits<float>::max();

    void add(float x, float y)
    {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    bool isEmpty() const { return !(minX <= maxX); }
    float width() const { return maxX - minX; }
    float height() const { return maxY - minY; }
};

// ---- Sections ---------------------------------------------------------------------------------

using Tag = std::array<std::uint8_t, 4>;

constexpr Tag tagOf(const char (&text)[5])
{
    return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]), static_cast<std::uint8_t>(text[2]),
            static_cast<std::uint8_t>(text[3])};
}

// The twelve tags the reader knows, each as the little-endian 32-bit value of its four bytes.
const std::array<std::uint32_t, 12> &knownSectionTags();

// True when the four bytes at the offset are the tag. Inline: the reader asks at every offset.
inline bool hasTagAt(ByteView data, Offset offset, const Tag &tag)
{
    const auto size = static_cast<Offset>(data.size());
    if (offset < 0 || offset > size - 4)
        return false;
    const std::uint8_t *p = data.data() + offset;
    return p[0] == tag[0] && p[1] == tag[1] && p[2] == tag[2] && p[3] == tag[3];
}
// The first offset in [from, limit) whose byte is `first`, or `limit` (at most the data's size) when
// there is none: a scan for a tag jumps to where the tag can start.
inline Offset nextOffsetOf(ByteView data, Offset from, Offset limit, std::uint8_t first)
{
    limit = std::min(limit, static_cast<Offset>(data.size()));
    from = std::max<Offset>(from, 0);
    if (from >= limit)
        return limit;
    const void *hit = std::memchr(data.data() + from, first, static_cast<std::size_t>(limit - from));
    return hit ? static_cast<const std::uint8_t *>(hit) - data.data() : limit;
}
// The smallest offset holding the tag, searched over the whole buffer.
std::optional<Offset> findTag(ByteView data, const Tag &tag);
// A known tag followed by four zero bytes (a lettering section may also carry 01 00 00 00).
bool isSectionHeader(ByteView data, Offset offset);

// The colour of a thread section whose content runs from s to e.
std::optional<EmbColor> parseThreadColor(ByteView data, Offset s, Offset e);

// ---- Stitch runs and thread regions -----------------------------------------------------------

// Decodes the stitch bytes [start, end), from (0, 0). Coordinates never pass 100000 in absolute value.
std::vector<Stitch> decodeStitchRun(ByteView data, Offset start, Offset end);

// A thread section found in a sub-design.
struct PostThrd
{
    Offset offset = 0;
    Offset end = 0;
    std::optional<EmbColor> color;
};

// Another known section after the first thread section; its bytes are cut out of the stitch bytes.
struct EmbeddedSection
{
    Offset offset = 0;
    Offset end = 0;
};

// The stitches of one thread region and that thread's colour.
struct ColoredBlock
{
    std::vector<Stitch> stitches;
    std::optional<EmbColor> color;
    // hasPlausibleExtent of the stitches, found while they were decoded.
    bool plausible = true;
};

// Decodes the stitch bytes [start, end) as decodeStitchRun does, as one block without a colour.
ColoredBlock decodeStitchBlock(ByteView data, Offset start, Offset end);

// Decodes the thread regions of one sub-design's content [start, end).
std::vector<ColoredBlock> decodeThreadBlocks(ByteView data, Offset start, Offset end);
// The end of the last known section in [start, end) (start when there is none).
Offset skipKnownSections(ByteView data, Offset start, Offset end);
// True unless the ordinary and trim stitches span more than 30000 in x or y.
bool hasPlausibleExtent(const std::vector<Stitch> &stitches);

// ---- Sub-designs, placement and extent --------------------------------------------------------

// The distinct thread colours of every "thrd" section, in order of first appearance.
std::vector<EmbColor> collectThreadColors(ByteView data);
// Appends the stitches of the sub-designs; true when one was decoded through its thread sections.
bool readSubDesigns(ByteView data, EmbPattern &pattern);
// The placement point of a sub-design [start, end); (0, 0) when there is none or it is unusable.
Point readLetteringPosition(ByteView data, Offset start, Offset end);
// Placement values that are not finite or lie beyond this are treated as no placement.
inline constexpr float maxPlacement = 100000.0f;
// Moves the block so that the centre of its ordinary stitches lands on the point.
std::vector<Stitch> centreBlock(std::vector<Stitch> stitches, Point point);
// Pairs the i-th block with the i-th point and centres each.
std::vector<std::vector<Stitch>> placeBlocks(std::vector<std::vector<Stitch>> blocks, const std::vector<Point> &points);
// (width, height) from the "info" section.
std::optional<Point> readInfoExtent(ByteView data);

// ---- Fallback decoder over the "edo_" section -------------------------------------------------

struct EdoRawStitch
{
    float x = 0;
    float y = 0;
    std::uint8_t rawFlag = 0;
};

struct EdoRawBlock
{
    Offset offset = 0;
    float jumpX = 0;
    float jumpY = 0;
    std::vector<EdoRawStitch> stitches;
    std::optional<Offset> threadOffset;
    std::optional<EmbColor> threadColor;
    bool isFill = false;
};

// Ceiling on the points synthesised by fills in one design; a fill that does not fit is left out.
inline constexpr std::int64_t maxEdoFillPoints = 500000;

std::optional<std::vector<EdoRawBlock>> scanEdoBlocks(ByteView data);
std::vector<Stitch> flattenEdoBlocks(const std::vector<EdoRawBlock> &blocks);
void appendEdoFallback(ByteView data, EmbPattern &pattern);

} // namespace loomcast::Vp4Reader
