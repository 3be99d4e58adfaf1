#include "HusDecompressor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace loomcast {

namespace {

// Expansion floor and ratio bound of husExpansionLimit.
constexpr std::int64_t expansionFloor = 1'000'000;
constexpr std::int64_t expansionPerByte = 2048;
// Room reserved up front per compressed byte; the output grows past it as needed.
constexpr std::int64_t reservePerByte = 32;
// The longest copy: symbol 511, which a constant code may name.
constexpr std::int64_t longestCopy = 511 - 253;
// Free bytes the output keeps ahead of each symbol: the longest copy, written 8 bytes at a time.
constexpr std::int64_t outputRoom = longestCopy + 8;
// Symbols that start this many bytes or more before the end read whole 8-byte words of the input
// (a code, a distance code and 30 extra bits take at most 62 bits); the rest read a copy of the
// last bytes followed by zeros, as bits past the end read.
constexpr std::int64_t tailBytes = 16;
using Tail = std::array<std::uint8_t, 48>;

// Four entries, or four symbols, at once.
using EntryQuad = std::uint32_t __attribute__((vector_size(16)));
using SymbolQuad = std::uint16_t __attribute__((vector_size(8)));

// Writes `entry` into [from, to).
void fillUnreached(std::uint32_t *from, std::uint32_t *to, std::uint32_t entry)
{
    const EntryQuad quad = {entry, entry, entry, entry};
    for (; to - from >= 4; from += 4)
        std::memcpy(from, &quad, sizeof quad);
    for (; from < to; ++from)
        *from = entry;
}

// The codes of lengths `from` to `to` (in a table of `width` bits) into the entries from `at`, one
// after another, shorter codes first, until `end`: a code of length len takes 2^(width - len)
// entries; the `count[len]` symbols of length len are in order from `symbols + first[len]`. Notes
// the length of symbol 0 when it has one of these. Returns where the codes end.
[[gnu::always_inline]] inline std::uint32_t *fillCodes(std::uint32_t *at, std::uint32_t *end,
                                                       const HuffmanTable::LengthCounts &count,
                                                       const std::uint16_t *symbols, const std::uint32_t *first,
                                                       int from, int to, int width, int &firstLength)
{
    for (int len = from; len <= to; ++len) {
        const std::size_t n = count[std::size_t(len)];
        if (n == 0)
            continue;
        const std::uint16_t *s = symbols + first[len];
        if (s[0] == 0)
            firstLength = len;
        const int spanShift = width - len;
        // Codes that start at or past the end are left out; those that start before it end inside.
        const std::size_t fit = std::min<std::size_t>(n, static_cast<std::size_t>(end - at) >> spanShift);
        const auto bits = static_cast<std::uint32_t>(len);
        std::size_t k = 0;
        if (spanShift <= 1) {
            // Codes of one or two entries, four codes at a time, then one at a time.
            for (; k + 4 <= fit; k += 4) {
                SymbolQuad four;
                std::memcpy(&four, s + k, sizeof four);
                const EntryQuad quad = (__builtin_convertvector(four, EntryQuad) << 8) | bits;
                if (spanShift == 0) {
                    std::memcpy(at + k, &quad, sizeof quad);
                } else {
                    const EntryQuad low = __builtin_shufflevector(quad, quad, 0, 0, 1, 1);
                    const EntryQuad high = __builtin_shufflevector(quad, quad, 2, 2, 3, 3);
                    std::memcpy(at + 2 * k, &low, sizeof low);
                    std::memcpy(at + 2 * k + 4, &high, sizeof high);
                }
            }
            for (; k < fit; ++k) {
                const std::uint32_t e = bits | (std::uint32_t{s[k]} << 8);
                at[k << spanShift] = e;
                at[(k << spanShift) + std::size_t(spanShift)] = e;
            }
        } else {
            const std::size_t span = std::size_t{1} << spanShift;
            for (; k < fit; ++k) {
                const std::uint32_t e = bits | (std::uint32_t{s[k]} << 8);
                const EntryQuad quad = {e, e, e, e};
                std::uint32_t *t = at + (k << spanShift);
                for (std::size_t j = 0; j < span; j += 4)
                    std::memcpy(t + j, &quad, sizeof quad);
            }
        }
        at += fit << spanShift;
        if (at == end)
            break;
    }
    return at;
}

// The 64 bits from bit `position` of `p`, first bit most significant; p must hold 8 bytes from
// position / 8.
std::uint64_t peek64(const std::uint8_t *p, std::int64_t position)
{
    std::uint64_t word = 0;
    std::memcpy(&word, p + (position >> 3), sizeof word);
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word << (position & 7);
}

} // namespace

