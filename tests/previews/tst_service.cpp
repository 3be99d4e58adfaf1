// The preview service against the fake adapter: downloads counted per road, memory and disk
// reuse, invalidation, the decoded-design list, EXP thread lists and format resolution.
#include "PreviewFixtures.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/FormatSniffer.h"

#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "previews/download/AdapterDownload.h"
#include "support/embroidery/EmbFixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace loomcast;
using fixtures::infOf;
using fixtures::qbytes;
using fixtures::readFile;
using fixtures::writeFile;
using namespace loomcast::test;

// Lets the sniffFormat table hold optional strings: test data columns travel through QVariant,
// which needs the type declared as a metatype.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A small EXP design of three colour blocks and its thread list.
QByteArray threeBlockExp()
{
    // Each block is a row of 11 stitches from x 0 to 200, with the rows at y 0, 50 and 100. No
    // thread colours are set, so the colours the EXP test expects come from its thread list.
    EmbPattern p;
    for (int block = 0; block < 3; ++block) {
        for (int i = 0; i <= 10; ++i)
            p.addStitch(float(i * 20), float(block * 50));
        // Two changes part three blocks; one after the last row would announce a fourth.
        if (block < 2)
            p.addStitch(200, float(block * 50), StitchFlags::colorChange);
    }
    p.updateBounds();
    return fixtures::designBytes("exp", p);
}

} // namespace

// Each test gets a new adapter, client and cache folder, and shows where a result came from by the
// number of downloads the adapter has seen. A count that stands still means the answer came from
// memory or disk.
class TestService : public QObject
{
    Q_OBJECT
    FakeAdapter *m_adapter = nullptr;
    LoomAPIClient *m_client = nullptr;
    // Belongs to the test, not to a service, so a second service made in the same test finds the
    // disk cache the first one left.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // Read through the lambda given to the service each time it asks, so a test can flip it after
    // the service is made.
    bool m_enabled = true;

    // The service uses m_client and m_tmp, so tests hold it in a local variable: it is gone by the
    // time cleanup() deletes the client. Calling this twice in one test stands for a restart of
    // the program.
    std::unique_ptr<EmbroideryPreviewService> makeService()
    {
        return std::make_unique<EmbroideryPreviewService>(
            adapterDownload(*m_client), [this] { return m_enabled; },
            std::make_shared<PreviewCacheExecutor>(m_tmp->filePath(QStringLiteral("previews"))));
    }
    // A running total since init(); tests compare it with the sum of all fetches so far, thread
    // lists included.
    int downloads() const { return int(m_adapter->requestsTo(QStringLiteral("/api/download")).size()); }
    QString host() const { return m_adapter->host(); }

    // Waits for the answer and turns a missing one into an empty Preview, so callers need only
    // look at image. The modified time is fixed, which leaves fileSize as the way to present a
    // changed file. The default of 1 is just a listed size and need not match the bytes served.
    EmbroideryPreviewService::Preview preview(EmbroideryPreviewService &s, const QString &path, int size = 200,
                                              std::optional<qint64> fileSize = 1,
                                              std::optional<QString> inf = std::nullopt)
    {
        auto r = syncWait(s.preview(host(), path, size, fileSize, QStringLiteral("2026-01-01T00:00:00Z"), inf));
        return r.value_or(EmbroideryPreviewService::Preview{});
    }
    // True only if the wait gave a result and that result is itself true. Unlike preview(), it
    // passes no modified time.
    bool load(EmbroideryPreviewService &s, const QString &path)
    {
        auto r = syncWait(s.loadPattern(host(), path, path, 1, std::nullopt, std::nullopt));
        return r && *r;
    }

private slots:
    // Qt Test runs this before each test function and again for each row of a data table, so no
    // row sees another's downloads or cache.
    void init()
    {
        // Replacing the old QTemporaryDir also removes its folder, and with it the disk cache of
        // the test before.
        m_tmp = std::make_unique<QTemporaryDir>();
        m_adapter = new FakeAdapter(this);
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_client = new LoomAPIClient(QStringLiteral("test-client"), this);
        m_enabled = true;
        // One design serves for all names, so tests differ by path alone. a.dst.bak and designs2
        // are there because their names begin like a.dst and designs.
        const QByteArray rose = fixtures::designBytes("dst", fixtures::roseDesign());
        for (const char *path : {"a.dst", "a.dst.bak", "designs/a.dst", "designs/sub/b.dst", "designs2/b.dst", "p1.dst",
                                 "p2.dst", "p3.dst", "p4.dst", "p5.dst", "p6.dst", "p7.dst"})
            m_adapter->tree.addFile(QString::fromLatin1(path), rose);
    }
    void cleanup()
    {
        // Both objects have this test as parent; deleting them here takes them off its child list,
        // so they do not pile up until the end or get deleted twice.
        delete m_adapter;
        delete m_client;
    }

