/*
 * Checks the HUS decoder from the bit reader up: code lengths, Huffman tables, block headers,
 * whole streams and finally files. Tables are compared with a second, slower way of working out
 * the same canonical code, so the fast lookup is not measured against itself alone. Streams come
 * either from a test encoder or from bits written by hand where the exact layout matters. The last
 * groups give the decoder damaged and oversized input and check that output, memory and time stay
 * within limits.
 */
#include "embroidery/HusDecompressor.h"
#include "embroidery/HusReader.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/HusEncoder.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <bit>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace loomcast;
using namespace loomcast::fixtures;

// The macro specialises a Qt template and so must stand at global scope, outside any namespace,
// with the types named in full.
Q_DECLARE_METATYPE(loomcast::Bytes)
Q_DECLARE_METATYPE(loomcast::fixtures::HusEncodeOptions)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<std::vector<int>>)

namespace {

// This is 2^31-1, the largest stitch count used in the headers here. One more is refused, as the
// row for 2^31 among the rejected headers shows.
constexpr std::uint32_t largestCount = 2147483647;

// Bits given as text ("0110 1"); spaces are ignored.
Bytes bits(std::string_view text)
{
    // Each digit is written as a single bit, so leading zeros count: "000" is three bits, not one
    // number.
    HusBitWriter w;
    for (char c : text) {
        if (c == '0' || c == '1')
            w.write(c == '1' ? 1 : 0, 1);
    }
    return w.bytes();
}

enum class Variant { Literals, SmallBlocks, ShortWindow };

// Encoder settings that reach the other block forms: literal-only codes, many small blocks (with
// constant codes in long runs), and short copies.
HusEncodeOptions encoderVariant(Variant v)
{
    // The default options are the starting point and exactly one setting is changed, so a failing
    // row points to one block form.
    HusEncodeOptions o;
    if (v == Variant::Literals)
        o.copies = false;
    else if (v == Variant::SmallBlocks)
        o.maxBlockSymbols = 37;
    else
        o.window = 20;
    return o;
}

std::string text(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

// Runs `work` in a child process whose address space may grow by at most `extraBytes` and which is
// stopped after `seconds`; true when the child finished and `work` returned true.
bool runBounded(const std::function<bool()> &work, std::uint64_t extraBytes, unsigned seconds)
{
    // The child gets a copy of this process, so the work can use the caller's variables by
    // reference. Its changes stay in the child; only the exit status comes back.
    const pid_t pid = fork();
    if (pid == 0) {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        // The limit applies to the whole address space, not to what is added later. The first
        // number in statm is the current size in pages, so it is turned into bytes and the
        // allowance is added.
        const std::uint64_t limit = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        // The alarm signal ends the child by default, so a run that takes too long is no normal
        // exit and the result is false.
        alarm(seconds);
        bool ok = false;
        // An allocation beyond the limit throws, and that counts as a failed run like any other
        // exception.
        try {
            ok = work();
        } catch (...) {
            ok = false;
        }
        // Leaving without the usual cleanup keeps the child from running exit handlers or flushing
        // output that it inherited from the test program.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True when both tables give the same symbol and bit count for every 16 bits peeked.
bool sameLookups(const HuffmanTable &a, const HuffmanTable &b)
{
    // No code is longer than 16 bits, so these 65536 values cover every input that a lookup can
    // see.
    for (std::uint32_t peeked = 0; peeked <= 0xFFFFu; ++peeked) {
        if (!(a.lookup(peeked) == b.lookup(peeked)))
            return false;
    }
    // The width is compared on its own, because tables that agree on all lookups could still
    // report different widths.
    return a.tableWidth == b.tableWidth;
}

// The code of `lengths` (0 to 16 each) set into `t` as a reader sets it: the lengths, and the
// symbols that have one.
void setLengths(HuffmanTable &t, const std::vector<int> &lengths)
{
    std::vector<std::uint8_t> kept;
    std::vector<std::uint16_t> coded;
    // The symbols are gathered in rising order. Lengths 2, 0, 1 give the coded symbols 0 and 2,
    // while the list of lengths keeps its zero.
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        kept.push_back(static_cast<std::uint8_t>(lengths[symbol]));
        if (lengths[symbol] > 0)
            coded.push_back(static_cast<std::uint16_t>(symbol));
    }
    t.setCodes(kept, coded);
}

// The symbol and bit count the canonical code of `lengths` (of 0 to 16 bits) gives for each 16
// bits peeked, code by code: shorter codes first, equal lengths in symbol order, each one more than
// the last; a code whose value does not fit its length (an overfull code) is never found, and bits
// no code starts give symbol 0 with its own length.
std::vector<HuffmanTable::Symbol> canonicalLookups(const std::vector<int> &lengths)
{
    // Every entry starts as the answer for bits that no code reaches; the loop then overwrites the
    // ranges that belong to codes.
    std::vector<HuffmanTable::Symbol> found(0x10000, {0, lengths.empty() ? 0 : lengths[0]});
    std::uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            if (lengths[symbol] != len)
                continue;
            // With the lengths 1, 1, 1 the third code would be 2, which does not fit in one bit,
            // so it gets no range.
            if (code < (1u << len)) {
                // A code owns all 16-bit values that begin with it. Code 10 of 2 bits covers
                // 0x8000 up to, but not including, 0xC000.
                const std::uint32_t from = code << (16 - len), to = (code + 1) << (16 - len);
                std::fill(found.begin() + from, found.begin() + to, HuffmanTable::Symbol{int(symbol), len});
            }
            // The code moves on even when it did not fit, so the codes after an overfull one do
            // not fit either.
            ++code;
        }
        // Going to the next length adds a bit. For the lengths 2, 1, 3, 3, symbol 1 gets 0, symbol
        // 0 gets 10, and symbols 2 and 3 get 110 and 111.
        code <<= 1;
    }
    return found;
}

// True when `t` gives what the canonical code of `lengths` gives for every 16 bits peeked.
bool matchesCanonical(const HuffmanTable &t, const std::vector<int> &lengths)
{
    const std::vector<HuffmanTable::Symbol> expected = canonicalLookups(lengths);
    for (std::uint32_t peeked = 0; peeked <= 0xFFFFu; ++peeked) {
        if (!(t.lookup(peeked) == expected[peeked]))
            return false;
    }
    return true;
}

} // namespace

class TestHus : public QObject
{
    Q_OBJECT

private slots:
    void peekBits_data()
    {
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("count");
        QTest::addColumn<quint32>("value");
        // As bits this is 1010 0101 0011 1100 1111 0000, counted from the highest bit of the first
        // byte. Eight bits from position 4 are therefore 0101 0011, or 0x53.
        const Bytes b = hex("A5 3C F0");
        QTest::newRow("first nibble") << b << qint64(0) << 4 << quint32(0xA);
        QTest::newRow("across bytes") << b << qint64(4) << 8 << quint32(0x53);
        QTest::newRow("16 from bit 3") << b << qint64(3) << 16 << quint32(0x29E7);
        QTest::newRow("past the end reads 0") << b << qint64(20) << 8 << quint32(0x00);
        QTest::newRow("far past the end") << b << qint64(1000) << 16 << quint32(0);
        QTest::newRow("zero bits") << b << qint64(5) << 0 << quint32(0);
        // Starting inside a byte, 32 bits touch five bytes, which is more than one 32-bit word can
        // hold.
        QTest::newRow("32 bits") << hex("12 34 56 78 9A") << qint64(4) << 32 << quint32(0x23456789);
    }
    void peekBits()
    {
        QFETCH(Bytes, data);
        QFETCH(qint64, position);
        QFETCH(int, count);
        QFETCH(quint32, value);
        // The reader is const here: peeking must not move the position.
        const HuffmanDecompressor d(data);
        QCOMPARE(d.peekBits(position, count), value);
    }

