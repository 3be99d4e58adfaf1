// Saving downloads and extracting ZIP entries onto a full file system (a small tmpfs in a mount
// namespace of this program's own): the old file keeps its bytes, the user reads why, and no
// other file is left behind.
#include "../transfer/ZipTestArchive.h"
#include "BrowserTestSupport.h"
#include "SmallDisk.h"
#include "browser/ZIPSelectionViewModel.h"
#include "transfer/ZIPReader.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

using namespace loomcast;
using namespace loomcast::test;

// Runs real downloads and extractions against a 64 KiB disk that is filled at a chosen moment,
// then compares the message, the bytes of the old file and the names left in the folder.
// prepareDisk() and show() set up the two sides, the local disk and the adapter's listing, and
// queued chooser answers take the place of the user. Where the temporary folder is what runs out,
// TMPDIR points at the small disk for the length of the test. Where such a disk cannot be had,
// init() skips the tests.
LOOMCAST_PRIVATE_MOUNTS();

namespace {

// Chooses how the write fails: Full leaves no room from the start, TooSmall leaves some room that
// a larger file then uses up. The test tables carry it as an int.
enum class Room { Full, TooSmall };

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;
    std::unique_ptr<BrowserFixture> f;
    std::unique_ptr<FileBrowserStore> store;
    std::unique_ptr<SmallDisk> disk;

    // A 64 KiB disk holding `old` as "name", then filled up (Full) or left as it is (TooSmall).
    void prepareDisk(const QString &name, const QByteArray &old, Room room)
    {
        disk = std::make_unique<SmallDisk>();
        QVERIFY2(disk->mount(64 * 1024), qPrintable(disk->error()));
        QVERIFY(writeWholeFile(disk->filePath(name), old));
        // Filling comes after the old file is written, which would otherwise find no room itself.
        // With TooSmall, at most 65,536 - 20,000 = 45,536 bytes are left beside a 20,000-byte
        // file.
        if (room == Room::Full)
            QVERIFY(disk->fill());
    }

    void show(const QList<QPair<QString, QByteArray>> &files)
    {
        // The files go into the tree before the load, so that the store's listing contains them.
        for (const auto &file : files)
            f->adapter.tree.addFile(file.first, file.second);
        store = f->makeStore();
        QVERIFY(syncWait(store->load(QString())));
    }

    // Returns a copy, which stays valid whatever happens to the store's list during a download. A
    // path that is not listed gets an item built from the path alone.
    RemoteFileItem listed(const QString &path)
    {
        for (const RemoteFileItem &item : store->items()) {
            if (item.path == path)
                return item;
        }
        return fileItem(path);
    }

private slots:
    void init()
    {
        // A skip in init() also skips the test function that would follow, so no test runs without
        // its disk.
        if (!SmallDisk::unavailable().isEmpty())
            QSKIP(qPrintable(SmallDisk::unavailable()));
        f = std::make_unique<BrowserFixture>();
        QVERIFY(f->start());
    }
    void cleanup()
    {
        // The store goes first because it was made from the fixture; the disk goes last, when
        // neither of them is left to use files on it.
        store.reset();
        f.reset();
        disk.reset();
    }