    void thumbnailsAreReused()
    {
        {
            auto service = makeService();
            const auto first = preview(*service, QStringLiteral("a.dst"));
            QVERIFY(first.image);
            QCOMPARE(first.image->size(), QSize(200, 200));
            QVERIFY(first.metadata && first.metadata->stitchCount > 1000);
            QCOMPARE(downloads(), 1);
            QVERIFY(preview(*service, QStringLiteral("a.dst")).image);
            // A larger size is served from memory at the size first drawn.
            const auto large = preview(*service, QStringLiteral("a.dst"), 400);
            QCOMPARE(large.image->size(), QSize(200, 200));
            QCOMPARE(downloads(), 1);
            // The index must be written before this service goes out of scope, since the next one
            // has only the disk to draw on.
            QVERIFY(syncWait(service->flushCache()));
            QVERIFY(QFile::exists(m_tmp->filePath(QStringLiteral("previews/preview_index.json"))));
        }
        auto restarted = makeService();
        // Asking for 400 here shows that a stored thumbnail also answers a request for another
        // size, with no download.
        const auto fromDisk = preview(*restarted, QStringLiteral("a.dst"), 400);
        QVERIFY(fromDisk.image);
        QVERIFY(fromDisk.metadata);
        QCOMPARE(downloads(), 1);
        // A changed file (other size) is fetched again.
        QVERIFY(preview(*restarted, QStringLiteral("a.dst"), 200, 2).image);
        QCOMPARE(downloads(), 2);
    }

    // The grid's thumbnail and the side panel asking for one file at once: one fetch serves both.
    // Taken down meanwhile, the service ends both asks.
    void oneFileAskedTwiceAtOnce_data()
    {
        QTest::addColumn<bool>("takenDown");
        QTest::newRow("both served") << false;
        QTest::newRow("service taken down") << true;
    }
    void oneFileAskedTwiceAtOnce()
    {
        QFETCH(bool, takenDown);
        // Taken down while the file is on its way: the adapter holds its answer, so that the fetch
        // cannot end first on a busy machine.
        if (takenDown)
            m_adapter->scriptOnce("GET", QStringLiteral("/api/download"), FakeResponse{200, {}, {}, 0, false, true});
        auto service = makeService();
        // Returns the task without waiting for it, so that both asks are under way before either
        // is answered.
        const auto ask = [&](int size) {
            return service->preview(host(), QStringLiteral("a.dst"), size, 1, QStringLiteral("2026-01-01T00:00:00Z"),
                                    std::nullopt);
        };
        auto grid = ask(200);
        auto panel = ask(400);
        if (takenDown) {
            // Waits until the request has reached the adapter; otherwise the service could be
            // destroyed before there was a fetch to interrupt.
            QTRY_COMPARE(downloads(), 1);
            service.reset();
            // Tasks that outlive the service must end with an exception instead of waiting for
            // ever, the one that joined the fetch as well as the first.
            QVERIFY_THROWS_EXCEPTION(OwnerGone, syncWait(std::move(grid)));
            QVERIFY_THROWS_EXCEPTION(OwnerGone, syncWait(std::move(panel)));
            return;
        }
        // Waited for in the reverse order of asking: the second ask must not depend on someone
        // collecting the first.
        const auto second = syncWait(std::move(panel));
        const auto first = syncWait(std::move(grid));
        QVERIFY(first && first->image && second && second->image);
        // The asks were for 200 and 400, but one drawing serves both, so the sizes are compared
        // with each other.
        QCOMPARE(second->image->size(), first->image->size());
        QVERIFY(second->metadata);
        QCOMPARE(downloads(), 1);
    }

    void invalidation_data()
    {
        // The spared path starts with the target's text: "designs2/b.dst" with "designs",
        // "a.dst.bak" with "a.dst". Matching by bare prefix would drop it too and fail the row.
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("gone");
        QTest::addColumn<QString>("spared");
        QTest::newRow("folder") << true << "designs"
                                << "designs/sub/b.dst"
                                << "designs2/b.dst";
        QTest::newRow("file") << false << "a.dst"
                              << "a.dst"
                              << "a.dst.bak";
    }
    void invalidation()
    {
        QFETCH(bool, folder);
        QFETCH(QString, target);
        QFETCH(QString, gone);
        QFETCH(QString, spared);
        auto service = makeService();
        QVERIFY(preview(*service, gone).image);
        QVERIFY(preview(*service, spared).image);
        QCOMPARE(downloads(), 2);
        if (folder)
            service->invalidateFolder(host(), target);
        else
            service->invalidateFile(host(), target);
        // The spared file is asked for first, while the count should still be 2; the dropped one
        // then accounts for the third download.
        QVERIFY(preview(*service, spared).image);
        QCOMPARE(downloads(), 2);
        QVERIFY(preview(*service, gone).image);
        QCOMPARE(downloads(), 3);
    }