HuffmanTable HuffmanTable::constant(int value)
{
    HuffmanTable t;
    t.setConstant(value);
    return t;
}

void HuffmanTable::setConstant(int value)
{
    defaultValue = value;
    tableWidth = 0;
    entries.resize(2);
    entries.data()[0] = entries.data()[1] = entryOf(value, 0);
    entryShift = 63;
    firstBits = 1;
    secondShift = 63;
}

std::optional<HuffmanTable> HuffmanTable::build(std::span<const int> lengths)
{
    if (lengths.size() > maxSymbols)
        return std::nullopt;
    std::vector<std::uint8_t> kept(lengths.size());
    std::vector<std::uint16_t> coded;
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] > maxCodeLength)
            return std::nullopt;
        kept[symbol] = static_cast<std::uint8_t>(std::max(lengths[symbol], 0));
        if (kept[symbol] > 0)
            coded.push_back(static_cast<std::uint16_t>(symbol));
    }
    return fromCodes(kept, coded);
}

HuffmanTable HuffmanTable::fromCodes(std::span<const std::uint8_t> lengths, std::span<const std::uint16_t> coded)
{
    HuffmanTable t;
    t.setCodes(lengths, coded);
    return t;
}

void HuffmanTable::setCodes(std::span<const std::uint8_t> lengths, std::span<const std::uint16_t> coded)
{
    // Only the symbols with a code are looked at (most of a character table's 510 have none).
    Codes<maxSymbols> codes;
    for (const std::uint16_t symbol : coded) {
        if (symbol < maxSymbols && lengths[symbol] >= 1 && lengths[symbol] <= maxCodeLength)
            codes.add(symbol, lengths[symbol]);
    }
    setCodes(codes);
}

