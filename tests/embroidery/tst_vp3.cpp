/*
 * Decodes VP3 files built in memory and compares the stitches and colours, written as text, with
 * expected strings. The tests follow the order of the format: header, block start, thread table,
 * stitch bytes, then several blocks and their lengths. Most files come from block() wrapped by
 * vp3File, with one field changed or the bytes cut at a computed place. The expected texts also
 * fix how much of a damaged design is kept.
 */
#include "embroidery/Vp3Reader.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/Vp3Encoder.h"

#include <QTest>

using namespace loomcast;
using namespace loomcast::fixtures;

// Lets Bytes be a test column and be fetched with QFETCH. The macro specialises a Qt template, so
// it stands outside any namespace and names the type in full.
Q_DECLARE_METATYPE(loomcast::Bytes)

namespace {

// One block at `start` (0.001 mm) with a red thread and the given stitch bytes.
Vp3Block block(std::int32_t startX, std::int32_t startY, const Bytes &stitchBytes)
{
    Vp3Block b;
    b.startX = startX;
    b.startY = startY;
    b.threads = {EmbColor::fromRgb(0xFF0000)};
    b.stitchBytes = stitchBytes;
    return b;
}

// Each entry is a position, followed by J for a jump, T for a trim, C for a colour change or E for
// the end. As a QString, a failed comparison prints both texts.
QString stitchesOf(const EmbPattern &p)
{
    return QString::fromStdString(describeStitches(p));
}

QString colorsOf(const EmbPattern &p)
{
    return QString::fromStdString(describeColors(p.threadColors));
}

} // namespace

class TestVp3 : public QObject
{
    Q_OBJECT

private slots:
    void unreadableHeaders_data()
    {
        QTest::addColumn<Bytes>("file");
        const Bytes good = vp3File({0, 0, {block(1000, 1000, hex("05 05 05 05"))}, {}});
        // Proves that the undamaged file decodes, so an empty result in the rows made from it is
        // due to the damage. If this fails, the function returns before adding any row.
        QVERIFY(!readVp3(good).stitches.empty());
        const Bytes header = vp3Header({0, 0, {}, 1});
        QTest::newRow("31 bytes with the signature") << padded(good, 31);
        QTest::newRow("signature without its zero byte") << [&] {
            Bytes b = good;
            b[5] = 'X';
            return b;
        }();
        QTest::newRow("wrong signature") << [&] {
            Bytes b = good;
            b[1] = 'V';
            return b;
        }();
        // The origin sits after the second text and 32 bytes: cut inside X, inside Y, before B.
        const std::size_t originAt = 6 + 2 + 29 + 7 + 2 + 8 + 32;
        QTest::newRow("cut inside origin X") << padded(header, originAt + 2);
        QTest::newRow("cut inside origin Y") << padded(header, originAt + 6);
        QTest::newRow("cut before the block count") << padded(header, header.size() - 2);
        // 32768 is 0x8000, the first count that is negative as a signed 16-bit value. The file
        // does hold one good block, yet nothing of it may be read.
        QTest::newRow("block count 32768") << vp3File({0, 0, {block(1000, 1000, hex("05 05"))}, 32768});
        QTest::newRow("block count 0") << vp3File({0, 0, {block(1000, 1000, hex("05 05"))}, 0});
        QTest::newRow("empty") << Bytes{};
    }
    void unreadableHeaders()
    {
        QFETCH(Bytes, file);
        const EmbPattern p = readVp3(file);
        QVERIFY(p.stitches.empty());
        QVERIFY(p.threadColors.empty());
    }