    void switchedOffDoesNothingButPatternsLoad()
    {
        auto service = makeService();
        // Switched off after the service was made, so the setting has to be looked up on each call
        // and not kept from construction.
        m_enabled = false;
        QVERIFY(!service->isPreviewable(QStringLiteral("a.dst")));
        QVERIFY(!preview(*service, QStringLiteral("a.dst")).image);
        QCOMPARE(downloads(), 0);
        // Opening a design does not depend on the preview switch, so this fetches even while
        // thumbnails are off.
        QVERIFY(load(*service, QStringLiteral("a.dst")));
        QCOMPARE(downloads(), 1);
        m_enabled = true;
        // Decided from the name alone: the extension counts in either case, and it is the last
        // one, so a.dst.bak is refused just like a name without any.
        QVERIFY(service->isPreviewable(QStringLiteral("Rose.PES")));
        QVERIFY(!service->isPreviewable(QStringLiteral("notes")));
        QVERIFY(!service->isPreviewable(QStringLiteral("a.dst.bak")));
    }

    // The design window opened on a file whose thumbnail was just drawn takes the fetched bytes;
    // once the file is invalidated it fetches anew.
    void patternAfterThumbnailIsNotFetchedAgain()
    {
        auto s = makeService();
        // Must equal the time preview() passes; with size 1 as well, both calls describe the same
        // version of the file.
        const QString modified = QStringLiteral("2026-01-01T00:00:00Z");
        QVERIFY(preview(*s, QStringLiteral("a.dst")).image);
        QCOMPARE(downloads(), 1);
        auto loaded = syncWait(s->loadPattern(host(), "a.dst", "a.dst", 1, modified, std::nullopt));
        QVERIFY(loaded && *loaded);
        QCOMPARE(downloads(), 1);

        QVERIFY(preview(*s, QStringLiteral("a.dst"), 200, 2).image); // a new version
        QCOMPARE(downloads(), 2);
        s->invalidateFile(host(), QStringLiteral("a.dst"));
        // Size 2 matches the version fetched just above, so only the invalidation can explain the
        // third download.
        loaded = syncWait(s->loadPattern(host(), "a.dst", "a.dst", 2, modified, std::nullopt));
        QVERIFY(loaded && *loaded);
        QCOMPARE(downloads(), 3);
    }

    void seventhPatternEvictsTheLeastRecentlyUsed()
    {
        auto service = makeService();
        for (int i = 1; i <= 6; ++i)
            QVERIFY(load(*service, QStringLiteral("p%1.dst").arg(i)));
        // After six loads p1 is the oldest. Using it again leaves p2 as the oldest, so p7 pushes
        // out p2 and the order becomes p7, p1, p6, p5, p4, p3.
        QVERIFY(load(*service, QStringLiteral("p1.dst"))); // to the front, no download
        QCOMPARE(downloads(), 6);
        QVERIFY(load(*service, QStringLiteral("p7.dst")));
        QCOMPARE(downloads(), 7);
        const QStringList keys = service->patternKeys();
        QCOMPARE(keys.size(), 6);
        // Keys are listed most recent first, with the path between bars; matching the bars too
        // keeps one path from being found inside another.
        QVERIFY(keys.first().contains("|p7.dst|"));
        QVERIFY(keys.at(1).contains("|p1.dst|"));
        QVERIFY(!keys.join(' ').contains("|p2.dst|"));
    }

    void oversizedFilesAreNotFetched()
    {
        auto service = makeService();
        // One byte over the limit by the listed size is enough to refuse without sending a
        // request.
        QVERIFY(
            !preview(*service, QStringLiteral("a.dst"), 200, EmbroideryPreviewService::maxPreviewFileSize + 1).image);
        QCOMPARE(downloads(), 0);
        // A listing that understates the size: the download stops past the limit.
        m_adapter->tree.addFile(QStringLiteral("huge.dst"),
                                QByteArray(EmbroideryPreviewService::maxPreviewFileSize + 4096, 'x'));
        QVERIFY(!preview(*service, QStringLiteral("huge.dst"), 200, 10).image);
        QCOMPARE(service->memoryEntries(), 0);
    }

