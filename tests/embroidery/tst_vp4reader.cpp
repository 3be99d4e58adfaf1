// VP4 reader: sub-designs, colours, placement, extent and the road to the fallback decoder.
#include "embroidery/Formats.h"
#include "embroidery/Vp4Reader.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/Vp4Builder.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace loomcast;
using namespace loomcast::fixtures;
namespace vp4 = loomcast::Vp4Reader;

// Reads complete files put together by the builder and compares the stitches as text and the
// colours as hex strings. The helpers make sound designs, which a test then alters in one place.
// Together the tests fix the order of decisions: thread blocks in sub-designs come first, a
// sub-design without threads is tried as one bare run, and the stitch-data fallback joins in only
// if no thread block was found. Colours come from the blocks kept, or from the thread sections of
// the whole file when there are none. In the expected texts J marks a jump, T a trim, C the stitch
// between blocks and E the end.
Q_DECLARE_METATYPE(loomcast::Bytes)
Q_DECLARE_METATYPE(std::string)

namespace {

const EmbColor red(0xFF, 0, 0);
const EmbColor green(0, 0xFF, 0);
const EmbColor blue(0, 0, 0xFF);
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The two byte strings go in front of and behind the sub-designs unchanged, which is how loose
// threads, info and stitch-data sections get into a file.
Bytes design(std::vector<Vp4SubDesign> subDesigns, Bytes before = {}, Bytes after = {})
{
    Vp4Design d;
    d.before = std::move(before);
    d.subDesigns = std::move(subDesigns);
    d.after = std::move(after);
    return Vp4Builder::build(d);
}

// The lead is raw bytes ahead of the threads. It can hold broken lettering sections, which the
// placement field of the sub-design could not express.
Vp4SubDesign subDesign(std::vector<Vp4Thread> threads, Bytes lead = {})
{
    Vp4SubDesign sd;
    sd.threads = std::move(threads);
    sd.lead = std::move(lead);
    return sd;
}

// A sub-design of one block (0, 0) (10, 0) (10, 20) placed by the given "ltrg" bytes.
Bytes placedBlock(const Bytes &lettering)
{
    // The box of this block has its centre at (5, 10), the point that a placement moves.
    return design({subDesign({Vp4Builder::blockThread(red, {{0, 0, {}}, {10, 0, {}}, {10, 20, {}}})}, lettering)});
}

// A stitch-data section with one thread whose point block runs (100, 100) to (200, 100).
Bytes edoSection(EmbColor color = EmbColor(7, 7, 7))
{
    return Vp4Builder::edoSection({{color, Vp4Builder::edoPointBlock({{1000, 1000, 0}, {2000, 1000, 0}})}});
}

} // namespace

class TestVp4Reader : public QObject
{
    Q_OBJECT

private slots:
    void emptyDesigns_data()
    {
        QTest::addColumn<Bytes>("data");
        const Bytes good = Vp4Builder::fromBlocks({{red, {{0, 0, {}}, {10, 10, {}}}}});
        Bytes capital = good;
        // Index 2 is the p of the signature, so one letter in the wrong case is enough to refuse
        // the file.
        capital[2] = 'P';
        QTest::newRow("empty") << Bytes{};
        // One byte short of the 16 that a file head takes.
        QTest::newRow("15 bytes") << padded(ascii("%Vp4%"), 15);
        QTest::newRow("capital P") << capital;
        QTest::newRow("signature only") << Vp4Builder::file({});
        QTest::newRow("cut after the signature") << Bytes(good.begin(), good.begin() + 15);
    }
    void emptyDesigns()
    {
        QFETCH(Bytes, data);
        const EmbPattern p = vp4::read(data);
        QVERIFY(p.stitches.empty());
        QVERIFY(p.threadColors.empty());
        QCOMPARE(p.minX, 0.0f);
        QCOMPARE(p.maxY, 0.0f);
        // Refused input leaves the pattern as new, isValid included, so it is the empty stitch
        // list that tells a caller nothing was read.
        QVERIFY(p.isValid);
        QVERIFY(!p.headerWidth);
    }

