/*
 * Checks the bytes that PesWriter produces for PES, EXP and INF, starting from small patterns
 * mostly written as text. parseStitches turns such text into a pattern, a write function encodes
 * it, and hexOf makes the result comparable with hex strings in the test tables. For PES, helpers
 * locate the parts by offset: the stitch stream lies between a fixed header area and the
 * thumbnails, whose number follows from the colour count byte. PES and INF output is also read
 * back through the readers in places. Other tests pin down the limits at which writing is refused
 * and the error returned.
 */
#include "embroidery/ExpWriter.h"
#include "embroidery/InfReader.h"
#include "embroidery/InfWriter.h"
#include "embroidery/PesReader.h"
#include "embroidery/PesWriter.h"
#include "support/embroidery/EmbTestHelpers.h"

#include <QTest>

#include <bit>
#include <cmath>
#include <limits>

// Makes a whole pattern usable as a column type, which the table of refused patterns needs.
Q_DECLARE_METATYPE(loomcast::EmbPattern)

using namespace loomcast;
using namespace loomcast::fixtures;

namespace {

// Stitches written as "x,y" plus J, T, C, E flag letters, separated by spaces.
EmbPattern parseStitches(const QString &text)
{
    EmbPattern p;
    // Each item needs a comma between its coordinates, since both halves are indexed below without
    // a check. Empty text gives an empty pattern.
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString coords = item;
        StitchFlags flags;
        // Takes flag letters off the end one at a time, so "5,5JT" would set two flags. Any letter
        // other than J, T or C counts as the end flag.
        while (!coords.isEmpty() && coords.back().isLetter()) {
            const QChar f = coords.back();
            flags.insert(f == 'J'   ? StitchFlags::jump
                         : f == 'T' ? StitchFlags::trim
                         : f == 'C' ? StitchFlags::colorChange
                                    : StitchFlags::end);
            coords.chop(1);
        }
        const QStringList xy = coords.split(QLatin1Char(','));
        p.addStitch(xy[0].toFloat(), xy[1].toFloat(), flags);
    }
    // Sets the bounds from the stitches, so the writer finds them filled in; boundsBeforeWriting
    // builds its pattern by hand to test the case where they are not.
    p.updateBounds();
    return p;
}

QString hexOf(ByteView bytes)
{
    // Upper case and single spaces match the form of the expected strings in the tables, which are
    // compared as plain text.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex(' ').toUpper());
}

// The file header is 20 bytes, 8 of signature and 12 more, and stores this same offset as 14 00 00
// 00.
constexpr std::size_t pec = 20;       // the PEC block's offset in a written PES file
// One bit per pixel: 48 / 8 = 6 bytes a row, times 38 rows = 228.
constexpr std::size_t iconSize = 228; // one 48 x 38 thumbnail

// The thumbnails at the end of a written PES file: the whole design, then one per colour block.
std::size_t thumbnailCount(ByteView pes)
{
    // The byte at 48 holds the number of colour blocks minus one. Adding that one back and one
    // more for the whole design gives + 2: a single block stores 0 and has two thumbnails.
    return std::size_t(pes[pec + 48]) + 2;
}
ByteView thumbnail(ByteView pes, std::size_t index)
{
    // Counts back from the end of the file because the stream before the thumbnails varies in
    // length. With three thumbnails, index 0 starts 684 bytes before the end and index 2 starts
    // 228 before it.
    return pes.subspan(pes.size() - (thumbnailCount(pes) - index) * iconSize, iconSize);
}
bool pixel(ByteView icon, int x, int y)
{
    // The leftmost pixel is the highest bit: x = 47 is in byte 5 of its row under mask 0x01.
    return icon[std::size_t(y * 6 + x / 8)] & (0x80 >> (x % 8));
}
int pixelCount(ByteView icon)
{
    int n = 0;
    for (std::uint8_t b : icon)
        n += std::popcount(b);
    return n;
}

