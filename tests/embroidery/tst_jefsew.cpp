/*
 * Checks the JEF and SEW stitch readers by building small files in memory, decoding them and
 * comparing colours and stitches as text. Qt Test runs a slot once per row of the slot with the
 * same name plus _data, so the column names must match the QFETCH names. Stitches are written as
 * running absolute positions with the vertical step negated, followed by a letter for special
 * kinds: bytes 0A 05 give 10,-5. Both formats use 0x80 to start a control record, but its code and
 * length mean different things in each.
 */
#include "embroidery/JefReader.h"
#include "support/embroidery/EmbTestHelpers.h"

#include <QTest>

using namespace loomcast;
using namespace loomcast::fixtures;

class TestJefSew : public QObject
{
    Q_OBJECT

private slots:
    void jefHeader_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<QString>("colors");
        QTest::addColumn<QString>("stitches");
        const Bytes body = hex("0A 05");
        QTest::newRow("offset 116 rejected") << padded(jefFile({3, 81}, 3, {}, 116), 200) << ""
                                             << "";
        // The colour index wraps at 79 entries, so 81 picks entry 2, ffffff. From offset 124 to
        // byte 200 there are 76 bytes, which make 38 two-byte records; all 38 are expected
        // although the header claims 3.
        QTest::newRow("offset 124, 81 mod 79")
            << padded(jefFile({3, 81}, 3, {}, 124), 200) << "ffff17 ffffff"
            << "0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 "
               "0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0";
        // A negative index counts by its magnitude: -5 picks entry 5, not 79 - 5 = 74.
        QTest::newRow("negative index") << jefFile({-5}, 1, body) << "2f5933"
                                        << "10,-5";
        // The magnitude 2147483648 does not fit a signed 32-bit integer, so a plain negation would
        // overflow. Modulo 79 it is 25.
        QTest::newRow("most negative index") << jefFile({INT32_MIN}, 1, body) << "98d6bd"
                                             << "10,-5";
        QTest::newRow("offset at the end") << jefFile({1}, 1, {}, 0) << ""
                                           << "";
        QTest::newRow("colour count 0") << jefFile({1}, 1, body, 0, "", 0) << ""
                                        << "";
        QTest::newRow("stitch count 0") << jefFile({1}, 0, body) << ""
                                        << "";
        QTest::newRow("negative stitch count") << jefFile({1}, -3, body) << ""
                                               << "";
        QTest::newRow("115 bytes") << padded(jefFile({1}, 1, body), 115) << ""
                                   << "";
        QTest::newRow("offset past the end") <<
            [] {
                Bytes b = jefFile({1}, 1, hex("0A 05"));
                // This is the low byte of the stitch offset, so the offset becomes at least 255,
                // past the end of this short file.
                b[0] = 0xFF;
                return b;
            }() << ""
                                             << "";
        // Colour count 3 with two table entries: the third is read from the stitch bytes at 124
        // (0x050A = 1290, entry 26), as the offsets say.
        QTest::newRow("colour count past the table")
            << jefFile({2, 3}, 1, hex("0A 05 00 00"), 0, "", 3) << "ffffff ffff17 b2e1e3"
            << "10,-5 10,-5";
    }
    void jefHeader()
    {
        QFETCH(Bytes, file);
        QFETCH(QString, colors);
        QFETCH(QString, stitches);
        const EmbPattern p = readJef(file);
        QCOMPARE(colorsOf(p), colors);
        QCOMPARE(stitchesOf(p), stitches);
    }

    void jefRecords_data()
    {
        QTest::addColumn<Bytes>("records");
        QTest::addColumn<QString>("stitches");
        // Code 01 carries a step, so 02 03 moves 10,-5 to 12,-8. Code 10 has none and ends the
        // design where it stands.
        QTest::newRow("stitch, colour change, end") << hex("0A 05 80 01 02 03 80 10") << "10,-5 12,-8C 12,-8E";
        QTest::newRow("trim codes") << hex("80 02 01 01 80 04 01 01 80 06 01 01") << "1,-1T 2,-2T 3,-3T";
        // Only the two bytes 80 08 are passed over; 0A 05 is then an ordinary stitch.
        QTest::newRow("code 08 skipped") << hex("80 08 0A 05") << "10,-5";
        // A control record that lacks its last byte stops the decoding. No end stitch is added,
        // unlike in readSew.
        QTest::newRow("control cut") << hex("0A 05 80 01 02") << "10,-5";
        QTest::newRow("after end ignored") << hex("80 10 0A 05") << "0,0E";
        QTest::newRow("lone byte") << hex("0A 05 0A") << "10,-5";
    }
    void jefRecords()
    {
        QFETCH(Bytes, records);
        QFETCH(QString, stitches);
        // The claimed count of 1000 keeps the record budget out of these rows.
        QCOMPARE(stitchesOf(readJef(jefFile({1}, 1000, records))), stitches);
    }

    void jefBudget()
    {
        // A header stitch count of 1 lets 101 records through, whatever their kind.
        Bytes records;
        for (int i = 0; i < 150; ++i)
            records = concat({records, i % 2 ? hex("01 00") : hex("80 08")});
        // Records 0 to 100 are read: 51 with code 08 and 50 stitches, each one unit to the right,
        // hence x = 50. Were only stitches counted, all 75 would come through.
        const EmbPattern p = readJef(jefFile({1}, 1, records));
        QCOMPARE(p.stitches.size(), std::size_t(50));
        QCOMPARE(p.stitches.back().x, 50.f);
    }

    void sew_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<QString>("colors");
        QTest::addColumn<QString>("stitches");
        QTest::newRow("7544 bytes") << sewFile({1, 2}, {}) << ""
                                    << "";
        QTest::newRow("7545 bytes") << sewFile({2, -12}, hex("05")) << "ffffff 0000f0"
                                    << "0,0E";
        // Code 01 uses up its two step bytes without moving. Read as a stitch they would give
        // 15,-10.
        QTest::newRow("colour change") << sewFile({}, hex("0A 05 80 01 05 05")) << ""
                                       << "10,-5 10,-5C 10,-5E";
        // Code 10 is a plain stitch with a step here, where JEF ends the design.
        QTest::newRow("code 10 stitches") << sewFile({}, hex("80 10 05 05")) << ""
                                          << "5,-5 5,-5E";
        QTest::newRow("jump") << sewFile({}, hex("80 02 05 05 80 04 01 01")) << ""
                              << "5,-5J 6,-6J 6,-6E";
        QTest::newRow("code 08 ends") << sewFile({}, hex("80 08 00 00 0A 0A")) << ""
                                      << "0,0E";
        QTest::newRow("code 06 ends") << sewFile({}, hex("01 01 80 06 00 00 0A 0A")) << ""
                                      << "1,-1 1,-1E";
        QTest::newRow("control cut") << sewFile({}, hex("01 01 80 02 05")) << ""
                                     << "1,-1 1,-1E";
        QTest::newRow("colour count 0") << sewFile({3}, hex("01 01"), 0) << ""
                                        << "1,-1 1,-1E";
        // A colour count out of range costs only the colours; the stitches are still read. In
        // readJef a count of 0 empties both.
        QTest::newRow("colour count 300") << sewFile({3}, hex("01 01"), 300) << ""
                                          << "1,-1 1,-1E";
        // 32768 does not fit 16 signed bits either; modulo 79 it is 62.
        QTest::newRow("most negative index") << sewFile({INT16_MIN}, hex("01 01")) << "b2dd53"
                                             << "1,-1 1,-1E";
    }
    void sew()
    {
        QFETCH(Bytes, file);
        QFETCH(QString, colors);
        QFETCH(QString, stitches);
        const EmbPattern p = readSew(file);
        QCOMPARE(colorsOf(p), colors);
        QCOMPARE(stitchesOf(p), stitches);
    }

    void palettes()
    {
        QCOMPARE(jefPalette[5], EmbColor::fromRgb(0x2F5933));
        QCOMPARE(jefPalette[78], EmbColor::fromRgb(0xE3AC81));
        QCOMPARE(sewPalette[12], EmbColor::fromRgb(0x0000F0));
        QCOMPARE(sewPalette[78], EmbColor::fromRgb(0xE3BE81));
        // The tables agree in 38 of 79 places, so this number changes if one table is used for
        // both formats or a shared entry is altered.
        int same = 0;
        for (std::size_t i = 0; i < 79; ++i)
            same += jefPalette[i] == sewPalette[i];
        QCOMPARE(same, 38);
    }
};

QTEST_APPLESS_MAIN(TestJefSew)
#include "tst_jefsew.moc"