void HuffmanTable::setCodes(const LengthCounts &count, const std::uint16_t *coded, std::size_t n)
{
    int width = maxCodeLength;
    while (width > 0 && count[std::size_t(width)] == 0)
        --width;
    if (width == 0) {
        setConstant(0);
        return;
    }
    defaultValue = 0;
    tableWidth = width;

    // Codes are placed one after another in the space of all `width`-bit values, shorter codes
    // first, equal lengths in symbol order: a code of length len takes 2^(width - len) of them, and
    // starts at a multiple of that. Those of up to `first` bits fill first-table entries; longer
    // ones, second-table entries of their first `first` bits, a second table for each such prefix.
    // Those prefixes follow one another too, so their tables are laid one after another at the end
    // and the longer codes fill them as one run. Codes past the end of the space (an overfull code)
    // are left out; entries no code reaches (an incomplete code) give symbol 0 with its length.
    // Every entry is written once, and none is cleared first.
    const int first = std::min(width, primaryBits);
    const int second = width - first;
    entryShift = 64 - first;
    firstBits = first;
    secondShift = 64 - second;
    const std::size_t firstSize = std::size_t{1} << first;

    // How many second tables the longer codes take: from where the shorter ones end to where
    // they end themselves, both at most the end of the space.
    std::size_t tables = 0;
    if (second > 0) {
        std::size_t shortEnd = 0;
        for (int len = 1; len <= first; ++len)
            shortEnd += std::size_t{count[std::size_t(len)]} << (width - len);
        std::size_t longEnd = shortEnd;
        for (int len = first + 1; len <= width; ++len)
            longEnd += std::size_t{count[std::size_t(len)]} << (width - len);
        const std::size_t size = std::size_t{1} << width;
        shortEnd = std::min(shortEnd, size);
        longEnd = std::min(longEnd, size);
        tables = ((longEnd - shortEnd) + (std::size_t{1} << second) - 1) >> second;
    }
    entries.resize(firstSize + (tables << second));
    std::uint32_t *const base = entries.data();

    // The symbols by length, each length's in symbol order: where each length's start, then each
    // symbol after those of its length before it.
    std::array<std::uint32_t, maxCodeLength + 1> start;
    std::array<std::uint32_t, maxCodeLength + 1> next;
    std::uint32_t at = 0;
    for (int len = 1; len <= width; ++len) {
        start[std::size_t(len)] = next[std::size_t(len)] = at;
        at += count[std::size_t(len)];
    }
    std::array<std::uint16_t, maxSymbols> symbols;
    for (const std::uint16_t *c = coded, *const last = coded + n; c != last; ++c)
        symbols[next[*c >> 9]++] = *c & 0x1FF;

    int firstLength = 0; // symbol 0's, for the entries no code reaches
    std::uint32_t *p =
        fillCodes(base, base + firstSize, count, symbols.data(), start.data(), 1, first, first, firstLength);
    // The shorter codes end where the longer ones start: at a link to a second table.
    for (std::size_t k = 0; k < tables; ++k)
        *p++ = secondTable | static_cast<std::uint32_t>(firstSize + (k << second));
    std::uint32_t *const secondEnd = base + entries.size();
    std::uint32_t *q = base + firstSize;
    if (tables > 0)
        q = fillCodes(q, secondEnd, count, symbols.data(), start.data(), first + 1, width, width, firstLength);
    // Entries no code reaches: at the end of the first table and of the last second table.
    const std::uint32_t unreached = entryOf(0, firstLength);
    fillUnreached(p, base + firstSize, unreached);
    fillUnreached(q, secondEnd, unreached);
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

namespace {

// A code of at most 31 symbols whose lengths are written one after another (the pre-tree, with a
// count of skipped symbols after the third, and the distance code). The lengths are read as
// readCodeLength reads them, several from one peek.
bool readShortCode(HuffmanDecompressor &d, bool skipAfterThird, HuffmanTable &into)
{
    const int n = static_cast<int>(d.readBits(5));
    if (n == 0) {
        into.setConstant(static_cast<int>(d.readBits(5)));
        return true;
    }
    HuffmanTable::Codes<32> codes;
    std::int64_t pos = d.bitPos;
    int i = 0;
    while (i < n) {
        // At least 57 of the peeked bits are the stream's, and a length with its skip count takes at
        // most 18.
        std::uint64_t bits = d.peek64(pos);
        int used = 0;
        do {
            int length = static_cast<int>(bits >> 61);
            int taken = 3;
            if (length == 7) {
                // One more per 1 bit up to thirteen of them, then the closing 0 bit (none after 13).
                const int ones = std::min(std::countl_one(bits << 3), 13);
                length += ones;
                taken += ones + (ones < 13 ? 1 : 0);
            }
            bits <<= taken;
            used += taken;
            if (length > HuffmanTable::maxCodeLength) {
                d.bitPos = pos + used;
                return false;
            }
            if (length > 0)
                codes.add(static_cast<std::size_t>(i), static_cast<std::size_t>(length));
            ++i;
            if (skipAfterThird && i == 3 && i < n) {
                i += static_cast<int>(bits >> 62);
                bits <<= 2;
                used += 2;
            }
        } while (i < n && used <= 57 - 18);
        pos += used;
    }
    d.bitPos = pos;
    into.setCodes(codes);
    return true;
}

std::optional<HuffmanTable> built(bool ok, HuffmanTable &&table)
{
    if (!ok)
        return std::nullopt;
    return std::move(table);
}

} // namespace

bool HuffmanDecompressor::readPreTree(HuffmanTable &into)
{
    return readShortCode(*this, true, into);
}

bool HuffmanDecompressor::readDistanceTable(HuffmanTable &into)
{
    return readShortCode(*this, false, into);
}

bool HuffmanDecompressor::readCharTable(const HuffmanTable &preTree, HuffmanTable &into)
{
    const int n = static_cast<int>(readBits(9));
    if (n == 0) {
        into.setConstant(static_cast<int>(readBits(9)));
        return true;
    }
    // The symbols that have a length, as they are read (n < 512).
    HuffmanTable::Codes<HuffmanTable::maxSymbols> codes;
    std::int64_t pos = bitPos;
    const auto count = static_cast<std::size_t>(n);
    std::size_t i = 0;
    // A 1 below the peeked bits marks how many the symbols took, as in the literal loop: shifted
    // up with them, it is at bit `used`. While it is in the low 33 bits (at most 32 used), a
    // pre-tree code (16 bits at most) with its count (9 at most) lies inside the 57 bits of the
    // stream a peek holds, and never reaches the mark.
    constexpr std::uint64_t used32OrLess = (std::uint64_t{1} << 33) - 1;
    while (i < count) {
        std::uint64_t bits = peek64(pos) | 1;
        do {
            const std::uint32_t e = preTree.entry(bits);
            bits <<= (e & 63); // its bit count
            // Symbols 3 to 18, lengths of 1 to 16 bits, are most of a small file's code: one test
            // of the entry finds them.
            if (e - HuffmanTable::entryOf(3, 0) < HuffmanTable::entryOf(HuffmanTable::maxCodeLength, 0)) [[likely]] {
                codes.add(i++, std::size_t{e >> 8} - 2);
                continue;
            }
            const int g = HuffmanTable::symbolOf(e);
            if (g > 2) {
                bitPos = pos + std::countr_zero(bits);
                return false;
            }
            if (g == 0) {
                i += 1;
            } else if (g == 1) {
                i += static_cast<std::size_t>(bits >> 60) + 3;
                bits <<= 4;
            } else {
                i += static_cast<std::size_t>(bits >> 55) + 20;
                bits <<= 9;
            }
        } while (i < count && (bits & used32OrLess) != 0);
        pos += std::countr_zero(bits);
    }
    bitPos = pos;
    into.setCodes(codes);
    return true;
}

std::optional<HuffmanTable> HuffmanDecompressor::readPreTree()
{
    HuffmanTable t;
    return built(readPreTree(t), std::move(t));
}

std::optional<HuffmanTable> HuffmanDecompressor::readCharTable(const HuffmanTable &preTree)
{
    HuffmanTable t;
    return built(readCharTable(preTree, t), std::move(t));
}

std::optional<HuffmanTable> HuffmanDecompressor::readDistanceTable()
{
    HuffmanTable t;
    return built(readDistanceTable(t), std::move(t));
}

std::int64_t husExpansionLimit(std::int64_t compressedBytes, std::int64_t expectedCount)
{
    const std::int64_t e = std::clamp<std::int64_t>(expectedCount, 0, std::int64_t{1} << 40);
    const std::int64_t c = std::clamp<std::int64_t>(compressedBytes, 0, std::int64_t{1} << 40);
    const std::int64_t byHeader = std::max(2 * e, expansionFloor);
    const std::int64_t byInput = std::max(expansionPerByte * c, expansionFloor);
    return std::min({byHeader, byInput, husMaxStreamBytes});
}

namespace {

// The expansion of one stream, a run of symbols at a time, so that two streams can be decoded side by
// side: a run's literals wait only for the bits of the literals before them in their own stream.
//
//     while (e.prepare()) { literals(e); if (!e.finishRun()) break; }
class Expander
{
public:
    Expander(ByteView bytes, std::int64_t expectedCount, HusTables &tables)
        : d(bytes), tables(tables), size(static_cast<std::int64_t>(bytes.size())),
          expected(std::max<std::int64_t>(expectedCount, 0)), limit(husExpansionLimit(size, expected)),
          stopAt(expected < limit ? expected + 1 : limit), tailStart(std::max<std::int64_t>(size - tailBytes, 0)),
          end(size * 8), safe(tailStart * 8)
    {
        base = bytes.data();
        if (size > 0)
            std::memcpy(tail.data(), bytes.data() + tailStart, static_cast<std::size_t>(size - tailStart));
        capacity = std::min({expected, limit, reservePerByte * size}) + outputRoom;
        out.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(capacity));
        o = out.bytes.get();
        roomy = std::min(stopAt, capacity - outputRoom + 1);
    }
    Expander(const Expander &) = delete;
    Expander &operator=(const Expander &) = delete;

    // Everything a run of symbols needs first: the end of the input, room in the output, a block
    // header. False when the stream has ended.
    [[gnu::always_inline]] bool prepare()
    {
        if (pos >= safe) {
            if (inTail)
                return false;
            enterTail();
            if (pos >= end)
                return false;
        }
        if (produced >= roomy && !grow())
            return false;
        if (blockElements <= 0 && !readBlockHeader())
            return false;
        // A run of symbols that need none of the checks above: each is in the block, starts before
        // `safe` (a code takes at most 16 bits) and, as a literal, stays below `roomy`. The first
        // one has passed the checks (after a block header it is decoded even at the end).
        left = std::max<std::int64_t>(1, std::min({blockElements, roomy - produced, (safe - pos + 15) >> 4}));
        literals = true;
        w = o + produced;
        firstLiteral = w;
        return true;
    }

    // Ends the run after its literals: the copy or the end mark that stopped them. False when the
    // stream has ended.
    [[gnu::always_inline]] bool finishRun()
    {
        produced = w - o;
        blockElements -= (w - firstLiteral) + (literals ? 0 : 1);
        if (literals)
            return true;
        const int symbol = HuffmanTable::symbolOf(last);
        if (symbol == husEndSymbol)
            return false;
        const std::uint32_t dc = tables.distances.entry(peek64(base, pos));
        pos += HuffmanTable::bitsOf(dc);
        const int p = HuffmanTable::symbolOf(dc);
        std::int64_t distance = p > 0 ? 1 : 0;
        if (p > 1) {
            // A constant distance code may name p up to 31: 30 extra bits.
            const int extra = p - 1;
            distance = (std::int64_t{1} << extra) + static_cast<std::int64_t>(peek64(base, pos) >> (64 - extra));
            pos += extra;
        }
        const std::int64_t length = static_cast<std::int64_t>(symbol) - 253;
        const std::int64_t from = produced - distance - 1;
        if (from < 0)
            return false;
        // A distance shorter than the length repeats the latest bytes, as a byte-by-byte copy would.
        std::uint8_t *to = o + produced;
        const std::uint8_t *src = o + from;
        if (distance == 0) {
            std::memset(to, *src, static_cast<std::size_t>(length));
        } else if (distance >= 7) {
            // Each 8-byte word comes from bytes already written.
            for (std::int64_t k = 0; k < length; k += 8)
                std::memcpy(to + k, src + k, 8);
        } else {
            for (std::int64_t k = 0; k < length; ++k)
                to[k] = src[k];
        }
        produced += length;
        return true;
    }

    HusExpansion take()
    {
        out.count = static_cast<std::size_t>(produced);
        return std::move(out);
    }

    // What the literal loops work on; between runs only.
    std::int64_t pos = 0;               // bits from `origin`
    const std::uint8_t *base = nullptr; // the bytes from bit `origin`
    const std::uint32_t *chars = nullptr;
    int charShift = 63;
    int charFirst = 1;
    int charSecond = 63;
    std::int64_t perPeek = 3;
    std::int64_t left = 0;     // symbols of the run not decoded yet
    bool literals = true;      // every symbol of the run so far was a literal
    std::uint32_t last = 0;    // the entry of the last symbol decoded
    std::uint8_t *w = nullptr; // where the next literal goes

private:
    // More room in the output; false when it holds all it may.
    [[gnu::noinline]] bool grow()
    {
        if (produced >= stopAt)
            return false;
        const std::int64_t grown = std::max(capacity * 2, produced + outputRoom);
        auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(grown));
        std::memcpy(larger.get(), o, static_cast<std::size_t>(produced));
        out.bytes = std::move(larger);
        o = out.bytes.get();
        capacity = grown;
        roomy = std::min(stopAt, capacity - outputRoom + 1);
        return true;
    }

    // The next block's symbol count and codes; false when they cannot be decoded.
    [[gnu::noinline]] bool readBlockHeader()
    {
        d.bitPos = origin + pos;
        blockElements = d.readBits(16);
        if (!d.readPreTree(tables.preTree) || !d.readCharTable(tables.preTree, tables.chars) ||
            !d.readDistanceTable(tables.distances))
            return false;
        chars = tables.chars.entries.data();
        charShift = tables.chars.entryShift;
        charFirst = tables.chars.firstBits;
        charSecond = tables.chars.secondShift;
        // As many codes as one peek holds: 3 of 16 bits, 6 of 9 (a small file's), at most 8.
        perPeek = std::clamp<std::int64_t>(57 / std::max(tables.chars.tableWidth, 1), 3, 8);
        // The tables may end far past the end. From there on every bit reads 0, as at the end
        // itself; one symbol is still decoded, and the loop stops after it.
        pos = std::min(d.bitPos - origin, end);
        if (pos >= safe && !inTail)
            enterTail();
        return true;
    }

    // Symbols from here on start in the tail: positions count from its first byte.
    void enterTail()
    {
        pos -= tailStart * 8 - origin;
        end -= tailStart * 8 - origin;
        origin = tailStart * 8;
        base = tail.data();
        safe = end;
        inTail = true;
    }

    HuffmanDecompressor d;
    HusTables &tables;
    const std::int64_t size;
    const std::int64_t expected;
    const std::int64_t limit;
    // A symbol is decoded while fewer than this many bytes are out: at most `expected` + 1 and `limit`.
    const std::int64_t stopAt;
    // Bit positions count from bit `origin` of the stream, the first bit of `base`. Symbols start
    // before `safe`: in the input up to its last `tailBytes`, then in the tail, up to the end.
    const std::int64_t tailStart;
    Tail tail{};
    std::int64_t origin = 0;
    std::int64_t end;
    std::int64_t safe;
    bool inTail = false;
    // Written by index, `outputRoom` bytes ahead of the last one.
    HusExpansion out;
    std::int64_t capacity = 0;
    std::uint8_t *o = nullptr;
    std::int64_t produced = 0;
    // Below this count there is room for any symbol and decoding may go on.
    std::int64_t roomy = 0;
    std::int64_t blockElements = -1;
    std::uint8_t *firstLiteral = nullptr;
};

