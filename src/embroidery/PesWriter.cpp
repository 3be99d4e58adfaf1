/*
 * Encodes a pattern as a PES file with a minimal header and one PEC block. writePecBlock does the
 * work in file order: the colour table, padded to a fixed size, then the design's size, the
 * stitches and the thumbnails, and last the length, which is patched in once it is known. The
 * table, the stitch encoder and the thumbnails each count colour blocks by the colour-change
 * flags, so they must keep treating those alike. The fixed offsets are the ones readPec relies on.
 */
#include "PesWriter.h"

#include "PesReader.h"
#include "WriterSteps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace loomcast::PesWriter {

namespace {

using steps::roundCoordinate;
using steps::splitMove;

// The thread of one colour block.
struct ColorSegment
{
    EmbColor color;
};

using Icon = std::array<std::uint8_t, 228>; // 48 x 38 pixels, 6 bytes a row, top row first

void appendText(Bytes &out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// Tells whether a move fits into one record; longer ones go through splitMove. 2047 passes and
// 2048 is split.
bool fitsShortPecMove(long dx, long dy)
{
    return std::abs(dx) <= 2047 && std::abs(dy) <= 2047;
}

// The 2-byte long form of a value (-2048...2047, clamped) with the jump or trim bits of a travel.
void writePecLongValue(Bytes &out, long v, std::uint8_t flagBits)
{
    v = std::clamp(v, -2048L, 2047L);
    // The set top bit marks the long form, and the low 4 bits carry bits 8 to 11. A jump of -3
    // becomes 0x9F 0xFD, which the reader's twelveBit turns back into -3.
    out.push_back(static_cast<std::uint8_t>(0x80 | flagBits | ((v >> 8) & 0x0F)));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void writeLongPair(Bytes &out, long dx, long dy, std::uint8_t flagBits)
{
    writePecLongValue(out, dx, flagBits);
    writePecLongValue(out, dy, flagBits);
}

// Uses the long form even for small moves, because the short form has no room for the jump and
// trim bits. When a move is split, each part carries the flag.
void writeTravel(Bytes &out, long dx, long dy, std::uint8_t flagBits)
{
    if (fitsShortPecMove(dx, dy)) {
        writeLongPair(out, dx, dy, flagBits);
        return;
    }
    splitMove(dx, dy, -2048, 2047, [&](long sx, long sy) { writeLongPair(out, sx, sy, flagBits); });
}

void setPixel(Icon &icon, long x, long y)
{
    // Points outside the icon are dropped, which also keeps the index within the array.
    if (x < 0 || x > 47 || y < 0 || y > 37)
        return;
    // The highest bit is the leftmost pixel: x = 10, y = 2 sets bit 0x20 of byte 13.
    icon[static_cast<std::size_t>(y * 6 + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

// Bresenham's line with both end points included, in whole numbers. dy is kept negative so that
// one error term serves both axes, and a diagonal step takes both branches below.
void drawLine(Icon &icon, long x0, long y0, long x1, long y1)
{
    const long dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const long sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    long err = dx + dy;
    while (true) {
        setPixel(icon, x0, y0);
        if (x0 == x1 && y0 == y1)
            break;
        const long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// The pattern with bounds to write: computed from the stitches when width and height are both 0.
EmbPattern withBounds(const EmbPattern &pattern)
{
    // Works on a copy, since the caller's pattern must not change.
    EmbPattern p = pattern;
    if (p.width() == 0 && p.height() == 0)
        p.updateBounds();
    return p;
}

std::vector<ColorSegment> colorSegments(const EmbPattern &pattern)
{
    const auto colorAt = [&](std::size_t i) {
        return i < pattern.threadColors.size() ? pattern.threadColors[i] : EmbColor(0, 0, 0);
    };
    // There is a first block even without stitches, and each colour change opens another. Two
    // changes give three blocks with threads 0, 1 and 2; a block without a thread is black.
    std::vector<ColorSegment> segments{{colorAt(0)}};
    for (const Stitch &s : pattern.stitches) {
        if (s.flags.contains(StitchFlags::colorChange))
            segments.push_back({colorAt(segments.size())});
    }
    return segments;
}

// Finds the nearest palette colour by squared distance in RGB. On a tie the lower index stays,
// because only a smaller distance replaces it. The search covers entries 0 to 63, so the last
// entry is not chosen.
std::uint8_t pecColorIndex(const EmbColor &color)
{
    std::uint8_t best = 0;
    int bestDistance = INT32_MAX;
    for (std::uint8_t i = 0; i < 64; ++i) {
        const EmbColor &p = pecPalette[i];
        const int dr = p.r - color.r, dg = p.g - color.g, db = p.b - color.b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
            if (d == 0)
                break;
        }
    }
    return best;
}

void writePecValue(Bytes &out, long v, std::uint8_t flagBits)
{
    // Small values take one byte with the top bit clear: -3 becomes 0x7D. The flag bits are lost
    // in this form, so travels must not come through here.
    if (v >= -63 && v <= 62) {
        out.push_back(static_cast<std::uint8_t>(v & 0x7F));
        return;
    }
    writePecLongValue(out, v, flagBits);
}

void writePecStitchMove(Bytes &out, long dx, long dy)
{
    // Each axis chooses its own length, so a record has 2 to 4 bytes. The move (5, -100) becomes
    // 0x05 0x8F 0x9C.
    const auto record = [&](long sx, long sy) {
        writePecValue(out, sx, 0);
        writePecValue(out, sy, 0);
    };
    if (fitsShortPecMove(dx, dy))
        record(dx, dy);
    else
        splitMove(dx, dy, -2048, 2047, record);
}

void writePecJump(Bytes &out, long dx, long dy)
{
    writeTravel(out, dx, dy, 0x10);
}

void writePecTrim(Bytes &out, long dx, long dy)
{
    writeTravel(out, dx, dy, 0x20);
}

// Appends the stitch records to `out` and gives false when they outgrow the 3-byte length field.
// Stitches after an end flag are ignored, and a pattern without one still gets the end byte.
bool encodePecStitches(const EmbPattern &pattern, Bytes &out)
{
    // Counted from the present size, as the PEC header is already in `out`. The test runs before
    // each stitch, so the caller still has to check the finished block.
    const std::size_t limit = out.size() + 0xFFFFFF;
    // firstTravel holds until the first record, so a travel is written as a jump only at the very
    // start and as a trim later. afterTravel tells that the previous record was a travel, and
    // zeroStitch that a colour change now needs an empty stitch before it; the start of the design
    // counts as both.
    bool firstTravel = true, afterTravel = true, zeroStitch = true;
    std::uint8_t toggle = 0x02;
    long prevX = 0, prevY = 0;
    for (const Stitch &s : pattern.stitches) {
        if (out.size() > limit)
            return false;
        if (s.flags.contains(StitchFlags::end)) {
            out.push_back(0xFF);
            return true;
        }
        if (s.flags.contains(StitchFlags::colorChange)) {
            if (zeroStitch)
                out.insert(out.end(), {0x00, 0x00});
            out.insert(out.end(), {0xFE, 0xB0, toggle});
            // The third byte of a colour change alternates: 2, 1, 2 and so on.
            toggle = toggle == 0x02 ? 0x01 : 0x02;
            // The previous position is left as it is: the colour change writes no move, so the
            // next one must be measured from the last stitch written.
            firstTravel = afterTravel = zeroStitch = false;
            continue;
        }
        // Moves are differences between rounded positions, not rounded differences, so rounding
        // errors do not add up along the design.
        const long x = roundCoordinate(s.x), y = roundCoordinate(s.y);
        const long dx = x - prevX, dy = y - prevY;
        const bool travel = s.flags.isTravel();
        if (travel) {
            if (firstTravel)
                writePecJump(out, dx, dy);
            else
                writePecTrim(out, dx, dy);
            zeroStitch = true;
        } else {
            if (afterTravel) {
                zeroStitch = false;
                // The first stitch after a travel is preceded by an empty one at the landing point
                // if it moves along both axes.
                if (dx != 0 && dy != 0)
                    out.insert(out.end(), {0x00, 0x00});
            }
            writePecStitchMove(out, dx, dy);
        }
        prevX = x;
        prevY = y;
        firstTravel = false;
        afterTravel = travel;
    }
    out.push_back(0xFF);
    return true;
}

// Draws the design, or just one colour block of it, into a thumbnail. The scale comes from the
// bounds of the whole design in both cases, so a block appears in its place within the whole.
Icon renderPecIcon(const EmbPattern &pattern, std::size_t block, bool wholeDesign)
{
    Icon icon{};
    const double width = double(pattern.maxX) - pattern.minX, height = double(pattern.maxY) - pattern.minY;
    // A design without extent in one direction, such as a straight horizontal line, gives a blank
    // icon; the scale below would divide by zero.
    if (!(width > 0) || !(height > 0))
        return icon;
    // The drawing fits into 46 x 36 pixels, centred, with a border of one pixel. A design of 920 x
    // 360 gets the scale 0.05 and measures 46 x 18 pixels, with offsets 1 and 10.
    const double scale = std::min(36.0 / height, 46.0 / width);
    const double offsetX = (46.0 - width * scale) / 2 + 1, offsetY = (36.0 - height * scale) / 2 + 1;
    const auto pixel = [&](const Stitch &s) {
        return std::pair{std::lround((s.x - double(pattern.minX)) * scale + offsetX),
                         std::lround((s.y - double(pattern.minY)) * scale + offsetY)};
    };
    bool penDown = false;
    std::size_t current = 0;
    std::pair<long, long> previous{0, 0};
    for (const Stitch &s : pattern.stitches) {
        if (s.flags.contains(StitchFlags::colorChange)) {
            ++current;
            penDown = false;
        } else if (s.flags.isTravel()) {
            penDown = false;
            previous = pixel(s);
        } else if (s.flags.isEmpty()) {
            const auto point = pixel(s);
            if (wholeDesign || current == block) {
                if (penDown)
                    drawLine(icon, previous.first, previous.second, point.first, point.second);
                penDown = true;
            } else {
                penDown = false;
            }
            previous = point;
        }
    }
    return icon;
}

Outcome<Bytes, WriteError> writePecBlock(const EmbPattern &input)
{
    // Runs before the bounds and the rounding, which work on these coordinates.
    if (auto ok = checkCoordinates(input); !ok)
        return ok.error();
    const EmbPattern pattern = withBounds(input);
    const std::vector<ColorSegment> segments = colorSegments(pattern);
    const std::size_t k = segments.size();
    if (k > maxColorBlocks)
        return WriteError::TooManyColorBlocks;

    Bytes out;
    appendText(out, "LA:Converted       \r            ");
    out.insert(out.end(), {0xFF, 0x00, 0x06, 0x26});
    appendText(out, "            ");
    // The number of blocks is stored less one: three blocks give 2. There is at least one block,
    // so the subtraction cannot wrap.
    out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(k, 256) - 1));
    for (const ColorSegment &segment : segments)
        out.push_back(pecColorIndex(segment.color));
    // Brings the header to exactly 512 bytes, whatever the number of colours; the offsets after it
    // depend on that.
    out.resize(512, 0x20);

    // The third to fifth bytes are placeholders for the length, which is filled in at the end.
    out.insert(out.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x31, 0xFF, 0xF0});
    const auto size16 = [](float v) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(double(v)), 0L, 65535L));
    };
    appendUInt16LE(out, size16(pattern.width()));
    appendUInt16LE(out, size16(pattern.height()));
    appendUInt16LE(out, 480);
    appendUInt16LE(out, 432);
    if (!encodePecStitches(pattern, out))
        return WriteError::BlockTooLong;
    // The whole design, then one thumbnail per colour block.
    const auto appendIcon = [&](const Icon &icon) { out.insert(out.end(), icon.begin(), icon.end()); };
    appendIcon(renderPecIcon(pattern, 0, true));
    for (std::size_t block = 0; block < k; ++block)
        appendIcon(renderPecIcon(pattern, block, false));

    // The length counts from offset 512 and includes the thumbnails, so it can be taken only after
    // they are appended. It is stored low byte first: 0x012345 becomes 45 23 01.
    const std::size_t length = out.size() - 512;
    if (length > 0xFFFFFF)
        return WriteError::BlockTooLong;
    for (int i = 0; i < 3; ++i)
        out[514 + std::size_t(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    return out;
}

} // namespace

Outcome<Bytes, WriteError> writePes(const EmbPattern &pattern)
{
    auto pec = writePecBlock(pattern);
    if (!pec)
        return pec.error();
    Bytes out;
    out.reserve(pec->size() + 20);
    appendText(out, "#PES0001");
    // The offset of the PEC block: 8 bytes of signature, 4 for this number and four 16-bit fields
    // make 20. It must change together with the header.
    appendUInt32LE(out, 20);
    appendUInt16LE(out, 0);
    appendUInt16LE(out, 0);
    appendUInt16LE(out, 1);
    appendUInt16LE(out, 0xFFFF);
    out.insert(out.end(), pec->begin(), pec->end());
    return out;
}

} // namespace loomcast::PesWriter
