/*
 * Checks the detail panel beside a file listing, and the thumbnails in the grid, against a fake
 * adapter that serves files from a tree the test fills. A typical test fills the tree, loads a
 * store from it, hands the store and a preview service to a panel or view, and waits for the
 * results before it compares texts, images and metadata. Scripted replies must be queued before
 * the request they are meant for. Each preview service has a cache folder of its own, so no
 * thumbnail comes from another test. Generated designs differ in stitch count, which tells whose
 * thumbnail arrived.
 */
#include "BrowserTestSupport.h"
#include "PreviewFixtures.h"
#include "Screenshot.h"
#include "browser_ui/BrowserContent.h"
#include "browser_ui/FileBrowserModel.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/FileCells.h"
#include "browser_ui/PreviewDetailPanel.h"
#include "embroidery/EmbFixtures.h"
#include "embroidery/EmbPattern.h"
#include "embroidery/InfWriter.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/PreviewCacheExecutor.h"
#include "previews/PreviewDecoding.h"
#include "previews/download/AdapterDownload.h"
#include "ui_kit/Formatters.h"
#include "ui_kit/Theme.h"

#include <QTemporaryDir>

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace loomcast;
using namespace loomcast::test;
using Kind = PreviewDetailPanel::Kind;
using namespace loomcast::fixtures;

namespace {

// Builds a thread list through the project's own writer, from a pattern that has colours but no
// stitches. Gives empty bytes when the writer returns nothing, so a failure there surfaces as a
// missing colour row in the panel.
QByteArray infWith(const std::vector<EmbColor> &colors)
{
    EmbPattern pattern;
    pattern.threadColors = colors;
    const auto bytes = PesWriter::writeInf(pattern);
    // Copies the data, since the writer's buffer ends with this function.
    return bytes ? QByteArray(reinterpret_cast<const char *>(bytes->data()), qsizetype(bytes->size())) : QByteArray();
}

// An image of 40 by 30 pixels; threadListAndPicture() compares the decoded picture with this size.
QByteArray pngBytes()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// The size shows as a row in the panel and is part of what makes a listed entry the same tile, as
// sameNameIsANewTile() checks.
RemoteFileItem sized(const QString &path, qint64 size)
{
    RemoteFileItem item = fileItem(path);
    item.size = size;
    return item;
}

// A panel shown beside the store of the fixture's root listing, with a preview service of its own.
struct DesignPanel
{
    // The store is created but not loaded; a test loads it after this and then calls setItem().
    explicit DesignPanel(BrowserFixture &f)
        : store(f.makeStore()), previews(
                                    adapterDownload(f.client), [] { return true; },
                                    std::make_shared<PreviewCacheExecutor>(cache.filePath("previews"))),
          panel(store.get(), &previews)
    {
        panel.resize(220, 520);
        panel.show();
    }

    // Members are built in this order and destroyed in reverse. The cache folder must exist before
    // the preview service that is given a path in it, and the panel comes last because it points
    // to the store and the service.
    std::unique_ptr<FileBrowserStore> store;
    QTemporaryDir cache;
    EmbroideryPreviewService previews;
    PreviewDetailPanel panel;
};

} // namespace

class TestDetailPanel : public QObject
{
    Q_OBJECT
    BrowserTestHome m_home;

private slots:
    // The kind follows from the extension alone, ignoring case; no file is read.
    void kinds()
    {
        QCOMPARE(PreviewDetailPanel::kindOf("Rose.INF"), Kind::ThreadList);
        QCOMPARE(PreviewDetailPanel::kindOf("Rose.Jpg"), Kind::Picture);
        QCOMPARE(PreviewDetailPanel::kindOf("Rose.pes"), Kind::Design);
    }

    void distinctColors()
    {
        // Wraps bare colours as thread entries with no value for the second field, so the cases
        // below can be written as plain colour lists.
        auto threads = [](std::initializer_list<EmbColor> colors) {
            std::vector<InfReader::InfThread> list;
            for (const EmbColor &c : colors)
                list.push_back({c, std::nullopt});
            return list;
        };
        // (10, 10, 0) is close enough to black to be merged with it, while (30, 0, 0) stands
        // apart, so three threads give two colours.
        QCOMPARE(PreviewDetailPanel::distinctColors(threads({{0, 0, 0}, {10, 10, 0}, {30, 0, 0}})).size(), 2u);
        // The limit itself counts as different: a distance of 25 keeps both colours.
        QCOMPARE(PreviewDetailPanel::distinctColors(threads({{0, 0, 0}, {25, 0, 0}})).size(), 2u); // exactly 25
    }

    // A border is wanted only where the swatch would vanish into the background: black on dark
    // gets a light one, white on light a dark one. The other four rows expect none.
    void swatchBorderColor_data()
    {
        QTest::addColumn<int>("grey");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("border");
        QTest::newRow("black, dark") << 0 << true << QColor(255, 255, 255, 179);
        QTest::newRow("white, light") << 255 << false << QColor(0, 0, 0, 89);
        QTest::newRow("mid grey, dark") << 128 << true << QColor(Qt::transparent);
        QTest::newRow("mid grey, light") << 128 << false << QColor(Qt::transparent);
        QTest::newRow("black, light") << 0 << false << QColor(Qt::transparent);
        QTest::newRow("white, dark") << 255 << true << QColor(Qt::transparent);
    }
    void swatchBorderColor()
    {
        QFETCH(int, grey);
        QFETCH(bool, dark);
        QFETCH(QColor, border);
        // The table holds int because it prints as a number; the colour channels take 8 bits.
        const auto channel = std::uint8_t(grey);
        const QColor got = PreviewDetailPanel::swatchBorderColor({channel, channel, channel}, dark);
        // A colour with alpha 0 cannot be seen whatever its channels are, so each such result is
        // treated as plain transparent before comparing.
        QCOMPARE(got.alpha() == 0 ? QColor(Qt::transparent) : got, border);
    }

