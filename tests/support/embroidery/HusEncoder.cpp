/*
 * Compresses byte sequences into HUS streams and wraps three of them, for attributes, x and y,
 * into a file. Data first becomes literals and back references in husSymbols, then husStream cuts
 * these into blocks, and writeHusBlock gives each block its own Huffman codes, which it writes
 * ahead of the symbols. The bit writer is shared by all blocks of a stream, so a block can start
 * in the middle of a byte and the order of writes is the format. Some builders write block fields
 * by hand to get extreme streams that the normal path does not produce.
 */
#include "HusEncoder.h"

#include "EmbFixtures.h"
#include "embroidery/HusReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <map>
#include <queue>
#include <stdexcept>

namespace loomcast::fixtures {

void HusBitWriter::write(std::uint32_t value, int bitCount)
{
    // Bits go from the highest of `bitCount` down and fill each byte from its top, so write(5, 3)
    // on an empty writer leaves 0xA0. A count of 0 writes nothing, which items without extra bits
    // rely on.
    for (int i = bitCount - 1; i >= 0; --i) {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        if ((value >> i) & 1u)
            m_bytes.back() |= static_cast<std::uint8_t>(0x80u >> (m_bits % 8));
        ++m_bits;
    }
}

void HusBitWriter::writeCodeLength(int length)
{
    if (length < 0 || length > 20)
        throw std::invalid_argument("code length out of range");
    if (length < 7) {
        write(static_cast<std::uint32_t>(length), 3);
        return;
    }
    // From 7 on, 111 is followed by a 1 for each step above 7 and a closing 0, so 9 is written as
    // 111110.
    write(7, 3);
    for (int i = 7; i < length; ++i)
        write(1, 1);
    // 20 is the largest length, so its run of ones needs no closing 0.
    if (length < 20)
        write(0, 1);
}

namespace {

constexpr int maxCodeLength = 16;
constexpr int maxCopy = 256;
constexpr int minCopy = 3;

// Huffman code lengths of the used symbols (frequency > 0), no longer than `limit`: frequencies are
// flattened until the tree is shallow enough.
std::vector<int> codeLengths(std::vector<std::uint64_t> freq, int limit)
{
    std::vector<int> lengths(freq.size(), 0);
    while (true) {
        using Node = std::pair<std::uint64_t, std::size_t>;
        // Pairs compare by frequency, then by node number, so ties are settled the same way each
        // time and the output is repeatable.
        std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
        // Leaves have their symbol number as index, and joined nodes are appended after them.
        // SIZE_MAX marks a node without a parent.
        std::vector<std::size_t> parent;
        for (std::size_t s = 0; s < freq.size(); ++s) {
            parent.push_back(SIZE_MAX);
            if (freq[s] > 0)
                queue.push({freq[s], s});
        }
        // A lone symbol is its own root and would get depth 0, so it is given one bit.
        if (queue.size() == 1) {
            lengths[queue.top().second] = 1;
            return lengths;
        }
        while (queue.size() > 1) {
            const Node a = queue.top();
            queue.pop();
            const Node b = queue.top();
            queue.pop();
            parent.push_back(SIZE_MAX);
            parent[a.second] = parent[b.second] = parent.size() - 1;
            queue.push({a.first + b.first, parent.size() - 1});
        }
        int longest = 0;
        for (std::size_t s = 0; s < freq.size(); ++s) {
            if (freq[s] == 0)
                continue;
            int depth = 0;
            for (std::size_t n = s; parent[n] != SIZE_MAX; n = parent[n])
                ++depth;
            lengths[s] = depth;
            longest = std::max(longest, depth);
        }
        if (longest <= limit)
            return lengths;
        // Rounding up keeps a used symbol from falling to 0 and out of the code. Repeated halving
        // brings the frequencies to 1, where the tree is balanced: 512 symbols then need 9 bits,
        // within maxCodeLength, so the outer loop ends.
        for (auto &f : freq)
            f = f == 0 ? 0 : (f + 1) / 2;
    }
}

// The canonical code of `lengths` as the decoder builds it: shorter codes first, then symbol order.
std::vector<std::uint32_t> canonicalCodes(const std::vector<int> &lengths)
{
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    const int longest = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    // With lengths {2, 1, 2}, symbol 1 gets code 0, `next` goes to 1 and shifts to 2, and symbols
    // 0 and 2 get binary 10 and 11. Unused symbols keep code 0 and length 0.
    std::uint32_t next = 0;
    for (int len = 1; len <= longest; ++len) {
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == len)
                codes[s] = next++;
        }
        next <<= 1;
    }
    return codes;
}

