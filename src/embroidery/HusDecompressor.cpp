#include "HusDecompressor.h"

#include <algorithm>

namespace loomcast {

namespace {

// Expansion floor and ratio bound of husExpansionLimit.
constexpr std::int64_t expansionFloor = 1'000'000;
constexpr std::int64_t expansionPerByte = 2048;
// Room reserved up front per compressed byte; the output grows past it as needed.
constexpr std::int64_t reservePerByte = 8;

} // namespace

HuffmanTable HuffmanTable::constant(int value)
{
    HuffmanTable t;
    t.defaultValue = value;
    return t;
}

std::optional<HuffmanTable> HuffmanTable::build(std::span<const int> lengths)
{
    HuffmanTable t;
    if (lengths.empty())
        return t;
    const int width = *std::max_element(lengths.begin(), lengths.end());
    if (width > maxCodeLength)
        return std::nullopt;
    t.lengths.reserve(lengths.size());
    for (int len : lengths)
        t.lengths.push_back(static_cast<std::uint8_t>(std::max(len, 0)));
    if (width <= 0)
        return t;

    t.tableWidth = width;
    const std::size_t size = std::size_t{1} << width;
    t.table.assign(size, 0);
    std::size_t next = 0;
    for (int len = 1; len <= width && next < size; ++len) {
        const std::size_t span = std::size_t{1} << (width - len);
        for (std::size_t symbol = 0; symbol < lengths.size() && next < size; ++symbol) {
            if (lengths[symbol] != len)
                continue;
            const std::size_t stop = std::min(next + span, size);
            std::fill(t.table.begin() + static_cast<std::ptrdiff_t>(next),
                      t.table.begin() + static_cast<std::ptrdiff_t>(stop), static_cast<std::uint16_t>(symbol));
            next = stop;
        }
    }
    return t;
}

int HuffmanDecompressor::readCodeLength()
{
    int c = static_cast<int>(readBits(3));
    if (c < 7)
        return c;
    for (int k = 0; k < 13; ++k) {
        if (readBits(1) == 0)
            return c;
        ++c;
    }
    return c; // 13 one bits: 20, without a closing 0
}

std::optional<HuffmanTable> HuffmanDecompressor::readPreTree()
{
    const int n = static_cast<int>(readBits(5));
    if (n == 0)
        return HuffmanTable::constant(static_cast<int>(readBits(5)));
    std::vector<int> lengths(static_cast<std::size_t>(n), 0);
    int i = 0;
    while (i < n) {
        lengths[static_cast<std::size_t>(i)] = readCodeLength();
        ++i;
        if (i == 3 && i < n)
            i += static_cast<int>(readBits(2));
    }
    return HuffmanTable::build(lengths);
}

std::optional<HuffmanTable> HuffmanDecompressor::readCharTable(const HuffmanTable &preTree)
{
    const int n = static_cast<int>(readBits(9));
    if (n == 0)
        return HuffmanTable::constant(static_cast<int>(readBits(9)));
    std::vector<int> lengths(static_cast<std::size_t>(n), 0);
    int i = 0;
    while (i < n) {
        const int g = decode(preTree);
        if (g == 0)
            i += 1;
        else if (g == 1)
            i += static_cast<int>(readBits(4)) + 3;
        else if (g == 2)
            i += static_cast<int>(readBits(9)) + 20;
        else
            lengths[static_cast<std::size_t>(i++)] = g - 2;
    }
    return HuffmanTable::build(lengths);
}

std::optional<HuffmanTable> HuffmanDecompressor::readDistanceTable()
{
    const int n = static_cast<int>(readBits(5));
    if (n == 0)
        return HuffmanTable::constant(static_cast<int>(readBits(5)));
    std::vector<int> lengths(static_cast<std::size_t>(n), 0);
    for (int &len : lengths)
        len = readCodeLength();
    return HuffmanTable::build(lengths);
}

std::int64_t HuffmanDecompressor::readDistance()
{
    const int p = decode(distHuffman);
    if (p <= 0)
        return 0;
    // A constant distance code may name p up to 31; 30 extra bits still fit one peek.
    const int extra = std::min(p - 1, 32);
    return (std::int64_t{1} << extra) + readBits(extra);
}

std::int64_t husExpansionLimit(std::int64_t compressedBytes, std::int64_t expectedCount)
{
    const std::int64_t e = std::clamp<std::int64_t>(expectedCount, 0, std::int64_t{1} << 40);
    const std::int64_t c = std::clamp<std::int64_t>(compressedBytes, 0, std::int64_t{1} << 40);
    const std::int64_t byHeader = std::max(2 * e, expansionFloor);
    const std::int64_t byInput = std::max(expansionPerByte * c, expansionFloor);
    return std::min({byHeader, byInput, husMaxStreamBytes});
}

Bytes decompressHus(ByteView bytes, std::int64_t expectedCount)
{
    HuffmanDecompressor d(bytes);
    const std::int64_t expected = std::max<std::int64_t>(expectedCount, 0);
    const std::int64_t limit = husExpansionLimit(static_cast<std::int64_t>(bytes.size()), expected);
    const std::int64_t end = d.bitCount();

    Bytes out;
    out.reserve(static_cast<std::size_t>(
        std::min({expected, limit, reservePerByte * static_cast<std::int64_t>(bytes.size())})));

    while (true) {
        const auto produced = static_cast<std::int64_t>(out.size());
        if (d.bitPos >= end || produced > expected || produced >= limit)
            break;
        if (d.blockElements <= 0) {
            d.blockElements = d.readBits(16);
            const std::optional<HuffmanTable> preTree = d.readPreTree();
            if (!preTree)
                break;
            std::optional<HuffmanTable> chars = d.readCharTable(*preTree);
            if (!chars)
                break;
            std::optional<HuffmanTable> distances = d.readDistanceTable();
            if (!distances)
                break;
            d.charHuffman = std::move(*chars);
            d.distHuffman = std::move(*distances);
        }
        --d.blockElements;

        const int s = d.decode(d.charHuffman);
        if (s <= 255) {
            out.push_back(static_cast<std::uint8_t>(s));
            continue;
        }
        if (s == husEndSymbol)
            break;
        const std::int64_t distance = d.readDistance();
        const std::int64_t length = s - 253;
        const std::int64_t from = produced - distance - 1;
        if (from < 0)
            break;
        // Byte by byte, so a distance shorter than the length repeats the latest bytes.
        for (std::int64_t k = 0; k < length; ++k)
            out.push_back(out[static_cast<std::size_t>(from + k)]);
    }
    return out;
}

} // namespace loomcast
