/*
 * Decodes VP4 bytes into a pattern by searching for tagged sections. Thread colours are collected
 * first, because the sub-design pass may replace them with one colour per block. That pass gathers
 * decoded runs as pending blocks, centres them on their lettering position and appends them with
 * jumps, colour changes and an end. If no sub-design was decoded through thread sections, the
 * "edo_" fallback adds its stitches to whatever is already there. Bounds and header size come
 * last, since bounds need the finished stitches.
 */
#include "Vp4Reader.h"

#include "StitchOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace loomcast::Vp4Reader {

namespace {

constexpr char signature[] = "%Vp4%";
constexpr std::size_t minFileSize = 16;

// One decoded run of stitches waiting to be placed and emitted.
struct PendingBlock
{
    std::vector<Stitch> stitches;
    // Absent when the run came from a sub-design without thread sections or the thread gave no
    // colour.
    std::optional<EmbColor> color;
    // (0, 0) stands for no placement and leaves the run where it was decoded.
    Point point;
};

bool isOrdinaryOrTrim(const Stitch &s)
{
    return s.flags.isEmpty() || s.flags.contains(StitchFlags::trim);
}

bool usablePlacement(float v)
{
    return std::isfinite(v) && std::fabs(v) <= maxPlacement;
}

// Decodes the sub-design [K, E) into blocks; true when it had thread sections.
bool decodeSubDesign(ByteView data, Offset K, Offset E, std::vector<PendingBlock> &out)
{
    const Point point = readLetteringPosition(data, K, E);
    std::vector<ColoredBlock> blocks = decodeThreadBlocks(data, K, E);
    // Without thread regions, the bytes after the last known section are tried as a single run.
    // The result stays false even if that run is kept, so read still calls the fallback.
    if (blocks.empty()) {
        const Offset Z = skipKnownSections(data, K, E);
        if (E - Z < 4)
            return false;
        ColoredBlock block = decodeStitchBlock(data, Z, E);
        if (!block.stitches.empty() && block.plausible)
            out.push_back(PendingBlock{std::move(block.stitches), std::nullopt, point});
        return false;
    }
    // Dropping implausible blocks does not change the result: with thread sections present it is
    // true even when no block is left, and the fallback is not used.
    for (ColoredBlock &block : blocks) {
        if (!block.plausible)
            continue;
        out.push_back(PendingBlock{std::move(block.stitches), block.color, point});
    }
    return true;
}

} // namespace

EmbPattern read(ByteView data)
{
    EmbPattern pattern;
    // The size test comes first so that memcmp stays inside the buffer; the terminating zero of
    // the signature is not compared.
    if (data.size() < minFileSize || std::memcmp(data.data(), signature, sizeof signature - 1) != 0)
        return pattern;
    pattern.threadColors = collectThreadColors(data);
    if (!readSubDesigns(data, pattern))
        appendEdoFallback(data, pattern);
    if (pattern.stitches.size() > 1) {
        pattern.updateBounds();
        if (const std::optional<Point> extent = readInfoExtent(data)) {
            pattern.headerWidth = extent->first;
            pattern.headerHeight = extent->second;
        }
    }
    return pattern;
}

std::vector<EmbColor> collectThreadColors(ByteView data)
{
    static constexpr Tag thrd = tagOf("thrd");
    std::vector<EmbColor> colors;
    // Colours are compared by their RGB value alone, so a repeated one keeps its first position.
    std::unordered_set<std::uint32_t> seen;
    const auto size = static_cast<Offset>(data.size());
    if (size <= 11)
        return colors;
    for (Offset j = 0; j < size - 11;) {
        if (!hasTagAt(data, j, thrd) || uint32At(data, j + 4) != 0) {
            // Jumps to the next byte that could start the tag; with none left it returns the
            // limit, which ends the loop.
            j = nextOffsetOf(data, j + 1, size - 11, thrd[0]);
            continue;
        }
        const std::uint32_t X = uint32At(data, j + 8);
        const Offset e = sectionEnd(j, X);
        // A content length of 4 or less, or one that runs past the data, is treated as a chance
        // match, and the search resumes one byte later.
        if (X <= 4 || e > size) {
            ++j;
            continue;
        }
        if (const std::optional<EmbColor> c = parseThreadColor(data, j + 12, e); c && seen.insert(c->rgb()).second)
            colors.push_back(*c);
        j = e;
    }
    return colors;
}