    // A length takes three bits. The value 7 goes on: each 1 bit that follows adds one, and a 0
    // bit ends it.
    void codeLength_data()
    {
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<int>("length");
        QTest::addColumn<qint64>("bitsUsed");
        QTest::newRow("0") << bits("000") << 0 << qint64(3);
        QTest::newRow("6") << bits("110") << 6 << qint64(3);
        QTest::newRow("7") << bits("111 0") << 7 << qint64(4);
        // Three further ones make 7 + 3 = 10, and the closing 0 is used up too, which gives 7
        // bits.
        QTest::newRow("111 then 1110 is 10") << bits("111 1110") << 10 << qint64(7);
        // Thirteen further ones make 20, the largest length read. Counting stops there, so the 0
        // written behind them is not consumed: 3 + 13 = 16 bits.
        QTest::newRow("thirteen ones is 20") << bits("111 1111111111111 0") << 20 << qint64(16);
    }
    void codeLength()
    {
        QFETCH(Bytes, data);
        QFETCH(int, length);
        QFETCH(qint64, bitsUsed);
        HuffmanDecompressor d(data);
        QCOMPARE(d.readCodeLength(), length);
        QCOMPARE(d.bitPos, bitsUsed);
    }

    void canonicalTable_data()
    {
        QTest::addColumn<std::vector<int>>("lengths");
        QTest::addColumn<bool>("built");
        QTest::addColumn<int>("width");
        QTest::addColumn<std::vector<int>>("table");
        // Shorter codes first, equal lengths in symbol order.
        QTest::newRow("2 1 3 3") << std::vector<int>{2, 1, 3, 3} << true << 3
                                 << std::vector<int>{1, 1, 1, 1, 0, 0, 2, 3};
        QTest::newRow("equal lengths") << std::vector<int>{2, 2, 2, 2} << true << 2 << std::vector<int>{0, 1, 2, 3};
        QTest::newRow("unused symbols skipped") << std::vector<int>{0, 1, 0, 1} << true << 1 << std::vector<int>{1, 3};
        // One code of 2 bits reaches a quarter of the entries; the rest answer with symbol 0.
        QTest::newRow("unreached entries keep 0")
            << std::vector<int>{0, 2} << true << 2 << std::vector<int>{1, 0, 0, 0};
        QTest::newRow("overfull code stops at the end")
            << std::vector<int>{1, 1, 1} << true << 1 << std::vector<int>{0, 1};
        // No codes at all is a valid result without a table. It is not the same as a code that was
        // refused, where nothing is returned.
        QTest::newRow("all zero: no table") << std::vector<int>{0, 0} << true << 0 << std::vector<int>{};
        QTest::newRow("no lengths: no table") << std::vector<int>{} << true << 0 << std::vector<int>{};
        // An empty list in the last column means that the entries are not compared, as listing
        // 65536 of them would be of little use.
        QTest::newRow("16 is the longest code") << std::vector<int>{1, 16} << true << 16 << std::vector<int>{};
        // A lookup sees 16 bits at a time, so a longer code could not be told apart and the build
        // returns nothing.
        QTest::newRow("17 cannot be decoded") << std::vector<int>{1, 17} << false << 0 << std::vector<int>{};
        QTest::newRow("28 cannot be decoded") << std::vector<int>{28, 28} << false << 0 << std::vector<int>{};
    }
    void canonicalTable()
    {
        QFETCH(std::vector<int>, lengths);
        QFETCH(bool, built);
        QFETCH(int, width);
        QFETCH(std::vector<int>, table);
        const std::optional<HuffmanTable> t = HuffmanTable::build(lengths);
        QCOMPARE(t.has_value(), built);
        if (!t)
            return;
        QCOMPARE(t->tableWidth, width);
        QCOMPARE(t->defaultValue, 0);
        if (!table.empty()) {
            std::vector<int> symbols;
            // The index is moved to the top of the 16 bits, where a code starts. With a width of
            // 3, index 4 becomes 0x8000.
            for (std::uint32_t index = 0; index < (1u << width); ++index)
                symbols.push_back(t->lookup(index << (16 - width)).symbol);
            QCOMPARE(symbols, table);
        }
        // Without a table a lookup gives symbol 0 and uses no bits, whatever bits it is given.
        if (width == 0)
            QCOMPARE(t->lookup(0xFFFF), (HuffmanTable::Symbol{0, 0}));
    }

    // Codes longer than the first lookup's bits: every code of a complete set of lengths 1 to 16
    // is found with its length, whatever bits follow it.
    void longCodes()
    {
        std::vector<int> lengths;
        for (int len = 1; len <= 16; ++len)
            lengths.push_back(len);
        // The lengths 1 to 16 leave room for one more code of 16 bits. This one fills it, so the
        // code is complete.
        lengths.push_back(16);
        const std::optional<HuffmanTable> t = HuffmanTable::build(lengths);
        QVERIFY(t);
        QCOMPARE(t->tableWidth, 16);
        for (int symbol = 0; symbol < 17; ++symbol) {
            const int len = std::min(symbol + 1, 16);
            // Symbol k (k < 16) is k ones and a zero; the last one is sixteen ones.
            const std::uint32_t code = symbol < 16 ? ((1u << len) - 2) : 0xFFFFu;
            // The bits behind a code belong to the next symbol. All zeros, a mixed pattern and all
            // ones must not change what is found.
            for (std::uint32_t after : {0u, 0x5555u, 0xFFFFu}) {
                const std::uint32_t peeked = (code << (16 - len)) | (after & ((1u << (16 - len)) - 1));
                QCOMPARE(t->lookup(peeked), (HuffmanTable::Symbol{symbol, len}));
            }
        }
        // An incomplete long code: what no code reaches gives symbol 0 with its length.
        const std::optional<HuffmanTable> gap = HuffmanTable::build(std::vector<int>{1, 14});
        QVERIFY(gap);
        // The 14-bit code is a 1 and thirteen zeros, with two bits free behind it, so it covers
        // 0x8000 to 0x8003. The next value, 0x8004, is the first that no code reaches.
        QCOMPARE(gap->lookup(0x8000), (HuffmanTable::Symbol{1, 14}));
        QCOMPARE(gap->lookup(0x8004), (HuffmanTable::Symbol{0, 1}));
        QCOMPARE(gap->lookup(0xFFFF), (HuffmanTable::Symbol{0, 1}));
    }

