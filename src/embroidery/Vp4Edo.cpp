// VP4 fallback decoder: searches the thread regions of the "edo_" section for blocks of absolute
// point records, and fills what it cannot decode with a serpentine over the decoded points.
#include "Vp4Reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace loomcast::Vp4Reader {

namespace {

// One "thrd" section: offset is its tag and end the first byte after its content. The point
// records that belong to it lie between end and the next thread's offset.
struct EdoThread
{
    Offset offset = 0;
    Offset end = 0;
    std::optional<EmbColor> color;
};

// Number of start offsets tried for the first block of a region; after a decoded block laterWindow
// applies instead.
constexpr Offset firstWindow = 100;
constexpr Offset laterWindow = 200;
constexpr std::uint32_t minPoints = 2;
constexpr std::uint32_t maxPoints = 500;
// A record is a 16-bit x, a 16-bit y and one flag byte.
constexpr Offset pointSize = 5;
// Bytes that must be left after the last decoded block before a region gets a fill.
constexpr Offset minFillGap = 51;
// Fill distances are in decoded units, that is, raw values divided by ten.
constexpr float rowStep = 2.0f;
constexpr float stitchStep = 45.0f;

std::uint8_t byteAt(ByteView data, Offset offset)
{
    return offset >= 0 && offset < static_cast<Offset>(data.size()) ? data[static_cast<std::size_t>(offset)] : 0;
}

// The point count of a plausible block at i inside a region ending at re, or 0.
std::uint32_t plausibleBlock(ByteView data, Offset i, Offset re)
{
    if (addOffset(i, 4) > static_cast<Offset>(data.size()))
        return 0;
    const std::uint32_t t = uint32At(data, i);
    // The whole block must fit: with t = 3 it takes 4 + 5 * 3 = 19 bytes from i. The lower limit
    // on t also keeps t - 2 below from wrapping.
    if (t < minPoints || t > maxPoints || i + 4 + pointSize * t > re)
        return 0;
    // Samples up to three records at the start and two at the end, not the whole block: t = 500
    // tests 0, 1, 2, 498 and 499. For t = 2 the indices repeat, which only costs a second look.
    for (std::uint32_t r : {0u, 1u, std::min(t - 1, 2u), t - 2, t - 1}) {
        const Offset at = i + 4 + pointSize * r;
        if (at + pointSize > re)
            return 0;
        const std::uint16_t x = uint16At(data, at);
        const std::uint16_t y = uint16At(data, at + 2);
        const std::uint8_t flag = byteAt(data, at + 4);
        if (x < 50 || x > 13000 || y < 50 || y > 10500 || flag > 1)
            return 0;
    }
    return t;
}

std::vector<EdoThread> findEdoThreads(ByteView data, Offset f, Offset g)
{
    static constexpr Tag thrd = tagOf("thrd");
    std::vector<EdoThread> threads;
    // The bound leaves room for the 12-byte section header, so the length read below lies inside
    // the section.
    for (Offset i = f; i < g - 11;) {
        if (!hasTagAt(data, i, thrd)) {
            ++i;
            continue;
        }
        const std::uint32_t a = uint32At(data, i + 8);
        const Offset h = sectionEnd(i, a);
        if (a >= 5 && h <= g) {
            threads.push_back(EdoThread{i, h, parseThreadColor(data, i + 12, h)});
            // Jumping to the end keeps tag bytes inside this section's content from being taken
            // for another thread. A rejected match advances by one byte only, since its length
            // cannot be relied on.
            i = h;
        } else {
            ++i;
        }
    }
    return threads;
}

// Appends the point blocks found in the region [rs, re) of one thread.
void findPointBlocks(ByteView data, const EdoThread &thread, Offset rs, Offset re, std::vector<EdoRawBlock> &out)
{
    // 14 bytes is the smallest block: a 4-byte count and two 5-byte points.
    if (re - rs < 14 || rs >= re - 8)
        return;
    // Tries successive start offsets in [from, to). With rs = 1000 and a distant re, offsets 1000
    // to 1099 are tried; a block of 20 points at 1010 ends at 1114, and the next search covers
    // 1114 to 1313.
    Offset from = rs;
    Offset to = std::min(re - 8, rs + firstWindow);
    while (true) {
        bool found = false;
        for (Offset i = from; i < to; ++i) {
            const std::uint32_t t = plausibleBlock(data, i, re);
            if (t == 0)
                continue;
            EdoRawBlock block;
            block.offset = i;
            block.stitches.reserve(t);
            for (std::uint32_t r = 0; r < t; ++r) {
                const Offset at = i + 4 + pointSize * r;
                block.stitches.push_back(
                    EdoRawStitch{uint16At(data, at) / 10.0f, uint16At(data, at + 2) / 10.0f, byteAt(data, at + 4)});
            }
            // The jump goes to the first point, which flattenEdoBlocks then emits again as an
            // ordinary stitch.
            block.jumpX = block.stitches.front().x;
            block.jumpY = block.stitches.front().y;
            block.threadOffset = thread.offset;
            block.threadColor = thread.color;
            out.push_back(std::move(block));
            const Offset b = i + 4 + pointSize * t;
            if (b >= re - 8)
                return;
            from = b;
            to = std::min(re - 8, b + laterWindow);
            found = true;
            break;
        }
        // A window without a block ends the region; searching on would repeat the same window
        // forever.
        if (!found)
            return;
    }
}

// The serpentine fill of one region over the points of its blocks; empty when none is due or
// when it would not fit into the points left of the design's budget.
std::vector<EdoRawStitch> makeFill(const std::vector<EdoRawBlock> &blocks, std::size_t first, std::size_t last,
                                   Offset rs, Offset re, std::int64_t &budget)
{
    // The end of the furthest decoded block. Without blocks it stays at rs, and the empty box then
    // fails the width test below.
    Offset end = rs;
    Box box;
    for (std::size_t k = first; k < last; ++k) {
        end = std::max(end, blocks[k].offset + 4 + pointSize * static_cast<Offset>(blocks[k].stitches.size()));
        for (const EdoRawStitch &p : blocks[k].stitches)
            box.add(p.x, p.y);
    }
    if (re - end < minFillGap || !(box.width() > 1.0f) || !(box.height() > 1.0f))
        return {};
    // The fill is inset by half a unit on each side of the decoded points' box.
    const float loX = box.minX + 0.5f, loY = box.minY + 0.5f, hiX = box.maxX - 0.5f, hiY = box.maxY - 0.5f;
    if (!(hiX > loX + 0.5f && hiY > loY + 0.5f))
        return {};

    // Points are decoded from 16-bit values, so this estimate is small and exact enough to budget with.
    const auto rows = static_cast<std::int64_t>((hiY - loY) / rowStep) + 1;
    // Counts the row's start, its full steps and its closing edge point. A row from 0 to 100 gives
    // 2 + 2 = 4, matching the points 0, 45, 90 and 100.
    const auto perRow = static_cast<std::int64_t>((hiX - loX) / stitchStep) + 2;
    const std::int64_t estimate = rows * perRow;
    // The budget is untouched here, so a smaller fill of a later thread can still fit.
    if (estimate > budget)
        return {};

    std::vector<EdoRawStitch> points;
    points.reserve(static_cast<std::size_t>(estimate));
    bool leftToRight = true;
    // Rows run from hiY down to loY and alternate in direction, so each row starts on the side
    // where the previous one ended.
    for (float y = hiY; y >= loY; y -= rowStep) {
        if (leftToRight) {
            for (float x = loX;;) {
                points.push_back(EdoRawStitch{x, y, 0});
                x = std::min(hiX, x + stitchStep);
                // The tolerance closes the row exactly on the edge and avoids an extra point less
                // than 0.1 before it.
                if (x >= hiX - 0.1f) {
                    points.push_back(EdoRawStitch{hiX, y, 0});
                    break;
                }
            }
        } else {
            for (float x = hiX;;) {
                points.push_back(EdoRawStitch{x, y, 0});
                x = std::max(loX, x - stitchStep);
                if (x <= loX + 0.1f) {
                    points.push_back(EdoRawStitch{loX, y, 0});
                    break;
                }
            }
        }
        leftToRight = !leftToRight;
    }
    // Charges the points really made rather than the estimate.
    budget -= static_cast<std::int64_t>(points.size());
    return points;
}

} // namespace