// The literal loop's state of one stream, in locals: the decoder's stores of literals could
// otherwise change any field of an Expander as far as the compiler knows, and it would read them
// again after every literal.
struct LiteralRun
{
    explicit LiteralRun(const Expander &e)
        : pos(e.pos), base(e.base), chars(e.chars), charShift(e.charShift), charFirst(e.charFirst),
          charSecond(e.charSecond), perPeek(e.perPeek), left(e.left), literals(e.literals), last(e.last), w(e.w)
    {
    }
    void storeTo(Expander &e) const { e.pos = pos, e.left = left, e.literals = literals, e.last = last, e.w = w; }

    // Decodes the codes of one peek (perPeek of them, or the run's last ones) until one is not a
    // literal. Three codes of 16 bits, or six of 9, fit into the 57 or more bits of one peek.
    void peek() { peek(std::min(left, perPeek)); }
    // The same for a peek of `now` codes (perPeek at most, and no more than the run has left).
    void peek(std::int64_t now)
    {
        // A 1 in the lowest bit marks where the peek ends: shifted up with the bits, it counts the
        // bits the codes took. The codes and their lookups read no more than the top 57 bits, so
        // the mark never reaches them and never leaves the word.
        std::uint64_t bits = peek64(base, pos) | 1;
        for (std::int64_t k = 0; k < now; ++k) {
            std::uint32_t c = chars[bits >> charShift];
            // Literals of the first table pass one test; the rest are a link to a second table or
            // no literal.
            if (c >= HuffmanTable::entryOf(256, 0)) [[unlikely]] {
                if (c & HuffmanTable::secondTable)
                    c = chars[(c & 0xFFFFFFu) + ((bits << charFirst) >> charSecond)];
                if (c >= HuffmanTable::entryOf(256, 0)) {
                    bits <<= (c & 63);
                    last = c;
                    literals = false;
                    break;
                }
            }
            // The entry's low byte is its bit count, which is all a shift takes of it.
            bits <<= (c & 63);
            *w++ = static_cast<std::uint8_t>(c >> 8);
        }
        if (bits == 0)
            std::unreachable(); // the mark
        pos += std::countr_zero(bits);
        left -= now;
    }