    // Tables of every shape a code may take, built from the lengths a reader gathers, give what the
    // canonical code gives: one lookup up to 11 bits and second tables beyond (16 bits at most),
    // complete, incomplete and overfull codes, tables kept in the table itself and on the heap.
    void tableShapes_data()
    {
        QTest::addColumn<std::vector<int>>("lengths");
        QTest::addColumn<int>("width");
        // Spells out long lists briefly: the pairs {2, 3} and {1, 0} become the lengths 3, 3, 0.
        const auto lengthsOf = [](std::initializer_list<std::pair<int, int>> runs) {
            std::vector<int> lengths; // (count, length) runs
            for (const auto &[count, length] : runs)
                lengths.insert(lengths.end(), std::size_t(count), length);
            return lengths;
        };
        QTest::newRow("one symbol of 1 bit") << std::vector<int>{0, 0, 1} << 1;
        QTest::newRow("one symbol of 16 bits") << std::vector<int>{0, 16} << 16;
        QTest::newRow("symbol 0 alone, 16 bits: what no code reaches uses 16") << std::vector<int>{16} << 16;
        QTest::newRow("every length 1 to 16 and one more 16") << [] {
            std::vector<int> l;
            for (int len = 1; len <= 16; ++len)
                l.push_back(len);
            l.push_back(16);
            return l;
        }() << 16;
        QTest::newRow("16-bit lengths only: 511 of 65536") << lengthsOf({{511, 16}}) << 16;
        // The two 1-bit codes already use up all bit patterns, so both 16-bit codes are never
        // found although they still set the width.
        QTest::newRow("2 of 1 bit then 16-bit codes: overfull") << std::vector<int>{16, 1, 16, 1} << 16;
        // The codes of 1 to 8 bits leave 1/256 of the patterns, which is room for 16 codes of 12
        // bits. Nine are taken, and the other seven split into 28 codes of 14 bits, so most of the
        // 200 do not fit.
        QTest::newRow("overfull inside the second tables")
            << lengthsOf({{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {9, 12}, {200, 14}}) << 14;
        // Symbol 0 has a length of its own here, so the patterns that no code reaches must report
        // 13 bits and not 0.
        QTest::newRow("incomplete second tables, symbol 0 of 13 bits")
            << lengthsOf({{1, 13}, {1, 1}, {3, 13}, {2, 12}}) << 13;
        QTest::newRow("complete 9 bits") << lengthsOf({{511, 9}, {1, 0}}) << 9;
        QTest::newRow("complete 5 bits: kept in the table itself") << lengthsOf({{32, 5}}) << 5;
        QTest::newRow("6 bits: on the heap") << lengthsOf({{1, 1}, {32, 6}}) << 6;
        QTest::newRow("complete 10 bits") << lengthsOf({{1, 1}, {511, 10}}) << 10;
        QTest::newRow("11 bits: no second table") << lengthsOf({{1, 1}, {1, 2}, {500, 11}}) << 11;
        QTest::newRow("12 bits: second tables of 1 bit") << lengthsOf({{1, 1}, {1, 2}, {500, 12}}) << 12;
        // The shares add up to a complete code: 22/64 + 75/128 + 18/256 = 256/256, spread over 511
        // symbols.
        QTest::newRow("lengths of a small file") << lengthsOf({{40, 0}, {22, 6}, {75, 7}, {18, 8}, {356, 0}}) << 8;
        QTest::newRow("every second symbol, 9 bits") << [] {
            std::vector<int> l;
            for (int i = 0; i < 511; ++i)
                l.push_back(i % 2 ? 9 : 0);
            return l;
        }() << 9;
    }
    void tableShapes()
    {
        QFETCH(std::vector<int>, lengths);
        QFETCH(int, width);
        const std::optional<HuffmanTable> t = HuffmanTable::build(lengths);
        QVERIFY(t);
        QCOMPARE(t->tableWidth, width);
        // This checks the built table against the code worked out step by step, before the same
        // lengths are set in the other way below.
        QVERIFY(matchesCanonical(*t, lengths));
        // The same table written over one of another shape, and a copy of it.
        HuffmanTable reused = *HuffmanTable::build(width > 11 ? std::vector<int>{2, 1, 3, 3} : [] {
            std::vector<int> l;
            for (int len = 1; len <= 16; ++len)
                l.push_back(len);
            return l;
        }());
        // The table held a code of the other kind before: a short one when second tables are
        // needed now, and one with second tables when they are not. Nothing of it may show
        // through.
        setLengths(reused, lengths);
        QVERIFY(matchesCanonical(reused, lengths));
        // A copy must give the right answers itself, whether the entries lie in the table or on
        // the heap.
        const HuffmanTable copy = reused;
        QVERIFY(matchesCanonical(copy, lengths));
    }

    void lookup_data()
    {
        QTest::addColumn<quint32>("peeked");
        QTest::addColumn<int>("symbol");
        QTest::addColumn<int>("bitsUsed");
        QTest::newRow("0...") << quint32(0x0000) << 1 << 1;
        QTest::newRow("10...") << quint32(0x8000) << 0 << 2;
        QTest::newRow("110...") << quint32(0xC000) << 2 << 3;
        QTest::newRow("111...") << quint32(0xFFFF) << 3 << 3;
    }
    void lookup()
    {
        QFETCH(quint32, peeked);
        QFETCH(int, symbol);
        QFETCH(int, bitsUsed);
        const std::vector<int> lengths{2, 1, 3, 3};
        QCOMPARE(HuffmanTable::build(lengths)->lookup(peeked), (HuffmanTable::Symbol{symbol, bitsUsed}));
        // A constant code gives its symbol for any bits and reports 0 bits used.
        QCOMPARE(HuffmanTable::constant(65).lookup(peeked), (HuffmanTable::Symbol{65, 0}));
    }

    void constantCodeUsesNoBits()
    {
        HusBitWriter w;
        writeConstantHusBlock(w, 4, 65);
        HuffmanDecompressor d(w.bytes());
        // The parts of a block header are read in the order in which a stream holds them: the
        // 16-bit symbol count, the pre-tree, then the character code that the pre-tree describes.
        QCOMPARE(d.readBits(16), 4u);
        const std::optional<HuffmanTable> preTree = d.readPreTree();
        QVERIFY(preTree);
        const std::optional<HuffmanTable> chars = d.readCharTable(*preTree);
        QVERIFY(chars && chars->tableWidth == 0);
        const qint64 before = d.bitPos;
        for (int i = 0; i < 4; ++i)
            QCOMPARE(d.decode(*chars), 65);
        // Four symbols were decoded without moving the position. The position alone therefore
        // cannot end such a block; the symbol count does.
        QCOMPARE(d.bitPos, before);
    }

    // The pre-tree and the distance code are read several lengths a peek: a code is read as its
    // lengths one by one would give it, whichever peek a length or the pre-tree's skip count falls in.
    void shortCodes_data()
    {
        QTest::addColumn<bool>("preTree");
        QTest::addColumn<std::vector<int>>("written"); // -1: the skip count after the third (pre-tree)
        QTest::addColumn<int>("count");                // the symbol count the code claims
        QTest::addColumn<std::vector<int>>("lengths"); // as read; empty: the code is refused
        std::vector<int> long31;
        for (int i = 0; i < 31; ++i)
            long31.push_back(7 + i % 10); // 4 to 13 bits each: 31 of them take several peeks
        QTest::newRow("31 long lengths across peeks") << false << long31 << 31 << long31;
        QTest::newRow("lengths 0 to 16") << false
                                         << std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}
                                         << 17
                                         << std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        // The 2-bit number after the third length stands for three unused symbols, so six written
        // lengths describe nine symbols.
        QTest::newRow("pre-tree skips 3 after the third")
            << true << std::vector<int>{2, 2, 3, -3, 3, 4, 4} << 9 << std::vector<int>{2, 2, 3, 0, 0, 0, 3, 4, 4};
        // A skip of 3 is written where only 2 symbols are left. The rest of it is dropped and the
        // code is still accepted.
        QTest::newRow("pre-tree skip past the count")
            << true << std::vector<int>{1, 2, 2, -3} << 5 << std::vector<int>{1, 2, 2, 0, 0};
        std::vector<int> refusedLate(12, 16);
        refusedLate.push_back(20); // thirteen 1 bits, read in a later peek
        QTest::newRow("length 20 after 12 of 16 bits") << false << refusedLate << 13 << std::vector<int>{};
        // A length of 17 can be read from the bits but not decoded, so the whole code is refused.
        QTest::newRow("length 17") << false << std::vector<int>{1, 17} << 2 << std::vector<int>{};
        // Bits past the end read 0: the lengths not written are 0.
        QTest::newRow("stream ends inside the lengths") << false << std::vector<int>{3, 14, 5} << 20 << [] {
            std::vector<int> l(20, 0);
            l[0] = 3, l[1] = 14, l[2] = 5;
            return l;
        }();
    }
    void shortCodes()
    {
        QFETCH(bool, preTree);
        QFETCH(std::vector<int>, written);
        QFETCH(int, count);
        QFETCH(std::vector<int>, lengths);
        HusBitWriter w;
        // The symbol count comes first, in 5 bits.
        w.write(static_cast<std::uint32_t>(count), 5);
        for (const int length : written) {
            // A negative entry stands for the skip count and is written as 2 plain bits, not as a
            // length.
            if (length < 0)
                w.write(static_cast<std::uint32_t>(-length), 2);
            else
                w.writeCodeLength(length);
        }
        const auto writtenBits = w.bitCount();
        HuffmanDecompressor d(w.bytes());
        // Both codes store their lengths in the same way, but only the pre-tree has the skip
        // count, so the flag picks the reader.
        const std::optional<HuffmanTable> t = preTree ? d.readPreTree() : d.readDistanceTable();
        QCOMPARE(t.has_value(), !lengths.empty());
        if (!t)
            return;
        QVERIFY(sameLookups(*t, *HuffmanTable::build(lengths)));
        QVERIFY(matchesCanonical(*t, lengths));
        // Reading must end exactly behind the last bit that was written. The row whose stream ends
        // early is left out, since it reads zeros beyond that point.
        if (written.size() == lengths.size() || preTree)
            QCOMPARE(d.bitPos, writtenBits);
    }

