#pragma once

#include "ByteCursor.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace loomcast {

// The entries of a code table: in the table itself up to `inlineCapacity` (a short code of up to
// 5 bits, or the one-symbol form), on the heap beyond, allocated at the size needed and kept for the
// next code. Entries are never cleared: a table writes every entry it reads. (Kept small: a large
// table on the stack would cost a fresh process a page fault per page of it.)
class TableEntries
{
public:
    static constexpr std::size_t inlineCapacity = 32;

    TableEntries() noexcept {} // leaves the entries unset
    TableEntries(const TableEntries &other) : TableEntries() { *this = other; }
    TableEntries &operator=(const TableEntries &other)
    {
        if (this != &other) {
            resize(other.count);
            std::memcpy(at, other.at, count * sizeof(std::uint32_t));
        }
        return *this;
    }
    ~TableEntries() = default;

    // Room for `n` entries; their values are unset.
    void resize(std::size_t n)
    {
        if (n > capacity) {
            heap = std::make_unique_for_overwrite<std::uint32_t[]>(n);
            at = heap.get();
            capacity = n;
        }
        count = n;
    }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    std::uint32_t *data() { return at; }
    const std::uint32_t *data() const { return at; }
    std::uint32_t operator[](std::size_t i) const { return at[i]; }

private:
    std::uint32_t local[inlineCapacity];
    std::unique_ptr<std::uint32_t[]> heap;
    std::uint32_t *at = local;
    std::size_t count = 0;
    std::size_t capacity = inlineCapacity;
};

// A static Huffman code decoded by table lookups on peeked bits: codes of up to `primaryBits` bits
// by one lookup on that many bits, longer ones by a second lookup in the table of their first
// `primaryBits` bits. Without a table every lookup gives `defaultValue` and uses no bits (the
// one-symbol form of a block).
struct HuffmanTable
{
    // Codes longer than this cannot be decoded through a 16-bit peek; a table that would need them is
    // refused, which ends the stream.
    static constexpr int maxCodeLength = 16;
    // The most symbols a code has: a character code's 9-bit count is below 512.
    static constexpr std::size_t maxSymbols = 512;
    // Bits of the first lookup: its table stays small (a small file's tables are built for a few
    // hundred symbols), and codes longer than this are rare.
    static constexpr int primaryBits = 11;
    // An entry that names the second table of its bits (at the entry's low 24 bits) rather than a
    // symbol.
    static constexpr std::uint32_t secondTable = 0x80000000u;
    // A symbol's entry: its bit count in the low byte, where a shift by the entry itself takes it, and
    // the symbol above it, so that an entry of 0x10000 or more that is no link is not a literal.
    static constexpr std::uint32_t entryOf(int symbol, int bits)
    {
        return static_cast<std::uint32_t>(bits) | (static_cast<std::uint32_t>(symbol) << 8);
    }
    static constexpr int symbolOf(std::uint32_t entry) { return static_cast<int>((entry >> 8) & 0xFFFFu); }
    static constexpr int bitsOf(std::uint32_t entry) { return static_cast<int>(entry & 0xFFu); }

    struct Symbol
    {
        int symbol = 0;
        int bits = 0;
        friend bool operator==(const Symbol &, const Symbol &) = default;
    };

    int defaultValue = 0;
    int tableWidth = 0; // the longest code; 0: no table
    // Entry `peeked64 >> entryShift` of the top bits of a 64-bit peek is the symbol's entry (entryOf),
    // or `secondTable` with the second table's place: there entry
    // `(peeked64 << firstBits) >> secondShift` is the symbol's. Without a table it is two entries of
    // `defaultValue` using no bits, so every lookup takes the same path.
    TableEntries entries;
    int entryShift = 63;
    int firstBits = 1;
    int secondShift = 63;

    // A table without codes whose every lookup gives `value`.
    static HuffmanTable constant(int value);
    // The canonical code of `lengths` (shorter codes first, equal lengths in symbol order). Absent
    // when a length exceeds maxCodeLength or there are more than maxSymbols.
    static std::optional<HuffmanTable> build(std::span<const int> lengths);
    // The same from lengths of at most maxCodeLength and the symbols whose length is not 0, in
    // order (those of maxSymbols or more are left out).
    static HuffmanTable fromCodes(std::span<const std::uint8_t> lengths, std::span<const std::uint16_t> coded);
    // constant() and fromCodes() in this table, whose entries keep their memory for the next code.
    void setConstant(int value);
    void setCodes(std::span<const std::uint8_t> lengths, std::span<const std::uint16_t> coded);
    // How many codes each length has, counted by a reader as it reads them.
    using LengthCounts = std::array<std::uint32_t, maxCodeLength + 1>;
    // The symbols that have a code and their lengths, as a reader meets them (in symbol order): the
    // first `codes` of `coded`, each its symbol with its length above bit 9, and how many each
    // length has.
    template <std::size_t Capacity> struct Codes
    {
        LengthCounts count{}; // count[0] is left unused
        std::array<std::uint16_t, Capacity> coded;
        std::size_t codes = 0;

        // `symbol` (below Capacity, each at most once) has a code of `length` bits (1 to
        // maxCodeLength).
        void add(std::size_t symbol, std::size_t length)
        {
            coded[codes++] = static_cast<std::uint16_t>(symbol | (length << 9));
            ++count[length];
        }
    };
    template <std::size_t Capacity> void setCodes(const Codes<Capacity> &codes)
    {
        static_assert(Capacity <= maxSymbols);
        setCodes(codes.count, codes.coded.data(), codes.codes);
    }
    // The same from `n` symbols with their lengths, as Codes holds them.
    void setCodes(const LengthCounts &count, const std::uint16_t *coded, std::size_t n);

