#include "EmbFixtures.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace loomcast::fixtures {

Bytes hex(std::string_view text)
{
    Bytes out;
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

void appendUInt16LE(Bytes &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void appendUInt32LE(Bytes &out, std::uint32_t v)
{
    appendUInt16LE(out, v & 0xFFFF);
    appendUInt16LE(out, v >> 16);
}

void appendUInt16BE(Bytes &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void appendUInt32BE(Bytes &out, std::uint32_t v)
{
    appendUInt16BE(out, v >> 16);
    appendUInt16BE(out, v & 0xFFFF);
}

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

EmbPattern generatedDesign(std::size_t stitchCount, int colorBlocks, std::uint32_t seed)
{
    static constexpr std::uint32_t colors[] = {0xE8A900, 0x0A55A3, 0xED171F, 0x70BC1F, 0x6A1C8A, 0x000000,
                                               0xFFFF00, 0x0E1F7C, 0xF0F0F0, 0x2F7E20, 0xFF9900, 0x134A46};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> move(-60, 60);
    std::uniform_int_distribution<int> kind(0, 99);
    EmbPattern p;
    const int blocks = std::max(colorBlocks, 1);
    for (int i = 0; i < blocks; ++i)
        p.threadColors.push_back(EmbColor::fromRgb(colors[static_cast<std::size_t>(i) % std::size(colors)]));
    p.stitches.reserve(stitchCount + 1);
    const std::size_t perBlock = std::max<std::size_t>(stitchCount / static_cast<std::size_t>(blocks), 1);
    int x = 0, y = 0;
    for (std::size_t i = 0; i < stitchCount; ++i) {
        if (i > 0 && i % perBlock == 0 && i / perBlock < static_cast<std::size_t>(blocks)) {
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
    static constexpr int weights[] = {81, 27, 9, 3, 1};
    // Bit for +w and -w of each weight: {byte, plus bit, minus bit}.
    struct Slot
    {
        int byte;
        std::uint8_t plusX, minusX, plusY, minusY;
    };
    static constexpr Slot slots[] = {{2, 0x04, 0x08, 0x20, 0x10}, {1, 0x04, 0x08, 0x20, 0x10},
                                     {0, 0x04, 0x08, 0x20, 0x10}, {1, 0x01, 0x02, 0x80, 0x40},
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
    long x = 0, y = 0;
    for (const Stitch &s : pattern.stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        if (s.flags.contains(StitchFlags::colorChange)) {
            dstRecord(records, 0, 0, 0xC3);
            continue;
        }
        const long tx = std::lround(s.x), ty = std::lround(s.y);
        const std::uint8_t control = s.flags.isTravel() ? 0x83 : 0x03;
        // Long moves travel in jumps and place the stitch with the last record.
        bool last;
        do {
            const long dx = std::clamp(tx - x, -121L, 121L), dy = std::clamp(ty - y, -121L, 121L);
            x += dx;
            y += dy;
            last = x == tx && y == ty;
            dstRecord(records, int(dx), int(-dy), last ? control : 0x83);
        } while (!last);
    }
    dstRecord(records, 0, 0, 0xF3);
    return dstFile(records);
}

Bytes randomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto &b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

} // namespace loomcast::fixtures