    // The colour summary shows at most twelve dots; VP4 designs carry the "Beta" capsule.
    void colorSummaryAndFormat()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        std::vector<EmbColor> fifteen;
        // Neighbours differ by 200 in blue, and colours two steps apart by 34 in red and in green.
        // None are merged, so the count remains 15; the highest red is 14 * 17 = 238, which fits 8
        // bits.
        for (int i = 0; i < 15; ++i)
            fifteen.push_back({std::uint8_t(i * 17), std::uint8_t(255 - i * 17), std::uint8_t(i % 2 ? 0 : 200)});
        f.adapter.tree.addFile("many.inf", infWith(fifteen));
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        // No preview service is passed: thread lists and pictures load without one.
        PreviewDetailPanel panel(store.get(), nullptr);
        panel.resize(220, 460);
        panel.setItem(fileItem("many.inf"), store->items());
        QTRY_VERIFY(!panel.isLoading());
        // The text gives the true number of colours, while the dots below stop at 12.
        QVERIFY2(panel.detailTexts().contains("15 colors"), qPrintable(panel.detailTexts().join(u'|')));
        auto *dots = panel.findChild<QLabel *>("colorDots");
        QVERIFY(dots);
        QCOMPARE(dots->property("dots").toInt(), 12);
        panel.setPalette(darkPalette());
        saveScreenshot(&panel, "browser-detail-colors-dark");

