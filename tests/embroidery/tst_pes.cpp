/*
 * Decodes small PES files built in memory and compares the result, written as short text, with the
 * expected colours or stitches. The fixtures join an 8-byte magic, a 4-byte little-endian offset,
 * an optional header body and a PEC section. A slot ending in _data fills a table, and the slot of
 * the same name without that ending runs once for each row. The remaining slots cover damaged
 * offsets, a thread list cut short, the bounds and the palette.
 */
#include "embroidery/PesReader.h"
#include "support/embroidery/EmbTestHelpers.h"

#include <QTest>

using namespace loomcast;
using namespace loomcast::fixtures;

namespace {

const std::vector<EmbColor> threeThreads{EmbColor(1, 2, 3), EmbColor(4, 5, 6), EmbColor(7, 8, 9)};

} // namespace

class TestPes : public QObject
{
    Q_OBJECT

private slots:
    void colors_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<QString>("colors");
        // The indices are 3, 13 and 68. The palette has 65 entries, so 68 wraps to 3 and the first
        // and third colours come out equal whenever the palette is used.
        const Bytes pec3 = pecSection(hex("03 0D 44"), hex("FF 00"));
        QTest::newRow("v1 palette, 68 mod 65") << pesFile("#PES0001", {}, pec3) << "008777 ffff00 008777";
        // With as many threads as indices, the threads are taken in order: 3, 13 and 68 are not
        // positions in a list of three.
        QTest::newRow("v60 three threads, n 2")
            << pesFile("#PES0060", pesHeaderBody("#PES0060", "Leaf", threeThreads), pec3) << "010203 040506 070809";
        // With fewer threads than indices, each index selects a thread if the list reaches that
        // far, otherwise a palette entry: 1 gives the second thread, 5 gives palette entry 5, 0
        // gives the first thread.
        QTest::newRow("v60 two threads, n 2")
            << pesFile("#PES0060", pesHeaderBody("#PES0060", "", {threeThreads[0], threeThreads[1]}),
                       pecSection(hex("01 05 00"), hex("FF 00")))
            << "040506 ed171f 010203";
        // A second count of 1 makes the reader ignore the three threads and fall back to the
        // palette.
        QTest::newRow("second count 1") << pesFile("#PES0060", pesHeaderBody("#PES0060", "", threeThreads, {0, 1, 0}),
                                                   pec3)
                                        << "008777 ffff00 008777";
        QTest::newRow("no thread records")
            << pesFile("#PES0060", pesHeaderBody("#PES0060", "", {}), pec3) << "008777 ffff00 008777";
        QTest::newRow("v40 has no list") << pesFile("#PES0040", pesHeaderBody("#PES0040", "Leaf", {}), pec3)
                                         << "008777 ffff00 008777";
        QTest::newRow("unknown version") << pesFile("#PES0099", pesHeaderBody("#PES0099", "Leaf", {}), pec3)
                                         << "008777 ffff00 008777";
        for (const char *magic : {"#PES0050", "#PES0055", "#PES0056", "#PES0070", "#PES0080", "#PES0090", "#PES0100"}) {
            QTest::newRow(magic) << pesFile(magic, pesHeaderBody(magic, "Name", threeThreads), pec3)
                                 << "010203 040506 070809";
        }
        Bytes cut = pesHeaderBody("#PES0060", "", threeThreads);
        cut.resize(cut.size() - 30); // the third record loses its colour bytes
        QTest::newRow("thread list cut short") << pesFile("#PES0060", cut, {}) << "";
        QTest::newRow("indices missing") << pesFile("#PES0001", {}, padded(ascii("LA:"), 49, ' ')) << "";
    }
    void colors()
    {
        QFETCH(Bytes, file);
        QFETCH(QString, colors);
        QCOMPARE(colorsOf(readPes(file)), colors);
    }

    void threadListCutShortKeepsRecords()
    {
        // Cut inside the third record's colour bytes: the first two colours remain.
        Bytes file = concat({ascii("#PES0060"), Bytes(4, 0), pesHeaderBody("#PES0060", "", threeThreads)});
        const std::size_t thirdRecord =
            concat({pesString("1000"), Bytes(3 + 5, 0), pesString("Thread"), pesString("Brand"), pesString("")}).size();
        // Keeps the third record's first text and one of its three colour bytes, so the colour
        // starts but cannot be completed.
        file.resize(file.size() - thirdRecord + pesString("1000").size() + 1);
        ByteCursor cursor(file, 12);
        QCOMPARE(colorsOf(readPesThreadList(cursor, "#PES0060")), "010203 040506");
    }

    void stitches_data()
    {
        QTest::addColumn<Bytes>("stitchBytes");
        QTest::addColumn<QString>("stitches");
        // A short move is a signed 7-bit value: 0x76 is 118, and 118 - 128 = -10.
        QTest::newRow("short form") << hex("0A 76") << "10,-10";
        // A first byte with 0x80 set starts a two-byte, 12-bit move: 91 00 holds 0x100 = 256, and
        // its 0x10 bit marks the jump. In the next row 0x20 marks the trim.
        QTest::newRow("long x, jump") << hex("91 00 05") << "256,5J";
        QTest::newRow("trim and jump") << hex("A0 01 91 00") << "1,256JT";
        QTest::newRow("minus one, no flags") << hex("8F FF 00") << "-1,0";
        QTest::newRow("negative short") << hex("40 7F") << "-64,-1";
        // The change takes three bytes and stays at the current position; the next move adds to
        // it, 10 + 1 = 11.
        QTest::newRow("colour change") << hex("0A 0A FE B0 02 01 01") << "10,10 10,10C 11,11";
        QTest::newRow("end stops") << hex("0A 0A FF 00 01 01") << "10,10 10,10E";
        QTest::newRow("runs out") << hex("0A 0A 01") << "10,10";
        // Here dy is a long move without its second byte, so the whole record is dropped,
        // including the complete dx.
        QTest::newRow("12-bit move cut") << hex("0A 0A 05 91") << "10,10";
        QTest::newRow("long x, dy cut") << hex("0A 0A 91 00") << "10,10";
        QTest::newRow("colour change at the very end") << hex("FE B0") << "0,0C";
        // A 3-byte record shifts where records start: the single byte left after it is no record.
        QTest::newRow("one byte after a colour change") << hex("FE B0 02 0A") << "0,0C";
        QTest::newRow("one byte after a 3-byte move") << hex("91 00 05 0A") << "256,5J";
    }
    void stitches()
    {
        QFETCH(Bytes, stitchBytes);
        QFETCH(QString, stitches);
        const EmbPattern p = readPes(pesFile("#PES0001", {}, pecSection(hex("00"), stitchBytes)));
        QCOMPARE(stitchesOf(p), stitches);
        // The section lists a single index, 0, so even the rows with a colour change must give one
        // colour.
        QCOMPARE(colorsOf(p), "000000");
    }

    void rejected_data()
    {
        QTest::addColumn<Bytes>("file");
        const Bytes good = pesFile("#PES0001", {}, pecSection(hex("00"), hex("0A 0A 0A 0A")));
        QTest::newRow("47 bytes") << padded(ascii("#PES0001"), 47);
        QTest::newRow("48 bytes, no magic") << padded(ascii("#PEC0001"), 48);
        Bytes nonAscii = good;
        // 0xB1 is '1' (0x31) with the top bit set, so a comparison that drops that bit would
        // accept it.
        nonAscii[7] = 0xB1;
        QTest::newRow("non-ASCII magic") << nonAscii;
        QTest::newRow("PEC offset past the end") << [&] {
            Bytes b = good;
            b[8] = 0xFF;
            b[9] = 0xFF;
            return b;
        }();
        // The offset 0x14 is 20: 8 bytes of magic, 4 of offset and 8 of filler. The PEC section is
        // then cut to 515 bytes.
        QTest::newRow("block length missing")
            << concat({ascii("#PES0001"), hex("14 00 00 00"), Bytes(8, 0), padded(pecSection(hex("00"), {}), 515)});
    }
    void rejected()
    {
        QFETCH(Bytes, file);
        QVERIFY(readPes(file).stitches.empty());
    }

    void negativeOffsetCountsAsZero()
    {
        // The offset 0x80000000 is read as 0: the PEC reader then starts at the magic and finds no
        // usable stitch block in this short file.
        Bytes file = pesFile("#PES0001", {}, pecSection(hex("00"), hex("0A 0A")));
        const Bytes atZero = [&] {
            Bytes b = file;
            b[8] = b[9] = b[10] = b[11] = 0;
            return b;
        }();
        file[8] = 0;
        file[9] = 0;
        file[10] = 0;
        file[11] = 0x80;
        // The reference is a file whose offset really is 0, so the test does not depend on what a
        // PEC read from the magic yields.
        QCOMPARE(stitchesOf(readPes(file)), stitchesOf(readPes(atZero)));
        QCOMPARE(colorsOf(readPes(file)), colorsOf(readPes(atZero)));
    }

    void bounds()
    {
        const EmbPattern p = readPes(pesFile("#PES0001", {}, pecSection(hex("00"), hex("0A 76 91 00 05 FF 00"))));
        // The positions are 10,-10 and 266,-5. The origin is not part of the bounds, otherwise
        // minX and maxY would be 0.
        QCOMPARE(p.minX, 10.f);
        QCOMPARE(p.maxX, 266.f);
        QCOMPARE(p.minY, -10.f);
        QCOMPARE(p.maxY, -5.f);
        QVERIFY(p.isValid);
    }

    void paletteEnds()
    {
        QCOMPARE(pecPalette[0], EmbColor::fromRgb(0x000000));
        QCOMPARE(pecPalette[5], EmbColor::fromRgb(0xED171F));
        QCOMPARE(pecPalette[64], EmbColor::fromRgb(0xFFC8C8));
    }
};

QTEST_APPLESS_MAIN(TestPes)
#include "tst_pes.moc"
