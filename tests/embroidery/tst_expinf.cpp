/*
 * Checks two readers on bytes written by hand. EXP files are pairs of signed moves with 80 as the
 * escape byte for commands, and the expected stitches are text with absolute positions and a
 * letter for the command. INF files are lists of thread records, shown here as a hex colour and
 * its description. Many rows cut the input short, to fix what is kept of a damaged file.
 */
#include "embroidery/ExpReader.h"
#include "embroidery/InfReader.h"
#include "support/embroidery/EmbTestHelpers.h"

#include <QTest>

using namespace loomcast;
using namespace loomcast::fixtures;

class TestExpInf : public QObject
{
    Q_OBJECT

private slots:
    void exp_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<QString>("stitches");
        // The first pair moves 10 right and 5 in y, which is stored negated. The colour change
        // brings an empty move, and F6 0A is -10 and +10, which ends at 0,-15.
        QTest::newRow("stitch, colour change, stitch") << hex("0A 05 80 01 00 00 F6 0A") << "10,-5 10,-5C 0,-15";
        QTest::newRow("jump") << hex("80 04 14 EC") << "20,20J";
        QTest::newRow("trim") << hex("01 01 80 80 00 00") << "1,-1 1,-1T";
        QTest::newRow("end stops") << hex("80 10 05 05") << "0,0E";
        // An unknown command is skipped with its two bytes, and the pair after it is read as a
        // plain stitch.
        QTest::newRow("unknown code") << hex("80 07 05 05") << "5,-5";
        QTest::newRow("trailing byte") << hex("05 05 01") << "5,-5";
        QTest::newRow("one byte") << hex("05") << "";
        // A jump without its full move is dropped. The two rows below differ: a trim or a colour
        // change cut short is kept and stays at the last position.
        QTest::newRow("jump cut") << hex("01 01 80 04 05") << "1,-1";
        QTest::newRow("trim at the end") << hex("80 80") << "0,0T";
        QTest::newRow("colour change at the end") << hex("01 01 80 01 00") << "1,-1 1,-1C";
    }
    void exp()
    {
        QFETCH(Bytes, file);
        QFETCH(QString, stitches);
        const EmbPattern p = readExp(file);
        QCOMPARE(stitchesOf(p), stitches);
        QVERIFY(p.threadColors.empty());
    }

    void expBounds()
    {
        const EmbPattern p = readExp(hex("0A 05 80 01 00 00 F6 0A 80 10"));
        QCOMPARE(p.minX, 0.f);
        QCOMPARE(p.maxX, 10.f);
        // The highest y is that of the stitches, -5, and not 0: the origin is not added to these
        // bounds.
        QCOMPARE(p.minY, -15.f);
        QCOMPARE(p.maxY, -5.f);
        QVERIFY(p.isValid);
    }

    void inf_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<QStringList>("threads"); // "rrggbb description" or "rrggbb -"
        const Bytes red = infRecord(16, EmbColor(10, 20, 30), ascii("Red"));
        QTest::newRow("16 bytes, count 1") << infFile(1, {}) << QStringList();
        QTest::newRow("count 0") << infFile(0, red) << QStringList();
        QTest::newRow("count 257") << infFile(257, red) << QStringList();
        QTest::newRow("15 bytes") << padded(infFile(1, red), 15) << QStringList();
        QTest::newRow("one record") << infFile(1, red) << QStringList{"0a141e Red"};
        QTest::newRow("next record 16 bytes on")
            << infFile(2, concat({red, infRecord(12, EmbColor(1, 2, 3), ascii("Bl"))}))
            << QStringList{"0a141e Red", "010203 Bl"};
        // Nine bytes of a record are fixed, so a length of 9 leaves nothing for the description. A
        // length of 14 below leaves five bytes.
        QTest::newRow("L 9, no description")
            << infFile(1, infRecord(9, EmbColor(1, 2, 3), {})) << QStringList{"010203 -"};
        // A length below the fixed part ends the list even though the count promises another
        // record; the threads read before it stay.
        QTest::newRow("L 6 ends the list")
            << infFile(2, concat({red, infRecord(6, EmbColor(1, 2, 3), {}), Bytes(10, 0)}))
            << QStringList{"0a141e Red"};
        // The record claims 30 bytes but only 20 are there, so it is left out.
        QTest::newRow("record past the end")
            << infFile(2, concat({red, padded(infRecord(30, {}, {}), 20)})) << QStringList{"0a141e Red"};
        // C3 must be followed by a continuation byte, and 28 is none. Only the description is
        // lost; the colour is kept.
        QTest::newRow("not UTF-8") << infFile(1, infRecord(14, EmbColor(1, 2, 3), hex("C3 28 41")))
                                   << QStringList{"010203 -"};
        QTest::newRow("UTF-8") << infFile(1, infRecord(14, EmbColor(1, 2, 3), hex("C3 A9 74 C3 A9")))
                               << QStringList{"010203 été"};
        QTest::newRow("count larger than records") << infFile(3, red) << QStringList{"0a141e Red"};
        // A zero byte ends the description, so the letter after it is not used and the result
        // counts as none.
        QTest::newRow("leading zero byte")
            << infFile(1, infRecord(14, EmbColor(1, 2, 3), hex("00 41"))) << QStringList{"010203 -"};
    }
    void inf()
    {
        QFETCH(Bytes, file);
        QFETCH(QStringList, threads);
        QStringList got;
        for (const InfReader::InfThread &t : InfReader::read(file)) {
            // The dash keeps a missing description apart from any text that was read.
            got << colorsOf({t.color}) + ' ' +
                       (t.description ? QString::fromStdString(*t.description) : QStringLiteral("-"));
        }
        QCOMPARE(got, threads);
    }
};

QTEST_APPLESS_MAIN(TestExpInf)
#include "tst_expinf.moc"