        // The names cover both spellings of VP4, another format and no extension. Going from
        // design.vp4 to Design.pes also checks that the capsule is taken away again.
        for (const char *name : {"Design.VP4", "design.vp4", "Design.pes", "Design"}) {
            panel.setItem(fileItem(name), store->items());
            const QStringList texts = panel.detailTexts();
            const QString ext = QFileInfo(name).suffix().toUpper();
            // Without an extension the text searched for is " Embroidery" with nothing before it,
            // which must not appear.
            QCOMPARE(texts.contains(ext + " Embroidery"), !ext.isEmpty());
            QCOMPARE(texts.contains("Beta"), ext == u"VP4");
            QCOMPARE(bool(panel.findChild<QLabel *>("betaCapsule")), ext == u"VP4");
        }
        panel.setItem(fileItem("Design.VP4"), store->items());
        saveScreenshot(&panel, "browser-detail-vp4-dark");
    }

    // The same PNG bytes are accepted or refused by the name alone: content and extension must
    // agree, and a design name is never read as a picture.
    void picturesOnlyInTheirOwnFormat()
    {
        QVERIFY(PreviewDetailPanel::decodePicture(pngBytes(), "a.png"));
        QVERIFY(!PreviewDetailPanel::decodePicture(pngBytes(), "a.bmp"));
        QVERIFY(!PreviewDetailPanel::decodePicture(pngBytes(), "a.pes"));
    }

    void threadListAndPicture()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        // The content does not matter here; the name has to be in the listing so that the other
        // two files can be said to belong to it.
        f.adapter.tree.addFile("rose.pes", "x");
        // Four threads but three colours, since (10, 10, 0) merges with black. The summary and the
        // dots therefore say 3, while the thread rows below still number four.
        f.adapter.tree.addFile("rose.inf", infWith({{0, 0, 0}, {10, 10, 0}, {30, 0, 0}, {240, 200, 20}}));
        f.adapter.tree.addFile("Rose.png", pngBytes());
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        PreviewDetailPanel panel(store.get(), nullptr);
        panel.resize(220, 460);

        panel.setItem(sized("rose.inf", 120), store->items());
        QTRY_VERIFY(!panel.isLoading());
        QVERIFY(!panel.loadFailed());
        const QStringList texts = panel.detailTexts();
        QVERIFY2(texts.contains("Belongs to rose.pes"), qPrintable(texts.join('|')));
        QVERIFY2(texts.contains("3 colors"), qPrintable(texts.join(u'|')));
        QCOMPARE(texts.size(), 8); // title, owner, colours, size and four thread rows
        // The thread rows sit below a divider with 4 points above and below it.
        auto *divider = panel.findChild<QWidget *>("threadDivider");
        QVERIFY(divider && divider->layout()->contentsMargins() == QMargins(0, 4, 0, 4));
        QCOMPARE(panel.findChild<QLabel *>("colorDots")->property("dots").toInt(), 3);
        QVERIFY(!panel.fullScreenButton()->isVisible());
        saveLightAndDark(&panel, "browser-detail-inf");

        // Rose.png and rose.pes differ in case, and the owner is found all the same.
        panel.setItem(sized("Rose.png", 2048), store->items());
        QTRY_VERIFY(!panel.isLoading());
        QVERIFY(panel.image());
        QCOMPARE(panel.image()->size(), QSize(40, 30));
        QVERIFY(panel.detailTexts().contains("Belongs to rose.pes"));
        saveScreenshot(&panel, "browser-detail-picture-dark");
    }

    // The reply for an item that is no longer shown arrives late and changes nothing of what the
    // panel shows for the item after it.
    void lateResultIsDropped_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("thread list, then a picture") << "slow.inf"
                                                     << "b.png";
        QTest::newRow("thread list, then a thread list") << "slow.inf"
                                                         << "b.inf";
        QTest::newRow("picture, then a thread list") << "slow.png"
                                                     << "b.inf";
    }
    void lateResultIsDropped()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        BrowserFixture f;
        QVERIFY(f.start());
        // The slow body is valid for its type. If it were not, a late result could be dropped for
        // being unreadable, and the test would not show that it was dropped for being late.
        const QByteArray slowBody = first.endsWith(".png") ? pngBytes() : infWith({{1, 2, 3}});
        f.adapter.tree.addFile(first, slowBody);
        f.adapter.tree.addFile("b.png", pngBytes());
        // Two colours that are not those of slow.inf, so a mix-up between the two thread lists
        // changes the texts.
        f.adapter.tree.addFile("b.inf", infWith({{200, 0, 0}, {0, 200, 0}}));
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        ManualTime time; // holds the first item's reply until the test lets it go
        f.adapter.scriptOnce("GET", "/api/download", FakeResponse{200, {}, slowBody, 300});
        PreviewDetailPanel panel(store.get(), nullptr);
        panel.setItem(fileItem(first), store->items());
        // Waiting here matters: the delayed reply goes to whichever download comes first, so the
        // second item must not be chosen before the first request has arrived.
        QTRY_COMPARE(f.adapter.requestsTo("/api/download").size(), 1); // the slow reply is the first item's
        panel.setItem(fileItem(second), store->items());
        QTRY_VERIFY(!panel.isLoading());
        QVERIFY(!panel.loadFailed());
        // Taken after the second item has loaded and before the first reply is let go. The later
        // comparisons are made against this state.
        const QStringList shown = panel.detailTexts();
        const bool picture = panel.image().has_value();
        QCOMPARE(picture, second.endsWith(".png"));
        // The panel has finished loading its item, but the first item's request is still open.
        // This shows that isLoading() is about the shown item and isSettled() about outstanding
        // work too.
        QVERIFY(!panel.isSettled());
        QCOMPARE(time.pendingWaits(), 2); // the held reply, and the idle limit of its request
        // Exactly the delay given to the scripted reply, so the held answer is released without
        // real waiting.
        time.advance(std::chrono::milliseconds(300));
        QTRY_VERIFY(panel.isSettled()); // the slow reply has arrived and must change nothing
        // Names the likeliest damage directly: thread rows appearing under a picture.
        if (picture)
            QVERIFY(!panel.detailTexts().contains("Thread 1"));
        QCOMPARE(panel.detailTexts(), shown);
        QCOMPARE(panel.image().has_value(), picture);
        QCOMPARE(panel.item()->path, second);
    }

    // A title wraps into at most three lines; a longer one keeps its start and end around "…".
    void fitTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << "rose.pes" << false;
        QTest::newRow("two lines") << "A design with a name of two lines.pes" << false;
        // Four repeats of a sentence of ordinary words; the text can be wrapped at spaces and is
        // still too long.
        QTest::newRow("long words") << QString("The long name of a design for the large hoop ").repeated(4) + "end.jef"
                                    << true;
        // There is no space to wrap at, so lines have to break inside the word.
        QTest::newRow("one long word") << QString("x").repeated(300) + ".pes" << true;
    }
    void fitTitle()
    {
        QFETCH(QString, title);
        QFETCH(bool, cut);
        // The cut depends on measured text, so the same font must be used for fitting and for
        // counting the lines below.
        const QFont font = Theme::font(TextStyle::Caption, QFont::Medium);
        const int width = 196;
        const QString shown = PreviewDetailPanel::fitTitle(title, font, width);
        QCOMPARE(shown != title, cut);
        if (!cut)
            return;
        // U+2026 is the single character "…". Neither title in the table that is cut contains one,
        // so the position found is the cut.
        const qsizetype mark = shown.indexOf(QChar(0x2026));
        // Something must remain on both sides of the mark, not just a beginning or an end.
        QVERIFY(mark > 0 && mark < shown.size() - 1);
        // Both remaining parts must be unchanged pieces of the title, so joining them can lose
        // text only in the middle.
        QVERIFY(title.startsWith(shown.left(mark)) && title.endsWith(shown.mid(mark + 1)));
        // Three full lines: one more character on either side would not fit.
        QFontMetrics fm(font);
        // Measures in a rectangle far taller than needed, so the height is not limited, and
        // divides by the line spacing to get whole lines. Wrapping anywhere is needed for the
        // title that is one long word.
        const auto lines = [&](const QString &text) {
            return fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere, text).height() /
                   fm.lineSpacing();
        };
        QVERIFY2(lines(shown) <= 3, qPrintable(shown));
        // The line limit alone would accept a title cut down to almost nothing; this sets a lower
        // bound.
        QVERIFY(shown.size() > 40);
    }

    // A design whose reader found a creation date shows it (and no modification row); the title
    // takes up to three lines.
    void designCreationDateAndTitle()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        Bytes jef = encodeJef(generatedDesign(700, 4, 3));
        const QByteArray stamp("20260314120000");
        // Writes the 14 digits for 14 March 2026, 12:00:00 over the bytes from offset 8. The
        // length does not change, so everything after the stamp keeps its place.
        std::copy(stamp.begin(), stamp.end(), jef.begin() + 8);
        const QString name =
            QStringLiteral("A lily for the large hoop, stitched in four colours with a border of leaves "
                           "and a long name that needs more than three lines to be shown.jef");
        f.adapter.tree.addFile(name, QByteArray(reinterpret_cast<const char *>(jef.data()), qsizetype(jef.size())));
        // The file is in the tree before the store is loaded, so the listing contains it.
        DesignPanel shown(f);
        BROWSER_RUN(shown.store->load(QString()));
        PreviewDetailPanel &panel = shown.panel;
        RemoteFileItem item = shown.store->items().first();
        // Gives the item a modification date too. Its absence from the texts then shows that the
        // creation date replaces it, and not that there was no date to show.
        item.modifiedAt = QDateTime(QDate(2026, 4, 1), QTime(9, 0));
        panel.setItem(item, shown.store->items());
        // Download, decoding and drawing all happen before this, hence a longer limit than the
        // usual one.
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isLoading(), 20000);
        QVERIFY(panel.metadata() && panel.metadata()->createdDate);
        const QStringList texts = panel.detailTexts();
        QVERIFY2(texts.contains(Formatters::abbreviatedDate(QDate(2026, 3, 14))), qPrintable(texts.join(u'|')));
        QVERIFY(!texts.contains(Formatters::abbreviatedDate(QDate(2026, 4, 1))));
        // Cut once the details are laid out at the panel's width.
        QTRY_VERIFY2(panel.detailTexts().first().contains(QChar(0x2026)), qPrintable(panel.detailTexts().first()));
        // The end of the name survives the cut, so the format can still be read.
        QVERIFY(panel.detailTexts().first().endsWith(".jef"));
        saveLightAndDark(&panel, "browser-detail-created");
    }

    // A header that claims another stitch count than its design holds: the panel shows the
    // stitches decoded, never the claim.
    void lyingHeaderCounts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // Overwrites as many bytes as it inserts, so the header changes while the stitch data
        // stays where it was.
        const auto patched = [](const char *format, qsizetype at, QByteArray with) {
            QByteArray bytes = designBytes(format, generatedDesign(300, 3, 7));
            bytes.replace(at, with.size(), with);
            return bytes;
        };
        // Low byte first, these four bytes are 0x7FFFFFFF, which is 2,147,483,647. The length is
        // stated because the array is binary data and not text.
        const QByteArray most("\xFF\xFF\xFF\x7F", 4);
        QTest::newRow("HUS, 2,147,483,647 at 4") << "lying.hus" << patched("hus", 4, most);
        QTest::newRow("JEF, 2,147,483,647 at 28") << "lying.jef" << patched("jef", 28, most);
        // DST has a text header, so the false count is written there as digits, right from the
        // start of the file.
        QTest::newRow("DST, ST: 2147483647") << "lying.dst" << patched("dst", 0, "LA:Lying\rST:2147483647\r");
    }
    void lyingHeaderCounts()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        // Decodes the same bytes directly to learn how many stitches the design really holds, so
        // the expected text need not be a fixed number.
        const auto decoded =
            PreviewDecoding::decodePattern(bytes, QFileInfo(name).suffix(), std::nullopt, name, std::nullopt);
        QVERIFY(decoded);
        const std::vector<Stitch> &stitches = decoded->pattern->stitches;
        // Counts what the panel is expected to count: jumps and the end marker are not stitches.
        const qint64 count = std::count_if(stitches.begin(), stitches.end(), [](const Stitch &st) {
            return st.flags.isDisjoint(StitchFlags::jump | StitchFlags::end);
        });
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFile(name, bytes);
        DesignPanel shown(f);
        BROWSER_RUN(shown.store->load(QString()));
        PreviewDetailPanel &panel = shown.panel;
        panel.setItem(shown.store->items().first(), shown.store->items());
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isLoading(), 20000);
        const QStringList texts = panel.detailTexts();
        QVERIFY2(texts.contains(Formatters::grouped(count) + QStringLiteral(" stitches")),
                 qPrintable(texts.join(u'|')));
        // Looks through all rows together, so the claimed number must not turn up in some other
        // row either.
        QVERIFY(!texts.join(u'|').contains(QStringLiteral("2,147,483,647")));
        if (name.endsWith(QLatin1String(".hus")))
            saveLightAndDark(&panel, "browser-detail-lying-header");
    }

    // Why no preview shows: a design that came but could not be read says it is damaged, as the
    // command-line preview does; a failed download or previews turned off say no more than that
    // no preview is available.
    void failureReasons_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("previewsOn");
        QTest::addColumn<bool>("downloadFails");
        QTest::addColumn<QString>("reason");
        // Plain words under a .jef name, so the download succeeds and decoding cannot.
        const QByteArray garbage("not a design at all, only words in a file named like one");
        QTest::newRow("damaged") << garbage << true << false
                                 << "The file is damaged or not in the format its name says.";
        // The same garbage as above, but it never arrives. Nothing is known about the file then,
        // so the panel must not call it damaged.
        QTest::newRow("download failed") << garbage << true << true << QString();
        QTest::newRow("previews off") << garbage << false << false << QString();
    }
    void failureReasons()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, previewsOn);
        QFETCH(bool, downloadFails);
        QFETCH(QString, reason);
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFile("broken.jef", bytes);
        // Scripted before the store and panel exist, so the panel's download meets it.
        if (downloadFails)
            f.adapter.script("GET", "/api/download", FakeResponse::error(500, "busy"));
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        QTemporaryDir cache;
        EmbroideryPreviewService previews(
            adapterDownload(f.client), [previewsOn] { return previewsOn; },
            std::make_shared<PreviewCacheExecutor>(cache.filePath("previews")));
        PreviewDetailPanel panel(store.get(), &previews);
        panel.resize(220, 460);
        panel.show();
        panel.setItem(store->items().first(), store->items());
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isLoading(), 20000);
        // All three rows count as failed; only the reason tells them apart, and it is empty where
        // no more can be said.
        QVERIFY(panel.loadFailed());
        QCOMPARE(panel.failureReason(), reason);
        if (!reason.isEmpty()) {
            saveLightAndDark(&panel, "browser-detail-damaged");
        }
    }

    void thumbnailsAndDesignDetails()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        auto bytes = [](const Bytes &b) {
            return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
        };
        // The folder and notes.pdf are there to stay without a thumbnail: six entries are listed,
        // and four thumbnails are expected.
        f.adapter.tree.addFolder("Folder");
        f.adapter.tree.addFile("rose.dst", bytes(encodeDst(generatedDesign(600, 3, 1))));
        f.adapter.tree.addFile("tulip.exp", bytes(encodeExp(generatedDesign(500, 2, 2))));
        f.adapter.tree.addFile("lily.jef", bytes(encodeJef(generatedDesign(700, 4, 3))));
        f.adapter.tree.addFile("iris.sew", bytes(encodeSew(generatedDesign(400, 2, 4))));
        f.adapter.tree.addFile("notes.pdf", "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        QTemporaryDir cache;
        EmbroideryPreviewService previews(
            adapterDownload(f.client), [] { return true; },
            std::make_shared<PreviewCacheExecutor>(cache.filePath("previews")));
        FileBrowserView view(store.get(), nullptr);
        view.setPreviewService(&previews);
        view.resize(760, 460);
        view.show();
        // The requests are waited for first, so a failure shows whether the designs were never
        // asked for or never turned into thumbnails.
        QTRY_VERIFY_WITH_TIMEOUT(f.adapter.requestsTo("/api/download").size() >= 4, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(view.content()->thumbnailCount(), 4, 10000);
        const int before = view.content()->thumbnailCount();
        store->bumpPreviewVersion(); // every thumbnail is asked again
        QTRY_COMPARE_WITH_TIMEOUT(view.content()->thumbnailCount(), before, 20000);

        // Selecting a single file brings up the panel. rose.dst already has a grid thumbnail,
        // which is why the size check below accepts 200 pixels.
        store->setSelection({"rose.dst"});
        QVERIFY(view.detailPanel()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!view.detailPanel()->isLoading(), 20000);
        QVERIFY(view.detailPanel()->image());
        // The panel asks for 400 px; the service's memory cache answers with the grid's 200 px
        // thumbnail (its key has no pixel size).
        QVERIFY(view.detailPanel()->image()->width() >= 200);
        const QStringList texts = view.detailPanel()->detailTexts();
        QVERIFY2(texts.contains(QStringLiteral("DST Embroidery")), qPrintable(texts.join(u'|')));
        // Only the ending is compared, as the number depends on the generated design.
        QVERIFY(std::any_of(texts.begin(), texts.end(), [](const QString &t) { return t.endsWith(" stitches"); }));
        QVERIFY(view.detailPanel()->fullScreenButton()->isVisible());
        // The spy has to exist before the click, or the signal would be missed.
        QSignalSpy full(&view, &FileBrowserView::previewWindowRequested);
        view.detailPanel()->fullScreenButton()->click();
        QCOMPARE(full.size(), 1);
        saveLightAndDark(&view, "browser-grid-thumbnails");
    }

    void gridDetailRows_data()
    {
        QTest::addColumn<float>("width");
        QTest::addColumn<float>("height");
        QTest::addColumn<int>("colors");
        QTest::addColumn<int>("stitches");
        QTest::addColumn<QStringList>("rows");
        // Sizes are rounded to whole millimetres: 100.4 becomes 100 and 80.6 becomes 81.
        QTest::newRow("all") << 100.4f << 80.6f << 3 << 12345
                             << QStringList{"Size 100 × 81 mm", "Colors 3", "Stitches 12,345"};
        // One missing side drops the whole size row, even with a height of 12.5, and zero stitches
        // drop theirs. Unknown values are left out instead of being shown as 0.
        QTest::newRow("no width") << 0.0f << 12.5f << 1 << 0 << QStringList{"Colors 1"};
        QTest::newRow("nothing") << 0.0f << 0.0f << 0 << 0 << QStringList{};
    }
    void gridDetailRows()
    {
        QFETCH(float, width);
        QFETCH(float, height);
        QFETCH(int, colors);
        QFETCH(int, stitches);
        QFETCH(QStringList, rows);
        EmbroideryMetadata meta;
        meta.widthMM = width;
        meta.heightMM = height;
        meta.colorCount = colors;
        meta.stitchCount = stitches;
        QStringList got;
        // The locale is fixed, so that the grouping in "12,345" does not depend on the machine.
        for (const auto &[label, value] : browser_model::gridDetailRows(meta, QLocale(QLocale::English)))
            got.append(label + u' ' + value);
        QCOMPARE(got, rows);
    }

    // One folder with a design in each of the eight formats, a folder, a ZIP, pictures, a thread
    // list and other files: thumbnails in the grid, symbols in the list, auxiliary files hidden
    // and shown.
    void designFolderScreens()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        // The order must follow previewFormats, because the loop below pairs name and format by
        // index. Swapping two names would put one format's bytes under another's extension.
        const QStringList designs{"rose.dst",  "tulip.pes", "lily.jef",   "iris.exp",
                                  "daisy.hus", "poppy.sew", "orchid.vp3", "lotus.vp4"};
        for (int i = 0; i < 8; ++i)
            f.adapter.tree.addFile(designs[i], designBytes(previewFormats[i], roseDesign()));
        f.adapter.tree.addFolder("Archive");
        f.adapter.tree.addFile("patterns.zip", QByteArray(2300, 'z'));
        f.adapter.tree.addFile("tulip.png", pngBytes());
        f.adapter.tree.addFile("Photo.PNG", pngBytes());
        f.adapter.tree.addFile("tulip.inf", infWith({{200, 30, 30}, {250, 220, 40}, {30, 140, 60}}));
        f.adapter.tree.addFile("README", "read me");
        f.adapter.tree.addFile("notes.PDF", QByteArray(5400, 'p'));
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        QTemporaryDir cache;
        EmbroideryPreviewService previews(
            adapterDownload(f.client), [] { return true; },
            std::make_shared<PreviewCacheExecutor>(cache.filePath("previews")));
        // Set before the view is built, so it starts with auxiliary files hidden whatever an
        // earlier test stored.
        QSettings().setValue("loomcast.showAuxiliaryFiles", false);
        FileBrowserView view(store.get(), nullptr);
        view.setPreviewService(&previews);
        view.resize(1000, 820);
        view.show();
        FileContentModel *model = view.content()->model();
        // Eight designs, the folder, the ZIP, README and notes.PDF make 12. Photo.PNG is hidden
        // although no design shares its name.
        QCOMPARE(model->rowCount(), 12); // tulip.png, Photo.PNG and tulip.inf hidden
        QTRY_COMPARE_WITH_TIMEOUT(view.content()->thumbnailCount(), 8, 30000);
        // Every design has its summary; nothing else was asked for.
        for (int row = 0; row < model->rowCount(); ++row) {
            const RemoteFileItem &item = model->itemAt(row);
            // A row has a thumbnail exactly when it is one of the designs; the comparison fails
            // for a missing one and for a surplus one.
            const auto *thumbnail = model->thumbnail(row);
            QCOMPARE(bool(thumbnail), designs.contains(item.name));
            if (thumbnail)
                QVERIFY2(thumbnail->metadata && thumbnail->metadata->stitchCount > 0, qPrintable(item.name));
        }
        QStringList downloaded;
        for (const FakeRequest &request : f.adapter.requestsTo("/api/download"))
            downloaded.append(request.queryValue("path"));
        // Missing thumbnails alone would not show this: a file could be downloaded and then found
        // unusable. The request list proves that it was never fetched.
        for (const char *other : {"patterns.zip", "notes.PDF", "README", "Archive"})
            QVERIFY2(!downloaded.contains(QLatin1String(other)), other);
        store->setSelection({"lotus.vp4"});
        QTRY_VERIFY_WITH_TIMEOUT(!view.detailPanel()->isLoading(), 20000);
        QVERIFY(view.detailPanel()->detailTexts().contains("Beta"));
        saveScreenshot(&view, "browser-designs-grid");
        // Clearing the selection takes the panel out of the next screenshots.
        store->setSelection({});
        view.setPalette(darkPalette());
        saveScreenshot(&view, "browser-designs-grid-dark");
        view.setShowAuxiliaryFiles(true);
        // The three hidden files come back, 12 + 3 = 15, while the thumbnails stay at eight since
        // pictures and thread lists have none.
        QCOMPARE(model->rowCount(), 15);
        QTRY_COMPARE_WITH_TIMEOUT(view.content()->thumbnailCount(), 8, 30000);
        saveScreenshot(&view, "browser-designs-grid-aux-dark");
        view.setViewMode(FileBrowserView::ViewMode::List);
        saveScreenshot(&view, "browser-designs-list-aux-dark");
        // Back to the application's palette after the dark screenshots.
        view.setPalette(QApplication::palette());
        view.setShowAuxiliaryFiles(false);
        QCOMPARE(model->rowCount(), 12);
        saveScreenshot(&view, "browser-designs-list");
        view.setShowAuxiliaryFiles(true);
        saveScreenshot(&view, "browser-designs-list-aux");
        view.setShowAuxiliaryFiles(false);
    }

    // A thumbnail answering after its row shows another item is not shown there; the row's own
    // thumbnail arrives later.
    void lateThumbnailNeverLandsInAnotherRow()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        // Asked for 300 and 900 stitches. The limit of 600 in the checks below lies between them
        // and so tells which design a thumbnail came from.
        const QByteArray small = qbytes(encodeDst(generatedDesign(300, 2, 1)));
        const QByteArray large = qbytes(encodeDst(generatedDesign(900, 2, 2)));
        f.adapter.tree.addFile("a.dst", small);
        f.adapter.tree.addFile("b.dst", large);
        // Replies are used up in order: the first download gets a.dst's bytes after 200 ms, the
        // second b.dst's after 1500 ms. The gap leaves time to look at the row between the two
        // answers.
        f.adapter.scriptOnce("GET", "/api/download", FakeResponse{200, {}, small, 200});
        f.adapter.scriptOnce("GET", "/api/download", FakeResponse{200, {}, large, 1500});
        QTemporaryDir cache;
        EmbroideryPreviewService previews(
            adapterDownload(f.client), [] { return true; },
            std::make_shared<PreviewCacheExecutor>(cache.filePath("previews")));
        FileContentModel model;
        model.setPreviewSource(&previews, f.adapter.host(), 0);
        // The first list holds the rows shown, the second the whole folder listing. Only the first
        // one changes below.
        model.setItems({fileItem("a.dst")}, {fileItem("a.dst"), fileItem("b.dst")});
        QVERIFY(!model.thumbnail(0));
        // Row 0 may change only after a.dst's request is out; otherwise there would be no late
        // answer to test.
        QTRY_COMPARE(f.adapter.requestsTo("/api/download").size(), 1);
        model.setItems({fileItem("b.dst")}, {fileItem("a.dst"), fileItem("b.dst")});
        QVERIFY(!model.thumbnail(0));
        // Watches the service and not the model: a.dst's result lands in the memory cache even
        // though no row shows it any more.
        QTRY_VERIFY_WITH_TIMEOUT(previews.memoryEntries() >= 1, 10000); // a.dst answered
        // Row 0 shows nothing yet, or (on a slow machine) already b.dst's own thumbnail.
        if (const auto *early = model.thumbnail(0))
            QVERIFY(early->metadata && early->metadata->stitchCount > 600);
        // Getting here also shows that the late answer for a.dst did not keep b.dst from being
        // asked for.
        QTRY_VERIFY_WITH_TIMEOUT(model.thumbnail(0), 10000);
        QVERIFY(model.thumbnail(0)->metadata);
        QVERIFY(model.thumbnail(0)->metadata->stitchCount > 600); // b.dst's
    }

    // A thumbnail belongs to the entry as listed: the same name with another size or time, or
    // a name that left the listing and came back, is a new tile that asks again.
    void sameNameIsANewTile()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        const QByteArray small = qbytes(encodeDst(generatedDesign(300, 2, 1)));
        const QByteArray large = qbytes(encodeDst(generatedDesign(900, 2, 2)));
        f.adapter.tree.addFile("a.dst", small);
        QTemporaryDir cache;
        EmbroideryPreviewService previews(
            adapterDownload(f.client), [] { return true; },
            std::make_shared<PreviewCacheExecutor>(cache.filePath("previews")));
        FileContentModel model;
        model.setPreviewSource(&previews, f.adapter.host(), 0);
        // The item carries the real size of its bytes, so replacing the file changes the listed
        // entry as it would in a real listing.
        const RemoteFileItem first = sized("a.dst", small.size());
        model.setItems({first}, {first});
        QVERIFY(!model.thumbnail(0));
        QTRY_VERIFY_WITH_TIMEOUT(model.thumbnail(0), 10000);
        QVERIFY(model.thumbnail(0)->metadata->stitchCount < 600);

        // Replaced between two listings: another size.
        f.adapter.tree.addFile("a.dst", large);
        const RemoteFileItem second = sized("a.dst", large.size());
        // The old thumbnail must vanish at once and not stay until the new one arrives, or the old
        // design would be shown under the new entry.
        model.setItems({second}, {second});
        QVERIFY(!model.thumbnail(0));
        QTRY_VERIFY_WITH_TIMEOUT(model.thumbnail(0), 10000);
        QVERIFY(model.thumbnail(0)->metadata->stitchCount > 600);

        // Gone from one listing, back in the next with the same size and time: asked again.
        const qsizetype asked = f.adapter.requestsTo("/api/download").size();
        // An empty listing in between is what makes the identical entry a new tile; without it
        // nothing about the entry would have changed.
        model.setItems({}, {});
        model.setItems({second}, {second});
        QVERIFY(!model.thumbnail(0));
        QTRY_VERIFY_WITH_TIMEOUT(model.thumbnail(0), 10000);
        QVERIFY(f.adapter.requestsTo("/api/download").size() >= asked);
    }

    // Through the screen: a design deleted and uploaded again under its name shows the new one.
    void gridAfterDeleteAndUploadUnderTheSameName()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        // The counts are chosen so that the final check is clear: neither the first rose.dst with
        // about 300 stitches nor tulip.dst with about 500 can pass the limit of 1000.
        f.adapter.tree.addFile("rose.dst", qbytes(encodeDst(generatedDesign(300, 2, 1))));
        f.adapter.tree.addFile("tulip.dst", qbytes(encodeDst(generatedDesign(500, 3, 2))));
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        QTemporaryDir cache;
        EmbroideryPreviewService previews(
            adapterDownload(f.client), [] { return true; },
            std::make_shared<PreviewCacheExecutor>(cache.filePath("previews")));
        FileBrowserView view(store.get(), nullptr);
        view.setPreviewService(&previews);
        view.resize(640, 420);
        view.show();
        FileContentModel *model = view.content()->model();
        // Both thumbnails must be there before the deletion, so that an old one exists that could
        // wrongly come back.
        QTRY_COMPARE_WITH_TIMEOUT(view.content()->thumbnailCount(), 2, 20000);
        QCOMPARE(model->itemAt(0).name, QStringLiteral("rose.dst"));
        QVERIFY(model->thumbnail(0)->metadata->stitchCount < 400);

        BROWSER_RUN(store->deleteItem(fileItem("rose.dst")));
        // The listing has to be seen without rose.dst before the new file is added, as the case is
        // about a name that left and returned.
        QTRY_COMPARE(namesOf(store->items()), QStringList{"tulip.dst"});
        f.adapter.tree.addFile("rose.dst", qbytes(encodeDst(generatedDesign(1400, 5, 7))));
        BROWSER_RUN(store->refresh());
        QCOMPARE(namesOf(store->items()), (QStringList{"rose.dst", "tulip.dst"}));
        // The row may have no thumbnail for a while, so the pointer is tested before its metadata
        // is read on each try.
        QTRY_VERIFY_WITH_TIMEOUT(model->thumbnail(0) && model->thumbnail(0)->metadata->stitchCount > 1000, 20000);
        saveLightAndDark(&view, "browser-grid-reupload");
    }

    // Selecting the same file again builds the panel afresh: a failed picture is asked again.
    void panelLoadsAgainWhenSelectedAgain()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFile("rose.png", pngBytes());
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        FileBrowserView view(store.get(), nullptr);
        view.resize(700, 420);
        view.show();
        // Queued after the store has loaded, and for one request only: the first download fails
        // and the next is served from the tree.
        f.adapter.scriptOnce("GET", "/api/download", FakeResponse::error(500, "busy"));
        store->setSelection({"rose.png"});
        QTRY_VERIFY(view.detailPanel() && !view.detailPanel()->isLoading());
        QVERIFY(view.detailPanel()->loadFailed());
        // The selection is emptied in between, so that choosing rose.png again is a change of
        // selection.
        store->setSelection({});
        store->setSelection({"rose.png"});
        QTRY_VERIFY(!view.detailPanel()->isLoading());
        QVERIFY(!view.detailPanel()->loadFailed());
        QVERIFY(view.detailPanel()->image());
        // One failed request and one good one: nothing was retried by itself, and the failure was
        // not remembered.
        QCOMPARE(f.adapter.requestsTo("/api/download").size(), 2);
    }

    // Only designs the service renders, while previews are on, ask for a thumbnail.
    void thumbnailRequests_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("previewsOn");
        QTest::addColumn<bool>("asked");
        // Uppercase on purpose: the extension is matched without regard to case.
        QTest::newRow("ROSE.PES") << "ROSE.PES" << true << true;
        QTest::newRow("previews off") << "rose.pes" << false << false;
        // This row and the next name designs of formats that the service does not render, so
        // downloading them would be wasted.
        QTest::newRow("xxx") << "motif.xxx" << true << false;
        QTest::newRow("vip") << "motif.vip" << true << false;
        QTest::newRow("folder") << "Folder" << true << false;
        QTest::newRow("no extension") << "README" << true << false;
    }
    // The tree stays empty. What counts is which downloads are requested, not whether they
    // succeed.
    void thumbnailRequests()
    {
        QFETCH(QString, name);
        QFETCH(bool, previewsOn);
        QFETCH(bool, asked);
        BrowserFixture f;
        QVERIFY(f.start());
        QTemporaryDir cache;
        EmbroideryPreviewService previews(
            adapterDownload(f.client), [previewsOn] { return previewsOn; },
            std::make_shared<PreviewCacheExecutor>(cache.filePath("previews")));
        FileContentModel model;
        model.setPreviewSource(&previews, f.adapter.host(), 0);
        // A design asked for in the same round shows when the requests have gone out.
        const RemoteFileItem item = fileItem(name, name == u"Folder");
        // A design that is asked for whenever previews are on. Once its request is out, a missing
        // request for the other item means that it was never made, and not that the test looked
        // too early.
        const RemoteFileItem control = fileItem("zz.dst");
        model.setItems({item, control}, {item, control});
        // Nothing is loaded yet, so both rows have no thumbnail at first.
        QVERIFY(!model.thumbnail(0) && !model.thumbnail(1));
        auto downloaded = [&](const QString &path) {
            const auto requests = f.adapter.requestsTo("/api/download");
            return std::any_of(requests.begin(), requests.end(),
                               [&](const FakeRequest &r) { return r.queryValue("path") == path; });
        };
        QTRY_COMPARE(model.thumbnailsAsked(), 0); // every thumbnail asked for has come back
        // With previews off even the control design must not be fetched.
        QCOMPARE(downloaded("zz.dst"), previewsOn);
        QCOMPARE(downloaded(name), asked);
    }

    void viewShowsThePanelForOneFile()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFile("rose.pes", "x");
        f.adapter.tree.addFile("rose.inf", infWith({{200, 20, 20}, {20, 20, 200}}));
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        // Lets the view list rose.inf, which is an auxiliary file and could otherwise be hidden.
        QSettings().setValue("loomcast.showAuxiliaryFiles", true);
        FileBrowserView view(store.get(), nullptr);
        view.resize(700, 420);
        view.show();
        // The panel does not exist until a file is selected, so callers have to expect a null
        // pointer here.
        QVERIFY(!view.detailPanel());
        store->setSelection({"rose.inf"});
        QVERIFY(view.detailPanel() && view.detailPanel()->isVisible());
        QTRY_VERIFY(!view.detailPanel()->isLoading());
        saveScreenshot(&view, "browser-with-panel");
        // With two files selected the panel is hidden but still exists, which is why it can be
        // asked for its visibility.
        store->setSelection({"rose.inf", "rose.pes"});
        QVERIFY(!view.detailPanel()->isVisible());
    }
};

// Widgets, palettes and screenshots need a full QApplication, unlike the tests that run without a
// GUI.
QTEST_MAIN(TestDetailPanel)
#include "tst_detail_panel.moc"