    // The character code is read several pre-tree symbols a peek; its runs of unused symbols (3 to 18
    // with 4 more bits, 20 to 531 with 9) may fall anywhere in a peek and run past the symbol count.
    void characterCodes_data()
    {
        QTest::addColumn<std::vector<int>>("written"); // pre-tree symbols, each with its run count
        QTest::addColumn<int>("count");
        QTest::addColumn<std::vector<int>>("lengths");
        // Pre-tree symbol g: 0 one unused symbol, 1 and 2 runs (count after it), g > 2 length g - 2.
        std::vector<int> written, lengths;
        // The runs are placed at different steps than the 16 lengths repeat, so they begin at
        // changing places within a peek.
        for (int i = 0; i < 40; ++i) {
            written.push_back(3 + i % 16); // lengths 1 to 16, 5 bits each
            lengths.push_back(1 + i % 16);
            if (i % 7 == 3) {
                // The count is stored less 3: the 5 written here means 8 unused symbols.
                written.insert(written.end(), {1, 5}); // 8 unused
                lengths.insert(lengths.end(), 8, 0);
            }
            if (i % 11 == 5) {
                // For the long run the count is stored less 20, so 30 means 50. The single unused
                // symbol after it checks that reading goes on at the right bit.
                written.insert(written.end(), {2, 30}); // 50 unused
                lengths.insert(lengths.end(), 50, 0);
                written.push_back(0);
                lengths.push_back(0);
            }
        }
        QTest::newRow("lengths and runs across peeks") << written << int(lengths.size()) << lengths;
        // The symbols 5 and 6 give the lengths 3 and 4. The run would then be 120 long, but only
        // 28 symbols are left, so it is cut to those.
        QTest::newRow("run past the count") << std::vector<int>{5, 6, 2, 100} << 30 << [] {
            std::vector<int> l(30, 0);
            l[0] = 3, l[1] = 4;
            return l;
        }();
        // Pre-tree symbol 19 stands for length 17, which is too long to decode. It comes after six
        // good lengths, and still the whole code is refused.
        QTest::newRow("length 17 refused") << std::vector<int>{5, 5, 5, 5, 5, 5, 19} << 10 << std::vector<int>{};
        QTest::newRow("stream ends inside the code") << std::vector<int>{7, 8} << 300 << [] {
            std::vector<int> l(300, 0); // bits past the end read 0: pre-tree symbol 0, one unused
            l[0] = 5, l[1] = 6;
            return l;
        }();
    }
    void characterCodes()
    {
        QFETCH(std::vector<int>, written);
        QFETCH(int, count);
        QFETCH(std::vector<int>, lengths);
        // A pre-tree of 31 symbols of 5 bits: symbol g is written as g in 5 bits.
        const std::optional<HuffmanTable> preTree = HuffmanTable::build(std::vector<int>(31, 5));
        QVERIFY(preTree);
        HusBitWriter w;
        w.write(static_cast<std::uint32_t>(count), 9);
        for (std::size_t k = 0; k < written.size(); ++k) {
            w.write(static_cast<std::uint32_t>(written[k]), 5);
            if (written[k] == 1 || written[k] == 2) {
                // The run count follows its symbol as plain bits, 4 for the short run and 9 for
                // the long one. The index is moved on here, so the count is not written again as a
                // symbol.
                const int countBits = written[k] == 1 ? 4 : 9;
                w.write(static_cast<std::uint32_t>(written[++k]), countBits);
            }
        }
        const auto writtenBits = w.bitCount();
        HuffmanDecompressor d(w.bytes());
        const std::optional<HuffmanTable> t = d.readCharTable(*preTree);
        QCOMPARE(t.has_value(), !lengths.empty());
        if (!t)
            return;
        QVERIFY(sameLookups(*t, *HuffmanTable::build(lengths)));
        QVERIFY(matchesCanonical(*t, lengths));
        // The row of 300 symbols reads zeros far behind the written bits, so its end position
        // would not match. Codes of more than 200 symbols are not compared here.
        if (count <= 200)
            QCOMPARE(d.bitPos, writtenBits);
    }

