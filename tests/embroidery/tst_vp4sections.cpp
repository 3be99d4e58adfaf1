// VP4 building blocks: value reads, section headers, thread colours, stitch runs and thread regions.
#include "embroidery/Vp4Reader.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/Vp4Builder.h"

#include <QTest>

#include <limits>

using namespace loomcast;
using namespace loomcast::fixtures;
namespace vp4 = loomcast::Vp4Reader;

// Lets these types serve as column types of addColumn and QFETCH, which go through Qt's meta-type
// system. The macro specializes a template at global scope, so it has to stay outside the
// anonymous namespace.
Q_DECLARE_METATYPE(loomcast::Bytes)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<loomcast::Stitch>)

namespace {

// Gives a run as text for comparison: absolute positions "x,y" separated by spaces, with a T
// appended for a trim, so a failed comparison prints readable positions.
std::string text(const std::vector<Stitch> &stitches)
{
    return Vp4Builder::describe(stitches);
}

// Joins the blocks as "RRGGBB: stitches" with " | " between them. A block without colour prints
// "none", which keeps it distinct from a black one, printed as 000000.
std::string blocksText(const std::vector<vp4::ColoredBlock> &blocks)
{
    std::string out;
    for (const vp4::ColoredBlock &b : blocks) {
        if (!out.empty())
            out += " | ";
        // Starts as "none" and is overwritten when there is a colour. Six hex digits and the
        // terminating null fit well within the 16 bytes.
        char color[16] = "none";
        if (b.color)
            std::snprintf(color, sizeof color, "%06X", b.color->rgb());
        out += std::string(color) + ": " + text(b.stitches);
    }
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table first, and the
// slot of the same name then runs once per row. contentOf stays outside the slots section so that
// it isn't taken for a test.
class TestVp4Sections : public QObject
{
    Q_OBJECT

private slots:
    void valueReads()
    {
        // Values are little-endian: 34 12 reads as 0x1234, and 34 12 00 80 as 0x80001234. The
        // signed reads return float, so 00 80 at offset 2 gives -32768.
        const Bytes data = hex("34 12 00 80 FF FF");
        QCOMPARE(vp4::uint16At(data, 0), std::uint16_t(0x1234));
        QCOMPARE(vp4::uint32At(data, 0), std::uint32_t(0x80001234));
        QCOMPARE(vp4::int16At(data, 4), -1.0f);
        QCOMPARE(vp4::int16At(data, 2), -32768.0f);
        QCOMPARE(vp4::float32At(hex("00 00 80 3F"), 0), 1.0f);
        // Any byte outside the buffer gives 0.
        QCOMPARE(vp4::uint16At(data, 5), std::uint16_t(0));
        // Four bytes from offset 3 would need byte 6 of a 6-byte buffer. The whole value becomes
        // 0; the bytes that do exist are not combined into a partial result.
        QCOMPARE(vp4::uint32At(data, 3), std::uint32_t(0));
        QCOMPARE(vp4::uint32At(data, -1), std::uint32_t(0));
        // At the largest offset even the step to the second byte cannot be represented, so the
        // bounds check must not compute offset + 1 in the offset type.
        QCOMPARE(vp4::int16At(data, std::numeric_limits<vp4::Offset>::max()), 0.0f);
        QCOMPARE(vp4::float32At(data, 6), 0.0f);
    }

    // Section lengths come from the data, so sums of offsets have to stop at the largest value. A
    // wrapped sum would be negative and would pass a check against the end of the buffer.
    void offsetArithmeticSaturates()
    {
        constexpr auto top = std::numeric_limits<vp4::Offset>::max();
        QCOMPARE(vp4::addOffset(top - 1, 5), top);
        QCOMPARE(vp4::sectionEnd(top - 20, 0xFFFFFFFFu), top);
        // The end is start + 12 header bytes + length. The largest 32-bit length gives 100 + 12 +
        // 4294967295 = 4294967407, which needs arithmetic wider than 32 bits.
        QCOMPARE(vp4::sectionEnd(100, 0xFFFFFFFFu), vp4::Offset(100) + 12 + 0xFFFFFFFFll);
    }

    void findTag_data()
    {
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<int>("expected");
        // Data shorter than the four-byte tag has no position to try, so a search bound of size -
        // 4 in unsigned arithmetic would go wrong here.
        QTest::newRow("three bytes") << ascii("inf") << -1;
        QTest::newRow("exactly the tag") << ascii("info") << 0;
        QTest::newRow("first of two") << ascii("xxinfoyinfo") << 2;
        QTest::newRow("at the very end") << ascii("abcdinfo") << 4;
        QTest::newRow("cut short") << ascii("abcdinf") << -1;
    }
    void findTag()
    {
        QFETCH(Bytes, data);
        QFETCH(int, expected);
        const auto found = vp4::findTag(data, vp4::tagOf("info"));
        // -1 stands for "not found", because 0 is a valid position, as the row with exactly the
        // tag shows.
        QCOMPARE(found ? int(*found) : -1, expected);
    }

    void sectionHeader_data()
    {
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<bool>("expected");
        // Empty content still makes a valid header: this check concerns the tag and the word after
        // it, while skipKnownSections also wants content.
        for (const char *tag :
             {"sbds", "sbdn", "thrd", "ltrg", "info", "edo_", "nttn", "ntes", "hoop", "stgs", "trns", "aplq"})
            QTest::addRow("%s", tag) << Vp4Builder::section(tag, {}) << true;
        QTest::newRow("unknown tag") << Vp4Builder::section("abcd", {}) << false;
        // "ltrg" may carry the word 0 or 1, while "thrd" is refused with 1. The row with
        // 0x00010001 shows that all 32 bits of the word are compared: its low half alone would
        // look like the accepted 1.
        QTest::newRow("lettering 01") << Vp4Builder::section("ltrg", {}, 1) << true;
        QTest::newRow("lettering 02") << Vp4Builder::section("ltrg", {}, 2) << false;
        QTest::newRow("lettering 01 00 01 00") << Vp4Builder::section("ltrg", {}, 0x00010001) << false;
        QTest::newRow("thread 01") << Vp4Builder::section("thrd", {}, 1) << false;
        QTest::newRow("too short") << ascii("thrd") << false;
    }
    void sectionHeader()
    {
        QFETCH(Bytes, data);
        QFETCH(bool, expected);
        QCOMPARE(vp4::isSectionHeader(data, 0), expected);
    }

    void threadColor_data()
    {
        QTest::addColumn<Bytes>("content");
        QTest::addColumn<int>("expected"); // 0xRRGGBB, -1 for none
        // The content starts with three texts, each led by a 16-bit length, here all 0. The search
        // for the marker 0x28 begins after them, and the three bytes behind the marker are red,
        // green and blue.
        QTest::newRow("marker") << hex("0000 0000 0000 00 28 10 20 30") << 0x102030;
        // Without a marker, the colour is read from the third byte after the texts: 00 00 are
        // passed over and 11 22 33 remain. That takes five bytes, so the next row with four gives
        // no colour.
        QTest::newRow("no marker") << hex("0000 0000 0000 00 00 11 22 33") << 0x112233;
        QTest::newRow("no marker, 4 bytes") << hex("0000 0000 0000 00 00 11 22") << -1;
        QTest::newRow("marker needs three bytes after it") << hex("0000 0000 0000 28 10 20") << -1;
        QTest::newRow("marker after texts")
            << Vp4Builder::threadContent(EmbColor(1, 2, 3), true, {"Rayon", "Brand", "1234"}) << 0x010203;
        // A channel of 0x28 read through the marker: the first 0x28 is the marker.
        QTest::newRow("0x28 channel, marker") << Vp4Builder::threadContent(EmbColor(0x28, 0x28, 0x28)) << 0x282828;
        // Without marker a channel of 0x28 is no marker while it has fewer than three bytes after it.
        QTest::newRow("0x28 channel, no marker")
            << Vp4Builder::threadContent(EmbColor(0x10, 0x20, 0x28), false) << 0x102028;
        // ... but with bytes following, that channel is taken as the marker.
        QTest::newRow("0x28 red, no marker, more bytes") << hex("0000 0000 0000 00 00 28 20 30 40 50") << 0x203040;
        // Here 0x28 is the eleventh byte after the texts and lies outside the search, so the
        // colour falls back to bytes three to five: 03 04 05.
        QTest::newRow("marker only in the first 10 bytes")
            << hex("0000 0000 0000 01 02 03 04 05 06 07 08 09 0A 28 AA BB CC") << 0x030405;
        // The marker and three channels are present, but the first text's length leads past the
        // end. The texts have to be walked before any colour can be located.
        QTest::newRow("first text runs past the end") << hex("FF00 0000 0000 00 28 10 20 30") << -1;
        QTest::newRow("one byte") << hex("00") << -1;
    }
    void threadColor()
    {
        QFETCH(Bytes, content);
        QFETCH(int, expected);
        // The third argument is the end offset of the content, not a length; the two coincide here
        // because the start is 0.
        const auto color = vp4::parseThreadColor(content, 0, vp4::Offset(content.size()));
        QCOMPARE(color ? int(color->rgb()) : -1, expected);
    }

    void stitchRun_data()
    {
        QTest::addColumn<Bytes>("run");
        QTest::addColumn<std::string>("expected");
        // Records hold steps, and the expected text holds their running sum. 05 FB moves by 5,-5;
        // 80 03 trims in place; 80 01 carries two little-endian 16-bit steps, 16 and -16, giving
        // 21,-21; 80 02 ends the run.
        QTest::newRow("short, in place, trim move, end")
            << hex("05 FB 80 03 80 01 10 00 F0 FF 80 02") << std::string("5,-5 5,-5T 21,-21T");
        // 0x80 in the second byte announces a two-byte dy, so 01 80 01 00 is dx 1 and dy 256. Its
        // byte order is the opposite of that in the trim move.
        QTest::newRow("long dy is big-endian") << hex("01 80 01 00") << std::string("1,256");
        QTest::newRow("long dy negative") << hex("FF 80 FF 00") << std::string("-1,-256");
        // 80 00 is followed by a little-endian count of bytes to pass over: three here, so
        // decoding resumes at 02 02 with the position unchanged.
        QTest::newRow("skip") << hex("80 00 03 00 AA BB CC 02 02") << std::string("2,2");
        QTest::newRow("skip of 0 ends") << hex("80 00 00 00 02 02") << std::string("");
        QTest::newRow("skip past the end ends") << hex("01 01 80 00 05 00 AA BB") << std::string("1,1");
        QTest::newRow("trailing byte ignored") << hex("01 02 03") << std::string("1,2");
        // A record that is cut short is dropped as a whole: dx 2 has been read, but without a
        // complete dy no stitch is added and the earlier ones are kept.
        QTest::newRow("cut long record") << hex("01 01 02 80 01") << std::string("1,1");
        QTest::newRow("cut trim move") << hex("01 01 80 01 10 00 F0") << std::string("1,1");
        // An unknown command has no known length, so decoding cannot find the next record and
        // ends, leaving the final 01 01 unread.
        QTest::newRow("unknown 80 record") << hex("01 01 80 7F 01 01") << std::string("1,1");
        // 4 trim moves of 30000 reach 120000: the fourth passes 100000 and ends the run.
        QTest::newRow("100000 limit")
            << hex("80 01 30 75 00 00 80 01 30 75 00 00 80 01 30 75 00 00 80 01 30 75 00 00 01 01")
            << std::string("30000,0T 60000,0T 90000,0T");
        QTest::newRow("empty") << Bytes{} << std::string("");
    }
    void stitchRun()
    {
        QFETCH(Bytes, run);
        QFETCH(std::string, expected);
        QCOMPARE(text(vp4::decodeStitchRun(run, 0, vp4::Offset(run.size()))), expected);
    }

    void stitchRunLimitInclusive()
    {
        // 100000 itself is allowed; one more is not.
        Bytes run;
        // A8 61 is 25000, so four moves land exactly on 100000. The short record after them would
        // reach 100001 and is the one that must be missing from the result.
        for (int k = 0; k < 4; ++k)
            run = concat({run, hex("80 01 A8 61 00 00")}); // +25000
        run = concat({run, hex("01 00")});
        QCOMPARE(text(vp4::decodeStitchRun(run, 0, vp4::Offset(run.size()))),
                 std::string("25000,0T 50000,0T 75000,0T 100000,0T"));
    }

    void encodedRunsRoundTrip()
    {
        // The steps between these positions cover the record kinds. -127,295 has the lowest dx a
        // plain record can hold, as 0x80 opens a command, and needs a long dy. Then come a trim
        // without movement, a trim move of 3122,-309, and a final dy of -31991, close to the
        // 16-bit limit.
        const std::vector<Stitch> stitches = {
            {5, 5, {}},     {-122, 300, {}},   {-122, 300, StitchFlags::trim}, {3000, -9, StitchFlags::trim},
            {3100, -9, {}}, {3000, -32000, {}}};
        const Bytes run = Vp4Builder::encodeRun(stitches);
        QCOMPARE(text(vp4::decodeStitchRun(run, 0, vp4::Offset(run.size()))), text(stitches));
    }

    void threadBlocks_data()
    {
        QTest::addColumn<Bytes>("content");
        QTest::addColumn<std::string>("expected");

        // Two threads with block offsets (100, 200) and (10, 20).
        Vp4SubDesign sd;
        Vp4Thread red;
        red.color = EmbColor(0xFF, 0, 0);
        red.runs = {hex("02 03 01 01")};
        red.offsetX = 100;
        red.offsetY = 200;
        Vp4Thread blue;
        blue.color = EmbColor(0, 0, 0xFF);
        blue.runs = {hex("05 05")};
        blue.offsetX = 10;
        blue.offsetY = 20;
        sd.threads = {red, blue};
        // Each block's offset is added to the sums of its own run: 100+2, 200+3 gives 102,203, and
        // blue gives 10+5, 20+5. Blue's steps do not continue from red's last position.
        QTest::newRow("count check on") << contentOf(sd) << std::string("FF0000: 102,203 103,204 | 0000FF: 15,25");

        // The same bytes with a wrong count: each region runs from its thread section to the next, length
        // field and offsets included (04 00 00 00 02 03 01 01 0A 00 14 00 / 02 00 00 00 05 05 00 00).
        sd.countOverride = 3;
        // Every byte pair is now a step. Red's length 04 00 00 00 yields 4,0 twice, and the stored
        // offsets 0A 00 and 14 00 add 10 and then 20 to x, giving 17,4 and 37,4. No block offset
        // is applied.
        QTest::newRow("count check off") << contentOf(sd)
                                         << std::string("FF0000: 4,0 4,0 6,3 7,4 17,4 37,4 | 0000FF: 2,0 2,0 7,5 7,5");

        // Without a count field the thread colours and regions still decode.
        Vp4SubDesign plain;
        Vp4Thread green;
        green.color = EmbColor(0, 0xFF, 0);
        // Eight bytes, the shortest region that is still decoded.
        green.runs = {hex("01 01 02 02 03 03 04 04")};
        plain.threads = {green};
        plain.countField = false;
        QTest::newRow("no count field") << contentOf(plain) << std::string("00FF00: 1,1 3,3 6,6 10,10");

        // An embedded section splits the region; each segment starts again at (0, 0).
        Vp4SubDesign split;
        Vp4Thread t;
        t.color = EmbColor(1, 2, 3);
        t.runs = {hex("05 05 01 01"), hex("01 01 02 02")};
        t.embedded = Vp4Builder::section("hoop", Bytes(8, 0xEE));
        t.offsetX = 1000;
        split.threads = {t};
        // Both segments belong to one block and get the same offset: 1000+5 for the first stitch,
        // then 1000+1 after the "hoop" section rather than 1006+1.
        QTest::newRow("embedded split") << contentOf(split) << std::string("010203: 1005,5 1006,6 1001,1 1003,3");
        split.countField = false;
        // Offsets go with the count field, so without it the 1000 has no effect, while the split
        // works as before.
        QTest::newRow("embedded split, no count") << contentOf(split) << std::string("010203: 5,5 6,6 1,1 3,3");

        // A region shorter than 8 bytes yields nothing and reads no offset for the next region: the
        // second region takes the next entry of the list, which does not exist.
        const Bytes a = Vp4Builder::thread(EmbColor(0xAA, 0, 0));
        const Bytes b = Vp4Builder::thread(EmbColor(0xBB, 0, 0));
        // The leading bytes are the count 2 and the first offset pair (100, 100). b follows a
        // directly, so a's region is empty and AA0000 does not appear. The pair stays with that
        // first region, which is why the result is 1,1 and not 101,101.
        QTest::newRow("short region") << concat({hex("02000000 6400 6400"), a, b, hex("04000000 01 01 02 02")})
                                      << std::string("BB0000: 1,1 3,3");

        // A thread section without colour still opens a region.
        Vp4SubDesign uncoloured;
        Vp4Thread u;
        u.color = std::nullopt;
        u.runs = {hex("07 07")};
        uncoloured.threads = {u};
        // The missing colour is passed on as an empty value, so the stitches are kept.
        QTest::newRow("thread without colour") << contentOf(uncoloured) << std::string("none: 7,7");

        // Sections before the first thread section are not cut out; a "thrd" shorter than 5 bytes is
        // no thread.
        QTest::newRow("no thread section")
            << concat({Vp4Builder::section("hoop", Bytes(4, 0)), Vp4Builder::section("thrd", Bytes(4, 0)),
                       hex("01 01 01 01 01 01 01 01")})
            << std::string("");
    }
    void threadBlocks()
    {
        QFETCH(Bytes, content);
        QFETCH(std::string, expected);
        QCOMPARE(blocksText(vp4::decodeThreadBlocks(content, 0, vp4::Offset(content.size()))), expected);
    }

    void skipKnownSections_data()
    {
        QTest::addColumn<Bytes>("content");
        QTest::addColumn<int>("expected");
        const Bytes ltrg = Vp4Builder::lettering(0, 0);
        // Long enough for a 12-byte header, so the result comes from finding no tag rather than
        // from a lack of bytes. An unchanged start offset means that nothing was skipped.
        QTest::newRow("none") << hex("01 01 01 01 01 01 01 01 01 01 01 01 01 01") << 0;
        QTest::newRow("one section") << concat({ltrg, hex("01 01 01 01")}) << int(ltrg.size());
        // The result is the end of the last section found: 12+3, then the two loose bytes, then
        // 12+1, in all 30. The loose bytes between the sections do not stop the search.
        QTest::newRow("two sections") << concat({Vp4Builder::section("hoop", Bytes(3, 1)), hex("05 05"),
                                                 Vp4Builder::section("ntes", Bytes(1, 1)), hex("01 01 01 01")})
                                      << 15 + 2 + 13;
        QTest::newRow("empty content is not skipped")
            << concat({Vp4Builder::section("hoop", {}), hex("01 01 01 01")}) << 0;
        // isSectionHeader compares this word, but the skip goes by tag and length, so any word is
        // accepted here: 12 + 2 = 14.
        QTest::newRow("header word not examined")
            << concat({Vp4Builder::section("nttn", Bytes(2, 0), 0x7F7F7F7F), hex("01 01 01 01")}) << 14;
        // "stgs" passes isSectionHeader but is not skipped here; the two functions keep different
        // sets of tags.
        QTest::newRow("not one of the seven")
            << concat({Vp4Builder::section("stgs", Bytes(2, 0)), hex("01 01 01 01")}) << 0;
        // 0xFFFFFFF4 plus the 12 header bytes is exactly 2^32. In 32-bit arithmetic the end would
        // wrap to 0 and seem to lie inside the content.
        QTest::newRow("length past the end")
            << concat({Vp4Builder::sectionWithLength("hoop", Bytes(2, 0), 0xFFFFFFF4u), hex("01 01 01 01")}) << 0;
    }
    void skipKnownSections()
    {
        QFETCH(Bytes, content);
        QFETCH(int, expected);
        QCOMPARE(int(vp4::skipKnownSections(content, 0, vp4::Offset(content.size()))), expected);
    }

    void plausibleExtent_data()
    {
        QTest::addColumn<std::vector<Stitch>>("stitches");
        QTest::addColumn<bool>("expected");
        // Without stitches to measure there is no extent to object to, so the answer is true; a
        // list of jumps alone gives the same answer.
        QTest::newRow("none") << std::vector<Stitch>{} << true;
        QTest::newRow("30000 wide") << std::vector<Stitch>{{0, 0, {}}, {30000, 5, {}}} << true;
        QTest::newRow("30001 wide") << std::vector<Stitch>{{0, 0, {}}, {30001, 5, {}}} << false;
        // The limit of 30000 holds for height as well as width. Trims are measured because they
        // are part of the design's path, and the same distance as a jump is ignored.
        QTest::newRow("trim counts") << std::vector<Stitch>{{0, 0, {}}, {0, -30001, StitchFlags::trim}} << false;
        QTest::newRow("jump does not count") << std::vector<Stitch>{{0, 0, {}}, {0, -30001, StitchFlags::jump}} << true;
        QTest::newRow("only jumps") << std::vector<Stitch>{{0, 0, StitchFlags::jump}} << true;
    }
    void plausibleExtent()
    {
        QFETCH(std::vector<Stitch>, stitches);
        QFETCH(bool, expected);
        QCOMPARE(vp4::hasPlausibleExtent(stitches), expected);
    }

private:
    // The content of one sub-design as the builder writes it (without its "sbdn" header).
    static Bytes contentOf(const Vp4SubDesign &sd)
    {
        // With a single sub-design, everything behind its header up to the end of the file is its
        // content, so cutting off the first 42 bytes is enough. A second sub-design would end up
        // in the result too.
        Vp4Design d;
        d.subDesigns = {sd};
        const Bytes file = Vp4Builder::build(d);
        // File header 16, "sbds" header 12 and 2 skipped bytes, "sbdn" header 12.
        return Bytes(file.begin() + 16 + 14 + 12, file.end());
    }
};

// Runs with a QCoreApplication and needs no display. The class is declared in a .cpp file, so its
// moc output has to be included below it.
QTEST_GUILESS_MAIN(TestVp4Sections)
#include "tst_vp4sections.moc"
