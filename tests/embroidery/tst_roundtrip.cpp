// Designs written by the PES, EXP and INF writers and read back by the readers keep their stitches,
// kinds of stitch and colours; VP4 designs converted to PES and to EXP with INF keep their stitch
// count, extent and colours; designs that cannot be written fail cleanly.
#include "embroidery/EmbroideryMetadata.h"
#include "embroidery/ExpReader.h"
#include "embroidery/ExpWriter.h"
#include "embroidery/Formats.h"
#include "embroidery/InfReader.h"
#include "embroidery/InfWriter.h"
#include "embroidery/PesReader.h"
#include "embroidery/PesWriter.h"
#include "embroidery/Vp4Conversion.h"
#include "embroidery/Vp4Reader.h"
#include "support/embroidery/EmbTestHelpers.h"
#include "support/embroidery/HusEncoder.h"
#include "support/embroidery/Vp3Encoder.h"
#include "support/embroidery/Vp4Builder.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

using namespace loomcast;
using namespace loomcast::fixtures;

namespace {

// The stitches as the machine sees them: rounded positions and kinds (S stitch, T travel, C colour
// change, E end). The writers add stitches that do not move (a zero stitch after a travel or before a
// colour change, the EXP travel marker), so a stitch at the position of the one before it is dropped
// on both sides (the pen starts at the origin); colour changes carry no position of their own, and
// consecutive travels count as one.
QStringList machineView(const EmbPattern &p)
{
    QStringList out;
    long x = 0, y = 0;
    for (const Stitch &s : p.stitches) {
        if (s.flags.contains(StitchFlags::end)) {
            out << QStringLiteral("E");
            break;
        }
        if (s.flags.contains(StitchFlags::colorChange)) {
            out << QStringLiteral("C");
            continue;
        }
        const long sx = std::lround(s.x), sy = std::lround(s.y);
        if (sx == x && sy == y)
            continue;
        x = sx;
        y = sy;
        // A long travel may be split into several records; only where it ends matters.
        if (s.flags.isTravel() && !out.isEmpty() && out.back().startsWith(QLatin1Char('T')))
            out.removeLast();
        out << QStringLiteral("%1%2,%3").arg(s.flags.isTravel() ? "T" : "S").arg(sx).arg(sy);
    }
    return out;
}

// The machine view cut at each colour change: one list per colour block.
QList<QStringList> colourBlocks(const EmbPattern &p)
{
    QList<QStringList> blocks{{}};
    for (const QString &step : machineView(p)) {
        if (step == QLatin1String("C"))
            blocks.append(QStringList{});
        else
            blocks.last().append(step);
    }
    return blocks;
}

// The colours a PES file can hold for each block of `p` (one block, plus one per colour change):
// the nearest of the first 64 PEC palette entries, the first of equally near ones.
std::vector<EmbColor> pesColors(const EmbPattern &p)
{
    const auto nearest = [](const EmbColor &c) {
        const auto distance = [&](const EmbColor &e) {
            const int dr = e.r - c.r, dg = e.g - c.g, db = e.b - c.b;
            return dr * dr + dg * dg + db * db;
        };
        return *std::ranges::min_element(std::span(pecPalette).first(64), {}, distance);
    };
    const auto blocks = 1 + std::ranges::count_if(
                                p.stitches, [](const Stitch &s) { return s.flags.contains(StitchFlags::colorChange); });
    std::vector<EmbColor> colors;
    for (std::size_t i = 0; i < std::size_t(blocks); ++i)
        colors.push_back(nearest(i < p.threadColors.size() ? p.threadColors[i] : EmbColor(0, 0, 0)));
    return colors;
}

QString pesColorsOf(const EmbPattern &p)
{
    return colorsOf(pesColors(p));
}

QString infColorsOf(ByteView inf)
{
    std::vector<EmbColor> colors;
    for (const InfReader::InfThread &t : InfReader::read(inf))
        colors.push_back(t.color);
    return colorsOf(colors);
}

} // namespace

class TestRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void readerFixtures_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<Bytes>("file");
        const EmbPattern design = generatedDesign(600, 4, 5);
        QTest::newRow("dst") << "dst" << encodeDst(design);
        QTest::newRow("exp") << "exp" << encodeExp(design);
        QTest::newRow("jef") << "jef" << encodeJef(design);
        QTest::newRow("sew") << "sew" << encodeSew(design);
        QTest::newRow("hus") << "hus" << encodeHus(design);
        QTest::newRow("vp3") << "vp3" << encodeVp3(design);
        QTest::newRow("vp4") << "vp4" << Vp4Builder::fromPattern(design);
        QTest::newRow("pes v1") << "pes"
                                << pesFile("#PES0001", {},
                                           pecSection(hex("03 0D 05"), hex("0A 76 91 00 05 A0 01 91 00 05 05 FE B0 02 "
                                                                           "8F FF 00 03 04 FE B0 01 07 07 FF 00")));
        QTest::newRow("pes v60") << "pes"
                                 << pesFile("#PES0060", pesHeaderBody("#PES0060", "Leaf", {EmbColor(0xE8, 0xA9, 0)}),
                                            pecSection(hex("00"), hex("0A 76 05 05 09 09 FF 00")));
    }
    void readerFixtures()
    {
        QFETCH(QString, format);
        QFETCH(Bytes, file);
        const EmbPattern original = readPattern(format.toStdString(), file);
        QVERIFY(original.stitches.size() >= 2);

        const auto pes = PesWriter::writePes(original);
        QVERIFY(pes);
        const EmbPattern fromPes = readPes(*pes);
        QCOMPARE(machineView(fromPes), machineView(original));
        QCOMPARE(colorsOf(fromPes), pesColorsOf(original));

        const auto exp = PesWriter::writeExp(original);
        const auto inf = PesWriter::writeInf(original);
        QVERIFY(exp && inf);
        QCOMPARE(machineView(readExp(*exp)), machineView(original));
        QCOMPARE(infColorsOf(*inf), colorsOf(original));
    }

    // Fractional coordinates (as VP4 point records give) stay within half a unit of where they were,
    // however long the design: positions are rounded, not the moves.
    void fractionsDoNotDrift()
    {
        EmbPattern p;
        for (int i = 0; i < 5000; ++i)
            p.addStitch(float(i) * 0.37f, float(i % 7) * 0.61f);
        p.updateBounds();
        const EmbPattern fromPes = readPes(*PesWriter::writePes(p));
        const EmbPattern fromExp = readExp(*PesWriter::writeExp(p));
        const auto lastOrdinary = [](const EmbPattern &q) {
            for (auto it = q.stitches.rbegin(); it != q.stitches.rend(); ++it) {
                if (it->flags.isEmpty())
                    return *it;
            }
            return Stitch{};
        };
        const Stitch last = p.stitches.back();
        for (const EmbPattern *q : {&fromPes, &fromExp}) {
            QVERIFY(std::abs(lastOrdinary(*q).x - last.x) <= 0.5f);
            QVERIFY(std::abs(lastOrdinary(*q).y - last.y) <= 0.5f);
            QVERIFY(std::abs(q->maxX - p.maxX) <= 0.5f);
        }
    }

    void vp4Conversion_data()
    {
        QTest::addColumn<int>("target");
        QTest::newRow("pes") << int(Vp4Conversion::TargetFormat::Pes);
        QTest::newRow("exp") << int(Vp4Conversion::TargetFormat::Exp);
    }
    void vp4Conversion()
    {
        QFETCH(int, target);
        const auto format = Vp4Conversion::TargetFormat(target);
        const Bytes vp4 = Vp4Builder::fromPattern(generatedDesign(800, 5, 9));
        const EmbPattern original = Vp4Reader::read(vp4);
        QVERIFY(original.stitches.size() >= 2);
        const auto converted = Vp4Conversion::convert(vp4, format);
        QVERIFY(converted);
        const bool pes = format == Vp4Conversion::TargetFormat::Pes;
        const EmbPattern back = pes ? readPes(converted->design) : readExp(converted->design);
        QCOMPARE(machineView(back).size(), machineView(original).size());
        QVERIFY(std::abs(back.width() - original.width()) <= 1);
        QVERIFY(std::abs(back.height() - original.height()) <= 1);
        QVERIFY(std::abs(back.minX - original.minX) <= 1);
        QVERIFY(std::abs(back.minY - original.minY) <= 1);
        if (pes) {
            QVERIFY(!converted->inf);
            QCOMPARE(colorsOf(back), pesColorsOf(original));
        } else {
            QVERIFY(converted->inf);
            QCOMPARE(infColorsOf(*converted->inf), colorsOf(original));
        }
    }

    // Every colour block of a VP4 design arrives in its PES, compared one by one: its stitches and
    // the palette colour nearest to its thread. The PES holds only the 64 colours of its palette,
    // so two threads near one palette colour stay two blocks in that one colour: the design summary,
    // which counts distinct colours, then says one colour less.
    void vp4ToPesKeepsEveryColourBlock()
    {
        const std::vector<EmbColor> threads{EmbColor(255, 0, 0),     EmbColor(250, 10, 10), EmbColor(0, 0, 255),
                                            EmbColor(0, 160, 0),     EmbColor(255, 255, 0), EmbColor(0, 0, 0),
                                            EmbColor(255, 255, 255), EmbColor(255, 128, 0), EmbColor(128, 0, 128),
                                            EmbColor(0, 200, 200)};
        std::vector<Vp4Builder::Block> blocks;
        for (std::size_t i = 0; i < threads.size(); ++i) {
            const float x = float(i % 5) * 150, y = float(i / 5) * 120;
            blocks.push_back({threads[i], {{x, y, {}}, {x + 40, y + 10, {}}, {x + 80, y, {}}, {x + 120, y + 10, {}}}});
        }
        const Bytes vp4 = Vp4Builder::fromBlocks(blocks);
        const EmbPattern original = Vp4Reader::read(vp4);
        const auto converted = Vp4Conversion::convert(vp4, Vp4Conversion::TargetFormat::Pes);
        QVERIFY(converted);
        const EmbPattern back = readPes(converted->design);

        const QList<QStringList> before = colourBlocks(original), after = colourBlocks(back);
        QCOMPARE(before.size(), 10);
        QCOMPARE(after.size(), before.size());
        const std::vector<EmbColor> expected = pesColors(original);
        QCOMPARE(back.threadColors.size(), expected.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i], before[i]);
            QCOMPARE(colorsOf({back.threadColors[std::size_t(i)]}), colorsOf({expected[std::size_t(i)]}));
        }
        // The two reds: two blocks, one palette colour.
        QCOMPARE(colorsOf({back.threadColors[0]}), colorsOf({back.threadColors[1]}));
        QCOMPARE(EmbroideryMetadata::extract(vp4, "vp4", original).colorCount, 10);
        QCOMPARE(EmbroideryMetadata::extract(converted->design, "pes", back).colorCount, 9);
    }

    void conversionFailsCleanly_data()
    {
        QTest::addColumn<float>("x");
        QTest::addColumn<int>("error");
        using E = Vp4Conversion::ConversionError;
        QTest::newRow("NaN") << std::nanf("") << int(E::CoordinatesNotFinite);
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << int(E::CoordinatesNotFinite);
        QTest::newRow("minus infinity") << -std::numeric_limits<float>::infinity() << int(E::CoordinatesNotFinite);
        QTest::newRow("largest float") << std::numeric_limits<float>::max() << int(E::CoordinatesOutOfRange);
        QTest::newRow("10 km") << 1e8f << int(E::CoordinatesOutOfRange);
    }
    void conversionFailsCleanly()
    {
        QFETCH(float, x);
        QFETCH(int, error);
        EmbPattern p;
        p.addStitch(0, 0);
        p.addStitch(10, 10);
        p.addStitch(x, 5);
        for (auto format : {Vp4Conversion::TargetFormat::Pes, Vp4Conversion::TargetFormat::Exp}) {
            const auto converted = Vp4Conversion::convertPattern(p, format);
            QVERIFY(!converted);
            QCOMPARE(int(converted.error()), error);
            QVERIFY(!Vp4Conversion::describe(converted.error()).empty());
        }
    }

    void conversionOfNoDesign()
    {
        QCOMPARE(Vp4Conversion::convert(randomBytes(300, 4), Vp4Conversion::TargetFormat::Pes).error(),
                 Vp4Conversion::ConversionError::NoDesign);
        QCOMPARE(Vp4Conversion::convert({}, Vp4Conversion::TargetFormat::Exp).error(),
                 Vp4Conversion::ConversionError::NoDesign);
    }

    void settingValues()
    {
        QCOMPARE(Vp4Conversion::targetFromSetting("pes"), Vp4Conversion::TargetFormat::Pes);
        QCOMPARE(Vp4Conversion::targetFromSetting("exp"), Vp4Conversion::TargetFormat::Exp);
        QVERIFY(!Vp4Conversion::targetFromSetting("off"));
        QVERIFY(!Vp4Conversion::targetFromSetting(""));
        QVERIFY(!Vp4Conversion::targetFromSetting("PES"));
        QCOMPARE(Vp4Conversion::extension(Vp4Conversion::TargetFormat::Exp), "exp");
    }
};

QTEST_APPLESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