    void looseThreadColors()
    {
        // The second red adds nothing, the green thread has a header word of 1 and is skipped, and
        // the last thread has no colour to give.
        const Bytes before = concat({Vp4Builder::thread(red), Vp4Builder::thread(red), Vp4Builder::thread(blue),
                                     Vp4Builder::section("thrd", Vp4Builder::threadContent(green), 1),
                                     Vp4Builder::thread(std::nullopt)});
        const Bytes data = Vp4Builder::file(before);
        QCOMPARE(describeColors(vp4::collectThreadColors(data)), std::string("ff0000 0000ff"));
        const EmbPattern p = vp4::read(data);
        QCOMPARE(describeColors(p.threadColors), std::string("ff0000 0000ff"));
        QVERIFY(p.stitches.empty());
    }

    void plainRuns()
    {
        const Bytes data = Vp4Builder::fromBlocks({
            {red, {{100, 100, {}}, {110, 105, {}}, {120, 100, {}}, {200, 150, StitchFlags::trim}}},
            {blue, {{300, 300, {}}, {310, 300, {}}}},
            {green, {{400, 400, StitchFlags::trim}, {410, 410, {}}}},
        });
        const EmbPattern p = vp4::read(data);
        // A block starts with a jump to its first point, unless that point is a trim, as 400,400T
        // in the third block. Between blocks the last position is repeated as C, and after the
        // last block as E.
        QCOMPARE(Vp4Builder::describe(p.stitches), std::string("100,100J 100,100 110,105 120,100 200,150T 200,150C "
                                                               "300,300J 300,300 310,300 310,300C "
                                                               "400,400T 410,410 410,410E"));
        QCOMPARE(describeColors(p.threadColors), std::string("ff0000 0000ff 00ff00"));
        QCOMPARE(p.minX, 100.0f);
        QCOMPARE(p.maxX, 410.0f);
        QCOMPARE(p.minY, 100.0f);
        QCOMPARE(p.maxY, 410.0f);
        QVERIFY(p.isValid);
        QVERIFY(!p.headerWidth);
    }

    void regionColors_data()
    {
        QTest::addColumn<bool>("middleHasColor");
        QTest::addColumn<std::string>("expected");
        // Each block with a colour adds an entry, even one equal to its neighbour, whereas a
        // repeated loose thread colour is listed once.
        QTest::newRow("three colours, two equal") << true << std::string("ff0000 ff0000 0000ff");
        // A block without a colour is still set apart by C stitches but adds no entry, so there
        // can be fewer colours than blocks.
        QTest::newRow("one without colour") << false << std::string("ff0000 0000ff");
    }
    void regionColors()
    {
        QFETCH(bool, middleHasColor);
        QFETCH(std::string, expected);
        const std::vector<Stitch> run = {{0, 0, {}}, {5, 5, {}}};
        const Bytes data =
            design({subDesign({Vp4Builder::blockThread(red, run),
                               Vp4Builder::blockThread(middleHasColor ? std::optional(red) : std::nullopt, run),
                               Vp4Builder::blockThread(blue, run)})});
        const EmbPattern p = vp4::read(data);
        QCOMPARE(describeColors(p.threadColors), expected);
        QCOMPARE(Vp4Builder::describe(p.stitches),
                 std::string("0,0J 0,0 5,5 5,5C 0,0J 0,0 5,5 5,5C 0,0J 0,0 5,5 5,5E"));
    }

    void markerlessColors()
    {
        // Colours written without the 0x28 marker, one of them with a 0x28 channel.
        Vp4Thread a = Vp4Builder::blockThread(EmbColor(0x28, 0x10, 0x20), {{0, 0, {}}, {1, 1, {}}});
        // Without the marker, the first channel 0x28 looks just like one. Were it taken for the
        // marker, the channels would shift by a byte; the expected 281020 shows that it stays the
        // red channel.
        a.colorMarker = false;
        Vp4Thread b = Vp4Builder::blockThread(EmbColor(0x11, 0x22, 0x28), {{0, 0, {}}, {1, 1, {}}});
        b.colorMarker = false;
        const EmbPattern p = vp4::read(design({subDesign({a, b})}));
        QCOMPARE(describeColors(p.threadColors), std::string("281020 112228"));
    }

