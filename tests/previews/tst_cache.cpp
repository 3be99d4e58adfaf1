// The disk preview cache: names, matching, the debounced index write, clean-up, clearing, and an
// index that names files outside the cache folder.
#include "PreviewFixtures.h"
#include "previews/EmbroideryPreviewCache.h"
#include "previews/PreviewCacheEntry.h"

#include "common/Clock.h"
#include "common/Timings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace loomcast;
using fixtures::readFile;
using fixtures::writeFile;

// Test data columns need a registered type, and the macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString E = QStringLiteral("loom.local");
// Not a real picture: these tests compare only its bytes and its size, and nothing here decodes
// it.
const QByteArray png = QByteArrayLiteral("\x89PNG fake");

QStringList pngsIn(const QString &folder)
{
    // Case matters in the filter, so "index.PNG" is not listed. A folder that does not exist gives
    // an empty list.
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files | QDir::CaseSensitive);
}

} // namespace

// Each test works on its own temporary folder and a clock it moves by hand. Opening a second cache
// on the same folder plays the part of a restart.
class TestCache : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_tmp;
    // Shared with Clock, so a test that moves this clock moves the current time for the cache as
    // well.
    std::shared_ptr<FakeClock> m_clock;
    // Only a path inside the temporary folder; nothing is created here.
    QString folder() const { return m_tmp->filePath(QStringLiteral("previews")); }

