// VP4 fallback decoder: point blocks in the "edo_" section, serpentine fills and how they join a design.
#include "embroidery/Vp4Reader.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/Vp4Builder.h"

#include <QTest>

using namespace loomcast;
using namespace loomcast::fixtures;
namespace vp4 = loomcast::Vp4Reader;

// Builds small stitch-data sections byte by byte, scans them and compares the blocks found, and
// the stitches they turn into, with literal expectations. A typical test makes a region, wraps it
// with edoFile and reads it with scan; some go on to flattenEdoBlocks or appendEdoFallback, which
// give the final stitches. Many data rows come in pairs on both sides of a limit, so a shifted
// limit shows up as one failing row. The metatype declarations let QTest store these types in its
// data columns.
Q_DECLARE_METATYPE(loomcast::Bytes)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<loomcast::Stitch>)

namespace {

// Identical points give a box without width or height, so such a block earns no fill and the
// number of blocks stays easy to predict. Raw coordinates are tenths: the default 1000 reads back
// as 100.
std::vector<Vp4EdoPoint> samePoints(int count, std::uint16_t x = 1000, std::uint16_t y = 1000)
{
    return std::vector<Vp4EdoPoint>(static_cast<std::size_t>(count), Vp4EdoPoint{x, y, 0});
}

// A file whose "edo_" section has one thread with the given region bytes.
Bytes edoFile(const Bytes &region, std::optional<EmbColor> color = EmbColor(9, 8, 7))
{
    return Vp4Builder::file(Vp4Builder::edoSection({{color, region}}));
}

// Turns a missing result into an empty list, so a file without a usable section and one without
// blocks look alike here. Tests that must tell the two apart call scanEdoBlocks themselves.
std::vector<vp4::EdoRawBlock> scan(const Bytes &data)
{
    return vp4::scanEdoBlocks(data).value_or(std::vector<vp4::EdoRawBlock>{});
}

std::string pointsText(const vp4::EdoRawBlock &block)
{
    std::vector<Stitch> stitches;
    // The raw flags are left behind, so the text shows positions alone.
    for (const vp4::EdoRawStitch &p : block.stitches)
        stitches.push_back(Stitch{p.x, p.y, {}});
    return Vp4Builder::describe(stitches);
}

} // namespace