    void placement_data()
    {
        QTest::addColumn<Bytes>("lettering");
        QTest::addColumn<std::string>("expected");
        const std::string unplaced = "0,0J 0,0 10,0 10,20 10,20E";
        // The centre (5, 10) has to move to (500, 300), a shift of (495, 290), so (0, 0) becomes
        // (495, 290) and (10, 20) becomes (505, 310).
        QTest::newRow("(500, 300)") << Vp4Builder::lettering(500, 300)
                                    << std::string("495,290J 495,290 505,290 505,310 505,310E");
        // (0, 0) is read as no placement. Were it applied, the block would start at (-5, -10).
        QTest::newRow("(0, 0)") << Vp4Builder::lettering(0, 0) << unplaced;
        // Lettering is accepted with a header word of 1, while thread and info sections with that
        // word are skipped.
        QTest::newRow("lettering header 01")
            << Vp4Builder::lettering(500, 300, "Name", 1) << std::string("495,290J 495,290 505,290 505,310 505,310E");
        // The limit itself still counts as a placement, with either sign.
        QTest::newRow("100000") << Vp4Builder::lettering(100000, -100000)
                                << std::string("99995,-100010J 99995,-100010 100005,-100010 100005,-99990 "
                                               "100005,-99990E");
        // Values that are not finite or lie beyond 100000 count as no placement.
        QTest::newRow("NaN x") << Vp4Builder::lettering(notANumber, 300) << unplaced;
        // One bad coordinate voids the pair: the usable x of 500 is not applied on its own.
        QTest::newRow("NaN y") << Vp4Builder::lettering(500, notANumber) << unplaced;
        QTest::newRow("infinite") << Vp4Builder::lettering(inf, 300) << unplaced;
        QTest::newRow("1e30") << Vp4Builder::lettering(1e30f, 300) << unplaced;
        QTest::newRow("-1e30") << Vp4Builder::lettering(500, -1e30f) << unplaced;
        QTest::newRow("100001") << Vp4Builder::lettering(100001, 300) << unplaced;
        // Sections that carry no usable point.
        QTest::newRow("content of 17 bytes") << Vp4Builder::section("ltrg", Bytes(17, 0)) << unplaced;
        // The text size C8 00 is 200 in little-endian order, more than the 35 bytes of content, so
        // no point can follow the text.
        QTest::newRow("text runs past the point")
            << Vp4Builder::section("ltrg", concat({Bytes(16, 0), hex("C800"), ascii("A"), Bytes(16, 0)})) << unplaced;
        // 0xFFFFFFF4 plus the 12 header bytes is 0 in 32 bits, so an end worked out that way would
        // seem to lie inside the sub-design.
        QTest::newRow("end past the sub-design")
            << Vp4Builder::sectionWithLength("ltrg", Bytes(34, 0), 0xFFFFFFF4u) << unplaced;
        // The search stops at the first lettering section even when that one yields no point.
        QTest::newRow("only the first lettering counts")
            << concat({Vp4Builder::section("ltrg", Bytes(17, 0)), Vp4Builder::lettering(500, 300)}) << unplaced;
    }
    void placement()
    {
        QFETCH(Bytes, lettering);
        QFETCH(std::string, expected);
        const EmbPattern p = vp4::read(placedBlock(lettering));
        QCOMPARE(Vp4Builder::describe(p.stitches), expected);
    }

    void centreBlockMovesEveryKind()
    {
        // The centre of the ordinary stitches lands on the point; jumps and trims move along.
        const std::vector<Stitch> block = {
            {0, 0, StitchFlags::trim}, {10, 10, {}}, {30, 50, {}}, {1000, 1000, StitchFlags::jump}};
        // The ordinary stitches (10, 10) and (30, 50) have their centre at (20, 30), so this
        // target means no shift. If the jump at 1000 counted, the centre would lie far away and
        // the block would move.
        QCOMPARE(Vp4Builder::describe(vp4::centreBlock(block, {20, 30})), std::string("0,0T 10,10 30,50 1000,1000J"));
        QCOMPARE(Vp4Builder::describe(vp4::centreBlock(block, {120, 130})),
                 std::string("100,100T 110,110 130,150 1100,1100J"));
        // Without an ordinary stitch there is no centre to move, and the block comes back
        // unchanged.
        const std::vector<Stitch> onlyTrims = {{5, 5, StitchFlags::trim}};
        QCOMPARE(Vp4Builder::describe(vp4::centreBlock(onlyTrims, {120, 130})), std::string("5,5T"));
    }

