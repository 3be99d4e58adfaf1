/*
 * Builds embroidery files in memory, in layers. Small byte helpers make and join buffers, the file
 * builders set headers, padding and offsets around ready stitch bytes, and the encoders turn a
 * pattern into such bytes and pass them to a file builder where the format has a header. Encoders
 * follow absolute positions but write differences, so a move too long for one record is split;
 * EXP, JEF and SEW share walkMoves for this, while DST has its own loop. Separate functions render
 * stitches and colours as text. No state is kept between calls.
 */
#include "EmbFixtures.h"

#include "embroidery/JefReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace loomcast::fixtures {

Bytes hex(std::string_view text)
{
    Bytes out;
    // High digit waiting for its partner, or -1 for none. Separators leave it alone, so "0 A"
    // gives the same single byte as "0A".
    int pending = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == ',' || c == '\n')
            continue;
        else
            throw std::invalid_argument("bad hex digit");
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
            pending = -1;
        }
    }
    // A leftover digit has no partner, so "0A 5" throws instead of losing the 5.
    if (pending >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

Bytes ascii(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The buffer is taken by value so that callers can move a large one in. One longer than `size`
// loses its tail without notice.
Bytes padded(Bytes bytes, std::size_t size, std::uint8_t fill)
{
    bytes.resize(size, fill);
    return bytes;
}

Bytes dstFile(const Bytes &records, std::string_view header)
{
    Bytes out = padded(ascii(header), 512, ' ');
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

Bytes pecSection(const Bytes &colorIndices, const Bytes &stitches)
{
    Bytes out = padded(ascii("LA:Fixture        \r"), 48, ' ');
    // Byte 48 stores the count less one, so three indices give 2. An empty list would wrap to 255.
    out.push_back(static_cast<std::uint8_t>(colorIndices.size() - 1));
    out.insert(out.end(), colorIndices.begin(), colorIndices.end());
    // The indices have offsets 49 to 513, room for 465; this call would cut off more.
    out = padded(std::move(out), 514, ' ');
    // The length runs from offset 514 to the end of the stitches: 14 header bytes plus the data.
    // Two stitch bytes give 16, stored low byte first as 10 00 00.
    const std::uint32_t blockLength = static_cast<std::uint32_t>(stitches.size() + 14);
    for (int i = 0; i < 3; ++i)
        out.push_back(static_cast<std::uint8_t>(blockLength >> (8 * i)));
    out = padded(std::move(out), 528, 0);
    out.insert(out.end(), stitches.begin(), stitches.end());
    return out;
}

Bytes pesString(std::string_view text)
{
    Bytes out;
    out.reserve(text.size() + 1);
    // The length has one byte, so the text must be at most 255 bytes long for the prefix to match
    // it.
    out.push_back(static_cast<std::uint8_t>(text.size()));
    for (char c : text)
        out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

Bytes pesHeaderBody(std::string_view magic, std::string_view name, const std::vector<EmbColor> &threads,
                    std::array<std::uint16_t, 3> counts)
{
    // Gaps between the description and the thread list: fixed bytes, a string, fixed bytes, ...
    struct Layout
    {
        std::string_view magic;
        std::vector<int> gaps; // byte counts, with a PES string between consecutive ones
    };
    static const Layout layouts[] = {
        {"#PES0050", {24, 24}}, {"#PES0055", {24, 24}}, {"#PES0056", {24, 24}},     {"#PES0060", {36, 24}},
        {"#PES0070", {36, 24}}, {"#PES0080", {38, 26}}, {"#PES0090", {14, 30, 34}}, {"#PES0100", {14, 38, 34}},
    };
    const bool old = magic == "#PES0001" || magic == "#PES0020" || magic == "#PES0022" || magic == "#PES0030";
    Bytes out;
    // These four versions get an empty body, without name or threads, and pesFile then stores 12
    // as the PEC offset.
    if (old)
        return out;
    out = Bytes(4, 0);
    out = concat({out, pesString(name)});
    for (int i = 1; i < 5; ++i)
        out = concat({out, pesString("Description")});
    const Layout *layout = nullptr;
    for (const Layout &l : layouts) {
        if (l.magic == magic)
            layout = &l;
    }
    // A magic outside the table keeps the description strings but gets no gaps, counts or threads.
    if (!layout)
        return out;
    // Gaps of {14, 30, 34} give 14 zeros, "Hoop", 30 zeros, "Hoop" and 34 zeros.
    for (std::size_t i = 0; i < layout->gaps.size(); ++i) {
        if (i > 0)
            out = concat({out, pesString("Hoop")});
        out.resize(out.size() + static_cast<std::size_t>(layout->gaps[i]), 0);
    }
    for (std::uint16_t c : counts)
        appendUInt16LE(out, c);
    appendUInt16LE(out, static_cast<std::uint32_t>(threads.size()));
    for (const EmbColor &c : threads) {
        out = concat({out, pesString("1000"), Bytes{c.r, c.g, c.b}, Bytes(5, 0), pesString("Thread"),
                      pesString("Brand"), pesString("")});
    }
    return out;
}

Bytes pesFile(std::string_view magic, const Bytes &headerBody, const Bytes &pec)
{
    Bytes out = ascii(magic);
    // 12 is 8 magic bytes plus this 4-byte field, so `magic` must have 8 characters for the offset
    // to hit the PEC part.
    appendUInt32LE(out, static_cast<std::uint32_t>(12 + headerBody.size()));
    return concat({out, headerBody, pec});
}

Bytes jefFile(const std::vector<std::int32_t> &colorIndices, std::int32_t stitchCount, const Bytes &stitches,
              std::int32_t stitchOffset, std::string_view date, std::optional<std::int32_t> colorCount)
{
    // Indices start at 116 with 4 bytes each, so two of them put the stitches at 124.
    const std::uint32_t afterIndices = static_cast<std::uint32_t>(116 + 4 * colorIndices.size());
    Bytes out;
    appendUInt32LE(out, stitchOffset ? std::uint32_t(stitchOffset) : afterIndices);
    appendUInt32LE(out, 0x14);
    out = concat({out, padded(ascii(date), 16, 0)});
    // `colorCount` replaces this field alone. The index list stays as given, so a header can
    // disagree with its list.
    appendUInt32LE(out, std::uint32_t(colorCount.value_or(std::int32_t(colorIndices.size()))));
    appendUInt32LE(out, std::uint32_t(stitchCount));
    out = padded(std::move(out), 116, 0);
    for (std::int32_t i : colorIndices)
        appendUInt32LE(out, std::uint32_t(i));
    // A given offset is reached with zeros. One below the end of the indices would cut into them,
    // since padded also shortens.
    if (stitchOffset)
        out = padded(std::move(out), std::size_t(stitchOffset), 0);
    return concat({out, stitches});
}

Bytes sewFile(const std::vector<std::int16_t> &colorIndices, const Bytes &stitches,
              std::optional<std::uint16_t> colorCount)
{
    Bytes out;
    appendUInt16LE(out, colorCount.value_or(std::uint16_t(colorIndices.size())));
    for (std::int16_t i : colorIndices)
        appendUInt16LE(out, std::uint16_t(i));
    return concat({padded(std::move(out), 7544, 0), stitches});
}

Bytes infRecord(std::uint16_t length, EmbColor color, const Bytes &description)
{
    Bytes out;
    appendUInt16BE(out, length);
    appendUInt16BE(out, 0);
    out = concat({out, Bytes{color.r, color.g, color.b}, Bytes(2, 0), description});
    // `length` is both the stored field and the real size. The description starts at 9, so a small
    // value cuts the record and a large one adds zeros.
    return padded(std::move(out), length, 0);
}

Bytes infFile(std::uint32_t count, const Bytes &records)
{
    Bytes out;
    appendUInt32BE(out, 1);
    appendUInt32BE(out, 8);
    // This size covers the 4-byte count after it and the records: 20 record bytes give 24.
    appendUInt32BE(out, static_cast<std::uint32_t>(records.size() + 4));
    appendUInt32BE(out, count);
    return concat({out, records});
}

EmbPattern generatedDesign(std::size_t stitchCount, int colorBlocks, std::uint32_t seed)
{
    static constexpr std::uint32_t colors[] = {0xE8A900, 0x0A55A3, 0xED171F, 0x70BC1F, 0x6A1C8A, 0x000000,
                                               0xFFFF00, 0x0E1F7C, 0xF0F0F0, 0x2F7E20, 0xFF9900, 0x134A46};
    // One generator feeds both distributions in turn, so an added or moved draw changes the later
    // stitches of a seed. Distribution results may also differ between standard libraries.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> move(-60, 60);
    std::uniform_int_distribution<int> kind(0, 99);
    EmbPattern p;
    const int blocks = std::max(colorBlocks, 1);
    for (int i = 0; i < blocks; ++i)
        p.threadColors.push_back(EmbColor::fromRgb(colors[static_cast<std::size_t>(i) % std::size(colors)]));
    p.stitches.reserve(stitchCount + 1);
    // Ten stitches in three blocks give 3 per block and colour changes at 3 and 6. Index 9 is
    // passed over because 9 / 3 is not below 3, so the last block takes the rest. The minimum of 1
    // avoids a division by zero below.
    const std::size_t perBlock = std::max<std::size_t>(stitchCount / static_cast<std::size_t>(blocks), 1);
    int x = 0, y = 0;
    for (std::size_t i = 0; i < stitchCount; ++i) {
        if (i > 0 && i % perBlock == 0 && i / perBlock < static_cast<std::size_t>(blocks)) {
            // A colour change uses up one of the `stitchCount` places, stays at the last position
            // and draws no random number.
            p.addStitch(float(x), float(y), StitchFlags::colorChange);
            continue;
        }
        x = std::clamp(x + move(rng), -1000, 1000);
        y = std::clamp(y + move(rng), -1000, 1000);
        const int k = kind(rng);
        p.addStitch(float(x), float(y), k < 2 ? StitchFlags::jump : k < 3 ? StitchFlags::trim : StitchFlags());
    }
    p.addStitch(float(x), float(y), StitchFlags::end);
    p.updateBounds();
    return p;
}

namespace {

// Balanced-ternary digits of one axis into the DST bit positions.
void dstAxis(int v, bool isY, std::uint8_t b[3])
{
    // The weights add up to 121, the longest move one record can hold, and encodeDst clamps to it.
    // For 5 the digits are +9 (leaving -4), -3 (leaving -1) and -1.
    static constexpr int weights[] = {81, 27, 9, 3, 1};
    // Bit for +w and -w of each weight: {byte, plus bit, minus bit}.
    struct Slot
    {
        int byte;
        std::uint8_t plusX, minusX, plusY, minusY;
    };
    // In the order of the weights. X and Y bits never overlap, and none touches the bits of
    // control 0x83, so both axes and the control can share the three bytes by OR.
    static constexpr Slot slots[] = {{2, 0x04, 0x08, 0x20, 0x10},
                                     {1, 0x04, 0x08, 0x20, 0x10},
                                     {0, 0x04, 0x08, 0x20, 0x10},
                                     {1, 0x01, 0x02, 0x80, 0x40},
                                     {0, 0x01, 0x02, 0x80, 0x40}};
    for (int i = 0; i < 5; ++i) {
        const int w = weights[i];
        const Slot &s = slots[i];
        // Remaining magnitude a lower digit set can still express: (w - 1) / 2.
        if (v > (w - 1) / 2) {
            b[s.byte] |= isY ? s.plusY : s.plusX;
            v -= w;
        } else if (v < -(w - 1) / 2) {
            b[s.byte] |= isY ? s.minusY : s.minusX;
            v += w;
        }
    }
}

void dstRecord(Bytes &out, int dx, int dy, std::uint8_t control)
{
    std::uint8_t b[3] = {0, 0, control};
    dstAxis(dx, false, b);
    dstAxis(dy, true, b);
    out.insert(out.end(), b, b + 3);
}

} // namespace

Bytes encodeDst(const EmbPattern &pattern)
{
    Bytes records;
    // Whole-unit position reached so far. Differences are taken from it and not between unrounded
    // stitches, so rounding errors don't add up.
    long x = 0, y = 0;
    for (const Stitch &s : pattern.stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        if (s.flags.contains(StitchFlags::colorChange)) {
            // The coordinates of a colour change are dropped and the position stays, so the next
            // stitch covers the whole distance.
            dstRecord(records, 0, 0, 0xC3);
            continue;
        }
        const long tx = std::lround(s.x), ty = std::lround(s.y);
        const std::uint8_t control = s.flags.isTravel() ? 0x83 : 0x03;
        // Long moves travel in jumps and place the stitch with the last record.
        bool last;
        // A move of 300 becomes 121, 121 and 58, the first two as jumps. Testing at the end still
        // gives a stitch that doesn't move its record.
        do {
            const long dx = std::clamp(tx - x, -121L, 121L), dy = std::clamp(ty - y, -121L, 121L);
            x += dx;
            y += dy;
            last = x == tx && y == ty;
            dstRecord(records, int(dx), int(-dy), last ? control : 0x83);
        } while (!last);
    }
    // Written whether or not the pattern has an end stitch, since the loop stops before encoding
    // one.
    dstRecord(records, 0, 0, 0xF3);
    return dstFile(records);
}

namespace {

std::string number(float v)
{
    char buf[32];
    // Whole values print without a fraction and others with two digits, so 2.5 gives "2.50" and
    // expected texts must spell it that way.
    if (v == std::floor(v))
        std::snprintf(buf, sizeof buf, "%.0f", double(v));
    else
        std::snprintf(buf, sizeof buf, "%.2f", double(v));
    return buf;
}

} // namespace

std::string describeStitches(const EmbPattern &pattern)
{
    std::string out;
    for (const Stitch &s : pattern.stitches) {
        if (!out.empty())
            out += ' ';
        out += number(s.x) + ',' + number(s.y);
        if (s.flags.contains(StitchFlags::jump))
            out += 'J';
        if (s.flags.contains(StitchFlags::trim))
            out += 'T';
        if (s.flags.contains(StitchFlags::colorChange))
            out += 'C';
        if (s.flags.contains(StitchFlags::end))
            out += 'E';
    }
    return out;
}

std::string describeColors(const std::vector<EmbColor> &colors)
{
    std::string out;
    for (const EmbColor &c : colors) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%06x", unsigned(c.rgb()));
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

namespace {

// Compares squared RGB distances; on a tie the lowest index stays. An empty palette also gives 0,
// so callers that index with the result need at least one entry.
std::size_t nearestIndex(std::span<const EmbColor> palette, EmbColor c)
{
    std::size_t best = 0;
    int bestDistance = INT32_MAX;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// Walks a design as records of 2-byte moves (at most +-127 per axis), the shape EXP, JEF and SEW share.
// `write` gets (kind, dx, dy) with dy counting upwards; long moves arrive as several travel records
// followed by the record of the stitch itself.
enum class MoveKind { Stitch, Travel, ColorChange };

// Stops at the end stitch without reporting it, so each encoder adds its own end record. A colour
// change is reported without a move and leaves the position as it was.
template <typename Write> void walkMoves(const EmbPattern &pattern, Write write)
{
    long x = 0, y = 0;
    for (const Stitch &s : pattern.stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        if (s.flags.contains(StitchFlags::colorChange)) {
            write(MoveKind::ColorChange, 0, 0);
            continue;
        }
        const long tx = std::lround(s.x), ty = std::lround(s.y);
        const MoveKind kind = s.flags.isTravel() ? MoveKind::Travel : MoveKind::Stitch;
        bool last;
        do {
            // Stopping at -127 keeps 0x80 out of the move bytes, because the encoders open a
            // command with it. A move of 300 is reported as 127, 127 and 46.
            const long dx = std::clamp(tx - x, -127L, 127L), dy = std::clamp(ty - y, -127L, 127L);
            x += dx;
            y += dy;
            last = x == tx && y == ty;
            write(last ? kind : MoveKind::Travel, int(dx), int(-dy));
        } while (!last);
    }
}

void append(Bytes &out, std::initializer_list<std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void move(Bytes &out, int dx, int dy)
{
    out.push_back(static_cast<std::uint8_t>(dx));
    out.push_back(static_cast<std::uint8_t>(dy));
}

} // namespace

std::vector<EmbColor> nearestColors(const std::vector<EmbColor> &colors, std::span<const EmbColor> palette)
{
    std::vector<EmbColor> out;
    for (const EmbColor &c : colors)
        out.push_back(palette[nearestIndex(palette, c)]);
    return out;
}

Bytes encodeExp(const EmbPattern &pattern)
{
    Bytes out;
    walkMoves(pattern, [&](MoveKind kind, int dx, int dy) {
        if (kind == MoveKind::ColorChange) {
            append(out, {0x80, 0x01, 0x00, 0x00});
        } else if (kind == MoveKind::Travel) {
            append(out, {0x80, 0x04});
            move(out, dx, dy);
        } else {
            move(out, dx, dy);
        }
    });
    append(out, {0x80, 0x10});
    return out;
}

Bytes encodeJef(const EmbPattern &pattern)
{
    Bytes records;
    // Counts records, not stitches: each part of a split move and each colour change adds one. The
    // end record is added in the jefFile call.
    std::int32_t count = 0;
    walkMoves(pattern, [&](MoveKind kind, int dx, int dy) {
        ++count;
        if (kind != MoveKind::Stitch)
            append(records, {0x80, std::uint8_t(kind == MoveKind::ColorChange ? 0x01 : 0x02)});
        move(records, dx, dy);
    });
    append(records, {0x80, 0x10});
    std::vector<std::int32_t> indices;
    // Palette entry 0 is kept out of the search. Adding 1 turns a position in the shortened span
    // back into a palette index, so position 4 is stored as 5.
    for (const EmbColor &c : pattern.threadColors)
        indices.push_back(std::int32_t(nearestIndex(std::span(jefPalette).subspan(1), c) + 1));
    // A design without threads still gets one colour index.
    if (indices.empty())
        indices.push_back(1);
    return jefFile(indices, count + 1, records);
}

Bytes encodeSew(const EmbPattern &pattern)
{
    Bytes records;
    walkMoves(pattern, [&](MoveKind kind, int dx, int dy) {
        if (kind == MoveKind::ColorChange) {
            append(records, {0x80, 0x01, 0x00, 0x00});
            return;
        }
        if (kind == MoveKind::Travel)
            append(records, {0x80, 0x02});
        move(records, dx, dy);
    });
    append(records, {0x80, 0x06, 0x00, 0x00});
    std::vector<std::int16_t> indices;
    // Skips palette entry 0 as encodeJef does, but a design without threads gets a colour count of
    // 0 here.
    for (const EmbColor &c : pattern.threadColors)
        indices.push_back(std::int16_t(nearestIndex(std::span(sewPalette).subspan(1), c) + 1));
    return sewFile(indices, records);
}

Bytes randomBytes(std::size_t size, std::uint32_t seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto &b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

} // namespace loomcast::fixtures