    void downloadOverAnExistingFile_data()
    {
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("size");
        // 944 bytes: QSaveFile held them in its buffer, whose failed write commit() did not report.
        QTest::addRow("944 bytes, disk full") << int(Room::Full) << 944;
        QTest::addRow("1 MiB, disk full") << int(Room::Full) << 1024 * 1024;
        // 1 MiB is sixteen times the whole disk, so this write has room to begin but cannot
        // finish.
        QTest::addRow("1 MiB, disk too small") << int(Room::TooSmall) << 1024 * 1024;
    }
    void downloadOverAnExistingFile()
    {
        QFETCH(int, room);
        QFETCH(int, size);
        // Old and new content use different letters, so even a partly overwritten file would fail
        // the comparison.
        const QByteArray old(20000, 'o');
        prepareDisk(QStringLiteral("rose.pes"), old, Room(room));
        show({{"rose.pes", QByteArray(size, 'n')}});
        // Queued before the download starts, because the store asks for the target while it runs.
        // The answer is the path of the existing file.
        f->chooser.saveAnswers.push_back(disk->filePath(QStringLiteral("rose.pes")));
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("rose.pes"))));
        QCOMPARE(store->errorMessage().value_or(QString()),
                 QStringLiteral("\"rose.pes\" could not be saved: the disk is full."));
        QCOMPARE(readWholeFile(disk->filePath(QStringLiteral("rose.pes"))), old);
        QCOMPARE(namesBesideFiller(disk->path()), QStringList{"rose.pes"});
    }

    // Several files into a full folder: none replaced, each counted.
    void severalFilesOverExistingOnes()
    {
        const QByteArray old(20000, 'o');
        // TooSmall keeps room for the second old file; the disk is filled by hand once both are
        // there.
        prepareDisk(QStringLiteral("rose.pes"), old, Room::TooSmall);
        QVERIFY(writeWholeFile(disk->filePath(QStringLiteral("rose.inf")), "old inf"));
        QVERIFY(disk->fill());
        show({{"rose.pes", QByteArray(944, 'n')}, {"rose.inf", QByteArray(300, 'i')}});
        f->chooser.folderAnswers.push_back(disk->path());
        f->chooser.replaceAnswers.push_back(FileChooser::ReplaceChoice::Replace);
        // One item is asked for, but its companion rose.inf comes along, hence “2 of 2” in the
        // message. The first failure does not keep the second file from being tried.
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("rose.pes"))));
        QCOMPARE(store->errorMessage().value_or(QString()),
                 QStringLiteral("2 of 2 files could not be downloaded. “rose.inf”: the disk is full; "
                                "“rose.pes”: the disk is full."));
        QCOMPARE(readWholeFile(disk->filePath(QStringLiteral("rose.pes"))), old);
        QCOMPARE(readWholeFile(disk->filePath(QStringLiteral("rose.inf"))), QByteArray("old inf"));
        QCOMPARE(namesBesideFiller(disk->path()), (QStringList{"rose.inf", "rose.pes"}));
    }

    void downloadConvertedOverAnExistingFile_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("PES") << "pes";
        QTest::newRow("EXP") << "exp";
    }
    void downloadConvertedOverAnExistingFile()
    {
        QFETCH(QString, format);
        const QString name = QStringLiteral("rose.") + format;
        const QByteArray old(20000, 'o');
        prepareDisk(name, old, Room::Full);
        show({{"rose.vp4", vp4Design(true)}});
        f->chooser.saveAnswers.push_back(disk->filePath(name));
        // The file written is named after the format, not the source: rose.vp4 as “exp” becomes
        // rose.exp, and that is the name the message has to give.
        BROWSER_RUN(store->downloadConverted(listed(QStringLiteral("rose.vp4")), format));
        QCOMPARE(store->errorMessage().value_or(QString()),
                 QStringLiteral("\"%1\" could not be saved: the disk is full.").arg(name));
        QCOMPARE(readWholeFile(disk->filePath(name)), old);
        QCOMPARE(namesBesideFiller(disk->path()), QStringList{name});
    }

    // The disk fills up after the extraction read its free space: the write itself fails.
    void zipExtraction_data()
    {
        QTest::addColumn<bool>("oldThere");
        QTest::newRow("over an existing file") << true;
        QTest::newRow("new file") << false;
    }
    void zipExtraction()
    {
        QFETCH(bool, oldThere);
        disk = std::make_unique<SmallDisk>();
        QVERIFY2(disk->mount(64 * 1024), qPrintable(disk->error()));
        const QString target = disk->filePath(QStringLiteral("rose.pes"));
        if (oldThere)
            QVERIFY(writeWholeFile(target, "old"));
        ziptest::Entry entry;
        entry.name = "Roses/rose.pes";
        // 40 KiB are 40,960 bytes, the “41 kB” of the message. They fit on the empty 65,536-byte
        // disk, so room is short only after fill().
        entry.content = std::string(40 * 1024, 'z');
        const std::string archive = ziptest::build({entry});
        // The size is passed along because an archive contains zero bytes, at which a plain C
        // string would end.
        Result<ZIPReader> reader = ZIPReader::fromData(QByteArray(archive.data(), qsizetype(archive.size())));
        QVERIFY(reader);
        ZIPReader::Extraction run = reader->beginExtraction(disk->path());
        QVERIFY(disk->fill());
        const VoidResult extracted = run.extract(QStringLiteral("Roses/rose.pes"), target);
        QVERIFY(!extracted);
        QCOMPARE(extracted.error().message, QStringLiteral("The disk is full: unpacking “rose.pes” needs 41 kB."));
        if (oldThere)
            QCOMPARE(readWholeFile(target), QByteArray("old"));
        // For a new file the folder must end up empty: not even a partly written target may
        // remain.
        QCOMPARE(namesBesideFiller(disk->path()), oldThere ? QStringList{"rose.pes"} : QStringList{});
    }

    // The temporary folder of an import has less room than an entry needs: the import stops with
    // a sentence that says so, before anything is written.
    void zipImportIntoAFullTemporaryFolder()
    {
        // Created before TMPDIR is changed, so the archive itself does not land on the small disk.
        QTemporaryDir archiveFolder;
        const QString zip = archiveFolder.filePath(QStringLiteral("roses.zip"));
        ziptest::Entry entry;
        entry.name = "Roses/big.pes";
        entry.content = std::string(100'000, 'z');
        const std::string archive = ziptest::build({entry});
        QVERIFY(writeWholeFile(zip, QByteArray(archive.data(), qsizetype(archive.size()))));
        disk = std::make_unique<SmallDisk>();
        QVERIFY2(disk->mount(64 * 1024), qPrintable(disk->error()));
        const QByteArray oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(disk->path()));
        // Restores the variable even when a failed check returns early. The view model is declared
        // later and so destroyed earlier, while TMPDIR still names the small disk.
        const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTemp); });

        ZIPSelectionViewModel vm(zip, f->adapter.host(), {QStringLiteral("pes")}, QString(), {}, &f->client);
        vm.setJobs(f->work.services(), QString());
        BROWSER_RUN(vm.analyze());
        BROWSER_RUN(vm.upload());
        QCOMPARE(vm.phase(), ZIPSelectionViewModel::Phase::uploadError(
                                 QStringLiteral("The disk is full: unpacking “big.pes” needs 100 kB, and only 65.5 kB "
                                                "are free.")));
        // The entry of 100,000 bytes is refused against 65,536 free ones while unpacking, so no
        // upload request may have gone out.
        QCOMPARE(f->adapter.requestsTo(QStringLiteral("/api/upload/file")).size(), 0);
        QCOMPARE(namesBesideFiller(disk->path()), QStringList());
    }

    // A folder comes as a ZIP archive of no listed size: a body that never ends stops at what the
    // temporary folder holds, says so, and leaves nothing behind; nothing is asked.
    void folderDownloadStopsAtTheFreeSpace()
    {
        disk = std::make_unique<SmallDisk>();
        QVERIFY2(disk->mount(64 * 1024), qPrintable(disk->error()));
        const QByteArray oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(disk->path()));
        const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTemp); });
        show({{"Roses/red.pes", "r"}});
        // The body has no end of its own, so the download can stop only because of a limit on the
        // receiving side. The disk is left unfilled: all of its 65,536 bytes are the “65.5 kB
        // free”.
        f->adapter.script("GET", QStringLiteral("/api/download"), FakeResponse::endless());
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("Roses"))));
        QCOMPARE(
            store->errorMessage().value_or(QString()),
            QStringLiteral("The device sent more than fits on the disk (65.5 kB free); the download was stopped."));
        // The download fails before the user would be asked where to save it.
        QCOMPARE(f->chooser.questions(), 0);
        QCOMPARE(namesBesideFiller(disk->path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_full_disk.moc"
