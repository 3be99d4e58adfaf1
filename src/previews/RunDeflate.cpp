#include "RunDeflate.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace loomcast::RunDeflate {

namespace {

constexpr int literalSymbols = 286; // literals, the end of the block, lengths
constexpr int endOfBlock = 256;
constexpr int minRun = 3;
constexpr int maxRun = 258;

// The length symbols (257...285): the first length of each and its count of extra bits.
constexpr std::array<std::uint16_t, 29> lengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The length symbol (less 257) of each length 0...258 (3 and more are used).
constexpr std::array<std::uint8_t, maxRun + 1> lengthSymbols = [] {
    std::array<std::uint8_t, maxRun + 1> table{};
    for (int length = minRun; length <= maxRun; ++length) {
        int s = 28;
        while (lengthBase[std::size_t(s)] > length)
            --s;
        table[std::size_t(length)] = std::uint8_t(s);
    }
    return table;
}();

// The order in which the code lengths of the code-length code are sent.
constexpr std::array<std::uint8_t, 19> codeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// Bits written first-bit-lowest into a buffer sized for the worst case beforehand.
class BitWriter
{
public:
    explicit BitWriter(std::uint8_t *at) : m_at(at) {}

    // `count` (0...24) bits of `value`.
    void put(std::uint32_t value, int count)
    {
        m_bits |= std::uint64_t(value) << m_count;
        m_count += count;
        if (m_count >= 32) {
            const std::uint32_t word = std::uint32_t(m_bits);
            const std::uint8_t bytes[4] = {std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16),
                                           std::uint8_t(word >> 24)};
            std::memcpy(m_at, bytes, 4);
            m_at += 4;
            m_bits >>= 32;
            m_count -= 32;
        }
    }

    // Fills the last byte with zero bits and writes what is left; where the data ends.
    std::uint8_t *flush()
    {
        while (m_count > 0) {
            *m_at++ = std::uint8_t(m_bits);
            m_bits >>= 8;
            m_count -= 8;
        }
        m_count = 0;
        m_bits = 0;
        return m_at;
    }

private:
    std::uint8_t *m_at;
    std::uint64_t m_bits = 0;
    int m_count = 0;
};

// A canonical Huffman code: each symbol's code, bits reversed for sending first-bit-lowest.
struct Code
{
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> codes;

    explicit Code(std::vector<std::uint8_t> l) : lengths(std::move(l)), codes(lengths.size(), 0)
    {
        std::array<std::uint16_t, 16> count{};
        for (const std::uint8_t length : lengths)
            ++count[length];
        count[0] = 0;
        std::array<std::uint16_t, 16> next{};
        std::uint32_t code = 0;
        for (std::size_t bits = 1; bits < 16; ++bits) {
            code = (code + count[bits - 1]) << 1;
            next[bits] = std::uint16_t(code);
        }
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            const int length = lengths[s];
            if (length == 0)
                continue;
            std::uint32_t c = next[std::size_t(length)]++, reversed = 0;
            for (int b = 0; b < length; ++b, c >>= 1)
                reversed = reversed << 1 | (c & 1);
            codes[s] = std::uint16_t(reversed);
        }
    }

    void put(BitWriter &out, std::size_t symbol) const { out.put(codes[symbol], lengths[symbol]); }
};

// The code lengths (with the repeat symbols 16, 17 and 18) that send `lengths`: each entry a symbol
// and the value of its extra bits.
struct LengthRun
{
    std::uint8_t symbol;
    std::uint8_t extra;
};

std::vector<LengthRun> lengthRuns(const std::vector<std::uint8_t> &lengths)
{
    std::vector<LengthRun> runs;
    for (std::size_t i = 0; i < lengths.size();) {
        const std::uint8_t length = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == length)
            ++run;
        i += run;
        if (length == 0) {
            for (; run >= 11; run -= std::min<std::size_t>(run, 138))
                runs.push_back({18, std::uint8_t(std::min<std::size_t>(run, 138) - 11)});
            if (run >= 3) {
                runs.push_back({17, std::uint8_t(run - 3)});
                run = 0;
            }
        } else {
            runs.push_back({length, 0});
            --run;
            for (; run >= 3; run -= std::min<std::size_t>(run, 6))
                runs.push_back({16, std::uint8_t(std::min<std::size_t>(run, 6) - 3)});
        }
        for (; run > 0; --run)
            runs.push_back({length, 0});
    }
    return runs;
}

} // namespace