// The stitch stream of a written PES file: between the stitch section header and the thumbnails.
ByteView stitchStreamOf(ByteView pes)
{
    // 528 is 512 bytes of labels, colour table and padding plus the 16-byte stitch section header.
    // What remains in front of the thumbnails is the stream, including its FF.
    return pes.subspan(pec + 528, pes.size() - pec - 528 - thumbnailCount(pes) * iconSize);
}

// `p` with `count` more stitches made by `stitch(i)`.
template <typename Make> EmbPattern withMore(EmbPattern p, int count, Make stitch)
{
    // The pattern is taken by value, so the callers' shared base pattern stays as it was for the
    // next row.
    for (int i = 0; i < count; ++i)
        stitch(p, i);
    return p;
}

} // namespace

class TestWriters : public QObject
{
    Q_OBJECT

private slots:
    void pesHeader()
    {
        const Bytes pes = *PesWriter::writePes(parseStitches("0,0 10,10"));
        QCOMPARE(hexOf(ByteView(pes).first(20)),
                 hexOf(concat({ascii("#PES0001"), hex("14000000 0000 0000 0100 FFFF")})));
        QCOMPARE(hexOf(ByteView(pes).subspan(pec, 48)), hexOf(concat({ascii("LA:Converted       \r            "),
                                                                      hex("FF 00 06 26"), ascii("            ")})));
        // Padding up to 512, the stitch section header, then the thumbnails at the end.
        QCOMPARE(pes[pec + 50], 0x20);
        // With one block the table takes the bytes at 48 and 49, so padding starts at 50. More
        // blocks push that start back, but even 256 indexes end at 304, well before 512.
        QCOMPARE(pes[pec + 511], 0x20);
        QCOMPARE(hexOf(ByteView(pes).subspan(pec + 512, 2)), "00 00");
        QCOMPARE(hexOf(ByteView(pes).subspan(pec + 517, 3)), "31 FF F0");
        // Width and height come first, 10 each, as little-endian 16-bit values.
        QCOMPARE(hexOf(ByteView(pes).subspan(pec + 520, 8)), hexOf(hex("0A00 0A00 E001 B001")));
        ByteCursor length(pes, pec + 514);
        // The three-byte length counts from the start of the stitch section to the end of the
        // file, thumbnails included: here 16 + 5 + 456 = 477.
        QCOMPARE(std::size_t(*length.readUInt24LE()), pes.size() - pec - 512);
        // One colour block: the stream, the whole design and one block thumbnail.
        const std::size_t stream = pes.size() - pec - 528 - 2 * 228;
        // The stitch at 0,0, the step 10,10 and the end byte.
        QCOMPARE(hexOf(ByteView(pes).subspan(pec + 528, stream)), "00 00 0A 0A FF");
    }

    void pesColors_data()
    {
        QTest::addColumn<QList<int>>("colors");
        QTest::addColumn<int>("colorChanges");
        QTest::addColumn<QString>("table"); // count byte and index bytes
        // Even without a thread colour there is one block, so one index is written and it is 0.
        QTest::newRow("none: black") << QList<int>{} << 0 << "00 00";
        QTest::newRow("red and orange") << QList<int>{0xED171F, 0xFEBA35} << 1 << "01 05 0C";
        // Two changes make three blocks but only one colour is given; the remaining blocks get
        // index 0 instead of repeating the last colour.
        QTest::newRow("past the list: black") << QList<int>{0xFFFF00} << 2 << "02 0D 00 00";
        QTest::newRow("nearest entry") << QList<int>{0xFE0000} << 0 << "00 05";
        // The entry chosen is 0x39, which is 57: entry 64 is left out of the search even when the
        // colour would suggest it.
        QTest::newRow("index 64 never used") << QList<int>{0xFFC8C8} << 0 << "00 39";
    }
    void pesColors()
    {
        QFETCH(QList<int>, colors);
        QFETCH(int, colorChanges);
        QFETCH(QString, table);
        EmbPattern p = parseStitches("0,0 10,10");
        // Every change opens another block, even when no stitch follows it, and so adds an index
        // and a thumbnail.
        for (int i = 0; i < colorChanges; ++i)
            p.addStitch(10, 10, StitchFlags::colorChange);
        for (int c : colors)
            p.threadColors.push_back(EmbColor::fromRgb(std::uint32_t(c)));
        const Bytes pes = *PesWriter::writePes(p);
        // One count byte and colorChanges + 1 indexes make up the compared length.
        QCOMPARE(hexOf(ByteView(pes).subspan(pec + 48, std::size_t(colorChanges + 2))), table);
        QCOMPARE(thumbnailCount(pes), std::size_t(colorChanges + 2));
    }

