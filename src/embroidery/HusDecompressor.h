#pragma once

#include "ByteCursor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace loomcast {

// A static Huffman code decoded by one lookup on 16 peeked bits. Without a table every lookup gives
// `defaultValue` and uses no bits (the one-symbol form of a block).
struct HuffmanTable
{
    // Codes longer than this cannot be decoded through a 16-bit peek; a table that would need them is
    // refused, which ends the stream.
    static constexpr int maxCodeLength = 16;

    struct Symbol
    {
        int symbol = 0;
        int bits = 0;
        friend bool operator==(const Symbol &, const Symbol &) = default;
    };

    int defaultValue = 0;
    std::vector<std::uint8_t> lengths; // code length of each symbol; empty: no table
    std::vector<std::uint16_t> table;  // 2^tableWidth entries; empty: no table
    int tableWidth = 0;
    // The same lookup for the stream loop, on the top bits of a 64-bit peek: entry
    // `peeked64 >> entryShift` is the symbol with its bit count above bit 16. Without a table it is
    // two entries of `defaultValue` using no bits, so every lookup takes the same path.
    std::vector<std::uint32_t> entries;
    int entryShift = 63;

    // A table without codes whose every lookup gives `value`.
    static HuffmanTable constant(int value);
    // The canonical code of `lengths` (shorter codes first, equal lengths in symbol order). Absent
    // when a length exceeds maxCodeLength.
    static std::optional<HuffmanTable> build(std::span<const int> lengths);

    Symbol lookup(std::uint32_t peeked16) const
    {
        if (table.empty() || tableWidth <= 0)
            return {defaultValue, 0};
        const std::size_t index = (peeked16 & 0xFFFFu) >> (16 - tableWidth);
        if (index >= table.size())
            return {defaultValue, 0};
        const int symbol = table[index];
        if (static_cast<std::size_t>(symbol) >= lengths.size())
            return {defaultValue, 0};
        return {symbol, lengths[static_cast<std::size_t>(symbol)]};
    }
};

// The bit reader of one compressed stream and the codes of its current block.
class HuffmanDecompressor
{
public:
    explicit HuffmanDecompressor(ByteView data) : data(data) {}

    ByteView data;
    std::int64_t bitPos = 0; // bit 0 is the most significant bit of the first byte
    std::int64_t blockElements = -1;
    HuffmanTable charHuffman;
    HuffmanTable distHuffman;

    std::int64_t bitCount() const { return static_cast<std::int64_t>(data.size()) * 8; }
    // The n (0...32) bits from `position`, first bit most significant; bits past the end read as 0.
    // Inline, as the decoding of every symbol starts here.
    std::uint32_t peekBits(std::int64_t position, int n) const
    {
        if (n <= 0 || position < 0)
            return 0;
        // Five bytes cover any 32 bits that start inside their first byte.
        const std::int64_t first = position >> 3;
        std::uint64_t window = 0;
        if (first + 5 <= static_cast<std::int64_t>(data.size())) {
            const std::uint8_t *p = data.data() + first;
            window = (std::uint64_t{p[0]} << 32) | (std::uint64_t{p[1]} << 24) | (std::uint64_t{p[2]} << 16) |
                     (std::uint64_t{p[3]} << 8) | std::uint64_t{p[4]};
        } else {
            for (std::int64_t i = first; i < first + 5; ++i) {
                const std::uint64_t byte =
                    (i < static_cast<std::int64_t>(data.size())) ? data[static_cast<std::size_t>(i)] : 0;
                window = (window << 8) | byte;
            }
        }
        const int shift = 40 - static_cast<int>(position & 7) - n;
        const std::uint64_t mask = (std::uint64_t{1} << n) - 1;
        return static_cast<std::uint32_t>((window >> shift) & mask);
    }
    std::uint32_t readBits(int n)
    {
        const std::uint32_t v = peekBits(bitPos, n);
        bitPos += n;
        return v;
    }
    int decode(const HuffmanTable &code)
    {
        if (code.entries.empty()) {
            const HuffmanTable::Symbol s = code.lookup(peekBits(bitPos, 16));
            bitPos += s.bits;
            return s.symbol;
        }
        // The same symbol and bit count, from the packed entries.
        const std::uint32_t e = code.entries[(std::uint64_t{peekBits(bitPos, 16)} << 48) >> code.entryShift];
        bitPos += e >> 16;
        return static_cast<int>(e & 0xFFFFu);
    }

    int readCodeLength();
    // The table readers give no value when the block's code cannot be decoded (a length above 16).
    std::optional<HuffmanTable> readPreTree();
    std::optional<HuffmanTable> readCharTable(const HuffmanTable &preTree);
    std::optional<HuffmanTable> readDistanceTable();
    std::int64_t readDistance();
};

// End mark of a stream's symbols.
inline constexpr int husEndSymbol = 510;

// The largest expansion a stream may reach, given its compressed size and the byte count its header
// expects: twice the expected count (at least 1,000,000 bytes), never more than 2048 bytes per
// compressed byte (a 256-byte copy per bit) beyond that same 1,000,000-byte floor, and never more than
// husMaxStreamBytes. A header's count alone cannot make a small file expand to gigabytes.
std::int64_t husExpansionLimit(std::int64_t compressedBytes, std::int64_t expectedCount);

// One byte per stitch: about 4.2 million stitches, some 70 hours of sewing at 1000 stitches a minute.
inline constexpr std::int64_t husMaxStreamBytes = std::int64_t{1} << 22;

// The bytes of one expanded stream, in a buffer that is written once and never cleared first.
struct HusExpansion
{
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t count = 0;

    std::size_t size() const { return count; }
    std::uint8_t operator[](std::size_t i) const { return bytes[i]; }
};

// Expands one compressed stream. Stops at the end mark, at the end of the bytes, at a damaged code or
// distance, once the output holds more than `expectedCount` bytes, or at husExpansionLimit.
HusExpansion expandHus(ByteView bytes, std::int64_t expectedCount);
// The same bytes as a byte array.
Bytes decompressHus(ByteView bytes, std::int64_t expectedCount);

} // namespace loomcast