// Gives nullopt when the section is missing, too short or runs past the data, and an empty list
// when it is sound but holds no blocks.
std::optional<std::vector<EdoRawBlock>> scanEdoBlocks(ByteView data)
{
    const std::optional<Offset> e = findTag(data, tagOf("edo_"));
    if (!e)
        return std::nullopt;
    const std::uint32_t L = uint32At(data, *e + 8);
    const Offset f = *e + 12;
    const Offset g = addOffset(f, L);
    // 17 bytes is a 12-byte thread header plus the 5 content bytes findEdoThreads asks for.
    if (L < 17 || g > static_cast<Offset>(data.size()))
        return std::nullopt;

    const std::vector<EdoThread> threads = findEdoThreads(data, f, g);
    std::vector<EdoRawBlock> blocks;
    // Blocks of thread k are blocks[ranges[k] .. ranges[k + 1]).
    std::vector<std::size_t> ranges{0};
    for (std::size_t k = 0; k < threads.size(); ++k) {
        // A region stops at the next thread's tag; the last one runs to the end of the section.
        const Offset re = k + 1 < threads.size() ? threads[k + 1].offset : g;
        findPointBlocks(data, threads[k], threads[k].end, re, blocks);
        ranges.push_back(blocks.size());
    }

    // One budget serves the whole design, so fills are granted in thread order.
    std::int64_t budget = maxEdoFillPoints;
    // Kept apart until the loop is done, because ranges holds indices into blocks that must stay
    // valid for the later threads.
    std::vector<EdoRawBlock> fills;
    for (std::size_t k = 0; k < threads.size(); ++k) {
        const Offset rs = threads[k].end;
        const Offset re = k + 1 < threads.size() ? threads[k + 1].offset : g;
        std::vector<EdoRawStitch> points = makeFill(blocks, ranges[k], ranges[k + 1], rs, re, budget);
        if (points.empty())
            continue;
        EdoRawBlock fill;
        fill.offset = rs;
        fill.jumpX = points.front().x;
        fill.jumpY = points.front().y;
        fill.stitches = std::move(points);
        fill.threadOffset = threads[k].offset;
        fill.threadColor = threads[k].color;
        fill.isFill = true;
        fills.push_back(std::move(fill));
    }
    blocks.insert(blocks.end(), std::make_move_iterator(fills.begin()), std::make_move_iterator(fills.end()));
    return blocks;
}

