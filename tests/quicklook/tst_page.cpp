// The preview page: summary rules, the HTML, the command's --html output, and the window.
#include "DesignPage.h"
#include "PreviewFixtures.h"
#include "PreviewWindow.h"
#include "previews/PreviewDecoding.h"

#include "support/NotARegularFile.h"
#include "support/embroidery/EmbFixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace loomcast;
using fixtures::infOf;
using fixtures::qbytes;
using fixtures::readFile;
using fixtures::writeFile;

// Checks how a design is previewed at three levels: DesignPage called directly, the
// loomcast-preview program run as a child process, and PreviewWindow shown as a widget. Small
// patterns are built in memory, encoded by the fixtures, usually written below one temporary
// folder, and read back by the code under test; helpers with regular expressions then pick single
// rows out of the HTML. Test slots with a partner ending in _data run once for each row it adds
// and fetch its columns by name. Numbers in the expected text are formatted for US English, so
// both the test's own locale and that of the child process have to be set.
Q_DECLARE_METATYPE(std::vector<loomcast::EmbColor>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Three colour blocks of straight stitches.
EmbPattern blocks(int count = 3)
{
    // Each block is a line of 11 stitches from x = 0 to 200, with the blocks 50 apart in y. A
    // colour change stands only between blocks, so three blocks hold two changes and 33 + 2 = 35
    // entries. No thread colours are set: tests that need them add their own, and the others rely
    // on a reader having only the blocks to count.
    EmbPattern p;
    for (int block = 0; block < count; ++block) {
        for (int i = 0; i <= 10; ++i)
            p.addStitch(float(i * 20), float(block * 50));
        if (block + 1 < count)
            p.addStitch(200, float(block * 50), StitchFlags::colorChange);
    }
    p.updateBounds();
    return p;
}

// A DST file of the design with its own header text.
QByteArray dstWithHeader(const std::string &header)
{
    // The first 512 bytes of an encoded DST file are its header. Only what follows is kept and put
    // behind the new header, so the stitches are the same three blocks whatever the header claims.
    const Bytes full = fixtures::encodeDst(blocks());
    return qbytes(fixtures::dstFile(Bytes(full.begin() + 512, full.end()), header));
}

// Ten short runs, each reached by a jump and ended by a trim, in five colours, then the end.
EmbPattern trimsAndJumps()
{
    // The runs stand in two rows of five: run 7 starts at x = 2 * 120 = 240, y = 1 * 150 = 150.
    // Each run adds a jump, three stitches and a trim.
    EmbPattern p;
    for (int run = 0; run < 10; ++run) {
        const float x = float(run % 5) * 120, y = float(run / 5) * 150;
        p.addStitch(x, y, StitchFlags::jump);
        for (int i = 1; i <= 3; ++i)
            p.addStitch(x + float(i) * 20, y + float(i % 2) * 15);
        p.addStitch(x + 60, y + 15, StitchFlags::trim);
        // A change follows runs 1, 3, 5 and 7 but not the last run, 9. Four changes make five
        // blocks, one for each of the five thread colours set below; another number of changes
        // would break the tests that expect one colour per block.
        if (run % 2 == 1 && run < 9)
            p.addStitch(x + 60, y + 15, StitchFlags::colorChange);
    }
    // The last run starts at x = 480, y = 150 and finishes 60 and 15 further on, so the end lies
    // exactly where the needle already is and adds no travel.
    p.addStitch(540, 165, StitchFlags::end);
    p.threadColors = {EmbColor(200, 30, 30), EmbColor(30, 160, 40), EmbColor(30, 40, 200), EmbColor(240, 200, 20),
                      EmbColor(120, 40, 160)};
    p.updateBounds();
    return p;
}

// Gives the text of the value up to the next tag, with any thousands separators left in. A page
// without the row, such as the empty one of a failed command, gives an empty string, so a
// comparison with a real count fails.
QString stitchRow(const QString &html)
{
    static const QRegularExpression row(
        QStringLiteral("<span class=\"meta-label\">Stitches</span><span class=\"meta-value\">([^<]*)"));
    const auto m = row.match(html);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

// What `loomcast-preview --html` prints for the file in English ("" when it fails).
QString commandPage(const QString &path)
{
    // A timeout of 30 seconds, a crash and an exit code other than 0 all end in the same empty
    // string. Tests that must tell these apart start the process themselves.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QLocale::setDefault in the test does not reach another process. LC_ALL outranks the other
    // locale variables, so the labels and separators do not depend on the machine's settings.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LOOMCAST_PREVIEW), {QStringLiteral("--html"), path});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString colorRow(const QString &html)
{
    // The label comes first in the page, but the result is put together as value and label:
    // "Color" with "1 " before its swatches becomes "1 Color". The value stops at the first "<",
    // which is where the swatch spans begin.
    static const QRegularExpression row(
        QStringLiteral("<span class=\"meta-label\">(Colors?)</span><span class=\"meta-value\">([^<]*)"));
    const auto m = row.match(html);
    return m.hasMatch() ? m.captured(2).trimmed() + u' ' + m.captured(1) : QString();
}

int swatchCount(const QString &html)
{
    // Searches for the attribute together with the start of its style, so the .color-dot rule in
    // the page's style sheet is not counted as a swatch.
    return int(html.count(QStringLiteral("class=\"color-dot\" style")));
}

} // namespace

// All rows of all tests write below the one folder m_tmp, which is removed with the object. Names
// therefore carry a folder or a tag of their own where a file left by another row could change the
// result.
class TestPage : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;

    // Creates the folders named in the path first, since writing a file does not create them. An
    // empty path tells the caller that the write failed.
    QString put(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_tmp.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        return writeFile(path, bytes) ? path : QString();
    }

private slots:
    // Qt Test runs this once before the other slots. It sets the locale of pages built inside this
    // process, and of the QLocale() used for expected numbers, to match the one commandPage gives
    // the program.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Every row has a folder of its own because a thread list is found by its place beside the
    // design: an a.inf left by one EXP row would otherwise colour the next a.exp. Rows without
    // known thread colours expect the number of blocks and no swatches.
    void colourRow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("design");
        QTest::addColumn<QByteArray>("inf");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("swatches");
        const EmbColor red(200, 20, 20);
        // "CO:" claims a number of colour changes: the three colour blocks decoded stand.
        QTest::newRow("CO: 3") << "co3/a.dst" << dstWithHeader("LA:Rose\rCO:  3\r") << QByteArray() << "3 Colors" << 0;
        QTest::newRow("CO: 2, as decoded")
            << "co2/a.dst" << dstWithHeader("LA:Rose\rCO: 2\r") << QByteArray() << "3 Colors" << 0;
        QTest::newRow("CO: 0") << "co0/a.dst" << dstWithHeader("LA:Rose\rCO: 0\r") << QByteArray() << "3 Colors" << 0;
        QTest::newRow("CO: x, changes") << "cox/a.dst" << dstWithHeader("LA:Rose\rCO: x\r") << QByteArray()
                                        << "3 Colors" << 0;
        // Three threads leave one colour. The appliqué entry is no thread to count, and the two
        // reds differ by only 5 in one channel, so the second merges into the first.
        QTest::newRow("EXP: appliqué, near duplicate")
            << "e1/a.exp" << fixtures::designBytes("exp", blocks())
            << infOf({{red, "Red"}, {EmbColor(20, 160, 40), "Applique Fabric"}, {EmbColor(205, 20, 20), "Red"}})
            << "1 Color" << 1;
        // A thread list that holds nothing but appliqué gives 0 colours. It does not fall back to
        // the three blocks, as the next row does where there is no list at all. The two spellings
        // also cover upper and lower case.
        QTest::newRow("EXP: all appliqué")
            << "e2/a.exp" << fixtures::designBytes("exp", blocks())
            << infOf({{red, "applique"}, {EmbColor(0, 0, 200), "APPLIQUE"}}) << "0 Colors" << 0;
        QTest::newRow("EXP without thread list")
            << "e3/a.exp" << fixtures::designBytes("exp", blocks()) << QByteArray() << "3 Colors" << 0;
        // Neighbouring colours differ by 17 in red and 17 in green, 34 in all, too far apart to be
        // merged. The count thus stays 15 while the swatches stop at 12.
        EmbPattern many = blocks(15);
        for (int i = 0; i < 15; ++i)
            many.threadColors.push_back(EmbColor(std::uint8_t(i * 17), std::uint8_t(255 - i * 17), 0));
        QTest::newRow("15 colours, 12 swatches")
            << "many/a.vp3" << fixtures::designBytes("vp3", many) << QByteArray() << "15 Colors" << 12;
        // Black, white and red are far apart, so merging cannot explain the missing swatches: a
        // HUS design shows its number of colours without any dots.
        EmbPattern husColours = blocks();
        husColours.threadColors = {EmbColor(0, 0, 0), EmbColor(255, 255, 255), EmbColor(255, 0, 0)};
        QTest::newRow("HUS: no swatches")
            << "h/a.hus" << fixtures::designBytes("hus", husColours) << QByteArray() << "3 Colors" << 0;
    }
    void colourRow()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, design);
        QFETCH(QByteArray, inf);
        QFETCH(QString, row);
        QFETCH(int, swatches);
        const QString path = put(name, design);
        // An empty column means that no thread list is written at all, which is a different case
        // from a list without content. The list takes the design's base name, "a", and its folder.
        if (!inf.isEmpty())
            put(QFileInfo(name).path() + "/a.inf", inf);
        const auto outcome = DesignPage::pageForFile(path);
        QVERIFY2(outcome.design, qPrintable(outcome.error));
        QCOMPARE(colorRow(outcome.html), row);
        QCOMPARE(swatchCount(outcome.html), swatches);
    }

    void distinctSwatches_data()
    {
        // The distance in the row names is the sum of the differences of the three channels: 8 + 5
        // + 10 = 23 in the first row. Colours up to 24 apart count as one, and from 25 on as two;
        // the last two rows pin that limit from both sides.
        QTest::addColumn<std::vector<EmbColor>>("colors");
        QTest::addColumn<int>("swatches");
        QTest::newRow("distance 23") << std::vector{EmbColor(12, 40, 200), EmbColor(20, 45, 190)} << 1;
        QTest::newRow("distance 13") << std::vector{EmbColor(12, 40, 200), EmbColor(20, 45, 200)} << 1;
        QTest::newRow("distance 24") << std::vector{EmbColor(0, 0, 0), EmbColor(24, 0, 0)} << 1;
        QTest::newRow("distance 25") << std::vector{EmbColor(0, 0, 0), EmbColor(25, 0, 0)} << 2;
    }
    void distinctSwatches()
    {
        QFETCH(std::vector<EmbColor>, colors);
        QFETCH(int, swatches);
        // There are always two blocks here, yet the rows with near colours expect a count of 1.
        // Where thread colours are known, the count follows the distinct colours and not the
        // blocks.
        EmbPattern p = blocks(2);
        p.threadColors = colors;
        const auto s = DesignPage::summarizeDesign(p, QStringLiteral("pes"));
        QCOMPARE(int(s.swatches.size()), swatches);
        QCOMPARE(s.colorCount, swatches);
    }

    void summaryCountsAndSize()
    {
        // Of the seven entries the jump and the end are left out, which gives 5. There are no
        // thread colours, so the single colour change gives two blocks and thereby 2 colours.
        // Coordinates are tenths of a millimetre: 1000 by 500 is 100 by 50 mm.
        EmbPattern p;
        p.addStitch(0, 0, StitchFlags::jump);
        p.addStitch(1000, 0);
        p.addStitch(1000, 500);
        p.addStitch(500, 500, StitchFlags::trim);
        p.addStitch(500, 500, StitchFlags::colorChange);
        p.addStitch(0, 500);
        p.addStitch(0, 500, StitchFlags::end);
        p.updateBounds();
        // Contradicts the stitches on purpose: 3000 would be 300 mm. The expected 100 mm shows
        // that the size comes from the bounds, which have to be updated after the last stitch.
        p.headerWidth = 3000;
        const auto s = DesignPage::summarizeDesign(p, QStringLiteral("jef"));
        QCOMPARE(s.stitchCount, 5); // as the program counts: trims and colour changes too
        QCOMPARE(s.colorCount, 2);
        QCOMPARE(s.widthMM, 100.0f);
        QCOMPARE(s.heightMM, 50.0f);
        QCOMPARE(s.formatName, QStringLiteral("JEF Embroidery File"));
    }

    // One file, one stitch count: the detail panel's design summary and the preview command say
    // the same, for every format, of a design with trims, jumps and colour changes.
    void stitchCountsAgree_data()
    {
        QTest::addColumn<QString>("format");
        // The name goes through std::string because a string_view need not end in a null
        // character, which newRow relies on.
        for (const std::string_view format : fixtures::previewFormats)
            QTest::newRow(std::string(format).c_str()) << QString::fromLatin1(format);
    }
    void stitchCountsAgree()
    {
        QFETCH(QString, format);
        // The same bytes go down both paths, straight into renderData for the panel and through a
        // file for the command, so a difference can only come from the way each one reads or
        // counts.
        const QByteArray bytes = fixtures::designBytes(format.toStdString(), trimsAndJumps());
        const QString path = put(QStringLiteral("counts/design.") + format, bytes);
        const std::optional<RenderResult> panel = PreviewDecoding::renderData(bytes, format, 400, std::nullopt);
        QVERIFY(panel);
        QVERIFY(panel->meta.stitchCount > 0);

        // QString::number writes no thousands separator, while the page does. The texts agree
        // because this design has only some fifty entries; one with 1,000 stitches or more would
        // need QLocale, as in lyingHeaderCounts.
        QCOMPARE(stitchRow(commandPage(path)), QString::number(panel->meta.stitchCount));
        // The file as read holds what made the two counts differ: trims and jumps.
        const auto loaded = PreviewDecoding::decodePattern(bytes, format, std::nullopt, path, std::nullopt);
        QVERIFY(loaded);
        const auto has = [&](StitchFlags flag) {
            return std::any_of(loaded->pattern->stitches.begin(), loaded->pattern->stitches.end(),
                               [flag](const Stitch &st) { return st.flags.contains(flag); });
        };
        // Only PES has to give back both flags. For the other formats it is enough that the file
        // decodes and that the two counts agree.
        if (format == u"pes")
            QVERIFY(has(StitchFlags::trim) && has(StitchFlags::jump));
    }

    // A header that claims other counts than its design holds: the preview command's page and
    // the program's design summary (its detail panel) show the counts decoded, never the claims.
    void lyingHeaderCounts_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        constexpr quint32 most = 0x7FFFFFFF;
        // Overwrites one number in an otherwise valid file, lowest byte first: 0x7FFFFFFF becomes
        // FF FF FF 7F, and 256 in two bytes becomes 00 01. The width must match the field, or the
        // bytes behind it would change too.
        const auto patched = [](const char *format, qsizetype at, quint32 value, int width = 4) {
            QByteArray bytes = fixtures::designBytes(format, trimsAndJumps());
            for (int i = 0; i < width; ++i)
                bytes[at + i] = char((value >> (8 * i)) & 0xFF);
            return bytes;
        };
        // The DST rows hold the three plain blocks of dstWithHeader, the others the five colours
        // of trimsAndJumps. The test therefore takes its expected counts from the decoded stitches
        // instead of fixed numbers.
        QTest::newRow("DST, ST: 2,147,483,647") << "dst" << dstWithHeader("LA:Rose\rST:2147483647\r");
        QTest::newRow("DST, ST: 1") << "dst" << dstWithHeader("LA:Rose\rST:      1\r");
        QTest::newRow("DST, CO: 999") << "dst" << dstWithHeader("LA:Rose\rCO:999\r");
        QTest::newRow("DST, CO: 0") << "dst" << dstWithHeader("LA:Rose\rCO:  0\r");
        QTest::newRow("JEF, stitches at 28: 2,147,483,647") << "jef" << patched("jef", 28, most);
        QTest::newRow("JEF, stitches at 28: 1") << "jef" << patched("jef", 28, 1);
        QTest::newRow("JEF, colours at 24: 2,147,483,647") << "jef" << patched("jef", 24, most);
        QTest::newRow("HUS, stitches at 4: 2,147,483,647") << "hus" << patched("hus", 4, most);
        QTest::newRow("HUS, colours at 8: 2,147,483,647") << "hus" << patched("hus", 8, most);
        QTest::newRow("HUS, colours at 8: 1") << "hus" << patched("hus", 8, 1);
        QTest::newRow("SEW, colours at 0: 256") << "sew" << patched("sew", 0, 256, 2);
        // The PEC section (its offset at 8) gives its number of colours less one at 48.
        const QByteArray pes = fixtures::designBytes("pes", trimsAndJumps());
        // The offset is three bytes, lowest first: 34 02 00 in hex gives 0x234 = 564. The casts to
        // quint8 matter where char is signed, since a byte from 0x80 up would otherwise be
        // extended with ones and spoil the result.
        const qsizetype pec = qsizetype(quint8(pes[8]) | quint8(pes[9]) << 8 | quint8(pes[10]) << 16);
        QTest::newRow("PES, PEC colours: 256") << "pes" << patched("pes", pec + 48, 255, 1);
    }
    void lyingHeaderCounts()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        const QString path = put(QStringLiteral("lying/") + QTest::currentDataTag() + u'.' + format, bytes);
        const auto loaded = PreviewDecoding::decodePattern(bytes, format, std::nullopt, path, std::nullopt);
        QVERIFY(loaded);
        const std::vector<Stitch> &stitches = loaded->pattern->stitches;
        // Whatever is neither a jump nor an end counts, so trims and colour changes are included.
        // This is the rule summaryCountsAndSize checks with fixed numbers.
        const auto stitchesDecoded = std::count_if(stitches.begin(), stitches.end(), [](const Stitch &st) {
            return st.flags.isDisjoint(StitchFlags::jump | StitchFlags::end);
        });
        // Colour changes separate the blocks, so there is one block more than there are changes:
        // four changes give 5. The local name hides the function blocks() from here on.
        const auto blocks = 1 + std::count_if(stitches.begin(), stitches.end(), [](const Stitch &st) {
                                return st.flags.contains(StitchFlags::colorChange);
                            });
        const std::optional<RenderResult> panel = PreviewDecoding::renderData(bytes, format, 400, std::nullopt);
        QVERIFY(panel);
        const QString page = commandPage(path);
        QCOMPARE(panel->meta.stitchCount, stitchesDecoded);
        QCOMPARE(stitchRow(page), QLocale().toString(qint64(stitchesDecoded)));
        // One colour per block decoded (the design's five colours are all distinct), or none
        // known for DST: the blocks.
        QCOMPARE(panel->meta.colorCount, format == u"dst" ? 0 : blocks);
        // The page shows the number of blocks even for DST, where the panel reports 0 for unknown
        // colours. The plural is right for each row, as the designs have three or five blocks.
        QCOMPARE(colorRow(page), QStringLiteral("%1 Colors").arg(blocks));
    }

    void swatchBorders_data()
    {
        // A dark dot gets a light border and a light dot a dark one, so that neither vanishes into
        // a background of its own shade. Mid grey needs none.
        QTest::addColumn<int>("grey");
        QTest::addColumn<QString>("span");
        QTest::newRow("black") << 0
                               << "<span class=\"color-dot\" style=\"background:rgb(0,0,0);border: 1px solid "
                                  "rgba(255,255,255,0.7);\"></span>";
        QTest::newRow("white") << 255
                               << "<span class=\"color-dot\" style=\"background:rgb(255,255,255);border: 1px solid "
                                  "rgba(0,0,0,0.35);\"></span>";
        QTest::newRow("grey") << 128 << "<span class=\"color-dot\" style=\"background:rgb(128,128,128);\"></span>";
    }
    void swatchBorders()
    {
        QFETCH(int, grey);
        QFETCH(QString, span);
        const auto g = std::uint8_t(grey);
        QCOMPARE(DesignPage::swatchSpan(EmbColor(g, g, g)), span);
    }

    // The whole page for a known design, byte for byte.
    void exactPage()
    {
        DesignPage::RenderedDesign d;
        // Assigns only the Summary part of the design, so the values must follow the order of its
        // members: stitches, colours, width, height, format name, swatches. The picture is set
        // separately below.
        static_cast<DesignPage::Summary &>(d) = {
            12345, 1, 100.0f, 50.0f, QStringLiteral("PES Embroidery File"), {EmbColor(128, 128, 128)}};
        // These three letters are no real picture. The page only encodes the bytes, so they appear
        // as the short, predictable base64 text "UE5H".
        d.png = QByteArrayLiteral("PNG");
        // Besides the layout this pins the formatting: 12345 becomes "12,345", a single colour
        // takes the label "Color", sizes have one decimal, and the characters &, <, > and the
        // quotation mark in the file name are escaped.
        const QString expected =
            QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n"
                           "* { margin: 0; padding: 0; box-sizing: border-box; }\n"
                           ":root { color-scheme: light dark; }\n"
                           "body { font-family: -apple-system, BlinkMacSystemFont, sans-serif; display: flex; "
                           "align-items: center; justify-content: center; height: 100vh; padding: 32px; "
                           "background: transparent; color: -apple-system-label; }\n"
                           ".container { display: flex; align-items: center; gap: 36px; max-width: 600px; }\n"
                           ".preview-img { width: 260px; height: 260px; border-radius: 14px; flex-shrink: 0; "
                           "object-fit: contain; }\n"
                           ".meta { display: flex; flex-direction: column; gap: 6px; }\n"
                           ".file-name { font-size: 16px; font-weight: 600; color: -apple-system-label; "
                           "margin-bottom: 10px; word-break: break-word; line-height: 1.3; }\n"
                           ".meta-row { display: flex; align-items: baseline; gap: 8px; }\n"
                           ".meta-label { font-size: 12px; color: -apple-system-secondary-label; min-width: 68px; }\n"
                           ".meta-value { font-size: 13px; color: -apple-system-label; font-weight: 500; }\n"
                           ".color-dot { display: inline-block; width: 9px; height: 9px; border-radius: 50%; "
                           "margin-left: 3px; vertical-align: middle; box-sizing: border-box; }\n"
                           "</style>\n</head>\n<body>\n<div class=\"container\">\n"
                           "<img class=\"preview-img\" src=\"data:image/png;base64,UE5H\">\n"
                           "<div class=\"meta\">\n<div class=\"file-name\">A&amp;B &lt;1&gt; &quot;x&quot;.pes</div>\n"
                           "<div class=\"meta-row\"><span class=\"meta-label\">Stitches</span>"
                           "<span class=\"meta-value\">12,345</span></div>\n"
                           "<div class=\"meta-row\"><span class=\"meta-label\">Color</span>"
                           "<span class=\"meta-value\">1 <span class=\"color-dot\" "
                           "style=\"background:rgb(128,128,128);\"></span></span></div>\n"
                           "<div class=\"meta-row\"><span class=\"meta-label\">Size</span>"
                           "<span class=\"meta-value\">100.0 \u00D7 50.0 mm</span></div>\n"
                           "<div class=\"meta-row\"><span class=\"meta-label\">Format</span>"
                           "<span class=\"meta-value\">PES Embroidery File</span></div>\n"
                           "</div>\n</div>\n</body>\n</html>\n");
        QCOMPARE(DesignPage::previewPage(d.png, d, QStringLiteral("A&B <1> \"x\".pes")), expected);
    }

    void commandPrintsThePage()
    {
        const QString path =
            put(QStringLiteral("cmd/A&B <1>.pes"), fixtures::designBytes("pes", fixtures::roseDesign()));
        const QString html = commandPage(path);
        QVERIFY(html.contains(QStringLiteral("<div class=\"file-name\">A&amp;B &lt;1&gt;.pes</div>")));
        QCOMPARE(swatchCount(html), 3);
        // Equality holds only because both sides format in US English: the command through LC_ALL,
        // this process through initTestCase.
        QCOMPARE(html, DesignPage::pageForFile(path).html);

        QProcess bad;
        // Started directly because commandPage turns every failure into an empty string, while the
        // exit code is what counts here.
        bad.start(QStringLiteral(LOOMCAST_PREVIEW), {QStringLiteral("--html"), put("cmd/a.pdf", "x")});
        QVERIFY(bad.waitForFinished(30000));
        QCOMPARE(bad.exitCode(), 1);
    }

    // Named like a design (or like an EXP design's thread list) but no regular file: the command
    // ends at once with code 1, or shows the design without the thread list. The watchdog
    // catches one that waits on a pipe or reads a device for ever.
    void commandRefusesWhatIsNotAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("companion"); // the thread list beside an EXP design instead
        for (const bool companion : {false, true}) {
            const QString what = companion ? QStringLiteral("thread list: ") : QStringLiteral("design: ");
            QTest::newRow(qPrintable(what + "pipe")) << "pipe" << companion;
            QTest::newRow(qPrintable(what + "character device")) << "device" << companion;
            QTest::newRow(qPrintable(what + "folder")) << "folder" << companion;
        }
    }
    void commandRefusesWhatIsNotAFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, companion);
        // The flag goes into the folder name as 0 or 1, so each of the six rows has its own folder
        // and none meets the pipe, device or folder another one made.
        const QString folder = m_tmp.filePath(QStringLiteral("odd-%1-%2").arg(kind).arg(companion));
        QVERIFY(QDir().mkpath(folder));
        const QString design = QDir(folder).filePath(companion ? QStringLiteral("a.exp") : QStringLiteral("a.pes"));
        const QString odd = companion ? QDir(folder).filePath(QStringLiteral("a.inf")) : design;
        // For the thread list rows the design itself is a proper file, and only the a.inf beside
        // it is odd. In the other rows the odd object takes the place of the design.
        if (companion)
            QVERIFY(writeFile(design, fixtures::designBytes("exp", blocks())));
        QVERIFY(test::makeNotARegularFile(odd, kind));
        QProcess p;
        p.start(QStringLiteral(LOOMCAST_PREVIEW), {QStringLiteral("--html"), design});
        if (!p.waitForFinished(30000)) {
            // The second wait lets the killed process end before its QProcess object goes out of
            // scope, which happens as soon as QFAIL returns from the test.
            p.kill();
            p.waitForFinished();
            QFAIL("loomcast-preview did not end");
        }
        if (companion) {
            // An unusable thread list does not spoil the design. The page falls back to the three
            // blocks, just as for an EXP file with no list beside it.
            QCOMPARE(p.exitCode(), 0);
            QCOMPARE(colorRow(QString::fromUtf8(p.readAllStandardOutput())), QStringLiteral("3 Colors"));
        } else {
            QCOMPARE(p.exitCode(), 1);
            QCOMPARE(QString::fromUtf8(p.readAllStandardError()).trimmed(), QStringLiteral("Not a regular file"));
        }
    }

    // The window closes like any viewer's: Escape, Ctrl+W, Ctrl+Q.
    void windowClosesOnKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+W") << int(Qt::Key_W) << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << int(Qt::ControlModifier);
    }
    void windowClosesOnKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        // The window is given no design, only a file name and an error text, so closing by key is
        // tested without decoding anything.
        PreviewWindow window(std::nullopt, QStringLiteral("a.pdf"), QStringLiteral("Unsupported format."));
        window.show();
        window.activateWindow();
        // Keyboard shortcuts in Qt fire only in an active window, so the key is sent after the
        // activation has been confirmed.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Checks repeatedly while events are processed, so a close that happens only once control
        // is back in the event loop passes as well.
        QTRY_VERIFY(!window.isVisible());
    }

    void windowScreens_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void windowScreens()
    {
        QFETCH(bool, dark);
        const QString path =
            put(QStringLiteral("win/Rose garden.jef"), fixtures::designBytes("jef", fixtures::roseDesign()));
        const auto outcome = DesignPage::pageForFile(path);
        QVERIFY(outcome.design);
        const QPalette original = qApp->palette();
        // The dark palette is set on the application before the window is built, so the window
        // starts out with it and the picture shows the same content on dark colours.
        if (dark) {
            QPalette p;
            p.setColor(QPalette::Window, QColor(40, 40, 42));
            p.setColor(QPalette::WindowText, QColor(235, 235, 235));
            p.setColor(QPalette::PlaceholderText, QColor(160, 160, 165));
            qApp->setPalette(p);
        }
        PreviewWindow window(outcome.design, QStringLiteral("Rose garden.jef"), QString());
        window.resize(640, 360);
        const QString screens = QStringLiteral(LOOMCAST_SCREENS_DIR);
        QDir().mkpath(screens);
        // Renders the widget into a picture without showing it on a screen. The test requires that
        // the picture can be saved, under a separate name for each palette; it compares it with
        // nothing.
        QVERIFY(
            window.grab().save(QDir(screens).filePath(dark ? "quicklook-preview-dark.png" : "quicklook-preview.png")));
        qApp->setPalette(original);
    }
};

// The macro creates a QApplication, which the window and the palette need. The moc file is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestPage)
#include "tst_page.moc"
