#pragma once

// Writes VP4 files for tests, fuzz seeds and benchmarks, from the section layouts of the format.
//
// Quick use, one colour block per thread:
//     Bytes file = Vp4Builder::fromBlocks({{EmbColor(255, 0, 0), {{100, 100}, {110, 105}, {120, 100}}},
//                                         {EmbColor(0, 0, 255), {{300, 300}, {310, 300}}}});
// reads back as: jump to (100, 100), the red stitches, a colour change at (120, 100), jump to
// (300, 300), the blue stitches, an end stitch at (310, 300); colours red, blue.
//
// For finer control describe the file with Vp4Design / Vp4SubDesign / Vp4Thread and call build(),
// or put sections together with the byte-level helpers.

#include "embroidery/ByteCursor.h"
#include "embroidery/EmbColor.h"
#include "embroidery/EmbPattern.h"
#include "embroidery/Stitch.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loomcast::fixtures {

// One thread of a sub-design: its "thrd" section and the stitch bytes of its region.
struct Vp4Thread
{
    // Colour written into the thread section; absent writes a section too short to carry one.
    std::optional<EmbColor> color = EmbColor(0, 0, 0);
    // Write the colour after a 0x28 marker byte (else at 2, 3, 4 past the texts, without marker).
    bool colorMarker = true;
    // Stitch-run segments (see Vp4Builder::encodeRun); an embedded section is written between two.
    std::vector<Bytes> runs;
    // The known section written between segments.
    Bytes embedded;
    // Offset added by the reader to this region's stitches (written only with the count field).
    std::int16_t offsetX = 0;
    std::int16_t offsetY = 0;
    // Bytes after the region (count layout: after the next region's offset), not read.
    Bytes trailing;
};

// One "sbdn" sub-design.
struct Vp4SubDesign
{
    std::vector<Vp4Thread> threads;
    // Write the thread count and the block offsets around the thread sections.
    bool countField = true;
    // Count written in place of the number of threads (a wrong one turns the count check off).
    std::optional<std::uint32_t> countOverride;
    // Placement point written as an "ltrg" section at the start of the sub-design.
    std::optional<std::pair<float, float>> placement;
    // Bytes written after the placement and before the count field (e.g. other sections).
    Bytes lead;
    // Content used as is instead of the threads (for sub-designs without thread sections).
    std::optional<Bytes> rawContent;
};

struct Vp4Design
{
    // Sections written right after the file header (e.g. loose thread sections).
    Bytes before;
    std::vector<Vp4SubDesign> subDesigns;
    // x0, y0, x1, y1 of an "info" section written after the sub-designs.
    std::optional<std::array<std::int16_t, 4>> extent;
    // Sections written at the end (e.g. an "edo_" section).
    Bytes after;
};

// One absolute point record of the "edo_" section, in 0.01 mm.
struct Vp4EdoPoint
{
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint8_t flag = 0;
};

// One thread of the "edo_" section: its "thrd" section and the region bytes after it.
struct Vp4EdoRegion
{
    std::optional<EmbColor> color = EmbColor(0, 0, 0);
    Bytes body;
};

class Vp4Builder
{
public:
    // A block of one colour, stitches absolute in 0.1 mm (flags none or trim).
    using Block = std::pair<EmbColor, std::vector<Stitch>>;

    // A whole file with one sub-design holding one thread per block (count layout, the block offset at
    // the block's first stitch). Moves between ordinary stitches must fit -127..127 in x.
    static Bytes fromBlocks(const std::vector<Block> &blocks);
    // A whole file from a design: one block per colour block with the design's thread colours (grey
    // where it has none). Coordinates are rounded; jumps, and ordinary moves too long for a stitch
    // record, are written as trims, since the format has no other travel.
    static Bytes fromPattern(const EmbPattern &pattern);
    static Bytes build(const Vp4Design &design);
    // The thread of one block as fromBlocks writes it: its offset at the first stitch, one run.
    static Vp4Thread blockThread(std::optional<EmbColor> color, const std::vector<Stitch> &stitches);

    // "%Vp4%" and zero bytes up to the 16-byte minimum, followed by the body.
    static Bytes file(const Bytes &body);
    // A section: tag, the 4-byte header word, the content length and the content.
    static Bytes section(std::string_view tag, const Bytes &content, std::uint32_t headerWord = 0);
    // A section stating a content length other than the real one (the content is written as given).
    static Bytes sectionWithLength(std::string_view tag, const Bytes &content, std::uint32_t statedLength,
                                   std::uint32_t headerWord = 0);
    // Content of a "thrd" section: three texts, then the colour (marker 0x28 or at +2..+4).
    static Bytes threadContent(std::optional<EmbColor> color, bool marker = true,
                               std::array<std::string_view, 3> texts = {"", "", ""});
    static Bytes thread(std::optional<EmbColor> color, bool marker = true);
    // An "ltrg" section carrying the placement point (x, y) after a text.
    static Bytes lettering(float x, float y, std::string_view text = "A", std::uint32_t headerWord = 0);
    // An "info" section whose last 8 bytes are x0, y0, x1, y1.
    static Bytes info(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1);
    // A sub-design section ("sbdn") around the content, and the container ("sbds") around sub-designs.
    static Bytes subDesign(const Bytes &content);
    static Bytes container(const std::vector<Bytes> &subDesigns);

    // Stitch-run bytes reaching the given absolute stitches from (0, 0): ordinary stitches as short or
    // long moves, trims as 80 01 moves or 80 03 in place. Throws std::invalid_argument when an ordinary
    // move cannot be written (x beyond -127..127, y beyond 16 bits) or a coordinate is not integral.
    static Bytes encodeRun(const std::vector<Stitch> &stitches);
    // A run record that skips `filler` bytes: 80 00 L0 L1 and the bytes.
    static Bytes skipRecord(const Bytes &filler);

    // A point block: the count and 5 bytes per point; `count` overrides the written count.
    static Bytes edoPointBlock(const std::vector<Vp4EdoPoint> &points, std::optional<std::uint32_t> count = {});
    // An "edo_" section holding the lead bytes, then one thread section and its region per entry.
    static Bytes edoSection(const std::vector<Vp4EdoRegion> &regions, const Bytes &lead = Bytes(16, 0));

    // Small files that together take every road of the reader (fuzz seeds, smoke inputs).
    static std::vector<Bytes> samples();

    // Stitches as text for comparisons, as describeStitches writes them: "0,0J 5,-5 5,-5T 5,-5E".
    static std::string describe(const std::vector<Stitch> &stitches);
};

} // namespace loomcast::fixtures