    // A table that a file's next block or stream reuses gives what a new table of that code gives,
    // whatever code it held before: entries no code reaches, second tables and the no-code form.
    void reusedTables_data()
    {
        QTest::addColumn<std::vector<std::vector<int>>>("codes");
        const std::vector<int> complete9(512, 9); // every entry written, no fill first
        std::vector<int> longCodes;
        for (int len = 1; len <= 16; ++len)
            longCodes.push_back(len);
        longCodes.push_back(16);
        // The second code reaches only the patterns that start with 00. All the others must answer
        // symbol 0 with its length 0, and not what the complete code left there.
        QTest::newRow("gap after a complete code") << std::vector<std::vector<int>>{complete9, {0, 2}};
        QTest::newRow("short complete code after a larger one")
            << std::vector<std::vector<int>>{complete9, {2, 1, 3, 3}};
        // The table goes from second tables to a small code and back again, so both directions of
        // the change are covered.
        QTest::newRow("complete code after second tables")
            << std::vector<std::vector<int>>{longCodes, {2, 1, 3, 3}, longCodes, complete9};
        // The form without codes must forget the old entries, and a real code must still work
        // after it.
        QTest::newRow("no code after codes") << std::vector<std::vector<int>>{longCodes, {0, 0}, {1, 1}};
        QTest::newRow("overfull after complete") << std::vector<std::vector<int>>{complete9, {1, 1, 1}};
    }
    void reusedTables()
    {
        QFETCH(std::vector<std::vector<int>>, codes);
        // One table lives through all codes of the row; each is checked before the next is written
        // over it.
        HuffmanTable reused;
        for (const std::vector<int> &lengths : codes) {
            setLengths(reused, lengths);
            QVERIFY(sameLookups(reused, *HuffmanTable::build(lengths)));
            QVERIFY(matchesCanonical(reused, lengths));
        }
    }

    void handBuiltStreams_data()
    {
        QTest::addColumn<Bytes>("stream");
        QTest::addColumn<QString>("expanded");

        HusBitWriter constant;
        writeConstantHusBlock(constant, 4, 'A');
        writeConstantHusBlock(constant, 1, husEndSymbol);
        QTest::newRow("count 0 and value 65 gives 65 per symbol") << constant.bytes() << "AAAA";

        // The one literal and the three copied bytes give four in all. Distance 0 means the byte
        // written last, so the copy reads what it is just writing.
        HusBitWriter repeat;
        writeConstantHusBlock(repeat, 1, 'x');
        writeConstantHusBlock(repeat, 1, 256); // a 3-byte copy at distance 0
        writeConstantHusBlock(repeat, 1, husEndSymbol);
        QTest::newRow("distance 0 repeats the last byte") << repeat.bytes() << "xxxx";

        HusBitWriter empty;
        // There is nothing to copy from yet, so decoding stops here and the block of 'y' is not
        // reached.
        writeConstantHusBlock(empty, 1, 256);
        writeConstantHusBlock(empty, 4, 'y');
        QTest::newRow("copy into an empty output stops") << empty.bytes() << "";

        HusBitWriter far;
        writeConstantHusBlock(far, 3, 'a');
        // The class gives a base of 4 and the two bits written next add 3. A distance of 7 does
        // not fit the three bytes written so far, so the stream ends before 'b'.
        writeConstantHusBlock(far, 1, 256, 3); // class 3: distance 4 + 2 extra bits
        far.write(3, 2);                       // distance 7 lies before the start
        writeConstantHusBlock(far, 1, 'b');
        QTest::newRow("distance before the start stops") << far.bytes() << "aaa";

        // Canonical codes written by hand: 'a' = 0, 'b' = 10, end = 11; the pre-tree codes g = 2 as 0,
        // g = 3 as 10 and g = 4 as 11.
        const Bytes canonical = bits("0000000000000101"             // 5 symbols
                                     "00101 000 000 001 00 010 010" // pre-tree: lengths 0 0 1, no skip, 2 2
                                     "111111111"                    // 511 character lengths:
                                     "0 001001101"                  //   97 zeros (g 2, 97 - 20)
                                     "10 11"                        //   'a' 1, 'b' 2
                                     "0 110000111"                  //   411 zeros (g 2, 411 - 20)
                                     "11"                           //   end mark 2
                                     "00000 00000"                  // distances: constant 0
                                     "0 10 10 0 11");               // a b b a end
        // The 511 lengths are 97 unused ones, 'a' and 'b', 411 unused ones and the end mark, which
        // makes the end mark symbol 510. The two runs are stored as 77 and 391, each less 20.
        QTest::newRow("canonical codes") << canonical << "abba";

        // The 2 bits after the pre-tree's third length skip that many zero lengths: g = 2 as 0, g = 4 as 1.
        const Bytes skipped = bits("0000000000000101"         // 5 symbols
                                   "00101 000 000 001 01 001" // pre-tree: 0 0 1, skip one, 1
                                   "111111111"                // 511 character lengths:
                                   "0 001001101 1 1"          //   97 zeros, 'a' 2, 'b' 2
                                   "0 110000111 1"            //   411 zeros, end mark 2
                                   "00000 00000"              // distances: constant 0
                                   "00 01 01 00 10");         // a b b a end
        // Pre-tree symbols 2 and 4 have one bit each. Three character codes of 2 bits follow from
        // that: 'a' is 00, 'b' is 01 and the end mark is 10.
        QTest::newRow("pre-tree skip") << skipped << "abba";

        // Two blocks: the second one replaces both codes.
        HusBitWriter two;
        writeConstantHusBlock(two, 1, 'p');
        writeConstantHusBlock(two, 1, 'q');
        // Symbol 256 stands for 3 bytes, so 257 stands for 4. Distance 1 starts at 'p', two bytes
        // back; after "pq" the copy goes on with bytes it wrote itself.
        writeConstantHusBlock(two, 1, 257, 1); // 4 bytes from distance 1, overlapping what it writes
        writeConstantHusBlock(two, 1, husEndSymbol);
        QTest::newRow("overlapping copy") << two.bytes() << "pqpqpq";
    }
    void handBuiltStreams()
    {
        QFETCH(Bytes, stream);
        QFETCH(QString, expanded);
        QCOMPARE(QString::fromStdString(text(decompressHus(stream, 1000))), expanded);
    }

    void unreadableCodesEndTheStream_data()
    {
        QTest::addColumn<Bytes>("stream");
        HusBitWriter preTree;
        writeConstantHusBlock(preTree, 1, 'k');
        // A second block starts here with one symbol and a pre-tree of one length. That length,
        // 20, can be read but not decoded.
        preTree.write(1, 16);
        preTree.write(1, 5);
        preTree.writeCodeLength(20);
        QTest::newRow("pre-tree length 20") << preTree.bytes();

        HusBitWriter chars;
        writeConstantHusBlock(chars, 1, 'k');
        const Bytes tail = husLongCodeStream();
        // The stream is added in steps of 8 bits, because the block before it need not end at a
        // byte boundary.
        for (std::uint8_t b : tail)
            chars.write(b, 8);
        QTest::newRow("character length 28") << chars.bytes();

        HusBitWriter distances;
        writeConstantHusBlock(distances, 1, 'k');
        // The pre-tree and the character code are constants and readable, so 'z' could be decoded.
        // The distance code of lengths 1 and 17 is refused, and with it the whole block, so no 'z'
        // appears.
        distances.write(1, 16);
        distances.write(0, 5);
        distances.write(0, 5);
        distances.write(0, 9);
        distances.write('z', 9);
        distances.write(2, 5);
        distances.writeCodeLength(1);
        distances.writeCodeLength(17);
        QTest::newRow("distance length 17") << distances.bytes();
    }
    void unreadableCodesEndTheStream()
    {
        QFETCH(Bytes, stream);
        // The first block's byte stays; the damaged block adds nothing.
        QCOMPARE(text(decompressHus(stream, 100)), std::string("k"));
    }