    // The entry for the bits peeked, first bit most significant, of a table made by `constant` or
    // `build`.
    std::uint32_t entry(std::uint64_t peeked64) const
    {
        const std::uint32_t e = entries[peeked64 >> entryShift];
        if (e & secondTable) [[unlikely]]
            return entries[(e & 0xFFFFFFu) + ((peeked64 << firstBits) >> secondShift)];
        return e;
    }
    Symbol lookup(std::uint32_t peeked16) const
    {
        if (entries.empty())
            return {defaultValue, 0};
        const std::uint32_t e = entry(std::uint64_t{peeked16 & 0xFFFFu} << 48);
        return {symbolOf(e), bitsOf(e)};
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

    std::int64_t bitCount() const { return static_cast<std::int64_t>(data.size()) * 8; }
    // The n (0...32) bits from `position`, first bit most significant; bits past the end read as 0.
    // Inline, as the decoding of every symbol starts here.
    std::uint32_t peekBits(std::int64_t position, int n) const
    {
        if (n <= 0 || position < 0)
            return 0;
        // Five bytes cover any 32 bits that start inside their first byte; eight are read at once
        // where there are as many.
        const std::int64_t first = position >> 3;
        std::uint64_t window = 0;
        if (first + 8 <= static_cast<std::int64_t>(data.size())) {
            std::memcpy(&window, data.data() + first, sizeof window);
            if constexpr (std::endian::native == std::endian::little)
                window = __builtin_bswap64(window);
            window >>= 24;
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
    // The 64 bits from `position` (0 or more), first bit most significant; bits past the end read
    // as 0.
    std::uint64_t peek64(std::int64_t position) const
    {
        const std::int64_t first = position >> 3;
        const auto size = static_cast<std::int64_t>(data.size());
        std::uint64_t window = 0;
        if (first + 8 <= size) {
            std::memcpy(&window, data.data() + first, sizeof window);
            if constexpr (std::endian::native == std::endian::little)
                window = __builtin_bswap64(window);
        } else {
            for (std::int64_t i = first; i < first + 8; ++i)
                window = (window << 8) | (i < size ? data[static_cast<std::size_t>(i)] : 0u);
        }
        return window << (position & 7);
    }
    int decode(const HuffmanTable &code)
    {
        const HuffmanTable::Symbol s = code.lookup(peekBits(bitPos, 16));
        bitPos += s.bits;
        return s.symbol;
    }

    int readCodeLength();
    // The table readers give no value when the block's code cannot be decoded (a length above 16).
    std::optional<HuffmanTable> readPreTree();
    std::optional<HuffmanTable> readCharTable(const HuffmanTable &preTree);
    std::optional<HuffmanTable> readDistanceTable();
    // The same into a table whose memory is reused; false when the code cannot be decoded.
    bool readPreTree(HuffmanTable &into);
    bool readCharTable(const HuffmanTable &preTree, HuffmanTable &into);
    bool readDistanceTable(HuffmanTable &into);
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

// The code tables of a block, kept from block to block and from stream to stream: a small file's
// tables are kept in themselves, and larger ones allocate their memory once per file.
struct HusTables
{
    HuffmanTable preTree;
    HuffmanTable chars;
    HuffmanTable distances;
};

// Expands one compressed stream. Stops at the end mark, at the end of the bytes, at a damaged code or
// distance, once the output holds more than `expectedCount` bytes, or at husExpansionLimit.
HusExpansion expandHus(ByteView bytes, std::int64_t expectedCount);
HusExpansion expandHus(ByteView bytes, std::int64_t expectedCount, HusTables &tables);
// Two streams expanded as expandHus expands each, side by side: the literals of one are decoded while
// those of the other wait for their bits. Each stream has its own tables.
std::pair<HusExpansion, HusExpansion> expandHusSideBySide(ByteView first, ByteView second, std::int64_t expectedCount,
                                                          HusTables &firstTables, HusTables &secondTables);
// The same bytes as a byte array.
Bytes decompressHus(ByteView bytes, std::int64_t expectedCount);

} // namespace loomcast