    void placementPerSubDesign()
    {
        Vp4SubDesign placed = subDesign({Vp4Builder::blockThread(red, {{0, 0, {}}, {10, 20, {}}})});
        // The placement holds for this sub-design alone. Its block shifts by (995, 990), while the
        // next one still starts at (0, 0).
        placed.placement = {{1000, 1000}};
        const Vp4SubDesign unplaced = subDesign({Vp4Builder::blockThread(blue, {{0, 0, {}}, {4, 4, {}}})});
        const EmbPattern p = vp4::read(design({placed, unplaced}));
        QCOMPARE(Vp4Builder::describe(p.stitches),
                 std::string("995,990J 995,990 1005,1010 1005,1010C 0,0J 0,0 4,4 4,4E"));
        QCOMPARE(describeColors(p.threadColors), std::string("ff0000 0000ff"));
    }

    void infoExtent_data()
    {
        QTest::addColumn<Bytes>("info");
        QTest::addColumn<float>("width");
        QTest::addColumn<float>("height");
        const auto info = [](std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1) {
            return Vp4Builder::info(x0, y0, x1, y1);
        };
        QTest::newRow("1000 x 800") << info(-500, -400, 500, 400) << 1000.0f << 800.0f;
        // Both sides must be positive or neither is reported: the height is withheld here although
        // y alone would give 800. In these rows -1 stands for a missing value.
        QTest::newRow("x0 = x1") << info(500, -400, 500, 400) << -1.0f << -1.0f;
        QTest::newRow("y0 > y1") << info(-500, 400, 500, -400) << -1.0f << -1.0f;
        // The corners are 16-bit little-endian numbers, x before y: 0A 00 is 10 and 14 00 is 20,
        // measured from (0, 0). Four of them make 8 bytes the smallest usable content.
        QTest::newRow("exactly 8 bytes") << Vp4Builder::section("info", hex("0000 0000 0A00 1400")) << 10.0f << 20.0f;
        QTest::newRow("7 bytes") << Vp4Builder::section("info", hex("0000 0000 0A00 14")) << -1.0f << -1.0f;
        QTest::newRow("header word") << Vp4Builder::section("info", hex("0000 0000 0A00 1400"), 1) << -1.0f << -1.0f;
        // In 32 bits, 0xFFFFFFF8 plus the 12 header bytes is 4, so a wrapped sum would pass a
        // check against the file size.
        QTest::newRow("length past the data")
            << Vp4Builder::sectionWithLength("info", hex("0000 0000 0A00 1400"), 0xFFFFFFF8u) << -1.0f << -1.0f;
        // A sound section later in the file does not stand in for an unusable first one.
        QTest::newRow("only the first info counts")
            << concat({Vp4Builder::section("info", Bytes(7, 0)), info(0, 0, 5, 5)}) << -1.0f << -1.0f;
    }
    void infoExtent()
    {
        QFETCH(Bytes, info);
        QFETCH(float, width);
        QFETCH(float, height);
        const Bytes data = design({subDesign({Vp4Builder::blockThread(red, {{0, 0, {}}, {9, 9, {}}})})}, {}, info);
        const EmbPattern p = vp4::read(data);
        QCOMPARE(p.headerWidth.value_or(-1.0f), width);
        QCOMPARE(p.headerHeight.value_or(-1.0f), height);
        // The bounds come from the stitches; the info extent is reported beside them and does not
        // change them.
        QCOMPARE(p.maxX, 9.0f);
    }

    void headerSizeNeedsStitches()
    {
        // No stitch at all: the extent is not read and the bounds stay as new.
        const EmbPattern none = vp4::read(Vp4Builder::file(Vp4Builder::info(-500, -400, 500, 400)));
        QVERIFY(!none.headerWidth);
        QVERIFY(none.isValid);
        // A block of one trim stitch gives that stitch and the end stitch: bounds are computed (and the
        // design of no extent is unusable), the header size is read.
        const Bytes data = design({subDesign({Vp4Builder::blockThread(red, {{5, 5, StitchFlags::trim}})})}, {},
                                  Vp4Builder::info(-500, -400, 500, 400));
        const EmbPattern p = vp4::read(data);
        // A block that starts with a trim gets no jump, so the one stitch becomes two and not
        // three.
        QCOMPARE(Vp4Builder::describe(p.stitches), std::string("5,5T 5,5E"));
        QCOMPARE(p.minX, 5.0f);
        QVERIFY(!p.isValid);
        QCOMPARE(p.headerWidth.value_or(-1.0f), 1000.0f);
    }

