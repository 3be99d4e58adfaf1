// VP4 reader against hostile files: unusable placements, thousands of regions and sections, lengths near
// 2^32. Each decode must stay bounded: few stitches per input byte, finite coordinates, little memory.
// The time and memory of each row are printed; the time limit here only catches hangs.
#include "embroidery/Vp4Reader.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/Vp4Builder.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <limits>
#include <sys/resource.h>

using namespace loomcast;
using namespace loomcast::fixtures;
namespace vp4 = loomcast::Vp4Reader;

// Runs the whole reader over inputs built to make it loop, overflow or allocate far beyond their
// size, and holds the result to general bounds instead of exact stitches. boundedDecode_data
// collects the byte strings, with addLengthRows giving a row for each pairing of a length field
// and a bad length. boundedDecode then decodes a row once and checks time, memory growth, stitch
// count and finite coordinates. A second test compares designs with unusable placements to the
// same design left unplaced.
Q_DECLARE_METATYPE(loomcast::Bytes)

namespace {

// Enough repeats that going over the remaining sections again for each bad one would show: 5000
// times 5000 is 25 million steps.
constexpr std::size_t copies = 5000;

Bytes repeated(const Bytes &unit, std::size_t count)
{
    Bytes out;
    out.reserve(unit.size() * count);
    for (std::size_t k = 0; k < count; ++k)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// This is the peak of the whole process and it only rises, so the difference of two readings is
// growth past the highest point so far, not the use of a single call. Linux gives ru_maxrss in
// KiB.
long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A zigzag block of `count` stitches.
std::vector<Stitch> zigzag(int count)
{
    std::vector<Stitch> out;
    for (int k = 0; k < count; ++k) {
        const int column = k % 200;
        const int row = k / 200;
        // Each row of 200 runs against the one before: stitch 199 at (199, 2) is followed by
        // stitch 200 at (199, 3). With 5000 stitches the block spans x 0 to 199 and y 0 to 74.
        out.push_back(Stitch{float(row % 2 ? 199 - column : column), float(row * 3 + (k % 2) * 2), {}});
    }
    return out;
}

Bytes placedDesign(float x, float y)
{
    Vp4SubDesign sd;
    sd.threads = {Vp4Builder::blockThread(EmbColor(1, 2, 3), zigzag(5000))};
    sd.placement = {{x, y}};
    Vp4Design d;
    // The same sub-design goes in twice, so a placement is met more than once in a file.
    d.subDesigns = {sd, sd};
    return Vp4Builder::build(d);
}

// The content is that of an ordinary thread; only the stated length is wrong.
Bytes threadSection(std::uint32_t length)
{
    return Vp4Builder::sectionWithLength("thrd", Vp4Builder::threadContent(EmbColor(9, 9, 9)), length);
}

// Files in which one kind of length field states `length`.
void addLengthRows(const char *name, std::uint32_t length)
{
    // Plain stitch bytes that stand in or behind the bad section, so a reader that skips or
    // shortens it still has something to decode.
    const Bytes run = hex("01 01 01 01 01 01 01 01");
    const Bytes edoBlock = Vp4Builder::edoPointBlock({{1000, 1000, 0}, {2000, 1000, 0}});
    // The field and the length both go into the row name, since the same fields come back for each
    // length.
    const auto row = [&](const char *field, const Bytes &data) { QTest::addRow("%s %s", field, name) << data; };
    row("container", Vp4Builder::file(Vp4Builder::sectionWithLength(
                         "sbds", concat({Bytes(2, 0), Vp4Builder::subDesign(run)}), length)));
    row("sub-designs",
        Vp4Builder::file(Vp4Builder::section(
            "sbds", concat({Bytes(2, 0), repeated(Vp4Builder::sectionWithLength("sbdn", run, length), copies)}))));
    const Bytes threads = concat({hex("02000000 0000 0000"), repeated(concat({threadSection(length), run}), copies)});
    row("sub-design threads", Vp4Builder::file(Vp4Builder::container({Vp4Builder::subDesign(threads)})));
    Bytes regions = concat({hex("01000000 0000 0000"), Vp4Builder::thread(EmbColor(1, 1, 1))});
    // This length is written bare behind the thread, without a section around it, and only the 8
    // bytes of the run follow.
    appendUInt32LE(regions, length);
    regions = concat({regions, run});
    row("region length", Vp4Builder::file(Vp4Builder::container({Vp4Builder::subDesign(regions)})));
    row("lettering", Vp4Builder::file(Vp4Builder::container({Vp4Builder::subDesign(
                         concat({Vp4Builder::sectionWithLength("ltrg", Bytes(40, 0), length), run}))})));
    row("skipped sections",
        Vp4Builder::file(Vp4Builder::container({Vp4Builder::subDesign(
            concat({repeated(Vp4Builder::sectionWithLength("hoop", Bytes(4, 0), length), copies), run}))})));
    row("info", Vp4Builder::file(concat(
                    {Vp4Builder::sectionWithLength("info", Bytes(8, 0), length), Vp4Builder::info(0, 0, 5, 5)})));
    row("loose threads", Vp4Builder::file(repeated(threadSection(length), copies)));
    row("stitch data", Vp4Builder::file(Vp4Builder::sectionWithLength(
                           "edo_", concat({Bytes(16, 0), Vp4Builder::thread(EmbColor()), edoBlock}), length)));
    row("stitch-data threads",
        Vp4Builder::file(Vp4Builder::section(
            "edo_", concat({Bytes(16, 0), repeated(concat({threadSection(length), edoBlock}), copies)}))));
    // Each block states the count but holds no points: 20 zero bytes are all that comes before the
    // next thread.
    row("point count",
        Vp4Builder::file(Vp4Builder::section(
            "edo_", concat({Bytes(16, 0), repeated(concat({Vp4Builder::thread(EmbColor()),
                                                           Vp4Builder::edoPointBlock({}, length), Bytes(20, 0)}),
                                                   copies)}))));
}

} // namespace

class TestVp4Hostile : public QObject
{
    Q_OBJECT

private slots:
    void boundedDecode_data()
    {
        QTest::addColumn<Bytes>("data");
        const float notANumber = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("NaN placement") << placedDesign(notANumber, notANumber);
        // Finite, but so large that stitch steps vanish beside it: in float, 1e30 + 199 is still
        // 1e30.
        QTest::newRow("1e30 placement") << placedDesign(1e30f, -1e30f);
        QTest::newRow("infinite placement") << placedDesign(std::numeric_limits<float>::infinity(), 0);

        // Regions whose points span the whole hoop, each asking for a fill of about 16000 points.
        const Bytes fillRegion = concat({Vp4Builder::edoPointBlock({{50, 50, 0}, {13000, 10500, 0}}), Bytes(51, 0)});
        QTest::newRow("12000 filled stitch-data regions") << Vp4Builder::file(
            Vp4Builder::edoSection(std::vector<Vp4EdoRegion>(12000, Vp4EdoRegion{EmbColor(1, 2, 3), fillRegion})));
        const Bytes blockRegion = Vp4Builder::edoPointBlock({{1000, 1000, 1}, {2000, 2000, 0}, {3000, 1000, 0}});
        // Nothing follows the block in these regions, so they get no fill and the load lies in the
        // number of blocks.
        QTest::newRow("30000 stitch-data regions") << Vp4Builder::file(
            Vp4Builder::edoSection(std::vector<Vp4EdoRegion>(30000, Vp4EdoRegion{EmbColor(3, 2, 1), blockRegion})));

        // The values sit around the wrap of 32-bit sums. 0xFFFFFFF4 plus the 12 bytes of a section
        // header is 0, 0xFFFFFFF3 plus 12 is the largest value that still fits, and 0x80000000 is
        // negative when read as a signed number.
        for (const auto &[name, length] : {std::pair{"0xFFFFFFFF", 0xFFFFFFFFu}, std::pair{"0xFFFFFFF4", 0xFFFFFFF4u},
                                           std::pair{"0xFFFFFFF3", 0xFFFFFFF3u}, std::pair{"0x80000000", 0x80000000u}})
            addLengthRows(name, length);

        // 30000 threads, each region cut by an embedded section.
        Vp4SubDesign many;
        for (int k = 0; k < 30000; ++k) {
            Vp4Thread t = Vp4Builder::blockThread(EmbColor::fromRgb(std::uint32_t(k)), {{0, 0, {}}, {1, 1, {}}});
            t.runs.push_back(hex("02 02"));
            many.threads.push_back(t);
        }
        Vp4Design manyDesign;
        manyDesign.subDesigns = {many};
        QTest::newRow("30000 threads with embedded sections") << Vp4Builder::build(manyDesign);

        Bytes colours;
        for (std::uint32_t k = 0; k < 60000; ++k) {
            // The largest value, 59999 * 97 = 5819903, stays below 2^24, so no two colours
            // coincide. Searching a growing list for each of them would take about 1.8 billion
            // comparisons.
            const Bytes thread = Vp4Builder::thread(EmbColor::fromRgb(k * 97));
            colours.insert(colours.end(), thread.begin(), thread.end());
        }
        QTest::newRow("60000 distinct loose colours") << Vp4Builder::file(colours);

        // The bytes after a tag are further tags, so letters get read as its length, and there are
        // 250000 places that look like the start of a section.
        QTest::newRow("1 MB of sub-design tags")
            << Vp4Builder::file(Vp4Builder::section("sbds", concat({Bytes(2, 0), repeated(ascii("sbdn"), 250000)})));
        QTest::newRow("1 MB of thread tags in the stitch data")
            << Vp4Builder::file(Vp4Builder::section("edo_", concat({Bytes(16, 0), repeated(ascii("thrd"), 250000)})));
        // The moves are +127, +127 and then -127, -127, which lead back to the start. The block
        // thus stays small and is not dropped for its extent, however many stitches it has.
        QTest::newRow("1 MB stitch run") << Vp4Builder::file(Vp4Builder::container({Vp4Builder::subDesign(
            concat({Vp4Builder::section("hoop", Bytes(4, 0)), repeated(hex("7F 7F 81 81"), 250000)}))}));
        QTest::newRow("1 MB of random bytes") << Vp4Builder::file(randomBytes(1 << 20, 4));
    }
    void boundedDecode()
    {
        QFETCH(Bytes, data);
        // Taken once the bytes of the row are in memory, so the growth is that of the decode.
        const long rssBefore = peakRssKiB();
        QElapsedTimer timer;
        timer.start();
        const EmbPattern p = vp4::read(data);
        const qint64 ms = timer.elapsed();
        const long grownKiB = peakRssKiB() - rssBefore;
        // Printed before the checks, so a failing row still shows its figures.
        qInfo("%zu bytes -> %zu stitches, %zu colours in %lld ms, peak memory +%ld KiB", data.size(), p.stitches.size(),
              p.threadColors.size(), static_cast<long long>(ms), grownKiB);

        QVERIFY2(ms < 10000, "the decode hangs");
        QVERIFY(grownKiB < 100 * 1024);
        // In a plain run two bytes make one stitch, and jumps, separators and end stitches come on
        // top; three per byte leaves room for them. Fills are bounded by their own ceiling and not
        // by the input size, hence the separate term, and 16 covers tiny files.
        QVERIFY(std::int64_t(p.stitches.size()) <= 3 * std::int64_t(data.size()) + vp4::maxEdoFillPoints + 16);
        for (const Stitch &s : p.stitches)
            QVERIFY(std::isfinite(s.x) && std::isfinite(s.y));
        QVERIFY(std::isfinite(p.minX) && std::isfinite(p.maxX) && std::isfinite(p.minY) && std::isfinite(p.maxY));
    }

    void unusablePlacementKeepsDesign()
    {
        // A placement that is no placement leaves the blocks where the file puts them.
        const EmbPattern nanPlaced = vp4::read(placedDesign(std::numeric_limits<float>::quiet_NaN(), 1));
        const EmbPattern farPlaced = vp4::read(placedDesign(1e30f, -1e30f));
        // (0, 0) counts as no placement too. Were it applied, the centre at x 99.5 would move to 0
        // and minX would be -99.5 instead of the 0 checked below.
        const EmbPattern unplaced = vp4::read(placedDesign(0, 0));
        QCOMPARE(nanPlaced.stitches, unplaced.stitches);
        QCOMPARE(farPlaced.stitches, unplaced.stitches);
        QCOMPARE(unplaced.minX, 0.0f);
        QCOMPARE(unplaced.maxX, 199.0f);
        QVERIFY(unplaced.isValid);
    }
};

// The guiless main sets up a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestVp4Hostile)
#include "tst_vp4hostile.moc"