    // The design origin and each block's start are in 0.001 mm; y turns.
    void blockStart_data()
    {
        QTest::addColumn<int>("originX");
        QTest::addColumn<int>("originY");
        QTest::addColumn<int>("startX");
        QTest::addColumn<int>("startY");
        QTest::addColumn<QString>("stitches");
        // Origin and start are added, divided by 100 and y is negated: (1000 + 500) / 100 = 15 and
        // -(2000 - 300) / 100 = -17.
        QTest::newRow("origin 1000 2000, start 500 -300") << 1000 << 2000 << 500 << -300 << "15,-17J 15,-17E";
        // A jump is added only when both sums differ from zero. With no stitch bytes either, the
        // design stays empty and gets no end mark.
        QTest::newRow("x 0: no jump") << 0 << 0 << 0 << 700 << "";
        QTest::newRow("y 0: no jump") << 0 << 0 << 700 << 0 << "";
        QTest::newRow("origin cancels the start") << 500 << 0 << -500 << 900 << "";
        QTest::newRow("fractions") << 0 << 0 << -250 << 125 << "-2.50,-1.25J -2.50,-1.25E";
        // The smallest int is written as a subtraction because 2147483648 does not fit an int, and
        // the column needs exactly that type. Negating it must not overflow: the result is
        // 21474836 on both axes.
        QTest::newRow("largest values") << 2147483647 << -2147483647 - 1 << 0 << 0
                                        << "21474836,21474836J 21474836,21474836E";
    }
    void blockStart()
    {
        QFETCH(int, originX);
        QFETCH(int, originY);
        QFETCH(int, startX);
        QFETCH(int, startY);
        QFETCH(QString, stitches);
        const EmbPattern p = readVp3(vp3File({originX, originY, {block(startX, startY, {})}, {}}));
        QCOMPARE(stitchesOf(p), stitches);
        // The thread colour is kept even in the rows where the block adds no stitches.
        QCOMPARE(colorsOf(p), QString("ff0000"));
    }