std::vector<std::uint8_t> codeLengths(const std::vector<std::uint32_t> &frequencies, int limit)
{
    std::vector<std::uint64_t> weights(frequencies.begin(), frequencies.end());
    // Decoders want at least two codes, even where one symbol (or none) occurs.
    for (std::size_t s = 0, used = std::size_t(
                                std::count_if(weights.begin(), weights.end(), [](std::uint64_t w) { return w > 0; }));
         used < 2 && s < weights.size(); ++s) {
        if (weights[s] == 0) {
            weights[s] = 1;
            ++used;
        }
    }
    std::vector<std::uint8_t> lengths(weights.size(), 0);
    for (;;) {
        // Huffman's method with two queues: the leaves by weight, and the joined nodes, which are
        // made in order of weight.
        std::vector<std::uint32_t> leaves;
        for (std::size_t s = 0; s < weights.size(); ++s)
            if (weights[s] > 0)
                leaves.push_back(std::uint32_t(s));
        std::stable_sort(leaves.begin(), leaves.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return weights[a] < weights[b]; });
        const std::size_t n = leaves.size();
        // Nodes 0...n-1 are the leaves in that order, n... the joined ones.
        std::vector<std::uint64_t> weight(2 * n - 1);
        std::vector<std::uint32_t> parent(2 * n - 1, 0);
        for (std::size_t i = 0; i < n; ++i)
            weight[i] = weights[leaves[i]];
        std::size_t leaf = 0, joined = n;
        auto lightest = [&](std::size_t made) {
            if (leaf < n && (joined >= made || weight[leaf] <= weight[joined]))
                return leaf++;
            return joined++;
        };
        for (std::size_t made = n; made < 2 * n - 1; ++made) {
            const std::size_t a = lightest(made), b = lightest(made);
            weight[made] = weight[a] + weight[b];
            parent[a] = parent[b] = std::uint32_t(made);
        }
        // Depths from the root (the last node) down.
        std::vector<std::uint8_t> depth(2 * n - 1, 0);
        int deepest = 0;
        for (std::size_t i = 2 * n - 1; i-- > 0;) {
            if (i + 1 < 2 * n - 1)
                depth[i] = std::uint8_t(std::min(depth[parent[i]] + 1, 255));
            if (i < n)
                deepest = std::max(deepest, int(depth[i]));
        }
        if (deepest <= limit) {
            for (std::size_t i = 0; i < n; ++i)
                lengths[leaves[i]] = depth[i];
            return lengths;
        }
        // Too deep: flatten the weights and build again (all weights 1 give a balanced tree).
        for (std::uint64_t &w : weights)
            if (w > 0)
                w = (w >> 1) | 1;
    }
}

void compress(const std::uint8_t *in, std::size_t size, bool last, std::vector<std::uint8_t> &out)
{
    // Tokens: a literal byte (0...255) or a run of 3...258 (256 + its length) copied from the
    // byte before it.
    std::vector<std::uint16_t> tokens(size);
    std::vector<std::uint32_t> literalCount(literalSymbols, 0);
    std::uint32_t runs = 0;
    std::size_t count = 0;
    std::size_t i = 0;
    if (size > 0) {
        tokens[count++] = in[0];
        ++literalCount[in[0]];
        i = 1;
    }
    while (i < size) {
        const std::uint8_t byte = in[i];
        if (in[i - 1] == byte && size - i >= std::size_t(minRun) && in[i + 1] == byte && in[i + 2] == byte) {
            const std::size_t end = std::min(size, i + maxRun);
            std::size_t j = i + minRun;
            while (j < end && in[j] == byte)
                ++j;
            const std::size_t length = j - i;
            tokens[count++] = std::uint16_t(256 + length);
            ++literalCount[257 + std::size_t(lengthSymbols[length])];
            ++runs;
            i = j;
        } else {
            tokens[count++] = byte;
            ++literalCount[byte];
            ++i;
        }
    }
    literalCount[endOfBlock] = 1;

    const Code literals(codeLengths(literalCount, 15));
    const Code distances(codeLengths({runs, 0}, 15));

    // The lengths sent: literals and lengths up to the last used (257 at least), distances.
    std::size_t literalsSent = literalSymbols;
    while (literalsSent > 257 && literals.lengths[literalsSent - 1] == 0)
        --literalsSent;
    std::vector<std::uint8_t> sent(literals.lengths.begin(), literals.lengths.begin() + std::ptrdiff_t(literalsSent));
    sent.insert(sent.end(), distances.lengths.begin(), distances.lengths.end());
    const std::vector<LengthRun> lengthCodes = lengthRuns(sent);
    std::vector<std::uint32_t> lengthCount(19, 0);
    for (const LengthRun r : lengthCodes)
        ++lengthCount[r.symbol];
    const Code lengthCode(codeLengths(lengthCount, 7));
    std::size_t lengthCodesSent = 19;
    while (lengthCodesSent > 4 && lengthCode.lengths[codeLengthOrder[lengthCodesSent - 1]] == 0)
        --lengthCodesSent;

    // At most 15 bits a byte of input (a literal; a run takes at most 35 bits for 3 bytes or more),
    // the block's header, and the empty stored block.
    const std::size_t start = out.size();
    out.resize(start + 2 * size + 1024);
    BitWriter bits(out.data() + start);
    bits.put(last ? 1 : 0, 1);
    bits.put(2, 2); // Huffman codes of its own
    bits.put(std::uint32_t(literalsSent - 257), 5);
    bits.put(std::uint32_t(distances.lengths.size() - 1), 5);
    bits.put(std::uint32_t(lengthCodesSent - 4), 4);
    for (std::size_t k = 0; k < lengthCodesSent; ++k)
        bits.put(lengthCode.lengths[codeLengthOrder[k]], 3);
    for (const LengthRun r : lengthCodes) {
        lengthCode.put(bits, r.symbol);
        if (r.symbol >= 16)
            bits.put(r.extra, r.symbol == 16 ? 2 : r.symbol == 17 ? 3 : 7);
    }
    for (std::size_t t = 0; t < count; ++t) {
        const std::uint16_t token = tokens[t];
        if (token < 256) {
            literals.put(bits, token);
            continue;
        }
        const std::size_t length = token - 256u;
        const std::size_t symbol = lengthSymbols[length];
        literals.put(bits, 257 + symbol);
        bits.put(std::uint32_t(length - lengthBase[symbol]), lengthExtra[symbol]);
        distances.put(bits, 0);
    }
    literals.put(bits, endOfBlock);
    if (!last) {
        // An empty stored block: its header, then to the byte boundary, then a length of 0.
        bits.put(0, 3);
        std::uint8_t *at = bits.flush();
        const std::uint8_t empty[4] = {0x00, 0x00, 0xff, 0xff};
        std::memcpy(at, empty, 4);
        out.resize(std::size_t(at + 4 - out.data()));
        return;
    }
    out.resize(std::size_t(bits.flush() - out.data()));
}

} // namespace loomcast::RunDeflate