// A code over the symbols with the given frequencies: either constant (one symbol) or canonical.
struct Code
{
    // When set, `value` is the symbol and both vectors stay empty.
    bool constant = false;
    int value = 0;
    std::vector<int> lengths;
    std::vector<std::uint32_t> codes;

    explicit Code(const std::vector<std::uint64_t> &freq)
    {
        const auto used = std::count_if(freq.begin(), freq.end(), [](std::uint64_t f) { return f > 0; });
        if (used <= 1) {
            constant = true;
            const auto it = std::find_if(freq.begin(), freq.end(), [](std::uint64_t f) { return f > 0; });
            value = it == freq.end() ? 0 : static_cast<int>(it - freq.begin());
            return;
        }
        // Symbols past the last used one are not written.
        std::size_t n = freq.size();
        // Needs no lower bound, because at least two frequencies are above 0 here.
        while (freq[n - 1] == 0)
            --n;
        lengths =
            codeLengths(std::vector<std::uint64_t>(freq.begin(), freq.begin() + static_cast<long>(n)), maxCodeLength);
        codes = canonicalCodes(lengths);
    }

    // A constant symbol costs no bits. Otherwise the symbol must have been counted in the
    // constructor's frequencies, or it has no code to write.
    void put(HusBitWriter &out, int symbol) const
    {
        if (!constant)
            out.write(codes[static_cast<std::size_t>(symbol)], lengths[static_cast<std::size_t>(symbol)]);
    }
};

// The distance class p of a distance: 0 for 0, else the bit width (2^(p-1) <= d < 2^p).
int distanceClass(std::int64_t distance)
{
    // Distance 5 gives 3, since 4 <= 5 < 8.
    return distance == 0 ? 0 : std::bit_width(static_cast<std::uint64_t>(distance));
}

// One item of the character-length list as the pre-tree codes it: g and its extra bits.
struct LengthItem
{
    int g = 0;
    int extraBits = 0;
    std::uint32_t extra = 0;
};

std::vector<LengthItem> lengthItems(const std::vector<int> &lengths)
{
    std::vector<LengthItem> items;
    for (std::size_t i = 0; i < lengths.size();) {
        if (lengths[i] != 0) {
            // A length L becomes item L + 2, because 0 to 2 are taken by zeros: 0 is a single
            // zero, 1 a run of 3 to 18 with 4 extra bits, and 2 a run of 20 to 531 with 9.
            items.push_back({lengths[i] + 2, 0, 0});
            ++i;
            continue;
        }
        std::size_t run = 0;
        while (i + run < lengths.size() && lengths[i + run] == 0)
            ++run;
        std::size_t left = run;
        while (left > 0) {
            if (left >= 20) {
                // A run of 600 is cut into 531 (extra 511) and 69 (extra 49).
                const std::size_t take = std::min<std::size_t>(left, 20 + 511);
                items.push_back({2, 9, static_cast<std::uint32_t>(take - 20)});
                left -= take;
            } else if (left == 19) {
                // 19 lies between the two run forms, so a single zero first brings it down to 18.
                items.push_back({0, 0, 0});
                left -= 1;
            } else if (left >= 3) {
                items.push_back({1, 4, static_cast<std::uint32_t>(left - 3)});
                left = 0;
            } else {
                items.push_back({0, 0, 0});
                left -= 1;
            }
        }
        i += run;
    }
    return items;
}

void writeCodeLengths(HusBitWriter &out, const Code &code, int countBits)
{
    // A count of 0 announces that the one symbol follows in place of a list of lengths.
    if (code.constant) {
        out.write(0, countBits);
        out.write(static_cast<std::uint32_t>(code.value), countBits);
        return;
    }
    out.write(static_cast<std::uint32_t>(code.lengths.size()), countBits);
    for (int len : code.lengths)
        out.writeCodeLength(len);
}