std::vector<Stitch> flattenEdoBlocks(const std::vector<EdoRawBlock> &blocks)
{
    std::vector<Stitch> out;
    std::size_t total = 0;
    for (const EdoRawBlock &b : blocks)
        total += b.stitches.size() + 1;
    out.reserve(total + 1);
    // Fills are stored after the decoded blocks but emitted before them, so the decoded stitches
    // are sewn on top. Each group keeps its stored order.
    for (bool fills : {true, false}) {
        for (const EdoRawBlock &b : blocks) {
            if (b.isFill != fills)
                continue;
            out.push_back(Stitch{b.jumpX, b.jumpY, StitchFlags::jump});
            // rawFlag is not carried over; the points become ordinary stitches.
            for (const EdoRawStitch &p : b.stitches)
                out.push_back(Stitch{p.x, p.y, {}});
        }
    }
    if (!out.empty())
        out.push_back(Stitch{out.back().x, out.back().y, StitchFlags::end});
    return out;
}

void appendEdoFallback(ByteView data, EmbPattern &pattern)
{
    const std::optional<std::vector<EdoRawBlock>> blocks = scanEdoBlocks(data);
    if (!blocks)
        return;
    std::vector<Stitch> stitches = flattenEdoBlocks(*blocks);
    if (stitches.empty())
        return;
    // Joins onto stitches already in the pattern: the old end marker goes, or it would sit in the
    // middle of the design, and a colour change at the last position separates the two parts.
    // Removing the end can empty the list, hence the second test.
    if (!pattern.stitches.empty()) {
        if (pattern.stitches.back().flags.contains(StitchFlags::end))
            pattern.stitches.pop_back();
        if (!pattern.stitches.empty()) {
            const Stitch &last = pattern.stitches.back();
            pattern.stitches.push_back(Stitch{last.x, last.y, StitchFlags::colorChange});
        }
    }
    pattern.stitches.insert(pattern.stitches.end(), stitches.begin(), stitches.end());
}

} // namespace loomcast::Vp4Reader