    void stitchBytes_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<QString>("stitches");
        // F6 is -10 as a signed byte. 80 03 trims in place. 80 01 starts an 8-byte record with two
        // big-endian 16-bit moves, 256 and -256, and two more bytes that are passed over. The
        // final 05 has no partner and is ignored.
        QTest::newRow("short, trim, long, lone byte")
            << hex("0A F6 80 03 80 01 01 00 FF 00 00 00 05") << "10,-10 10,-10T 266,-266 266,-266E";
        QTest::newRow("80 02 is passed over") << hex("80 02 01 02") << "1,2 1,2E";
        QTest::newRow("other 80 pairs too") << hex("80 00 80 FF 80 80 03 04") << "3,4 3,4E";
        // The record has 7 of its 8 bytes. Both moves are complete, but it is still dropped.
        QTest::newRow("long form cut short") << hex("01 01 80 01 00 10 00 10 00") << "1,1 1,1E";
        QTest::newRow("long form that just fits") << hex("80 01 FF FF 00 02 AA BB") << "-1,2 -1,2E";
        QTest::newRow("signed bytes") << hex("7F 81 FF 01") << "127,-127 126,-126 126,-126E";
        QTest::newRow("one byte") << hex("05") << "";
        QTest::newRow("trim first") << hex("80 03") << "0,0T 0,0E";
    }
    void stitchBytes()
    {
        QFETCH(Bytes, bytes);
        QFETCH(QString, stitches);
        // A start of 0,0 adds no jump, so the positions are the plain sums of the moves.
        QCOMPARE(stitchesOf(readVp3(vp3File({0, 0, {block(0, 0, bytes)}, {}}))), stitches);
    }

    void threadTable_data()
    {
        QTest::addColumn<QList<quint32>>("threads");
        QTest::addColumn<QString>("color");
        QTest::newRow("two entries: the last one") << QList<quint32>{0xFF0000, 0x00FF00} << "00ff00";
        QTest::newRow("no entries: black") << QList<quint32>{} << "000000";
        QTest::newRow("one entry") << QList<quint32>{0x123456} << "123456";
    }
    void threadTable()
    {
        QFETCH(QList<quint32>, threads);
        QFETCH(QString, color);
        Vp3Block b = block(1000, 1000, hex("01 01"));
        // block() has already put a red thread in the list, which would otherwise hide the case
        // without entries.
        b.threads.clear();
        for (quint32 t : threads)
            b.threads.push_back(EmbColor::fromRgb(t));
        const EmbPattern p = readVp3(vp3File({0, 0, {b}, {}}));
        // The start's y is negated but the moves' y is not: 1000 becomes -10, and the move of 1
        // then gives -9.
        QCOMPARE(colorsOf(p), color);
        // The table's texts are passed over: the stitch bytes follow.
        QCOMPARE(stitchesOf(p), QString("10,-10J 11,-9 11,-9E"));
    }

    void threadTableCutShort_data()
    {
        QTest::addColumn<int>("keep"); // bytes of the table kept
        QTest::addColumn<QString>("color");
        // The count alone gives no colour, while count and pad give black. The first colour fills
        // bytes 2 to 4 and the second bytes 8 to 10, so each counts only once 5 or 11 bytes are
        // kept.
        QTest::newRow("count only") << 1 << "";
        QTest::newRow("count and pad") << 2 << "000000";
        QTest::newRow("inside the first entry") << 4 << "000000";
        QTest::newRow("first colour read") << 5 << "aabbcc";
        QTest::newRow("inside the second entry") << 10 << "aabbcc";
        QTest::newRow("second colour read") << 11 << "ddeeff";
    }
    void threadTableCutShort()
    {
        QFETCH(int, keep);
        QFETCH(QString, color);
        Vp3Block b = block(0, 0, {});
        b.threads = {EmbColor::fromRgb(0xAABBCC), EmbColor::fromRgb(0xDDEEFF)};
        Bytes file = vp3File({0, 0, {b}, {}});
        // The table follows the header, 3 bytes, the 4-byte block length and the two 4-byte start
        // coordinates. A change to the encoder's block layout must be repeated here.
        const std::size_t tableAt = vp3Header({}).size() + 3 + 4 + 8;
        file.resize(tableAt + static_cast<std::size_t>(keep));
        QCOMPARE(colorsOf(readVp3(file)), color);
    }

    void blocks()
    {
        Vp3Block second = block(3000, -4000, hex("01 02 03 04"));
        second.threads = {EmbColor::fromRgb(0x0000FF)};
        const EmbPattern p = readVp3(vp3File({0, 0, {block(1000, 2000, hex("05 05 06 06")), second}, {}}));
        // Each block starts at its own position; a colour change follows every block but the last.
        QCOMPARE(stitchesOf(p), QString("10,-20J 15,-15 21,-9 21,-9C 30,40J 31,42 34,46 34,46E"));
        QCOMPARE(colorsOf(p), QString("ff0000 0000ff"));
        QVERIFY(p.isValid);
        // The bounds cover the stitches only: the smallest x is the first jump's 10, not the
        // origin's 0.
        QCOMPARE(p.minX, 10.f);
        QCOMPARE(p.maxY, 46.f);
        QVERIFY(!p.headerWidth && !p.headerHeight);
    }

    // Block ends come from the file: one before the block's stitch bytes or past the data ends the design,
    // keeping what was read so far.
    void blockEnds_data()
    {
        QTest::addColumn<qint64>("firstLength"); // -1: the true length
        QTest::addColumn<QString>("stitches");
        QTest::addColumn<QString>("colors");
        QTest::newRow("true length") << qint64(-1) << "10,-10J 11,-9 11,-9C 20,-20J 22,-18 22,-18E"
                                     << "ff0000 ff0000";
        // The jump and the colour are already read when the bad length is noticed, so they stay.
        // The stitch bytes, the colour change and the second block are lost.
        QTest::newRow("past the data") << qint64(100000) << "10,-10J 10,-10E"
                                       << "ff0000";
        // The column is 64 bits wide so that it can hold this value and still use -1 as a mark. An
        // end computed in 32 bits would wrap round to a place inside the file.
        QTest::newRow("largest length") << qint64(0xFFFFFFFF) << "10,-10J 10,-10E"
                                        << "ff0000";
        QTest::newRow("before the stitch bytes") << qint64(20) << "10,-10J 10,-10E"
                                                 << "ff0000";
        QTest::newRow("zero") << qint64(0) << "10,-10J 10,-10E"
                              << "ff0000";
    }
    void blockEnds()
    {
        QFETCH(qint64, firstLength);
        QFETCH(QString, stitches);
        QFETCH(QString, colors);
        Vp3Block first = block(1000, 1000, hex("01 01"));
        if (firstLength >= 0)
            first.length = static_cast<std::uint32_t>(firstLength);
        const EmbPattern p = readVp3(vp3File({0, 0, {first, block(2000, 2000, hex("02 02"))}, {}}));
        QCOMPARE(stitchesOf(p), stitches);
        QCOMPARE(colorsOf(p), colors);
    }

    void blockWithoutStitchBytes()
    {
        // A block that ends right where its stitch bytes would start adds no stitches and no colour
        // change; the next block follows.
        const EmbPattern p = readVp3(vp3File({0, 0, {block(1000, 1000, {}), block(2000, 2000, hex("02 02"))}, {}}));
        // Two jumps follow each other without a C, yet the colour list still has an entry for each
        // block.
        QCOMPARE(stitchesOf(p), QString("10,-10J 20,-20J 22,-18 22,-18E"));
        QCOMPARE(colorsOf(p), QString("ff0000 ff0000"));
    }

    void fewerBlocksThanCounted()
    {
        const EmbPattern p = readVp3(vp3File({0, 0, {block(1000, 1000, hex("01 01"))}, 3}));
        // The C is there because the first of three counted blocks is not the last; the end mark
        // then follows at the same position.
        QCOMPARE(stitchesOf(p), QString("10,-10J 11,-9 11,-9C 11,-9E"));
    }

    void skipString_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("three bytes") << hex("00 03 41 42 43 44") << qint64(5);
        QTest::newRow("empty text") << hex("00 00 41") << qint64(2);
        // From 0x8000 on, the count is treated as no text: only its own two bytes are passed over.
        QTest::newRow("count 0x8000") << hex("80 00 41 42") << qint64(2);
        QTest::newRow("count 0xFFFF") << hex("FF FF 41 42") << qint64(2);
        // A text that does not fit is not skipped in part. The cursor stays just after the count,
        // at 2, rather than moving to the end of the data.
        QTest::newRow("longer than the data") << hex("00 05 41 42") << qint64(2);
        QTest::newRow("exactly the data") << hex("00 02 41 42") << qint64(4);
        // Half a count is not consumed, so the cursor does not move.
        QTest::newRow("one byte") << hex("00") << qint64(0);
    }
    void skipString()
    {
        QFETCH(Bytes, bytes);
        QFETCH(qint64, offset);
        ByteCursor cursor(bytes);
        skipVp3String(cursor);
        QCOMPARE(cursor.offset, offset);
    }

    void encodedDesign()
    {
        const EmbPattern design = generatedDesign(500, 4, 9);
        const EmbPattern p = readVp3(encodeVp3(design));
        // Four colours need three changes. The flags are compared as a whole, so a change combined
        // with another flag would not be counted.
        QCOMPARE(std::count_if(p.stitches.begin(), p.stitches.end(),
                               [](const Stitch &s) { return s.flags == StitchFlags::colorChange; }),
                 3);
        QCOMPARE(p.threadColors.size(), std::size_t(4));
        // The comparison is exact: a rounding error in any move would add up and show in the last
        // position.
        QCOMPARE(p.stitches.back().x, design.stitches.back().x);
        QCOMPARE(p.stitches.back().y, design.stitches.back().y);
    }
};

QTEST_GUILESS_MAIN(TestVp3)
#include "tst_vp3.moc"