    void streamRoundTrip_data()
    {
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<HusEncodeOptions>("options");
        const Bytes random = randomBytes(5000, 7);
        const Bytes words = ascii(std::string(300, ' ') + "stitch and stitch and jump and trim, stitch and stitch");
        Bytes zeros(70000, 0);
        // A single other byte near the start breaks the run of zeros, so copies have to begin
        // again behind it.
        zeros[123] = 5;
        Bytes ramp;
        for (int i = 0; i < 3000; ++i)
            ramp.push_back(static_cast<std::uint8_t>((i * i) >> 3));
        const HusEncodeOptions literals = encoderVariant(Variant::Literals);
        const HusEncodeOptions small = encoderVariant(Variant::SmallBlocks);
        QTest::newRow("random") << random << HusEncodeOptions{};
        QTest::newRow("text") << words << HusEncodeOptions{};
        QTest::newRow("long zero run, several blocks") << zeros << small;
        QTest::newRow("zeros in one block") << zeros << HusEncodeOptions{};
        QTest::newRow("ramp, literals only") << ramp << literals;
        QTest::newRow("ramp, short window") << ramp << encoderVariant(Variant::ShortWindow);
        QTest::newRow("random, small blocks") << random << small;
        QTest::newRow("one byte") << Bytes{42} << HusEncodeOptions{};
        // Byte values as often as the Fibonacci numbers, interleaved: codes of up to 16 bits, most
        // of them past the first lookup's bits, decoded through second tables.
        QTest::newRow("codes of up to 16 bits, literals only") << [] {
            std::vector<std::size_t> counts;
            // Each count is the sum of the two before it: 1, 2, 3, 5, 8 and so on, 22 in all. Such
            // counts give a Huffman code its most uneven lengths.
            for (std::size_t a = 1, b = 1; counts.size() < 22; b = std::exchange(a, a + b))
                counts.push_back(a);
            Bytes mixed;
            // Round by round, each value that still has occurrences left is added once. Rare
            // values thus stand among the frequent ones at the start, and the last rounds hold the
            // most frequent value alone.
            for (std::size_t at = 0; at < counts.back(); ++at)
                for (std::size_t value = 0; value < counts.size(); ++value)
                    if (at < counts[value])
                        mixed.push_back(static_cast<std::uint8_t>(value * 11));
            return mixed;
        }() << literals;
        // Codes of a few bits: the most a peek takes (8 of them).
        QTest::newRow("five values, eight codes a peek") << [] {
            Bytes few = randomBytes(3000, 11);
            for (std::uint8_t &b : few)
                b %= 5;
            return few;
        }() << literals;
        // Codes of 1 to 12 bits or so: four or five a peek, the short ones mixed with long ones.
        QTest::newRow("skewed values, codes of many lengths") << [] {
            Bytes skewed = randomBytes(6000, 13);
            // The number of trailing zero bits gives nine values, each about half as frequent as
            // the one before. The added bit at 0x100 keeps a zero byte at 8 instead of the full
            // width of the word.
            for (std::uint8_t &b : skewed)
                b = static_cast<std::uint8_t>(std::countr_zero(static_cast<unsigned>(b) | 0x100u) * 7);
            return skewed;
        }() << literals;
        QTest::newRow("every byte value") << [] {
            Bytes all;
            for (int i = 0; i < 256; ++i)
                all.push_back(static_cast<std::uint8_t>(i));
            return all;
        }() << HusEncodeOptions{};
    }
    void streamRoundTrip()
    {
        QFETCH(Bytes, data);
        QFETCH(HusEncodeOptions, options);
        const Bytes stream = encodeHusStream(data, options);
        // The size of the data is passed as the expected count, so a count equal to the true size
        // must not cut off the last byte.
        QCOMPARE(decompressHus(stream, static_cast<std::int64_t>(data.size())), data);
    }

    // The x and y streams are expanded side by side; each must come out as it does alone, whichever
    // ends, changes block, copies or breaks first.
    void sideBySideStreams_data()
    {
        QTest::addColumn<Bytes>("first");
        QTest::addColumn<Bytes>("second");
        QTest::addColumn<qint64>("expected");
        const Bytes random = encodeHusStream(randomBytes(3000, 21));
        const Bytes shortRandom = encodeHusStream(randomBytes(40, 22));
        Bytes zeros(5000, 0);
        zeros[2000] = 9;
        const Bytes copies = encodeHusStream(zeros);
        const Bytes smallBlocks = encodeHusStream(randomBytes(3000, 23), encoderVariant(Variant::SmallBlocks));
        // Without an end mark the decoder has to find the end in another way, while the stream
        // beside it has its mark.
        HusEncodeOptions open;
        open.endMark = false;
        const Bytes noEndMark = encodeHusStream(randomBytes(2500, 24), open);
        QTest::newRow("same shape") << random << encodeHusStream(randomBytes(3000, 25)) << qint64(3000);
        QTest::newRow("first ends first") << shortRandom << random << qint64(3000);
        QTest::newRow("second ends first") << random << shortRandom << qint64(3000);
        QTest::newRow("copies beside literals") << copies << random << qint64(5000);
        QTest::newRow("small blocks beside one block") << smallBlocks << random << qint64(3000);
        QTest::newRow("no end mark beside an end mark") << noEndMark << random << qint64(3000);
        // One stream fails at its first block. The other must still come out whole.
        QTest::newRow("unreadable code beside a stream") << husLongCodeStream() << random << qint64(3000);
        QTest::newRow("runaway copies beside a stream") << random << husRunawayStream(1) << qint64(100000);
        QTest::newRow("empty beside a stream") << Bytes{} << random << qint64(3000);
        // The count is far below the length of both streams, so both are cut off and must stop
        // where each would alone.
        QTest::newRow("expected count stops both") << random << copies << qint64(700);
        Bytes damaged = random;
        // Every 97th byte is changed from byte 200 on, so the stream starts well and goes wrong
        // later, with a sound stream beside it.
        for (std::size_t i = 200; i < damaged.size(); i += 97)
            damaged[i] ^= 0x5A;
        QTest::newRow("damaged beside whole") << damaged << random << qint64(3000);
    }
    void sideBySideStreams()
    {
        QFETCH(Bytes, first);
        QFETCH(Bytes, second);
        QFETCH(qint64, expected);
        const auto bytes = [](const HusExpansion &e) { return Bytes(e.bytes.get(), e.bytes.get() + e.size()); };
        // Each stream brings its own codes and both are in use at once, so they cannot share one
        // set of tables.
        HusTables firstTables, secondTables;
        const auto [a, b] = expandHusSideBySide(first, second, expected, firstTables, secondTables);
        // The reference is the same stream decoded alone with the same count. For damaged input
        // this is the only sensible measure, as there is no original text to expect.
        QCOMPARE(bytes(a), decompressHus(first, expected));
        QCOMPARE(bytes(b), decompressHus(second, expected));
    }