    void pecStream_data()
    {
        QTest::addColumn<QString>("stitches");
        QTest::addColumn<QString>("stream");
        // The extra 00 00 precedes a first ordinary stitch that moves on both axes. First stitches
        // such as 63,0 or 1,0 in later rows move on one axis and get none, and neither does a
        // first jump.
        QTest::newRow("zero stitch first") << "10,10 20,30"
                                           << "00 00 0A 0A 0A 14 FF";
        QTest::newRow("no zero stitch when dx is 0") << "0,5"
                                                     << "00 05 FF";
        // Long values have 12 bits behind the high bit 0x80, with 0x10 added for a jump: 300 =
        // 0x12C gives 91 2C, and -2 = 0xFFE gives 9F FE. A trim adds 0x20 instead, hence A1 2C in
        // the next row.
        QTest::newRow("first travel is a jump") << "300,-2J"
                                                << "91 2C 9F FE FF";
        QTest::newRow("later travel is a trim") << "0,0 300,-2J"
                                                << "00 00 A1 2C AF FE FF";
        // A step beyond 2047 is split: 87 FF is 2047 and 83 B9 is 953, together 3000. The dy of 0
        // keeps its one-byte form, while in a jump it is written long as 90 00.
        QTest::newRow("long ordinary move") << "3000,0"
                                            << "87 FF 00 83 B9 00 FF";
        QTest::newRow("long jump") << "3000,0J"
                                   << "97 FF 90 00 93 B9 90 00 FF";
        // When the travel leads straight into a colour change, a 00 00 stitch is placed before FE
        // B0. After an ordinary stitch, as at the second change of the next row, none is added.
        QTest::newRow("colour change after a jump") << "10,10J 10,10C"
                                                    << "90 0A 90 0A 00 00 FE B0 02 FF";
        QTest::newRow("colour changes alternate") << "10,10J 10,10C 15,15 15,15C"
                                                  << "90 0A 90 0A 00 00 FE B0 02 05 05 FE B0 01 FF";
        QTest::newRow("end stops the stream") << "1,0 1,0E 5,5"
                                              << "01 00 FF";
        // Short values are seven-bit two's complement, so -63 is 0x41. The second step is 63,-63,
        // and each axis picks its form separately: 80 3F is long while 41 stays short.
        QTest::newRow("short and long values") << "62,-63 125,-126"
                                               << "00 00 3E 41 80 3F 41 FF";
        QTest::newRow("63 takes the long form") << "63,0"
                                                << "80 3F 00 FF";
        // Rounded positions, differences of rounded positions: 0, 0, 1, 1.
        QTest::newRow("fractions do not drift") << "0,0 0.4,0 0.8,0 1.2,0"
                                                << "00 00 00 00 01 00 00 00 FF";
        // 0.5 becomes 1 and -0.5 becomes -1, written as 7F. Rounding halves upward would turn the
        // second into 0.
        QTest::newRow("halves away from zero") << "0.5,-0.5"
                                               << "00 00 01 7F FF";
    }
    void pecStream()
    {
        QFETCH(QString, stitches);
        QFETCH(QString, stream);
        const auto pes = PesWriter::writePes(parseStitches(stitches));
        // The result is checked before it is opened, so a refused row fails as a test instead of
        // reading a value that isn't there.
        QVERIFY(pes);
        QCOMPARE(hexOf(stitchStreamOf(*pes)), stream);
    }