    std::int64_t pos;
    const std::uint8_t *base;
    const std::uint32_t *chars;
    int charShift;
    int charFirst;
    int charSecond;
    std::int64_t perPeek;
    std::int64_t left;
    bool literals;
    std::uint32_t last;
    std::uint8_t *w;
};

// Decodes the rest of a run's literals.
[[gnu::always_inline]] inline void decodeLiterals(Expander &e)
{
    LiteralRun r(e);
    while (r.literals && r.left > 0)
        r.peek();
    r.storeTo(e);
}

// Decodes the literals of two runs side by side, a peek of each in turn, while both have a whole
// peek of them left.
void decodeLiterals(Expander &a, Expander &b)
{
    LiteralRun x(a), y(b);
    for (std::int64_t peeks = std::min(x.left / x.perPeek, y.left / y.perPeek); peeks > 0 && x.literals && y.literals;
         --peeks) {
        x.peek(x.perPeek);
        y.peek(y.perPeek);
    }
    x.storeTo(a);
    y.storeTo(b);
}

// A stream's run is decoded alone once it has ended or has less than a peek of literals left; its
// next run is then prepared. False when the stream has ended.
bool finishAlone(Expander &e)
{
    if (e.literals && e.left >= e.perPeek)
        return true;
    decodeLiterals(e);
    return e.finishRun() && e.prepare();
}

} // namespace