    // A listed size that cannot be (negative, beyond any card, not a whole number) is unknown:
    // the design is fetched, within the preview's own limit, and drawn.
    void listedSizesThatCannotBe_data()
    {
        QTest::addColumn<QByteArray>("size");
        // Raw JSON text, put into the listing as it stands. "\"123\"" is a string and not a
        // number, while 9e12 is whole and fits 64 bits but is too large for a card.
        for (const char *size : {"-1", "-9223372036854775808", "18446744073709551615", "1e308", "\"123\"", "9e12"})
            QTest::newRow(size) << QByteArray(size);
    }
    void listedSizesThatCannotBe()
    {
        QFETCH(QByteArray, size);
        const auto item =
            RemoteFileItem::fromJson(QJsonDocument::fromJson(R"({"name":"a.dst","size":)" + size + '}').object());
        // A bad size costs only the size: the entry itself stays in the listing.
        QVERIFY(item);
        QCOMPARE(item->size, std::optional<qint64>());
        auto service = makeService();
        QVERIFY(preview(*service, item->path, 200, item->size).image);
        QCOMPARE(downloads(), 1);
    }

    // A failure is logged once, on one line of bounded length with what came from outside
    // escaped: a name of a million characters holding an escape sequence and a line break,
    // asked for again as every listing refresh does.
    void failureLoggedOnceEscapedAndBounded()
    {
        const QString name = QStringLiteral("\x1b[31mred\nrose ") + QString(1 << 20, u'a') + QStringLiteral(".dst");
        // Static because the handler and filter below are passed as plain function pointers and
        // cannot capture. It therefore keeps its content between runs and is cleared first.
        static QStringList lines;
        lines.clear();
        // The category's debug lines, whatever the test's environment rules say.
        static QLoggingCategory::CategoryFilter rules = nullptr;
        // installFilter returns the filter that was in place. The new one calls it first and then
        // turns on debug for the one category, so the other categories keep their settings.
        rules = QLoggingCategory::installFilter([](QLoggingCategory *category) {
            if (rules) // not yet while the filter is installed: the categories are as the rules left them
                rules(category);
            if (QLatin1String(category->categoryName()) == QLatin1String("loomcast.PreviewService"))
                category->setEnabled(QtDebugMsg, true);
        });
        // While this handler is in place, messages of other categories are dropped and not passed
        // on.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
                if (QLatin1String(context.category) == QLatin1String("loomcast.PreviewService"))
                    lines.append(message);
            });
        auto service = makeService();
        for (int refresh = 0; refresh < 4; ++refresh)
            QVERIFY(!preview(*service, name).image);
        // Both hooks are put back before the log is checked, since a failing check returns from
        // the function at once.
        qInstallMessageHandler(previous);
        QLoggingCategory::installFilter(rules);
        QCOMPARE(lines.size(), 1);
        const QString &line = lines.first();
        // The name alone has over a million characters, so this holds only if the line is cut.
        QVERIFY2(line.size() < 4000, qPrintable(QString::number(line.size())));
        QVERIFY(line.startsWith(QStringLiteral("Preview failed for ⟨U+001B⟩[31mred⟨U+000A⟩rose aaa")));
        QVERIFY(line.contains(QStringLiteral("a…a")));      // cut in the middle,
        QVERIFY(line.contains(QLatin1String("aaa.dst: "))); // its end kept
        QVERIFY(!line.contains(QChar(0x1b)) && !line.contains(u'\n'));
    }

    void expThreadList_data()
    {
        QTest::addColumn<QByteArray>("inf");
        QTest::addColumn<QString>("colors");
        const EmbColor red(200, 20, 20);
        // The green entry goes because of its name, and (205, 25, 20) because it is too close to
        // the red already kept. That leaves 200, 20, 20, written in hex as c81414.
        QTest::newRow("appliqué and near-equal")
            << infOf({{red, "Red"}, {EmbColor(20, 160, 40), "Applique Fabric"}, {EmbColor(205, 25, 20), "Red 2"}})
            << "c81414";
        // Distance is the sum of the channel differences. From (10, 10, 10) the second colour is
        // 8+8+8 = 24 away and dropped, the third 9+9+8 = 26 and kept. The third is only 2 from the
        // second, so dropped colours are not compared against.
        QTest::newRow("distance 24 dropped, 26 kept")
            << infOf({{EmbColor(10, 10, 10), ""}, {EmbColor(18, 18, 18), ""}, {EmbColor(19, 19, 18), ""}})
            << "0a0a0a 131312";
        // The name is "appliqué" in UTF-8. The accented word alone does not mark an entry as
        // fabric, whereas the unaccented one does, whatever its case.
        QTest::newRow("accented word kept, capitals dropped")
            << infOf({{red, "appliqu\xc3\xa9"}, {EmbColor(0, 0, 200), "APPLIQUE BACKING"}}) << "c81414";
    }
    void expThreadList()
    {
        QFETCH(QByteArray, inf);
        QFETCH(QString, colors);
        m_adapter->tree.addFile(QStringLiteral("e/rose.exp"), threeBlockExp());
        m_adapter->tree.addFile(QStringLiteral("e/rose.inf"), inf);
        auto service = makeService();
        const auto p = preview(*service, QStringLiteral("e/rose.exp"), 200, 1, QStringLiteral("e/rose.inf"));
        QVERIFY(p.image);
        QCOMPARE(QString::fromStdString(fixtures::describeColors(p.metadata->threadColors)), colors);
        // The count follows the filtered thread list, not the design: a row that leaves one colour
        // expects 1 although the EXP has three blocks.
        QCOMPARE(p.metadata->colorCount, qint64(colors.split(' ').size()));
        // One request for the design and one for its thread list.
        QCOMPARE(downloads(), 2);
    }

    void sniffFormat_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<std::optional<QString>>("sniffed");
        QTest::addColumn<QString>("resolved");
        const std::optional<QString> none;
        auto some = [](const char *f) { return std::optional<QString>(QString::fromLatin1(f)); };
        // Same length as the all-zero row further down that must not be recognised; the first byte
        // alone makes the difference.
        QByteArray sewLike(7545, '\0');
        sewLike[0] = 3;
        QByteArray jefLike(200, '\0');
        jefLike[0] = char(120);
        QTest::newRow("5 bytes") << QByteArray("LA:ab") << "" << none << "";
        QTest::newRow("bin read as dst") << QByteArray("LA:rose   ") << "bin" << some("dst") << "dst";
        QTest::newRow("extension wins") << QByteArray("#PES0001xx") << "dst" << some("pes") << "dst";
        QTest::newRow("pes") << QByteArray("#PES0001") << "" << some("pes") << "pes";
        QTest::newRow("pes needs 8") << QByteArray("#PES00") << "" << none << "";
        // The length is given because the data holds a zero byte, at which the constructor would
        // otherwise stop.
        QTest::newRow("vp3") << QByteArray("%vsm%\0xx", 8) << "" << some("vp3") << "vp3";
        QTest::newRow("vp4") << QByteArray("%Vp4%xx") << "" << some("vp4") << "vp4";
        QTest::newRow("hus") << QByteArray::fromHex("5BAFC8000000") << "" << some("hus") << "hus";
        QTest::newRow("sew") << sewLike << "" << some("sew") << "sew";
        QTest::newRow("sew needs 1") << QByteArray(7545, '\0') << "" << none << "";
        QTest::newRow("jef") << jefLike << "txt" << some("jef") << "jef";
        QTest::newRow("unknown keeps hint") << QByteArray("hello world") << "txt" << none << "txt";
    }
    void sniffFormat()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, hint);
        QFETCH(std::optional<QString>, sniffed);
        QFETCH(QString, resolved);
        QCOMPARE(FormatSniffer::sniffFormat(data), sniffed);
        // A hint that names a design format wins over the content, as with dst over pes. Another
        // hint such as bin or txt gives way to what was sniffed, and is returned unchanged if
        // nothing was.
        QCOMPARE(FormatSniffer::resolveFormat(data, hint), resolved);
    }

    void wrongContentGivesNothingAndIsNotRemembered()
    {
        // The extension decides the format, so these DST bytes are read as PES and fail.
        m_adapter->tree.addFile(QStringLiteral("x.pes"), fixtures::designBytes("dst", fixtures::roseDesign()));
        auto service = makeService();
        QVERIFY(!preview(*service, QStringLiteral("x.pes")).image);
        QVERIFY(!preview(*service, QStringLiteral("x.pes")).image);
        // Two asks, two downloads: a failed drawing is not stored, so a file that is put right can
        // show up on the next ask.
        QCOMPARE(downloads(), 2);
        // A file the adapter does not have gives the same empty preview, so callers need no
        // separate case for it.
        QVERIFY(!preview(*service, QStringLiteral("missing.dst")).image);
    }
};

// Runs under QCoreApplication with no window system, so the thumbnails must be drawable without a
// GUI application.
QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