    void wideBlocks_data()
    {
        QTest::addColumn<int>("span");
        QTest::addColumn<std::string>("expected");
        QTest::addColumn<std::string>("colors");
        // The limit of 30000 is inclusive. The trim at the far end counts toward the width, unlike
        // in centreBlock, where trims have no say in the centre.
        QTest::newRow("30000 stays") << 30000 << std::string("0,0J 0,0 30000,0T 30000,0C 0,0J 0,0 5,5 5,5E")
                                     << std::string("ff0000 0000ff");
        // A dropped block takes its separator and its colour along, so the blue block opens the
        // design as if it were the first.
        QTest::newRow("30001 is dropped") << 30001 << std::string("0,0J 0,0 5,5 5,5E") << std::string("0000ff");
    }
    void wideBlocks()
    {
        QFETCH(int, span);
        QFETCH(std::string, expected);
        QFETCH(std::string, colors);
        const Bytes data = design({subDesign({
            Vp4Builder::blockThread(red, {{0, 0, {}}, {float(span), 0, StitchFlags::trim}}),
            Vp4Builder::blockThread(blue, {{0, 0, {}}, {5, 5, {}}}),
        })});
        const EmbPattern p = vp4::read(data);
        QCOMPARE(Vp4Builder::describe(p.stitches), expected);
        QCOMPARE(describeColors(p.threadColors), colors);
    }

    void droppedBlocksKeepTheFallbackAway()
    {
        // The limit holds for the height as well: this block is 30001 along y and has no width at
        // all.
        const Bytes data = design(
            {subDesign({Vp4Builder::blockThread(red, {{0, 0, {}}, {0, 30001, StitchFlags::trim}})})}, {}, edoSection());
        const EmbPattern p = vp4::read(data);
        // A thread block was found, even though it was then dropped, and that is enough to leave
        // the stitch data unused.
        QVERIFY(p.stitches.empty());
        // No block was kept to supply a colour, so the list comes from the thread sections of the
        // whole file, including the one inside the stitch data.
        QCOMPARE(describeColors(p.threadColors), std::string("ff0000 070707"));
    }

    void subDesignsWithoutThreads_data()
    {
        QTest::addColumn<Bytes>("content");
        QTest::addColumn<bool>("withEdo");
        QTest::addColumn<std::string>("expected");
        const Bytes hoop = Vp4Builder::section("hoop", Bytes(4, 1));
        // Three moves of (5, 5), which add up to 5, 10 and 15.
        const Bytes run = hex("05 05 05 05 05 05");
        const std::string edo = "100,100J 100,100 200,100 200,100E";
        QTest::newRow("run after sections")
            << concat({hoop, Vp4Builder::lettering(0, 0), run}) << false << std::string("5,5J 5,5 10,10 15,15 15,15E");
        // Unlike a thread block, a bare run does not keep the fallback away. Its last position is
        // repeated as C and the stitch data follows.
        QTest::newRow("then the fallback") << concat({hoop, run}) << true << "5,5J 5,5 10,10 15,15 15,15C " + edo;
        // The run from 5 to 15 has its centre at (10, 10), so it shifts by 90 in both directions.
        QTest::newRow("placed") << concat({Vp4Builder::lettering(100, 100), run}) << false
                                << std::string("95,95J 95,95 100,100 105,105 105,105E");
        // Three bytes are too few for a run, so the stitches come from the fallback alone.
        QTest::newRow("3 bytes left") << concat({hoop, hex("05 05 05")}) << true << edo;
        // 80 01 opens a move in 16-bit numbers, and 30 75 is 30000. The stitches lie at x 30000,
        // 60000 and 60001, a width of 30001, which is one more than the limit.
        QTest::newRow("too wide") << concat({hoop, hex("80 01 30 75 00 00 80 01 30 75 00 00 01 01")}) << true << edo;
    }
    void subDesignsWithoutThreads()
    {
        QFETCH(Bytes, content);
        QFETCH(bool, withEdo);
        QFETCH(std::string, expected);
        Vp4SubDesign sd;
        sd.rawContent = content;
        // The green thread stands outside the sub-design, so its colour can only be found by going
        // through the whole file.
        const Bytes data = design({sd}, Vp4Builder::thread(green), withEdo ? edoSection() : Bytes{});
        const EmbPattern p = vp4::read(data);
        QCOMPARE(Vp4Builder::describe(p.stitches), expected);
        // No block came through thread sections, so the colours are those of the file's thread sections.
        QCOMPARE(describeColors(p.threadColors), std::string(withEdo ? "00ff00 070707" : "00ff00"));
    }