class TestVp4Edo : public QObject
{
    Q_OBJECT

private slots:
    void pointCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("blocks");
        // A block holds 2 to 500 points. With one point too few or too many it is not taken at
        // all, rather than cut to size.
        QTest::newRow("1") << 1 << 0;
        QTest::newRow("2") << 2 << 1;
        QTest::newRow("500") << 500 << 1;
        QTest::newRow("501") << 501 << 0;
    }
    void pointCount()
    {
        QFETCH(int, count);
        QFETCH(int, blocks);
        // The 20 zero bytes leave some room behind the block, but too little for a fill, which
        // needs more than 50.
        const Bytes region = concat({Vp4Builder::edoPointBlock(samePoints(count)), Bytes(20, 0)});
        const auto found = scan(edoFile(region));
        QCOMPARE(int(found.size()), blocks);
        // front() needs a non-empty list, so the size is compared only in rows that expect a
        // block.
        if (blocks)
            QCOMPARE(int(found.front().stitches.size()), count);
    }

    void pointChecks_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("flag");
        QTest::addColumn<bool>("taken");
        // A block of 7 points; the checked ones are 0, 1, 2, 5 and 6.
        QTest::newRow("x 49") << 0 << 49 << 1000 << 0 << false;
        // Both ends of a range are allowed: x from 50 to 13000 and y from 50 to 10500, which is 5
        // to 1300 and 5 to 1050 after the division by ten.
        QTest::newRow("x 50") << 0 << 50 << 1000 << 0 << true;
        QTest::newRow("x 13000") << 0 << 13000 << 1000 << 0 << true;
        QTest::newRow("x 13001") << 0 << 13001 << 1000 << 0 << false;
        QTest::newRow("y 49") << 1 << 1000 << 49 << 0 << false;
        QTest::newRow("y 50") << 1 << 1000 << 50 << 0 << true;
        QTest::newRow("y 10500") << 6 << 1000 << 10500 << 0 << true;
        QTest::newRow("y 10501") << 6 << 1000 << 10501 << 0 << false;
        QTest::newRow("flag 1") << 0 << 1000 << 1000 << 1 << true;
        // These are the first three and the last two of the seven points. One flag of 2 among them
        // rejects the whole block.
        for (int index : {0, 1, 2, 5, 6})
            QTest::addRow("flag 2 at %d", index) << index << 1000 << 1000 << 2 << false;
        // A middle point passes with values that would sink a checked one, so code that uses the
        // blocks can meet flags and coordinates outside the limits.
        QTest::newRow("flag 2 unchecked") << 3 << 1000 << 1000 << 2 << true;
        QTest::newRow("x 49 unchecked") << 4 << 49 << 1000 << 0 << true;
    }
    void pointChecks()
    {
        QFETCH(int, index);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, flag);
        QFETCH(bool, taken);
        std::vector<Vp4EdoPoint> points = samePoints(7);
        // The other six points stay valid, so the changed one alone decides the outcome.
        points[std::size_t(index)] = {std::uint16_t(x), std::uint16_t(y), std::uint8_t(flag)};
        const auto found = scan(edoFile(Vp4Builder::edoPointBlock(points)));
        // Nothing follows the block in its region, so no fill can join it and a taken block means
        // exactly one entry.
        QCOMPARE(found.size() == 1, taken);
        if (taken) {
            const vp4::EdoRawStitch &p = found[0].stitches[std::size_t(index)];
            QCOMPARE(p.x, float(x) / 10);
            QCOMPARE(p.y, float(y) / 10);
            QCOMPARE(int(p.rawFlag), flag);
        }
    }

    void blockBecomesStitches()
    {
        // The middle point carries flag 1. It is kept in rawFlag but leaves no mark on the
        // flattened stitch.
        const Bytes data = edoFile(Vp4Builder::edoPointBlock({{1000, 1000, 0}, {2000, 1000, 1}, {2000, 3000, 0}}));
        const auto found = scan(data);
        QCOMPARE(found.size(), std::size_t(1));
        QCOMPARE(found[0].jumpX, 100.0f);
        QCOMPARE(found[0].jumpY, 100.0f);
        QCOMPARE(found[0].stitches[1].rawFlag, std::uint8_t(1));
        QCOMPARE(found[0].threadColor, std::optional<EmbColor>(EmbColor(9, 8, 7)));
        // The thread starts at byte 44: 16 bytes of file head, 12 of section header and the 16
        // that precede the first thread.
        QCOMPARE(found[0].threadOffset, std::optional<vp4::Offset>(16 + 12 + 16));
        QVERIFY(!found[0].isFill);
        // Flattening puts a jump before the first point and repeats the last point as the end
        // stitch, so three points become five stitches.
        QCOMPARE(Vp4Builder::describe(vp4::flattenEdoBlocks(found)),
                 std::string("100,100J 100,100 200,100 200,300 200,300E"));
    }

    void searchWindows_data()
    {
        QTest::addColumn<int>("firstGap");
        QTest::addColumn<int>("secondGap");
        QTest::addColumn<int>("blocks");
        QTest::newRow("at the start") << 0 << 0 << 2;
        QTest::newRow("99 after the thread") << 99 << 0 << 2;
        // The first search covers offsets 0 to 99 after the thread. With the first block out of
        // reach the second is lost too, because the wider window of 200 opens only once a block
        // has been found.
        QTest::newRow("100 after the thread") << 100 << 0 << 0;
        QTest::newRow("199 after a block") << 0 << 199 << 2;
        QTest::newRow("200 after a block") << 0 << 200 << 1;
    }
    void searchWindows()
    {
        QFETCH(int, firstGap);
        QFETCH(int, secondGap);
        QFETCH(int, blocks);
        const Bytes block = Vp4Builder::edoPointBlock(samePoints(2));
        // Zero bytes cannot pass for a block, as a count of 0 is below the minimum of 2.
        const Bytes region =
            concat({Bytes(std::size_t(firstGap), 0), block, Bytes(std::size_t(secondGap), 0), block, Bytes(10, 0)});
        QCOMPARE(int(scan(edoFile(region)).size()), blocks);
    }

    void fill_data()
    {
        QTest::addColumn<int>("spare");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("60 bytes left") << 60
                                       << std::string("100.50,103.50 145.50,103.50 190.50,103.50 199.50,103.50 "
                                                      "199.50,101.50 154.50,101.50 109.50,101.50 100.50,101.50");
        // 51 is the smallest remainder that gives a fill. The remainder only switches the fill on:
        // its shape is the same as with 60 bytes.
        QTest::newRow("51 bytes left") << 51
                                       << std::string("100.50,103.50 145.50,103.50 190.50,103.50 199.50,103.50 "
                                                      "199.50,101.50 154.50,101.50 109.50,101.50 100.50,101.50");
        QTest::newRow("50 bytes left") << 50 << std::string();
    }
    void fill()
    {
        QFETCH(int, spare);
        QFETCH(std::string, expected);
        // Points spanning x 100 to 200 and y 100 to 104.
        const Bytes region =
            concat({Vp4Builder::edoPointBlock({{1000, 1000, 0}, {2000, 1040, 0}}), Bytes(std::size_t(spare), 0)});
        // The box is drawn in by 0.5 on each side. The first row lies at y 103.5 and steps along x
        // by 45: 100.5, 145.5, 190.5, then the edge 199.5. The next row is 2 lower, at 101.5, and
        // runs back: 199.5, 154.5, 109.5, 100.5. A third row at 99.5 would leave the box.
        const auto found = scan(edoFile(region));
        if (expected.empty()) {
            QCOMPARE(found.size(), std::size_t(1));
            return;
        }
        QCOMPARE(found.size(), std::size_t(2));
        const vp4::EdoRawBlock &fill = found[1];
        QVERIFY(fill.isFill);
        QCOMPARE(fill.offset, found[0].offset); // the region start: the block sits right after the thread
        QCOMPARE(fill.jumpX, 100.5f);
        QCOMPARE(fill.jumpY, 103.5f);
        QCOMPARE(fill.threadColor, std::optional<EmbColor>(EmbColor(9, 8, 7)));
        QCOMPARE(pointsText(fill), expected);
    }

    void noFillForThinBoxes_data()
    {
        QTest::addColumn<int>("x1");
        QTest::addColumn<int>("y1");
        // A side of exactly 1 is not enough in either direction: y 100 to 101 here, x 100 to 101
        // in the last row.
        QTest::newRow("1 high") << 2000 << 1010;
        QTest::newRow("1.5 high") << 2000 << 1015; // height above 1, but hi y is not above lo y + 0.5
        QTest::newRow("1 wide") << 1010 << 2000;
    }
    void noFillForThinBoxes()
    {
        QFETCH(int, x1);
        QFETCH(int, y1);
        // 80 spare bytes are well past the 51 a fill needs, so a missing fill can only come from
        // the shape of the box.
        const Bytes region = concat(
            {Vp4Builder::edoPointBlock({{1000, 1000, 0}, {std::uint16_t(x1), std::uint16_t(y1), 0}}), Bytes(80, 0)});
        QCOMPARE(scan(edoFile(region)).size(), std::size_t(1));
    }

    void fillsComeFirst()
    {
        // Two threads: the first region has a fill, the second only a point block.
        const Bytes first = concat({Vp4Builder::edoPointBlock({{1000, 1000, 0}, {2000, 1040, 0}}), Bytes(60, 0)});
        // No bytes follow this block, which is why its region gets no fill although its box of 10
        // by 10 would be large enough.
        const Bytes second = Vp4Builder::edoPointBlock({{500, 500, 0}, {600, 600, 0}});
        const Bytes data = Vp4Builder::file(Vp4Builder::edoSection({{EmbColor(1, 1, 1), first}, {{}, second}}));
        const auto found = scan(data);
        QCOMPARE(found.size(), std::size_t(3));
        // The scan lists the point blocks of both threads before the fill, while flattening puts
        // the fill in front. The order changes inside flattenEdoBlocks, so positions in one result
        // do not carry over to the other.
        QVERIFY(!found[0].isFill && !found[1].isFill && found[2].isFill);
        QCOMPARE(found[1].threadColor, std::optional<EmbColor>());
        // The blocks are joined by jumps alone, even where the thread changes, and a single end
        // stitch closes them all.
        QCOMPARE(Vp4Builder::describe(vp4::flattenEdoBlocks(found)),
                 std::string("100.50,103.50J 100.50,103.50 145.50,103.50 190.50,103.50 199.50,103.50 "
                             "199.50,101.50 154.50,101.50 109.50,101.50 100.50,101.50 "
                             "100,100J 100,100 200,104 50,50J 50,50 60,60 60,60E"));
    }

    void noUsableSection_data()
    {
        QTest::addColumn<Bytes>("data");
        const Bytes block = Vp4Builder::edoPointBlock(samePoints(2));
        // The block itself is valid but stands outside a stitch-data section.
        QTest::newRow("no edo_") << Vp4Builder::file(block);
        // These 16 bytes are just the part that precedes the first thread, so nothing is left to
        // hold one.
        QTest::newRow("16 bytes long") << Vp4Builder::file(Vp4Builder::section("edo_", Bytes(16, 0)));
        QTest::newRow("past the data") << Vp4Builder::file(
            Vp4Builder::sectionWithLength("edo_", concat({Vp4Builder::thread(EmbColor()), block}), 0xFFFFFFFFu));
    }
    void noUsableSection()
    {
        QFETCH(Bytes, data);
        // An unusable section gives no value at all, unlike the empty list that
        // regionsWithoutBlocks expects.
        QVERIFY(!vp4::scanEdoBlocks(data));
        EmbPattern pattern;
        vp4::appendEdoFallback(data, pattern);
        // The fallback adds nothing here, not even an end stitch.
        QVERIFY(pattern.stitches.empty());
    }

    void regionsWithoutBlocks_data()
    {
        QTest::addColumn<Bytes>("data");
        const Bytes block = Vp4Builder::edoPointBlock(samePoints(2));
        // Two points need 14 bytes, 4 for the count and 5 for each point, so the cut takes the
        // last byte of the block.
        QTest::newRow("region of 13 bytes") << edoFile(Bytes(block.begin(), block.begin() + 13));
        // A thread length below 5 is no thread, so its bytes belong to no region.
        QTest::newRow("short thread") << Vp4Builder::file(
            Vp4Builder::section("edo_", concat({Bytes(16, 0), Vp4Builder::section("thrd", Bytes(4, 0)),
                                                Vp4Builder::edoPointBlock(samePoints(2))})));
        // A thread whose stated end passes the section.
        QTest::newRow("thread past the section") << Vp4Builder::file(Vp4Builder::section(
            "edo_", concat({Bytes(16, 0), Vp4Builder::sectionWithLength("thrd", Bytes(11, 0), 0xFFFFFFF4u),
                            Vp4Builder::edoPointBlock(samePoints(2))})));
    }
    void regionsWithoutBlocks()
    {
        QFETCH(Bytes, data);
        const auto found = vp4::scanEdoBlocks(data);
        // The section itself is sound, so there is a value, and it is an empty list.
        QVERIFY(found);
        QVERIFY(found->empty());
    }

    void joinsPattern_data()
    {
        QTest::addColumn<std::vector<Stitch>>("before");
        QTest::addColumn<std::string>("expected");
        const std::string tail = "100,100J 100,100 200,100 200,100E";
        QTest::newRow("empty") << std::vector<Stitch>{} << tail;
        // The old end stitch becomes the C stitch in place, so the joined design keeps a single
        // end.
        QTest::newRow("ends with end") << std::vector<Stitch>{{0, 0, {}}, {10, 10, {}}, {10, 10, StitchFlags::end}}
                                       << "0,0 10,10 10,10C " + tail;
        // Without an end stitch the last position is repeated as C.
        QTest::newRow("no end") << std::vector<Stitch>{{0, 0, {}}, {7, 7, {}}} << "0,0 7,7 7,7C " + tail;
        // A lone end stitch counts as no design. It is removed, and the result equals that of an
        // empty pattern.
        QTest::newRow("only an end") << std::vector<Stitch>{{5, 5, StitchFlags::end}} << tail;
    }
    void joinsPattern()
    {
        QFETCH(std::vector<Stitch>, before);
        QFETCH(std::string, expected);
        EmbPattern pattern;
        pattern.stitches = before;
        vp4::appendEdoFallback(edoFile(Vp4Builder::edoPointBlock({{1000, 1000, 0}, {2000, 1000, 0}})), pattern);
        QCOMPARE(Vp4Builder::describe(pattern.stitches), expected);
    }

    void fillCeiling()
    {
        // Regions of 88 bytes whose points span the largest box each ask for about 16000 fill points:
        // 12000 of them would make about 190 million without the ceiling.
        const Bytes region = concat({Vp4Builder::edoPointBlock({{50, 50, 0}, {13000, 10500, 0}}), Bytes(51, 0)});
        // Drawn in by 0.5, the box is 1294 wide and 1044 high. A row holds 29 points 45 apart plus
        // the edge, and there are about 520 rows, so each region asks for roughly 15700 points.
        std::vector<Vp4EdoRegion> regions(12000, Vp4EdoRegion{EmbColor(1, 2, 3), region});
        const Bytes data = Vp4Builder::file(Vp4Builder::edoSection(regions));
        QVERIFY(data.size() < 1100000);
        const auto found = scan(data);
        std::int64_t fillPoints = 0;
        int fills = 0;
        for (const vp4::EdoRawBlock &b : found) {
            if (b.isFill) {
                fillPoints += std::int64_t(b.stitches.size());
                ++fills;
            }
        }
        QVERIFY(fills > 0);
        QVERIFY(fillPoints <= vp4::maxEdoFillPoints);
        // Fills are made whole or not at all.
        for (const vp4::EdoRawBlock &b : found) {
            // Fills stand at the end of the list, so back() is one of them. The regions are all
            // alike, so a shortened fill would differ in size from the rest.
            if (b.isFill)
                QCOMPARE(b.stitches.size(), found.back().stitches.size());
        }
        // The ceiling drops fills only: the point block of each of the 12000 regions is still
        // there.
        QCOMPARE(int(found.size()), 12000 + fills);
    }
};

// The moc include below has to stay, because a Q_OBJECT class defined in a source file needs its
// generated code compiled along with it.
QTEST_GUILESS_MAIN(TestVp4Edo)
#include "tst_vp4edo.moc"