void writePreTree(HusBitWriter &out, const Code &code)
{
    if (code.constant) {
        out.write(0, 5);
        out.write(static_cast<std::uint32_t>(code.value), 5);
        return;
    }
    const std::size_t n = code.lengths.size();
    out.write(static_cast<std::uint32_t>(n), 5);
    for (std::size_t i = 0; i < n;) {
        out.writeCodeLength(code.lengths[i]);
        ++i;
        // Reached once, after the third length: 2 bits tell how many zero lengths are skipped. If
        // lengths 3 and 4 are zero and 5 is not, this writes 2 and goes on at 5. With three
        // lengths or fewer the field is left out.
        if (i == 3 && i < n) {
            std::size_t zeros = 0;
            while (zeros < 3 && i + zeros < n && code.lengths[i + zeros] == 0)
                ++zeros;
            out.write(static_cast<std::uint32_t>(zeros), 2);
            i += zeros;
        }
    }
}

} // namespace

std::vector<HusSymbol> husSymbols(ByteView data, const HusEncodeOptions &options)
{
    std::vector<HusSymbol> symbols;
    constexpr std::size_t hashSize = 1 << 15;
    constexpr int chainLimit = 64;
    // `head` holds the newest position for each hash and `previous` links a position to the one
    // before it with the same hash; -1 ends a chain.
    std::vector<std::int64_t> head(hashSize, -1);
    std::vector<std::int64_t> previous(data.size(), -1);
    const auto hashAt = [&](std::size_t i) {
        return ((std::size_t{data[i]} << 10) ^ (std::size_t{data[i + 1]} << 5) ^ data[i + 2]) % hashSize;
    };
    const auto insert = [&](std::size_t i) {
        // The hash reads three bytes, so the last two positions cannot be entered.
        if (i + minCopy > data.size())
            return;
        const std::size_t h = hashAt(i);
        previous[i] = head[h];
        head[h] = static_cast<std::int64_t>(i);
    };

    for (std::size_t i = 0; i < data.size();) {
        std::size_t bestLength = 0, bestFrom = 0;
        if (options.copies && i + minCopy <= data.size()) {
            const std::size_t longest = std::min<std::size_t>(maxCopy, data.size() - i);
            std::int64_t candidate = head[hashAt(i)];
            for (int steps = 0; candidate >= 0 && steps < chainLimit; ++steps) {
                const auto from = static_cast<std::size_t>(candidate);
                // Chains run from newest to oldest, so once one position is outside the window the
                // rest are too.
                if (i - from > options.window)
                    break;
                std::size_t len = 0;
                // Equal hashes don't prove equal bytes, so they are compared here. The match may
                // run past i into its own output: "aaaaa" becomes one literal and a copy of 4 with
                // distance 0.
                while (len < longest && data[from + len] == data[i + len])
                    ++len;
                // Only a longer match replaces the best one, so among equal lengths the nearest
                // and thus smallest distance stays.
                if (len > bestLength) {
                    bestLength = len;
                    bestFrom = from;
                }
                candidate = previous[from];
            }
        }
        if (bestLength >= minCopy) {
            symbols.push_back(
                HusSymbol::copy(static_cast<int>(bestLength), static_cast<std::int64_t>(i - bestFrom - 1)));
            // Positions inside the copy are entered too, so that later matches can start there.
            for (std::size_t k = 0; k < bestLength; ++k)
                insert(i + k);
            i += bestLength;
        } else {
            symbols.push_back(HusSymbol::literal(data[i]));
            insert(i);
            ++i;
        }
    }
    return symbols;
}

void writeHusBlock(HusBitWriter &out, std::span<const HusSymbol> symbols)
{
    if (symbols.size() > 65535)
        throw std::invalid_argument("too many symbols for one block");
    // Counting must follow the same rule as the writing loop at the end: codes above 255 carry a
    // distance, except 510. If the two differed, a distance could be left without a code.
    std::vector<std::uint64_t> charFreq(512, 0), distFreq(31, 0);
    for (const HusSymbol &s : symbols) {
        ++charFreq[static_cast<std::size_t>(s.code)];
        if (s.code > 255 && s.code != 510)
            ++distFreq[static_cast<std::size_t>(distanceClass(s.distance))];
    }
    const Code chars(charFreq);
    const Code distances(distFreq);

    out.write(static_cast<std::uint32_t>(symbols.size()), 16);
    if (chars.constant) {
        // A constant character code needs no pre-tree, but the field still has to be there, so a
        // constant 0 fills it.
        writePreTree(out, Code(std::vector<std::uint64_t>{1}));
        writeCodeLengths(out, chars, 9);
    } else {
        // The pre-tree codes these items and is written before them, so they are collected first.
        // The longest length, 16, gives item 18, hence 19 frequencies.
        const std::vector<LengthItem> items = lengthItems(chars.lengths);
        std::vector<std::uint64_t> preFreq(19, 0);
        for (const LengthItem &item : items)
            ++preFreq[static_cast<std::size_t>(item.g)];
        const Code preTree(preFreq);
        writePreTree(out, preTree);
        out.write(static_cast<std::uint32_t>(chars.lengths.size()), 9);
        for (const LengthItem &item : items) {
            preTree.put(out, item.g);
            out.write(item.extra, item.extraBits);
        }
    }
    writeCodeLengths(out, distances, 5);

    for (const HusSymbol &s : symbols) {
        chars.put(out, s.code);
        if (s.code <= 255 || s.code == 510)
            continue;
        const int p = distanceClass(s.distance);
        distances.put(out, p);
        // The class already implies the top bit, so p - 1 bits remain: distance 5 has p = 3 and
        // writes 5 - 4 = 1 as 01. Classes 0 and 1 hold one distance each and need no extra bits.
        if (p > 1)
            out.write(static_cast<std::uint32_t>(s.distance - (std::int64_t{1} << (p - 1))), p - 1);
    }
}