    void colors_data()
    {
        QTest::addColumn<QList<int>>("indices");
        QTest::addColumn<int>("cutTo"); // file size, 0: whole file
        QTest::addColumn<QString>("colors");
        // The palette has 29 entries and the sign of an index is dropped: 30 wraps round to 1, and
        // -1 is 1 as well.
        QTest::newRow("0 is black, 30 and -1 are entry 1") << QList<int>{0, 30, -1} << 0 << "000000 0000e7 0000e7";
        // Entry 28 is the last one, 29 wraps to 0, and -30 becomes 30 and then 1.
        QTest::newRow("last entry and wrap") << QList<int>{28, 29, -30} << 0 << "b5a584 000000 0000e7";
        // The colour list starts at byte 42 and each index takes 2 bytes. Five bytes hold two
        // whole indices, so the third and fourth colours are not read.
        QTest::newRow("file ends inside the list") << QList<int>{3, 5, 12, 14} << 42 + 5 << "ff0000 ffff00";
    }
    void colors()
    {
        QFETCH(QList<int>, indices);
        QFETCH(int, cutTo);
        QFETCH(QString, colors);
        HusFileLayout layout;
        for (int i : indices)
            layout.colorIndices.push_back(static_cast<std::int16_t>(i));
        layout.stitchCount = 1;
        Bytes file = husFile(layout);
        if (cutTo > 0)
            file.resize(static_cast<std::size_t>(cutTo));
        const EmbPattern p = readHus(file);
        QCOMPARE(QString::fromStdString(describeColors(p.threadColors)), colors);
        // The layout has no stitch streams; the colours must be read all the same.
        QVERIFY(p.stitches.empty());
    }

    void colorListStopsAt256()
    {
        HusFileLayout layout;
        // All 300 indices are in the file, so it is the reader that stops at 256.
        layout.colorIndices.assign(300, 2);
        layout.stitchCount = 1;
        QCOMPARE(readHus(husFile(layout)).threadColors.size(), std::size_t(256));
    }

    void stitches_data()
    {
        QTest::addColumn<Bytes>("attributes");
        QTest::addColumn<Bytes>("xs");
        QTest::addColumn<Bytes>("ys");
        QTest::addColumn<QString>("stitches");
        // The three streams hold one byte per stitch: a flag, a signed x move and a signed y move
        // that is negated. FB is -5, so y goes from -10 to -5. The flag 90 marks the end, and the
        // fourth stitch is not read.
        QTest::newRow("end stitch stops the design")
            << hex("00 81 90 00") << hex("0A 05 01 01") << hex("0A FB 00 00") << "10,-10 15,-5J 16,-5E";
        // Seven moves are given but only five flags, so there are five stitches, although the
        // header count is seven.
        QTest::newRow("shortest stream decides") << hex("00 00 00 00 00") << hex("01 01 01 01 01 01 01")
                                                 << hex("FF FF FF FF FF FF FF") << "1,1 2,2 3,3 4,4 5,5";
        // The moves 7F and 80 are the extremes, +127 and -128; negating the latter gives +128,
        // which no longer fits a signed byte. The flag 42 is treated as a plain stitch.
        QTest::newRow("flags") << hex("84 88 81 42 90") << hex("00 00 7F 80 00") << hex("00 00 80 7F 00")
                               << "0,0C 0,0T 127,128J -1,1 -1,1E";
    }
    void stitches()
    {
        QFETCH(Bytes, attributes);
        QFETCH(Bytes, xs);
        QFETCH(Bytes, ys);
        QFETCH(QString, stitches);
        HusFileLayout layout;
        layout.attributeStream = encodeHusStream(attributes);
        layout.xStream = encodeHusStream(xs);
        layout.yStream = encodeHusStream(ys);
        layout.colorIndices = {1};
        // The count in the header comes from the x moves, so in the rows where the flags are fewer
        // it claims more than can be read.
        layout.stitchCount = static_cast<std::uint32_t>(xs.size());
        const EmbPattern p = readHus(husFile(layout));
        QCOMPARE(QString::fromStdString(describeStitches(p)), stitches);
        QVERIFY(!p.headerWidth && !p.headerHeight);
        // The bounds gathered while decoding are those of the stitches.
        EmbPattern bounded = p;
        // The copy works its bounds out afresh from the stitches, which shows whether the reader's
        // running bounds missed a stitch or counted one past the end.
        bounded.updateBounds();
        QCOMPARE(p.minX, bounded.minX);
        QCOMPARE(p.maxX, bounded.maxX);
        QCOMPARE(p.minY, bounded.minY);
        QCOMPARE(p.maxY, bounded.maxY);
    }

    void rejectedHeaders_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<int>("colors");
        QTest::addColumn<int>("stitches");
        const Bytes good = husFile(hex("00 90"), hex("05 05"), hex("05 05"), {3, 4});
        // Overwrites one 32-bit field, lowest byte first, in a copy of the good file, so each row
        // differs from a readable file in a single header field.
        const auto with32 = [&](std::size_t offset, std::uint32_t v) {
            Bytes f = good;
            for (int i = 0; i < 4; ++i)
                f[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
            return f;
        };
        const auto size = static_cast<std::uint32_t>(good.size());
        QTest::newRow("readable") << good << 2 << 2;
        QTest::newRow("39 bytes") << padded(good, 39) << 0 << 0;
        // A count out of range refuses the file before anything is read, so there are no colours
        // either.
        QTest::newRow("stitch count 0") << with32(4, 0) << 0 << 0;
        QTest::newRow("stitch count 2^31") << with32(4, 0x80000000u) << 0 << 0;
        QTest::newRow("colour count 0") << with32(8, 0) << 0 << 0;
        QTest::newRow("colour count 2^32-1") << with32(8, 0xFFFFFFFFu) << 0 << 0;
        // The fields at 20, 24 and 28 are the starts of the flag, x and y streams and must rise.
        // When they do not, the stitches are dropped but the two colours are kept.
        QTest::newRow("attributes after x") << with32(20, size - 1) << 2 << 0;
        QTest::newRow("x after y") << with32(24, size - 1) << 2 << 0;
        QTest::newRow("y at the end") << with32(28, size) << 2 << 0;
        // A start this large must be compared without overflow, or adding to it could wrap round
        // to a small number.
        QTest::newRow("y far past the end") << with32(28, 0xFFFFFFF0u) << 2 << 0;
        QTest::newRow("attributes far past the end") << with32(20, 0xFFFFFFFFu) << 2 << 0;
    }
    void rejectedHeaders()
    {
        QFETCH(Bytes, file);
        QFETCH(int, colors);
        QFETCH(int, stitches);
        const EmbPattern p = readHus(file);
        QCOMPARE(p.threadColors.size(), std::size_t(colors));
        QCOMPARE(p.stitches.size(), std::size_t(stitches));
    }