    void thumbnailScale()
    {
        // 100 wide, 50 high: scale 0.46, offsetX 1, offsetY 7.5.
        const Bytes pes = *PesWriter::writePes(parseStitches("0,0 100,50"));
        // The drawing area is 46 x 36, a margin of one pixel in 48 x 38. The scale is the smaller
        // of 46/100 and 36/50, and centring gives (48-46)/2 = 1 and (38-23)/2 = 7.5. The row of
        // the last point, 30.5, rounds up to 31.
        const ByteView icon = thumbnail(pes, 0);
        QVERIFY(pixel(icon, 1, 8));   // (0 * 0.46 + 1, round(0 + 7.5))
        QVERIFY(pixel(icon, 47, 31)); // (100 * 0.46 + 1, round(23 + 7.5))
        QVERIFY(!pixel(icon, 0, 8));
        QVERIFY(!pixel(icon, 1, 7));
        QCOMPARE(pixelCount(icon), 47); // one pixel per column from 1 to 47
        // The block's own thumbnail shows the same line.
        QCOMPARE(hexOf(thumbnail(pes, 1)), hexOf(icon));
    }

    void thumbnailsPerBlock()
    {
        // Block 0 draws the top line, block 1 the bottom one; the whole design both.
        const Bytes pes = *PesWriter::writePes(parseStitches("0,0 100,0 100,0C 0,100 100,100"));
        // Columns 0 to 7 and 24 to 31 are enough to tell whether a line crosses the row, since
        // both lines run from column 6 to 42 at this scale.
        const auto row = [](ByteView icon, int y) { return icon[std::size_t(y * 6)] | icon[std::size_t(y * 6 + 3)]; };
        QCOMPARE(thumbnailCount(pes), std::size_t(3));
        const ByteView whole = thumbnail(pes, 0), first = thumbnail(pes, 1), second = thumbnail(pes, 2);
        // The sum holds because the lines don't overlap and no line joins the blocks: a stroke
        // from 100,0 to 0,100 in the whole design would raise its count.
        QCOMPARE(pixelCount(whole), pixelCount(first) + pixelCount(second));
        // 100 x 100: scale 0.36, offsetY 1, so the lines lie on rows 1 and 37.
        QVERIFY(row(first, 1) && !row(first, 37));
        // Blocks are drawn at the scale and position of the whole design. Fitted to its own
        // bounds, the second block would not lie on row 37.
        QVERIFY(!row(second, 1) && row(second, 37));
        QVERIFY(row(whole, 1) && row(whole, 37));
        // A design without area has empty thumbnails.
        QCOMPARE(pixelCount(thumbnail(*PesWriter::writePes(parseStitches("0,0 50,0")), 0)), 0);
    }

    void boundsBeforeWriting()
    {
        EmbPattern p;
        p.addStitch(0, 0);
        p.addStitch(40, 30);
        // Bounds all 0: computed before writing.
        Bytes pes = *PesWriter::writePes(p);
        // 28 00 and 1E 00 are 40 and 30, measured from the stitches because updateBounds was not
        // called here.
        QCOMPARE(hexOf(ByteView(pes).subspan(pec + 520, 4)), "28 00 1E 00");
        // Width 0 but height 10: kept as they are.
        p.maxY = 10;
        pes = *PesWriter::writePes(p);
        // The stitches still span 40 x 30, yet a single non-zero bound is enough to stop the
        // recalculation. The width of 0 also shows that the first call left the bounds of p
        // untouched.
        QCOMPARE(hexOf(ByteView(pes).subspan(pec + 520, 4)), "00 00 0A 00");
    }

