/*
 * Checks the DST reader on small files made of a fixture header and hand-written records of three
 * bytes. The expected stitches are text: absolute x,y after each record, followed by C for a
 * colour change, J for a jump or E for the end. Each record holds a relative move, so one wrong
 * bit weight shifts all the positions after it. Further tests cover when a design counts as valid
 * and whether a generated design survives encoding and reading.
 */
#include "embroidery/DstReader.h"
#include "support/embroidery/EmbTestHelpers.h"

#include <QTest>

using namespace loomcast;
using fixtures::hex;

class TestDst : public QObject
{
    Q_OBJECT

private slots:
    void records_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<QString>("stitches");
        QTest::addColumn<QRectF>("bounds"); // minX, minY, maxX - minX, maxY - minY
        const auto dst = [](std::string_view records) { return fixtures::dstFile(hex(records)); };
        // A header of 512 bytes and one record of 3 make 515, so this file is one byte short of
        // any stitch although it starts with the right label.
        QTest::newRow("514 bytes") << fixtures::padded(fixtures::ascii("LA:"), 514, ' ') << QString() << QRectF();
        QTest::newRow("one stitch at origin") << dst("00 00 03") << QString("0,0") << QRectF();
        QTest::newRow("x +1") << dst("01 00 03") << QString("1,0") << QRectF(0, 0, 1, 0);
        // The file's y axis points the other way: a move of +1 is stored as y -1.
        QTest::newRow("dy +1 is y -1") << dst("80 00 03") << QString("0,-1") << QRectF(0, -1, 0, 1);
        QTest::newRow("x +81") << dst("00 00 07") << QString("81,0") << QRectF(0, 0, 81, 0);
        QTest::newRow("y -81") << dst("00 00 23") << QString("0,-81") << QRectF(0, -81, 0, 81);
        // The bits come in pairs of opposite sign: +1 -1, +9 -9, +3 -3, +27 -27. Every second
        // stitch therefore returns to 0, and a wrong weight is easy to place.
        QTest::newRow("every bit of b0 b1")
            << dst("01 00 03 02 00 03 04 00 03 08 00 03 00 01 03 00 02 03 00 04 03 00 08 03")
            << QString("1,0 0,0 9,0 0,0 3,0 0,0 27,0 0,0") << QRectF(0, 0, 27, 0);
        QTest::newRow("every y bit") << dst("10 00 03 20 00 03 40 00 03 00 10 03 00 20 03 00 40 03 00 80 03 00 00 13")
                                     << QString("0,9 0,0 0,1 0,28 0,1 0,4 0,1 0,82") << QRectF(0, 0, 0, 82);
        QTest::newRow("x -81") << dst("00 00 0B") << QString("-81,0") << QRectF(-81, 0, 81, 0);
        QTest::newRow("colour change") << dst("00 00 C3") << QString("0,0C") << QRectF();
        QTest::newRow("jump") << dst("05 00 83") << QString("10,0J") << QRectF(0, 0, 10, 0);
        // The end record carries a move of +1 as well, but it is ignored: the end stays at 1,0.
        QTest::newRow("end") << dst("01 00 03 01 00 F3") << QString("1,0 1,0E") << QRectF(0, 0, 1, 0);
        // A jump needs more than the 0x80 bit: 83 above is one, while 80 without the two low bits
        // is an ordinary stitch.
        QTest::newRow("b2 0x80 is normal") << dst("01 00 80") << QString("1,0") << QRectF(0, 0, 1, 0);
        QTest::newRow("after end not read") << dst("00 00 F3 01 00 03") << QString("0,0E") << QRectF();
        QTest::newRow("trailing bytes") << concat(dst("01 00 03"), hex("01 00")) << QString("1,0")
                                        << QRectF(0, 0, 1, 0);
        QTest::newRow("no LA:") << fixtures::dstFile(hex("01 00 03"), "XX:") << QString() << QRectF();
        // The moves are 81, 81 and 10. The smallest stitch x is 81, yet the left bound is 0,
        // because the origin is part of the bounds.
        QTest::newRow("bounds start at origin")
            << dst("00 00 07 00 00 07 05 00 03") << QString("81,0 162,0 172,0") << QRectF(0, 0, 172, 0);
    }
    void records()
    {
        QFETCH(Bytes, file);
        QFETCH(QString, stitches);
        QFETCH(QRectF, bounds);
        const EmbPattern p = readDst(file);
        QCOMPARE(fixtures::stitchesOf(p), stitches);
        QVERIFY(p.threadColors.empty());
        QCOMPARE(p.minX, float(bounds.left()));
        QCOMPARE(p.minY, float(bounds.top()));
        // For a QRectF, right() and bottom() are exactly left plus width and top plus height, so
        // the maxima come back as written in the table.
        QCOMPARE(p.maxX, float(bounds.right()));
        QCOMPARE(p.maxY, float(bounds.bottom()));
        QVERIFY(!p.headerWidth && !p.headerHeight);
    }

    void validity_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<bool>("valid");
        QTest::newRow("only end record") << fixtures::dstFile(hex("00 00 F3")) << false;
        QTest::newRow("two stitches with area") << fixtures::dstFile(hex("01 00 03 80 00 03")) << true;
        // Both width and height must be above zero. These stitches at x 1 and 2 have no height,
        // while the row above reaches 1,-1 and so encloses an area.
        QTest::newRow("a line has no area") << fixtures::dstFile(hex("01 00 03 01 00 03")) << false;
    }
    void validity()
    {
        QFETCH(Bytes, file);
        QFETCH(bool, valid);
        QCOMPARE(readDst(file).isValid, valid);
    }

    void generatedDesignRoundTrip()
    {
        const EmbPattern design = fixtures::generatedDesign(500, 3, 7);
        const EmbPattern read = readDst(fixtures::encodeDst(design));
        // DST carries no colours and writes trims as jumps; everything else survives.
        EmbPattern expected = design;
        expected.threadColors.clear();
        // The expected design is reduced to what the format can hold before the comparison, so
        // trims are compared as jumps at the same positions.
        for (Stitch &s : expected.stitches) {
            if (s.flags == StitchFlags::trim)
                s.flags = StitchFlags::jump;
        }
        QCOMPARE(fixtures::stitchesOf(read), fixtures::stitchesOf(expected));
    }

private:
    static Bytes concat(Bytes a, const Bytes &b) { return fixtures::concat({std::move(a), b}); }
};

QTEST_APPLESS_MAIN(TestDst)
#include "tst_dst.moc"