private slots:
    // QTest calls this before each test function and each data row. Replacing m_tmp deletes the
    // previous folder with its contents.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        m_clock = std::make_shared<FakeClock>();
        Clock::setCurrent(m_clock);
        // Shortens the program's delays, so the wait for the index write ends well within the time
        // QTRY_COMPARE allows.
        Timings::setScale(0.01);
    }
    void cleanup()
    {
        // The clock and the scale are global, so they are put back even after a failed test.
        Clock::setCurrent(nullptr);
        Timings::setScale(1.0);
    }

    void fileNames()
    {
        // A fixed name for a fixed key: if the naming changed, pictures already on disk would no
        // longer be found.
        QCOMPARE(EmbroideryPreviewCache::pngFileName(QStringLiteral("abc")), QStringLiteral("ba7816bf8f01cfea.png"));
        // The tests below build index keys by hand in this form.
        QCOMPARE(EmbroideryPreviewCache::diskKey(E, QStringLiteral("designs/rose.pes")), E + "|designs/rose.pes");
    }

    void lookupMatchesSizeAndModification_data()
    {
        QTest::addColumn<std::optional<qint64>>("storedSize");
        QTest::addColumn<std::optional<QString>>("storedMod");
        QTest::addColumn<std::optional<qint64>>("size");
        QTest::addColumn<std::optional<QString>>("mod");
        QTest::addColumn<bool>("hit");
        const std::optional<QString> t = QStringLiteral("2026-03-14T09:26:53Z");
        const std::optional<QString> none;
        // A hit needs both values to be equal. A value missing on one side only is a difference,
        // while one missing on both sides matches, as the last two rows show.
        QTest::newRow("same") << std::optional<qint64>(1000) << t << std::optional<qint64>(1000) << t << true;
        QTest::newRow("other size") << std::optional<qint64>(1000) << t << std::optional<qint64>(1001) << t << false;
        QTest::newRow("no modification") << std::optional<qint64>(1000) << t << std::optional<qint64>(1000) << none
                                         << false;
        QTest::newRow("other modification") << std::optional<qint64>(1000) << t << std::optional<qint64>(1000)
                                            << std::optional<QString>(QStringLiteral("2026-03-15T00:00:00Z")) << false;
        QTest::newRow("stored without size: none")
            << std::optional<qint64>() << none << std::optional<qint64>() << none << true;
        QTest::newRow("stored without size: 5")
            << std::optional<qint64>() << none << std::optional<qint64>(5) << none << false;
    }
    void lookupMatchesSizeAndModification()
    {
        QFETCH(std::optional<qint64>, storedSize);
        QFETCH(std::optional<QString>, storedMod);
        QFETCH(std::optional<qint64>, size);
        QFETCH(std::optional<QString>, mod);
        QFETCH(bool, hit);
        EmbroideryPreviewCache cache(folder());
        EmbroideryMetadata meta;
        meta.stitchCount = 42;
        cache.store(E, QStringLiteral("a.dst"), storedSize, storedMod, png, meta);
        // Moves time on from the store; otherwise the access time checked below would be right
        // even if the lookup never updated it.
        m_clock->advance(60'000);
        const auto found = cache.lookup(E, QStringLiteral("a.dst"), size, mod);
        QCOMPARE(bool(found), hit);
        if (hit) {
            QCOMPARE(found->png, png);
            QCOMPARE(found->metadata->stitchCount, 42);
            QCOMPARE(cache.index().value(E + "|a.dst").lastAccessedUtc, m_clock->now().toString(Qt::ISODate));
        } else {
            // A stale entry goes, with its picture.
            QVERIFY(cache.index().isEmpty());
            QVERIFY(pngsIn(folder()).isEmpty());
        }
    }

    void missingPictureIsAMiss()
    {
        EmbroideryPreviewCache cache(folder());
        cache.store(E, QStringLiteral("a.dst"), 1, {}, png, {});
        // Deletes the picture behind the cache's back, while its index still lists it. The lookup
        // has to notice and drop the entry.
        QVERIFY(QFile::remove(QDir(folder()).filePath(cache.index().begin()->fileName)));
        QVERIFY(!cache.lookup(E, QStringLiteral("a.dst"), 1, {}));
        QVERIFY(cache.index().isEmpty());
    }

    void storesWithinTheDelayWriteTheIndexOnce()
    {
        EmbroideryPreviewCache cache(folder());
        cache.store(E, QStringLiteral("a.dst"), 1, {}, png, {});
        // Same key with another size: this replaces the first entry before anything is written, so
        // the single write must carry size 2.
        cache.store(E, QStringLiteral("a.dst"), 2, {}, png, {});
        // No event loop has run since the stores, so a count above 0 would mean that store writes
        // at once.
        QCOMPARE(cache.indexWrites(), 0);
        QVERIFY(cache.saveTimer().isActive());
        // Runs the event loop until the save timer has fired.
        QTRY_COMPARE(cache.indexWrites(), 1);
        QVERIFY(!cache.saveTimer().isActive());
        QVERIFY(!cache.isDirty());
        // Read from disk rather than from the cache, to see what was really written.
        const QJsonObject index = QJsonDocument::fromJson(readFile(cache.indexPath())).object();
        QCOMPARE(index.value(E + "|a.dst").toObject().value("size").toInt(), 2);

        // The index survives a restart; a lookup only marks it changed.
        EmbroideryPreviewCache again(folder());
        QVERIFY(again.lookup(E, QStringLiteral("a.dst"), 2, {}));
        QVERIFY(again.isDirty());
        // A lookup changes only the access time, which is not worth starting a write for.
        QVERIFY(!again.saveTimer().isActive());
    }

    void pendingChangesAreWrittenWhenTheCacheGoes()
    {
        {
            // The inner block ends the cache before its timer can fire, so only its destructor can
            // write the entry.
            EmbroideryPreviewCache cache(folder());
            cache.store(E, QStringLiteral("a.dst"), 1, {}, png, {});
            QCOMPARE(cache.indexWrites(), 0);
        }
        EmbroideryPreviewCache again(folder());
        QVERIFY(again.lookup(E, QStringLiteral("a.dst"), 1, {}));
    }

    void cleanupRemovesOldEntriesAndOrphans()
    {
        const QDateTime start = m_clock->now();
        EmbroideryPreviewCache cache(folder());
        cache.store(E, QStringLiteral("old.dst"), 1, {}, png, {});
        m_clock->set(start.addDays(2));
        cache.store(E, QStringLiteral("recent.dst"), 1, {}, png, {});
        // The old entry is now 29 days unused and the recent one 27, so the age limit has to fall
        // between the two.
        m_clock->set(start.addDays(29));
        // A picture with no index entry, which clean-up must delete.
        QVERIFY(writeFile(QDir(folder()).filePath("0123456789abcdef.png"), "orphan"));
        QVERIFY(writeFile(QDir(folder()).filePath("index.PNG"), "kept"));
        // Counted beforehand, so the check below sees only the write clean-up makes itself,
        // without waiting for the timer.
        const int writes = cache.indexWrites();
        cache.cleanup();
        QCOMPARE(cache.index().keys(), QStringList{E + "|recent.dst"});
        QCOMPARE(pngsIn(folder()), QStringList{EmbroideryPreviewCache::pngFileName(E + "|recent.dst")});
        QVERIFY(QFile::exists(QDir(folder()).filePath("index.PNG")));
        QCOMPARE(cache.indexWrites(), writes + 1);
        // One picture and its size in bytes: "index.PNG" stays in the folder but is not counted.
        QCOMPARE(cache.stats(), std::make_pair(qint64(1), qint64(png.size())));
    }

    void clearAllLeavesAnEmptyIndex()
    {
        EmbroideryPreviewCache cache(folder());
        cache.store(E, QStringLiteral("a.dst"), 1, {}, png, {});
        // Clearing must also delete pictures the index does not know.
        QVERIFY(writeFile(QDir(folder()).filePath("ffffffffffffffff.png"), "orphan"));
        cache.clearAll();
        // Written before clearAll returns, since no event loop runs here.
        QCOMPARE(readFile(cache.indexPath()), QByteArray("{}"));
        QVERIFY(pngsIn(folder()).isEmpty());
        QCOMPARE(cache.stats(), std::make_pair(qint64(0), qint64(0)));
    }

    void removeFolderSparesSiblings()
    {
        EmbroideryPreviewCache cache(folder());
        // "designs2/c.pes" and "a.dst.bak" begin like the names removed below, so matching by bare
        // prefix would wrongly take them too.
        for (const char *path : {"designs/a.pes", "designs/sub/b.dst", "designs2/c.pes", "a.dst", "a.dst.bak"})
            cache.store(E, QString::fromLatin1(path), 1, {}, png, {});
        // The same path under another first key part must survive both removals.
        cache.store(QStringLiteral("other.local"), QStringLiteral("designs/a.pes"), 1, {}, png, {});
        cache.removeFolder(E, QStringLiteral("designs"));
        cache.removeFile(E, QStringLiteral("a.dst"));
        QStringList keys = cache.index().keys();
        // Sorted so that the comparison does not depend on the order in which the index gives its
        // keys.
        keys.sort();
        QCOMPARE(keys, (QStringList{E + "|a.dst.bak", E + "|designs2/c.pes", "other.local|designs/a.pes"}));
        // An empty folder path stands for everything stored under E.
        cache.removeFolder(E, QString());
        QCOMPARE(cache.index().keys(), QStringList{"other.local|designs/a.pes"});
        QCOMPARE(pngsIn(folder()).size(), 1);
    }

    void corruptIndexReadsAsEmpty()
    {
        QVERIFY(QDir().mkpath(folder()));
        // JSON cut off in the middle, as an interrupted write could leave it.
        QVERIFY(writeFile(QDir(folder()).filePath("preview_index.json"), "{\"E|a\": {\"fi"));
        QVERIFY(writeFile(QDir(folder()).filePath("0123456789abcdef.png"), "old"));
        EmbroideryPreviewCache cache(folder());
        QVERIFY(cache.index().isEmpty());
        cache.cleanup();
        // With an empty index the old picture belongs to no entry, so clean-up takes it as an
        // orphan.
        QVERIFY(pngsIn(folder()).isEmpty());
    }

    // Index entries whose file name the cache would not make are dropped: nothing outside the
    // folder is read or deleted, whatever the operation.
    void hostileIndexNamesStayInside()
    {
        QVERIFY(QDir().mkpath(folder()));
        // Lies right beside the cache folder, so "../x.png" in the index points exactly at it.
        const QString victim = m_tmp->filePath("x.png");
        QVERIFY(writeFile(victim, "precious"));
        QJsonObject index;
        index.insert(E + "|up", QJsonObject{{"file", "../x.png"}, {"size", 1}});
        index.insert(E + "|abs", QJsonObject{{"file", victim}, {"size", 1}});
        index.insert(E + "|etc", QJsonObject{{"file", "/etc/passwd"}, {"size", 1}});
        // The one well-formed name, which shows that bad entries are dropped singly and not the
        // whole index.
        index.insert(E + "|ok", QJsonObject{{"file", "0123456789abcdef.png"}, {"size", 1}});
        QVERIFY(writeFile(QDir(folder()).filePath("preview_index.json"), QJsonDocument(index).toJson()));
        QVERIFY(writeFile(QDir(folder()).filePath("0123456789abcdef.png"), "ok"));

        EmbroideryPreviewCache cache(folder());
        QCOMPARE(cache.index().keys(), QStringList{E + "|ok"});
        // From here each operation that reads or deletes pictures runs once, before the outside
        // file is checked.
        QVERIFY(!cache.lookup(E, QStringLiteral("up"), 1, {}));
        cache.removeFile(E, QStringLiteral("up"));
        cache.removeFolder(E, QString());
        cache.cleanup();
        cache.clearAll();
        QCOMPARE(readFile(victim), QByteArray("precious"));
        QVERIFY(QFile::exists(QStringLiteral("/etc/passwd")));
    }

    // A size in the index beyond what a file can have is held at the edge of the range, never
    // converted with overflow (the sanitizer build traps on that).
    void hostileIndexSizeIsClamped_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<qint64>("read");
        // 9e18 is a little below the largest qint64, about 9.22e18, and a double holds it exactly.
        QTest::newRow("1e300") << 1e300 << qint64(9e18);
        QTest::newRow("-1e300") << -1e300 << qint64(-9e18);
        QTest::newRow("ordinary") << 1234.0 << qint64(1234);
    }
    void hostileIndexSizeIsClamped()
    {
        QFETCH(double, stored);
        QFETCH(qint64, read);
        const auto entry = PreviewCacheEntry::fromJson(QJsonObject{{"file", "0123456789abcdef.png"}, {"size", stored}});
        // Has to come before the next line, which reads through the optional.
        QVERIFY(entry);
        QCOMPARE(entry->fileSize, std::optional<qint64>(read));
    }
};

// Gives the tests an application object without a display; the save timer needs its event loop.
QTEST_GUILESS_MAIN(TestCache)
#include "tst_cache.moc"