    void refused_data()
    {
        QTest::addColumn<EmbPattern>("pattern");
        QTest::addColumn<int>("error");
        using E = PesWriter::WriteError;
        const EmbPattern base = parseStitches("0,0 10,10");
        // 256 changes make 257 blocks, which would need 256 in the count byte.
        QTest::newRow("257 colour blocks")
            << withMore(base, 256, [](EmbPattern &p, int) { p.addStitch(10, 10, StitchFlags::colorChange); })
            << int(E::TooManyColorBlocks);
        QTest::newRow("NaN") << withMore(base, 1, [](EmbPattern &p, int) { p.addStitch(std::nanf(""), 0); })
                             << int(E::CoordinatesNotFinite);
        QTest::newRow("infinity") << withMore(base, 1, [](EmbPattern &p, int) {
            p.addStitch(0, std::numeric_limits<float>::infinity());
        }) << int(E::CoordinatesNotFinite);
        // Finite, so it passes the check for NaN and infinity, but far too large to be converted
        // to an integer position.
        QTest::newRow("huge") << withMore(base, 1, [](EmbPattern &p, int) { p.addStitch(1e30f, 0); })
                              << int(E::CoordinatesOutOfRange);
        // Each step of 200000 needs 98 moves of at most 2047, at three bytes each. Over 100000
        // stitches that is about 29 million bytes, above the 16777215 that the 24-bit length can
        // hold.
        QTest::newRow("block past 24 bits")
            << withMore(base, 100000, [](EmbPattern &p, int i) { p.addStitch(i % 2 ? 100000.f : -100000.f, 0); })
            << int(E::BlockTooLong);
    }
    void refused()
    {
        QFETCH(EmbPattern, pattern);
        QFETCH(int, error);
        const auto pes = PesWriter::writePes(pattern);
        QVERIFY(!pes);
        QCOMPARE(int(pes.error()), error);
        QVERIFY(!PesWriter::describe(pes.error()).empty());
    }

    void mostColorBlocksWritten()
    {
        EmbPattern p = parseStitches("0,0 10,10");
        // 255 changes make 256 blocks, the highest number the count byte can express. The pattern
        // has no thread colours, yet reading it back gives one per block.
        for (int i = 0; i < 255; ++i)
            p.addStitch(10, 10, StitchFlags::colorChange);
        const auto pes = PesWriter::writePes(p);
        QVERIFY(pes);
        QCOMPARE((*pes)[pec + 48], 255);
        QCOMPARE(readPes(*pes).threadColors.size(), std::size_t(256));
    }

    void exp_data()
    {
        QTest::addColumn<QString>("stitches");
        QTest::addColumn<QString>("bytes");
        // EXP counts y the other way, so 5 is written as FB. Each move is one signed byte per
        // axis, and 80 10 closes the file.
        QTest::newRow("y negated") << "10,5 20,5"
                                   << "0A FB 0A 00 80 10";
        // 300 is split as 127 + 127 + 46.
        QTest::newRow("long ordinary move") << "300,0"
                                            << "7F 00 7F 00 2E 00 80 10";
        // 80 80 00 00 opens the travel and each part of it follows 80 04. The negated -200 is
        // split into -127 (81) and -73 (B7). The stitch at 0,0 does not move and writes nothing.
        QTest::newRow("long jump") << "0,0 0,200J"
                                   << "80 80 00 00 80 04 00 81 80 04 00 B7 80 10";
        QTest::newRow("two trims, one marker") << "5,0T 10,0T"
                                               << "80 80 00 00 80 04 05 00 80 04 05 00 80 10";
        QTest::newRow("trim without movement") << "0,0T"
                                               << "80 80 00 00 80 10";
        // The colour change ends the travel, so the second jump writes the 80 80 marker again,
        // unlike the two trims above that share one.
        QTest::newRow("colour change between jumps")
            << "5,0J 5,0C 10,0J"
            << "80 80 00 00 80 04 05 00 80 01 00 00 80 80 00 00 80 04 05 00 80 10";
        QTest::newRow("small moves add up") << "0,0 0.4,0 0.8,0"
                                            << "01 00 80 10";
        // The rounded positions are 0, 1, 1, 2, 2, so two steps of 1 are written. Rounding each
        // difference of 0.4 by itself would lose the whole movement.
        QTest::newRow("fractions do not drift") << "0.4,0 0.8,0 1.2,0 1.6,0 2.0,0"
                                                << "01 00 01 00 80 10";
        QTest::newRow("nothing after the end") << "1,0 1,0E 5,5"
                                               << "01 00 80 10";
        QTest::newRow("empty") << ""
                               << "80 10";
        // 0x80 introduces commands, so -128 cannot be a single move and becomes -127 and -1.
        QTest::newRow("never 0x80 as a move") << "-128,0"
                                              << "81 00 FF 00 80 10";
    }
    void exp()
    {
        QFETCH(QString, stitches);
        QFETCH(QString, bytes);
        QCOMPARE(hexOf(*PesWriter::writeExp(parseStitches(stitches))), bytes);
    }