    // An encoded design reads back with every stitch, flag and (palette) colour.
    void designRoundTrip_data()
    {
        QTest::addColumn<HusEncodeOptions>("options");
        QTest::newRow("default") << HusEncodeOptions{};
        QTest::newRow("literals only") << encoderVariant(Variant::Literals);
        QTest::newRow("small blocks") << encoderVariant(Variant::SmallBlocks);
        QTest::newRow("short window") << encoderVariant(Variant::ShortWindow);
    }
    void designRoundTrip()
    {
        QFETCH(HusEncodeOptions, options);
        const EmbPattern design = generatedDesign(1000, 6, 11);
        QCOMPARE(design.stitches.size(), std::size_t(1001));
        const EmbPattern p = readHus(encodeHus(design, options));
        QCOMPARE(describeStitches(p), describeStitches(design));
        // This looks at the input as much as the reader: without a jump in the design the
        // comparison above would say nothing about that flag.
        QVERIFY(std::count_if(p.stitches.begin(), p.stitches.end(),
                              [](const Stitch &s) { return s.flags == StitchFlags::jump; }) > 0);
        // The file stores a palette index and not a colour, so each thread comes back as the
        // palette entry nearest to it.
        std::vector<EmbColor> expected;
        for (const EmbColor &c : design.threadColors)
            expected.push_back(husPalette[static_cast<std::size_t>(nearestHusColor(c))]);
        QCOMPARE(describeColors(p.threadColors), describeColors(expected));
        QCOMPARE(p.minX, design.minX);
        QCOMPARE(p.maxY, design.maxY);
        QVERIFY(p.isValid);
    }

    // Hostile files: a header claiming 2^31-1 stitches, runaway expansion and a 28-bit code each end
    // quickly in a child whose address space may grow by no more than 100 MB.
    void hostileFilesStayBounded_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<int>("maxStitches");
        const auto fiveOf = [](const char *bytes) { return encodeHusStream(hex(bytes)); };
        // The header claims 2^31-1 stitches but the streams hold five, so memory must follow the
        // data and not the claim.
        QTest::newRow("2^31-1 stitches, small streams")
            << husStreamsFile(fiveOf("00 00 00 00 00"), fiveOf("01 02 03 04 05"), fiveOf("01 02 03 04 05"),
                              largestCount)
            << 5;

        const Bytes runaway = husRunawayStream(40);
        const Bytes runawayFile = husStreamsFile(runaway, runaway, runaway, largestCount);
        // The file has to stay small, so that what the row measures is the expansion and not the
        // size of the input.
        QVERIFY(runawayFile.size() < 1200);
        // The limit is checked between symbols, so a copy that has begun may still run past it.
        // The 258 allows for that.
        QTest::newRow("2^31-1 stitches, runaway copies")
            << runawayFile << int(husExpansionLimit(std::int64_t(runaway.size()), largestCount) + 258);

        const Bytes larger = husRunawayStream(3000);
        QTest::newRow("2^31-1 stitches, 60 KB of runaway copies")
            << husStreamsFile(larger, larger, larger, largestCount) << int(husMaxStreamBytes + 258);

        const Bytes longCode = husLongCodeStream();
        // Only the x stream is unreadable here. It gives no bytes, and as the shortest stream
        // decides, there are no stitches.
        QTest::newRow("28-bit character code")
            << husStreamsFile(fiveOf("00 00 00"), longCode, fiveOf("00 00 00"), largestCount) << 0;
        QTest::newRow("28-bit code, 2^31-1 stitches, every stream")
            << husStreamsFile(longCode, longCode, longCode, largestCount) << 0;
    }
    void hostileFilesStayBounded()
    {
        QFETCH(Bytes, file);
        QFETCH(int, maxStitches);
        constexpr std::uint64_t budget = 100ull << 20;
        QElapsedTimer timer;
        timer.start();
        // The stitch count is checked inside the child, since its result cannot come back whole.
        // Running out of memory, a crash or 20 seconds without an end fail the row in the same
        // way.
        QVERIFY(runBounded([&] { return readHus(file).stitches.size() <= std::size_t(maxStitches); }, budget, 20));
        // The time is only reported; the 20 seconds above are the limit that can fail the test.
        qInfo("%s: %lld ms in a child limited to 100 MB more address space", QTest::currentDataTag(), timer.elapsed());
    }

    void expansionLimit_data()
    {
        QTest::addColumn<qint64>("compressed");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("limit");
        // The rows fit one rule: the smaller of twice the header count and 2048 times the
        // compressed size, but at least 1000000 and at most 2^22. Here twice 10 is far below the
        // floor.
        QTest::newRow("small header count") << qint64(100) << qint64(10) << qint64(1000000);
        QTest::newRow("header count decides") << qint64(100000) << qint64(600000) << qint64(1200000);
        // 1000 times 2048 is 2048000, which is less than twice the header count.
        QTest::newRow("compressed size decides") << qint64(1000) << qint64(largestCount) << qint64(2048000);
        QTest::newRow("floor for tiny streams") << qint64(10) << qint64(largestCount) << qint64(1000000);
        QTest::newRow("never past 2^22") << qint64(10000000) << qint64(largestCount) << qint64(4194304);
        // Both sides pass the cap: 6000000 from the count and 6144000 from the stream, so 2^22
        // decides.
        QTest::newRow("large count and stream") << qint64(3000) << qint64(3000000) << qint64(4194304);
    }
    void expansionLimit()
    {
        QFETCH(qint64, compressed);
        QFETCH(qint64, expected);
        QFETCH(qint64, limit);
        QCOMPARE(husExpansionLimit(compressed, expected), limit);
    }

    void expansionStops_data()
    {
        QTest::addColumn<Bytes>("stream");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("atMost");
        const Bytes runaway = husRunawayStream(3);
        QTest::newRow("runaway stream, 2^31-1 expected")
            << runaway << qint64(largestCount) << qint64(husExpansionLimit(qint64(runaway.size()), largestCount) + 258);
        QTest::newRow("header count stops the stream") << runaway << qint64(5000) << qint64(5000 + 258);
        HusEncodeOptions noEnd;
        noEnd.endMark = false;
        // A literal adds one byte, so the overshoot is at most one, where a copy may add many.
        QTest::newRow("literals stop one past the count")
            << encodeHusStream(randomBytes(2000, 5), noEnd) << qint64(100) << qint64(101);
    }
    void expansionStops()
    {
        QFETCH(Bytes, stream);
        QFETCH(qint64, expected);
        QFETCH(qint64, atMost);
        const Bytes out = decompressHus(stream, expected);
        QVERIFY2(qint64(out.size()) <= atMost, std::to_string(out.size()).c_str());
        // The lower bound catches a decoder that gives up too early: with 100 expected, at least
        // 100 bytes must come out, and for a huge count at least 1000000.
        QVERIFY(qint64(out.size()) > std::min<qint64>(expected, 1000000) - 1);
    }
};

QTEST_GUILESS_MAIN(TestHus)
#include "tst_hus.moc"