bool readSubDesigns(ByteView data, EmbPattern &pattern)
{
    static constexpr Tag sbdn = tagOf("sbdn");
    const std::optional<Offset> P = findTag(data, tagOf("sbds"));
    if (!P)
        return false;
    const std::uint32_t L = uint32At(data, *P + 8);
    const Offset C = sectionEnd(*P, L);
    if (L < 3 || C > static_cast<Offset>(data.size()))
        return false;

    bool viaThreads = false;
    std::vector<PendingBlock> blocks;
    // Starts 14 bytes after the tag: the 12-byte section header and two more bytes. Stopping 11
    // short of C leaves room for a full sub-design header.
    for (Offset S = *P + 14; S < C - 11;) {
        if (!hasTagAt(data, S, sbdn)) {
            ++S;
            continue;
        }
        const std::uint32_t d = uint32At(data, S + 8);
        const Offset K = S + 12;
        const Offset E = addOffset(K, d);
        if (d == 0 || E > C) {
            ++S;
            continue;
        }
        if (decodeSubDesign(data, K, E, blocks))
            viaThreads = true;
        // Continues after the content, so tag bytes inside a decoded sub-design do not start
        // another.
        S = E;
    }
    if (blocks.empty())
        return viaThreads;

    // The collected palette is replaced only when each block has a colour. The new list has one
    // entry per block, repeats included, in step with the colour changes emitted between runs.
    const bool allColored =
        std::all_of(blocks.begin(), blocks.end(), [](const PendingBlock &b) { return b.color.has_value(); });
    if (viaThreads && allColored) {
        pattern.threadColors.clear();
        for (const PendingBlock &b : blocks)
            pattern.threadColors.push_back(*b.color);
    }

    // runs and points share their indices, which placeBlocks relies on.
    std::vector<std::vector<Stitch>> runs;
    std::vector<Point> points;
    runs.reserve(blocks.size());
    points.reserve(blocks.size());
    for (PendingBlock &b : blocks) {
        runs.push_back(std::move(b.stitches));
        points.push_back(b.point);
    }
    runs = placeBlocks(std::move(runs), points);

    // Room for every run, its jump and its colour change, and the end; each run is freed once it is
    // copied, so the decoded stitches are held about once.
    std::size_t total = 1;
    for (const std::vector<Stitch> &run : runs)
        total += run.size() + 2;
    pattern.stitches.reserve(pattern.stitches.size() + total);
    // Keeps its value across runs without an ordinary or trim stitch; until one is met, markers go
    // to (0, 0).
    float lastX = 0;
    float lastY = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::vector<Stitch> run = std::move(runs[k]);
        if (k > 0)
            pattern.addStitch(lastX, lastY, StitchFlags::colorChange);
        // Only a run that opens with an ordinary stitch needs a jump to its start; one that opens
        // with a flagged stitch is copied as it is.
        if (!run.empty() && run.front().flags.isEmpty())
            pattern.addStitch(run.front().x, run.front().y, StitchFlags::jump);
        appendStitches(pattern.stitches, run.data(), run.data() + run.size());
        // The colour change after the run and the end go to its last ordinary or trim stitch, if any.
        const auto last = std::find_if(run.rbegin(), run.rend(), isOrdinaryOrTrim);
        if (last != run.rend()) {
            lastX = last->x;
            lastY = last->y;
        }
    }
    if (!pattern.stitches.empty())
        pattern.addStitch(lastX, lastY, StitchFlags::end);
    return viaThreads;
}

Point readLetteringPosition(ByteView data, Offset K, Offset E)
{
    static constexpr Tag ltrg = tagOf("ltrg");
    for (Offset b = K; b < E - 11; ++b) {
        b = nextOffsetOf(data, b, E - 11, ltrg[0]);
        if (b >= E - 11 || !hasTagAt(data, b, ltrg))
            continue;
        const std::uint32_t u = uint32At(data, b + 8);
        const Offset w = sectionEnd(b, u);
        // The first tag found decides: a bad length gives no placement instead of a further
        // search. The 18 content bytes cover the 16-bit value at b + 28.
        if (w > E || u < 18)
            return {0.0f, 0.0f};
        // n shifts the two floats that follow. With n = 10 they lie at b + 48 and b + 52, so the
        // section must reach at least b + 56.
        const Offset n = uint16At(data, b + 28);
        if (w < b + 46 + n)
            return {0.0f, 0.0f};
        const float x = float32At(data, b + 38 + n);
        const float y = float32At(data, b + 42 + n);
        // A point that is not finite or lies far outside any hoop is no placement.
        if (!usablePlacement(x) || !usablePlacement(y))
            return {0.0f, 0.0f};
        return {x, y};
    }
    return {0.0f, 0.0f};
}

std::vector<Stitch> centreBlock(std::vector<Stitch> stitches, Point point)
{
    const auto [px, py] = point;
    if (px == 0.0f && py == 0.0f)
        return stitches;
    Box box;
    for (const Stitch &s : stitches) {
        // Jumps, trims and other flagged stitches do not shape the box, though they are moved
        // along with the rest.
        if (s.flags.isEmpty())
            box.add(s.x, s.y);
    }
    if (box.isEmpty())
        return stitches;
    // With a box from x = 10 to 30 and px = 100, dx is 100 - 20 = 80 and the block lands on 90 to
    // 110.
    const float dx = px - (box.minX + box.maxX) / 2;
    const float dy = py - (box.minY + box.maxY) / 2;
    for (Stitch &s : stitches) {
        s.x += dx;
        s.y += dy;
    }
    return stitches;
}

std::vector<std::vector<Stitch>> placeBlocks(std::vector<std::vector<Stitch>> blocks, const std::vector<Point> &points)
{
    // If the lists differ in length, blocks without a point are returned unmoved.
    const std::size_t n = std::min(blocks.size(), points.size());
    for (std::size_t k = 0; k < n; ++k)
        blocks[k] = centreBlock(std::move(blocks[k]), points[k]);
    return blocks;
}

std::optional<Point> readInfoExtent(ByteView data)
{
    const std::optional<Offset> i = findTag(data, tagOf("info"));
    if (!i)
        return std::nullopt;
    const auto size = static_cast<Offset>(data.size());
    if (*i + 12 > size || uint32At(data, *i + 4) != 0)
        return std::nullopt;
    const std::uint32_t l = uint32At(data, *i + 8);
    const Offset m = sectionEnd(*i, l);
    if (l < 8 || m > size)
        return std::nullopt;
    // The extent is the last eight content bytes, two signed 16-bit corners; l >= 8 keeps them
    // inside the section. Corners (-500, -300) and (500, 300) give 1000 by 600.
    const float x0 = int16At(data, m - 8);
    const float y0 = int16At(data, m - 6);
    const float x1 = int16At(data, m - 4);
    const float y1 = int16At(data, m - 2);
    // An empty or reversed box gives no extent, and read then leaves the header size as it was.
    if (x0 < x1 && y0 < y1)
        return Point{x1 - x0, y1 - y0};
    return std::nullopt;
}

} // namespace loomcast::Vp4Reader