void writeConstantHusBlock(HusBitWriter &out, int count, int symbol, int distanceClass)
{
    // With all three codes constant, no symbol bits follow, so the block takes 54 bits whatever
    // `count` is.
    out.write(static_cast<std::uint32_t>(count), 16);
    out.write(0, 5); // pre-tree: constant 0
    out.write(0, 5);
    out.write(0, 9); // characters: constant `symbol`
    out.write(static_cast<std::uint32_t>(symbol), 9);
    out.write(0, 5); // distances: constant `distanceClass`
    out.write(static_cast<std::uint32_t>(distanceClass), 5);
}

Bytes husRunawayStream(int blocks)
{
    HusBitWriter out;
    writeConstantHusBlock(out, 1, 'x');
    // With three blocks the stream has 4 * 54 = 216 bits, so 27 bytes announce 196606 symbols.
    for (int i = 0; i < blocks; ++i)
        writeConstantHusBlock(out, 65535, 511);
    return out.bytes();
}

Bytes husLongCodeStream()
{
    HusBitWriter out;
    // The fields are written by hand because the resulting length of 28 is above what
    // writeCodeLength accepts and what codeLengths gives.
    out.write(10, 16);
    out.write(0, 5); // pre-tree: constant 30, so every character length is 30 - 2
    out.write(30, 5);
    out.write(2, 9); // two character lengths
    out.write(0, 5);
    out.write(0, 5);
    out.write(0xFFFF, 16);
    return out.bytes();
}

Bytes husStream(std::span<const HusSymbol> symbols, std::size_t maxBlockSymbols)
{
    HusBitWriter out;
    // The minimum of 1 keeps the loop moving and the maximum fits the 16-bit count. Ten symbols
    // with a limit of 4 give blocks of 4, 4 and 2; no symbols give an empty stream.
    const std::size_t perBlock = std::clamp<std::size_t>(maxBlockSymbols, 1, 65535);
    for (std::size_t i = 0; i < symbols.size(); i += perBlock)
        writeHusBlock(out, symbols.subspan(i, std::min(perBlock, symbols.size() - i)));
    return out.bytes();
}

Bytes encodeHusStream(ByteView data, const HusEncodeOptions &options)
{
    std::vector<HusSymbol> symbols = husSymbols(data, options);
    // The mark is an ordinary symbol to husStream, so it counts towards the block limit and gets a
    // block of its own when the last one is full.
    if (options.endMark)
        symbols.push_back(HusSymbol::endMark());
    return husStream(symbols, options.maxBlockSymbols);
}

Bytes husFile(const HusFileLayout &layout)
{
    Bytes out = ascii("HUS\x01");
    appendUInt32LE(out, layout.stitchCount);
    // `colorCount` changes this field alone; the offsets below follow the real index list.
    appendUInt32LE(out, layout.colorCount.value_or(static_cast<std::uint32_t>(layout.colorIndices.size())));
    out.resize(out.size() + 8, 0);
    // 42 is the fixed header: 4 magic bytes, 8 for two counts, 8 zeros, 12 for three offsets and
    // 10 zeros. Two colour indices put the attributes at 46. A change to those fields must change
    // this number too.
    const std::size_t attributeOffset = 42 + 2 * layout.colorIndices.size();
    const std::size_t xOffset = attributeOffset + layout.attributeStream.size();
    const std::size_t yOffset = xOffset + layout.xStream.size();
    appendUInt32LE(out, static_cast<std::uint32_t>(attributeOffset));
    appendUInt32LE(out, static_cast<std::uint32_t>(xOffset));
    appendUInt32LE(out, static_cast<std::uint32_t>(yOffset));
    out.resize(out.size() + 10, 0);
    for (std::int16_t c : layout.colorIndices)
        appendUInt16LE(out, static_cast<std::uint16_t>(c));
    // Must keep the order in which the three offsets were added up.
    for (const Bytes *stream : {&layout.attributeStream, &layout.xStream, &layout.yStream})
        out.insert(out.end(), stream->begin(), stream->end());
    return out;
}

