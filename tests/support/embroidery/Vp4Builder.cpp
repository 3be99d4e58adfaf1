/*
 * Assembles VP4 files from nested byte strings, each level wrapping the finished bytes of the one
 * below: stitch runs become thread regions, regions fill sub-designs, and sub-designs sit in one
 * container behind the file header. fromPattern reduces a design to blocks, fromBlocks turns those
 * into a Vp4Design, and build writes that out; callers wanting odd layouts enter at build or use
 * the section helpers directly. No state is kept between calls. Coordinates are checked on the way
 * down to bytes, and values that a record cannot hold raise std::invalid_argument instead of being
 * cut.
 */
#include "Vp4Builder.h"

#include "EmbFixtures.h"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace loomcast::fixtures {

namespace {

void append(Bytes &out, const Bytes &more)
{
    out.insert(out.end(), more.begin(), more.end());
}

void appendInt16(Bytes &out, int v)
{
    appendUInt16LE(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
}

void appendFloat(Bytes &out, float v)
{
    appendUInt32LE(out, std::bit_cast<std::uint32_t>(v));
}

int integral(float v)
{
    // The 1e9 limit keeps the conversion to int defined and also leaves room for encodeRun's
    // subtraction: the widest difference, 2e9, still fits a 32-bit int.
    if (!std::isfinite(v) || std::round(v) != v || std::fabs(v) > 1e9f)
        throw std::invalid_argument("VP4 run coordinates must be integral");
    return static_cast<int>(v);
}

bool fitsShort(int v)
{
    // -128 is excluded because its byte is 0x80, which starts a command in the x position and
    // announces a 16-bit value in the y position.
    return v >= -127 && v <= 127;
}

bool fitsInt16(int v)
{
    return v >= -32768 && v <= 32767;
}

// The stitch bytes of a thread region: its segments with the embedded section between two.
Bytes regionBytes(const Vp4Thread &t)
{
    // The default filler is a 16-byte section: 12 bytes of section header and 4 of content. It
    // appears only when a thread has at least two runs.
    const Bytes embedded = t.embedded.empty() ? Vp4Builder::section("nttn", Bytes(4, 0)) : t.embedded;
    Bytes out;
    for (std::size_t k = 0; k < t.runs.size(); ++k) {
        if (k > 0)
            append(out, embedded);
        append(out, t.runs[k]);
    }
    return out;
}

Bytes subDesignContent(const Vp4SubDesign &sd)
{
    // Raw content replaces everything else, so placement, lead and threads are ignored when it is
    // set.
    if (sd.rawContent)
        return *sd.rawContent;
    Bytes out;
    if (sd.placement)
        append(out, Vp4Builder::lettering(sd.placement->first, sd.placement->second));
    append(out, sd.lead);
    // Without threads there is no first offset to write, so the count is left out too, even if
    // countOverride is set.
    if (sd.countField && !sd.threads.empty()) {
        appendUInt32LE(out, sd.countOverride.value_or(static_cast<std::uint32_t>(sd.threads.size())));
        appendInt16(out, sd.threads.front().offsetX);
        appendInt16(out, sd.threads.front().offsetY);
    }
    for (std::size_t k = 0; k < sd.threads.size(); ++k) {
        const Vp4Thread &t = sd.threads[k];
        append(out, Vp4Builder::thread(t.color, t.colorMarker));
        const Bytes stitches = regionBytes(t);
        const std::size_t regionStart = out.size();
        // This length counts the stitch bytes alone; the next thread's offset, the trailing bytes
        // and any padding lie outside it.
        if (sd.countField)
            appendUInt32LE(out, static_cast<std::uint32_t>(stitches.size()));
        append(out, stitches);
        const bool last = k + 1 == sd.threads.size();
        // Each offset precedes the thread it belongs to: the first follows the count, and the one
        // for thread k + 1 is written here, after region k. The last region has no successor and
        // so no offset.
        if (sd.countField && !last) {
            appendInt16(out, sd.threads[k + 1].offsetX);
            appendInt16(out, sd.threads[k + 1].offsetY);
        }
        // The 8-byte minimum below is measured from the length field and includes these bytes. A
        // last thread with no runs and no trailing bytes has 4 bytes of length and gets 4 of
        // padding; an earlier one already reaches 8 through the next offset.
        append(out, t.trailing);
        // A region shorter than 8 bytes is not read; with the count field the padding is not read either.
        if (sd.countField && out.size() - regionStart < 8)
            out.resize(regionStart + 8, 0);
    }
    return out;
}

} // namespace

Bytes Vp4Builder::fromBlocks(const std::vector<Block> &blocks)
{
    Vp4SubDesign sd;
    for (const auto &[color, stitches] : blocks)
        sd.threads.push_back(blockThread(color, stitches));
    Vp4Design design;
    design.subDesigns.push_back(std::move(sd));
    return build(design);
}

Bytes Vp4Builder::fromPattern(const EmbPattern &pattern)
{
    // One block exists from the start, so a pattern without stitches still gives a file with one
    // empty thread.
    std::vector<Block> blocks(1);
    for (const Stitch &s : pattern.stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        if (s.flags.contains(StitchFlags::colorChange)) {
            blocks.emplace_back();
            continue;
        }
        std::vector<Stitch> &run = blocks.back().second;
        Stitch t{std::round(s.x), std::round(s.y), s.flags.isTravel() ? StitchFlags::trim : StitchFlags()};
        // Only x is tested, since encodeRun has a 16-bit form for y but none for x in an ordinary
        // stitch: a step from x 0 to x 200 becomes a trim. The first stitch of a run needs no test
        // because blockThread places the offset on it.
        if (!run.empty() && !fitsShort(integral(t.x) - integral(run.back().x)))
            t.flags = StitchFlags::trim;
        run.push_back(t);
    }
    for (std::size_t k = 0; k < blocks.size(); ++k)
        blocks[k].first = k < pattern.threadColors.size() ? pattern.threadColors[k] : EmbColor(128, 128, 128);
    return fromBlocks(blocks);
}

Vp4Thread Vp4Builder::blockThread(std::optional<EmbColor> color, const std::vector<Stitch> &stitches)
{
    Vp4Thread t;
    t.color = color;
    // An empty block keeps its colour but gets no run and a zero offset.
    if (stitches.empty())
        return t;
    const int ox = integral(stitches.front().x);
    const int oy = integral(stitches.front().y);
    if (!fitsInt16(ox) || !fitsInt16(oy))
        throw std::invalid_argument("VP4 block start must fit 16 bits");
    t.offsetX = static_cast<std::int16_t>(ox);
    t.offsetY = static_cast<std::int16_t>(oy);
    // Stitches are made relative to the offset, so the first is always (0, 0). For (100, 100) and
    // (110, 105) the offset is (100, 100) and the run is 00 00 0A 05.
    std::vector<Stitch> local;
    for (const Stitch &s : stitches)
        local.push_back(Stitch{s.x - static_cast<float>(ox), s.y - static_cast<float>(oy), s.flags});
    t.runs.push_back(encodeRun(local));
    return t;
}

Bytes Vp4Builder::build(const Vp4Design &design)
{
    Bytes body = design.before;
    // With no sub-designs the container section is omitted altogether, not written empty.
    if (!design.subDesigns.empty()) {
        std::vector<Bytes> subs;
        for (const Vp4SubDesign &sd : design.subDesigns)
            subs.push_back(subDesign(subDesignContent(sd)));
        append(body, container(subs));
    }
    if (design.extent) {
        const auto &e = *design.extent;
        append(body, info(e[0], e[1], e[2], e[3]));
    }
    append(body, design.after);
    return file(body);
}

Bytes Vp4Builder::file(const Bytes &body)
{
    Bytes out = padded(ascii("%Vp4%"), 16);
    append(out, body);
    return out;
}

Bytes Vp4Builder::section(std::string_view tag, const Bytes &content, std::uint32_t headerWord)
{
    return sectionWithLength(tag, content, static_cast<std::uint32_t>(content.size()), headerWord);
}

Bytes Vp4Builder::sectionWithLength(std::string_view tag, const Bytes &content, std::uint32_t statedLength,
                                    std::uint32_t headerWord)
{
    // The tag is a fixed 4-byte field, so another size would shift the header word and length
    // after it. The stated length excludes these 12 header bytes.
    if (tag.size() != 4)
        throw std::invalid_argument("VP4 tags have four characters");
    Bytes out = ascii(tag);
    appendUInt32LE(out, headerWord);
    appendUInt32LE(out, statedLength);
    append(out, content);
    return out;
}

Bytes Vp4Builder::threadContent(std::optional<EmbColor> color, bool marker, std::array<std::string_view, 3> texts)
{
    Bytes out;
    for (std::string_view text : texts) {
        appendUInt16LE(out, static_cast<std::uint32_t>(text.size()));
        append(out, ascii(text));
    }
    // The byte after the zero is either the marker or another zero, so the colour sits at the same
    // place in both forms. Without a colour the content ends after the texts.
    if (color)
        append(out, Bytes{0x00, static_cast<std::uint8_t>(marker ? 0x28 : 0x00), color->r, color->g, color->b});
    return out;
}

Bytes Vp4Builder::thread(std::optional<EmbColor> color, bool marker)
{
    return section("thrd", threadContent(color, marker));
}

Bytes Vp4Builder::lettering(float x, float y, std::string_view text, std::uint32_t headerWord)
{
    // The point occupies the last 8 bytes, so its place depends on the text: with the
    // one-character default, x is at content offset 16 + 2 + 1 + 8 = 27 and y at 31.
    Bytes content(16, 0);
    appendUInt16LE(content, static_cast<std::uint32_t>(text.size()));
    append(content, ascii(text));
    content.resize(content.size() + 8, 0);
    appendFloat(content, x);
    appendFloat(content, y);
    return section("ltrg", content, headerWord);
}

Bytes Vp4Builder::info(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1)
{
    Bytes content(4, 0);
    for (std::int16_t v : {x0, y0, x1, y1})
        appendInt16(content, v);
    return section("info", content);
}

Bytes Vp4Builder::subDesign(const Bytes &content)
{
    return section("sbdn", content);
}

Bytes Vp4Builder::container(const std::vector<Bytes> &subDesigns)
{
    // Two zero bytes precede the first sub-design. The entries must already be complete sections,
    // as subDesign returns them.
    Bytes content(2, 0);
    for (const Bytes &sd : subDesigns)
        append(content, sd);
    return section("sbds", content);
}

Bytes Vp4Builder::encodeRun(const std::vector<Stitch> &stitches)
{
    Bytes out;
    int x = 0;
    int y = 0;
    for (const Stitch &s : stitches) {
        const int nx = integral(s.x);
        const int ny = integral(s.y);
        const int dx = nx - x;
        const int dy = ny - y;
        // The trim flag is tested first, so a stitch that carries it along with other flags is
        // still written as a trim.
        if (s.flags.contains(StitchFlags::trim)) {
            if (dx == 0 && dy == 0) {
                append(out, Bytes{0x80, 0x03});
            } else {
                if (!fitsInt16(dx) || !fitsInt16(dy))
                    throw std::invalid_argument("VP4 trim move must fit 16 bits");
                append(out, Bytes{0x80, 0x01});
                appendInt16(out, dx);
                appendInt16(out, dy);
            }
        } else if (s.flags.isEmpty()) {
            if (!fitsShort(dx) || !fitsInt16(dy))
                throw std::invalid_argument("VP4 stitch move out of range");
            out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(dx)));
            if (fitsShort(dy)) {
                out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(dy)));
            } else {
                // The long y is big-endian, unlike the little-endian trim moves above. A move of
                // (10, 280) becomes 0A 80 01 18, and (10, -280) becomes 0A 80 FE E8.
                out.push_back(0x80);
                appendUInt16BE(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(dy)));
            }
        } else {
            throw std::invalid_argument("VP4 runs hold only ordinary and trim stitches");
        }
        // The position advances after trims as well, since the next delta is measured from
        // wherever this record ended.
        x = nx;
        y = ny;
    }
    return out;
}