HusExpansion expandHus(ByteView bytes, std::int64_t expectedCount)
{
    HusTables tables;
    return expandHus(bytes, expectedCount, tables);
}

HusExpansion expandHus(ByteView bytes, std::int64_t expectedCount, HusTables &tables)
{
    Expander e(bytes, expectedCount, tables);
    while (e.prepare()) {
        decodeLiterals(e);
        if (!e.finishRun())
            break;
    }
    return e.take();
}

std::pair<HusExpansion, HusExpansion> expandHusSideBySide(ByteView first, ByteView second, std::int64_t expectedCount,
                                                          HusTables &firstTables, HusTables &secondTables)
{
    Expander a(first, expectedCount, firstTables);
    Expander b(second, expectedCount, secondTables);
    bool goingA = a.prepare();
    bool goingB = b.prepare();
    while (goingA && goingB) {
        decodeLiterals(a, b);
        goingA = finishAlone(a);
        goingB = finishAlone(b);
    }
    // The stream that goes on, alone.
    Expander &rest = goingA ? a : b;
    if (goingA || goingB) {
        do {
            decodeLiterals(rest);
        } while (rest.finishRun() && rest.prepare());
    }
    return {a.take(), b.take()};
}

Bytes decompressHus(ByteView bytes, std::int64_t expectedCount)
{
    const HusExpansion e = expandHus(bytes, expectedCount);
    return Bytes(e.bytes.get(), e.bytes.get() + e.count);
}

} // namespace loomcast