Bytes husStreamsFile(const Bytes &attributeStream, const Bytes &xStream, const Bytes &yStream,
                     std::uint32_t stitchCount)
{
    // The streams are stored as they come, already compressed, so they need not agree with one
    // another or with `stitchCount`.
    HusFileLayout layout;
    layout.attributeStream = attributeStream;
    layout.xStream = xStream;
    layout.yStream = yStream;
    layout.colorIndices = {1};
    layout.stitchCount = stitchCount;
    return husFile(layout);
}

Bytes husFile(const Bytes &attributes, const Bytes &xs, const Bytes &ys, const std::vector<std::int16_t> &colors,
              const HusEncodeOptions &options)
{
    HusFileLayout layout;
    layout.attributeStream = encodeHusStream(attributes, options);
    layout.xStream = encodeHusStream(xs, options);
    layout.yStream = encodeHusStream(ys, options);
    layout.colorIndices = colors;
    // The count comes from the attributes alone, so `xs` and `ys` must have the same length, one
    // byte per record.
    layout.stitchCount = static_cast<std::uint32_t>(attributes.size());
    return husFile(layout);
}

std::int16_t nearestHusColor(EmbColor color)
{
    std::size_t best = 0;
    int bestDistance = INT32_MAX;
    // Entry 0 takes part, unlike in the JEF and SEW searches, so the position is stored as the
    // index without adding 1.
    for (std::size_t i = 0; i < husPalette.size(); ++i) {
        const EmbColor &p = husPalette[i];
        const int dr = p.r - color.r, dg = p.g - color.g, db = p.b - color.b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<std::int16_t>(best);
}

Bytes encodeHus(const EmbPattern &pattern, const HusEncodeOptions &options)
{
    Bytes attributes, xs, ys;
    const auto put = [&](std::uint8_t attribute, long dx, long dy) {
        attributes.push_back(attribute);
        xs.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(dx)));
        ys.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(-dy))); // the file's y counts upwards
    };
    long x = 0, y = 0;
    for (const Stitch &s : pattern.stitches) {
        // A stitch gets a single attribute, so with several flags the first match counts: end,
        // colour change, trim, then jump.
        std::uint8_t attribute = 0;
        if (s.flags.contains(StitchFlags::end))
            attribute = 0x90;
        else if (s.flags.contains(StitchFlags::colorChange))
            attribute = 0x84;
        else if (s.flags.contains(StitchFlags::trim))
            attribute = 0x88;
        else if (s.flags.contains(StitchFlags::jump))
            attribute = 0x81;
        const long tx = std::lround(s.x), ty = std::lround(s.y);
        // Each byte holds a signed difference, so longer moves are led up to by jumps: 300 becomes
        // 127, 127 and a last 46 with the stitch's own attribute.
        while (std::labs(tx - x) > 127 || std::labs(ty - y) > 127) {
            const long dx = std::clamp(tx - x, -127L, 127L), dy = std::clamp(ty - y, -127L, 127L);
            put(0x81, dx, dy);
            x += dx;
            y += dy;
        }
        // Colour changes and ends carry their own move here, while encodeDst and walkMoves drop
        // their coordinates.
        put(attribute, tx - x, ty - y);
        x = tx;
        y = ty;
        // Later stitches are ignored. The 0x90 record comes from the pattern's end stitch; none is
        // added without one.
        if (attribute == 0x90)
            break;
    }

    std::vector<std::int16_t> colors;
    for (const EmbColor &c : pattern.threadColors)
        colors.push_back(nearestHusColor(c));
    // A design without threads still names one colour, palette index 0.
    if (colors.empty())
        colors.push_back(0);
    return husFile(attributes, xs, ys, colors, options);
}

} // namespace loomcast::fixtures