Bytes Vp4Builder::skipRecord(const Bytes &filler)
{
    Bytes out{0x80, 0x00};
    appendUInt16LE(out, static_cast<std::uint32_t>(filler.size()));
    append(out, filler);
    return out;
}

Bytes Vp4Builder::edoPointBlock(const std::vector<Vp4EdoPoint> &points, std::optional<std::uint32_t> count)
{
    Bytes out;
    // An overriding count changes only this number; the records written are still those in points.
    // Three points take 4 + 3 * 5 = 19 bytes.
    appendUInt32LE(out, count.value_or(static_cast<std::uint32_t>(points.size())));
    for (const Vp4EdoPoint &p : points) {
        appendUInt16LE(out, p.x);
        appendUInt16LE(out, p.y);
        out.push_back(p.flag);
    }
    return out;
}

Bytes Vp4Builder::edoSection(const std::vector<Vp4EdoRegion> &regions, const Bytes &lead)
{
    Bytes content = lead;
    for (const Vp4EdoRegion &r : regions) {
        append(content, thread(r.color));
        // No length is written for the region, so its extent shows only from the next thread
        // section or the end of this one.
        append(content, r.body);
    }
    return section("edo_", content);
}

std::vector<Bytes> Vp4Builder::samples()
{
    const std::vector<Stitch> square = {{100, 100, {}},
                                        {140, 100, {}},
                                        {140, 140, {}},
                                        {100, 140, {}},
                                        {100, 100, StitchFlags::trim},
                                        {200, 200, StitchFlags::trim},
                                        {210, 205, {}}};
    const std::vector<Stitch> line = {{-50, 20, {}}, {-40, 300, {}}, {-30, 20, {}}};
    std::vector<Bytes> out;
    out.push_back(fromBlocks({{EmbColor(200, 10, 10), square}, {EmbColor(10, 10, 200), line}}));

    // Placed sub-designs, a wrong count, an embedded section, a colour without marker, an extent.
    Vp4SubDesign placed;
    placed.placement = {{500, 300}};
    placed.threads = {blockThread(EmbColor(1, 2, 3), square)};
    Vp4SubDesign uncounted;
    // Two threads are written below, so the stated 7 disagrees with them.
    uncounted.countOverride = 7;
    // The colour's components all equal the marker value 0x28 while the marker itself is switched
    // off, so a search for that byte meets the colour.
    Vp4Thread split = blockThread(EmbColor(0x28, 0x28, 0x28), line);
    split.colorMarker = false;
    // This second run brings in the default embedded section and the rarer records: a stitch of
    // (5, 5), a trim in place, a skip over two bytes, and a long stitch of (1, 256).
    split.runs.push_back(concat({hex("05 05 80 03"), skipRecord(hex("AA BB")), hex("01 80 01 00")}));
    uncounted.threads = {split, blockThread(std::nullopt, square)};
    Vp4Design design;
    design.before = thread(EmbColor(9, 9, 9));
    design.subDesigns = {placed, uncounted};
    design.extent = {{-500, -400, 500, 400}};
    out.push_back(build(design));

    // A sub-design without thread sections next to stitch data for the fallback, with a fill.
    Vp4SubDesign plain;
    plain.rawContent = concat({section("hoop", Bytes(4, 0)), encodeRun(line)});
    const Bytes points = edoPointBlock({{1000, 1000, 0}, {2000, 1040, 1}, {1500, 3000, 0}});
    Vp4Design fallback;
    fallback.subDesigns = {plain};
    // The first region carries 60 zero bytes after its 19 point bytes; the second has the points
    // alone and a thread section without colour.
    fallback.after = edoSection({{EmbColor(5, 6, 7), concat({points, Bytes(60, 0)})}, {std::nullopt, points}});
    out.push_back(build(fallback));
    return out;
}

std::string Vp4Builder::describe(const std::vector<Stitch> &stitches)
{
    EmbPattern pattern;
    pattern.stitches = stitches;
    return describeStitches(pattern);
}

} // namespace loomcast::fixtures