    void brokenContainers_data()
    {
        QTest::addColumn<Bytes>("data");
        // This sub-design is sound, so its stitches would show up in the result if the container
        // with the bad length were opened all the same.
        const Bytes sub = Vp4Builder::subDesign(
            concat({hex("01000000 0000 0000"), Vp4Builder::thread(red), hex("04000000 01 01 02 02")}));
        const Bytes content = concat({Bytes(2, 0), sub});
        QTest::newRow("container length 2") << Vp4Builder::file(Vp4Builder::sectionWithLength("sbds", Bytes(2, 0), 2));
        QTest::newRow("container past the data")
            << Vp4Builder::file(Vp4Builder::sectionWithLength("sbds", content, 0xFFFFFFF4u));
        // The container is in order here; it is the length of the sub-design inside that reaches
        // past its end.
        QTest::newRow("sub-design past the container") << Vp4Builder::file(Vp4Builder::section(
            "sbds", concat({Bytes(2, 0), Vp4Builder::sectionWithLength("sbdn", Bytes(30, 0), 0xFFFFFFFFu)})));
        QTest::newRow("empty sub-design") << Vp4Builder::file(
            Vp4Builder::section("sbds", concat({Bytes(2, 0), Vp4Builder::subDesign({}), Bytes(8, 0)})));
    }
    void brokenContainers()
    {
        QFETCH(Bytes, data);
        // Each falls through to the fallback, which finds the stitch-data section.
        const EmbPattern p = vp4::read(concat({data, edoSection()}));
        QCOMPARE(Vp4Builder::describe(p.stitches), std::string("100,100J 100,100 200,100 200,100E"));
    }

    void builderRoundTrips_data()
    {
        QTest::addColumn<int>("seed");
        for (int seed : {1, 2, 3})
            QTest::addRow("seed %d", seed) << seed;
    }
    void builderRoundTrips()
    {
        // A generated design written as VP4 reads back with the same ordinary stitches and colours.
        QFETCH(int, seed);
        const EmbPattern original = generatedDesign(300, 3, std::uint32_t(seed));
        const EmbPattern p = vp4::read(Vp4Builder::fromPattern(original));
        const auto ordinary = [](const EmbPattern &pattern) {
            std::vector<Stitch> out;
            for (const Stitch &s : pattern.stitches) {
                // Jumps, trims and separators are left out, because the reader puts in its own
                // around blocks. Positions are compared in whole units.
                if (s.flags.isEmpty())
                    out.push_back(Stitch{std::round(s.x), std::round(s.y), {}});
            }
            return Vp4Builder::describe(out);
        };
        QCOMPARE(ordinary(p), ordinary(original));
        // Two empty texts would compare equal, so this makes sure that a real design came back.
        QVERIFY(p.stitches.size() > 100);
        QCOMPARE(p.threadColors.size(), original.threadColors.size());
    }

    void samplesRead()
    {
        for (const Bytes &sample : Vp4Builder::samples()) {
            const EmbPattern p = vp4::read(sample);
            // Checked before back() is used below, which needs at least one stitch.
            QVERIFY(p.stitches.size() >= 8);
            QVERIFY(p.isValid);
            QVERIFY(p.stitches.back().flags.contains(StitchFlags::end));
            // The upper-case extension still has to select the VP4 reader, and the general entry
            // point must give the same stitches as the direct call.
            QCOMPARE(readPattern(formatForFileName("Sample.VP4"), sample).stitches, p.stitches);
        }
    }
};

// QTest runs the private slots as tests and pairs each with the slot of the same name ending in
// _data, so the two have to be renamed together.
QTEST_GUILESS_MAIN(TestVp4Reader)
#include "tst_vp4reader.moc"