    void expRefused()
    {
        EmbPattern p = parseStitches("0,0");
        p.addStitch(std::nanf(""), 1);
        QCOMPARE(PesWriter::writeExp(p).error(), PesWriter::WriteError::CoordinatesNotFinite);
        // Long moves add up to more than an EXP file may hold: refused before it is written.
        EmbPattern zigzag;
        // Each step of 200000 takes 1575 moves of at most 127, two bytes each, or about 315
        // million bytes in all.
        for (int i = 0; i < 100000; ++i)
            zigzag.addStitch(i % 2 ? 100000.f : -100000.f, 0);
        QCOMPARE(PesWriter::writeExp(zigzag).error(), PesWriter::WriteError::TooLarge);
    }

    void inf_data()
    {
        QTest::addColumn<QList<int>>("colors");
        QTest::addColumn<QString>("bytes");
        // Numbers are big-endian. The third one counts the bytes after it: 4 here, for the thread
        // count of 0.
        QTest::newRow("empty") << QList<int>{} << "00 00 00 01 00 00 00 08 00 00 00 04 00 00 00 00";
        // 0x1D is 29: 4 bytes of thread count and a 25-byte record, whose own length field 0x19
        // includes its two bytes. The text is given with its length of 16, since it contains nulls
        // at which a plain C string would stop.
        QTest::newRow("one red thread") << QList<int>{0xFF0000}
                                        << hexOf(
                                               concat({hex("00000001 00000008 0000001D 00000001 0019 0000 FF0000 0001"),
                                                       ascii(std::string_view("Unknown\0Unknown\0", 16))}));
    }
    void inf()
    {
        QFETCH(QList<int>, colors);
        QFETCH(QString, bytes);
        EmbPattern p;
        for (int c : colors)
            p.threadColors.push_back(EmbColor::fromRgb(std::uint32_t(c)));
        const Bytes inf = *PesWriter::writeInf(p);
        QCOMPARE(hexOf(inf), bytes);
        const auto threads = InfReader::read(inf);
        // Compared before the loop, so that both lists can be indexed with the same i.
        QCOMPARE(threads.size(), std::size_t(colors.size()));
        for (std::size_t i = 0; i < threads.size(); ++i) {
            QCOMPARE(threads[i].color, p.threadColors[i]);
            QCOMPARE(threads[i].description, std::optional<std::string>("Unknown"));
        }
    }

    void infLimit()
    {
        EmbPattern p;
        p.threadColors.assign(256, EmbColor(1, 2, 3));
        const auto inf = PesWriter::writeInf(p);
        QVERIFY(inf);
        // 256 threads are still accepted and all come back from the reader; the one added next is
        // the first to be refused.
        QCOMPARE(InfReader::read(*inf).size(), std::size_t(256));
        p.threadColors.push_back(EmbColor(4, 5, 6));
        QCOMPARE(PesWriter::writeInf(p).error(), PesWriter::WriteError::TooManyThreads);
    }
};

// Runs without an application object, since none of these tests needs an event loop.
QTEST_APPLESS_MAIN(TestWriters)
#include "tst_writers.moc"
