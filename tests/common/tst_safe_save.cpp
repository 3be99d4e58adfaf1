// Whole-file saves: every way a write can fail leaves the old file exactly as it was, says why,
// and leaves nothing else behind.
#include "SmallDisk.h"
#include "common/SafeSave.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace loomcast;
using namespace loomcast::test;

// Saves files through SafeSave::write, copy and place, then compares the target's bytes and the
// names left in its folder. Failures are real ones: FileSizeLimit lowers a limit of the process,
// and SmallDisk gives a 64 KiB disk that is filled or simply too small. Order matters in those
// tests: the old file and the source must be written before the limit is set or the disk is
// filled, or the preparation itself would fail. The save() helper turns a Way into one call, so a
// table of rows can run the same checks for the different ways of saving.
LOOMCAST_PRIVATE_MOUNTS();

namespace {

// The largest file this process may write, for one scope: a write past it fails with EFBIG
// (a failure injected by the kernel itself, through every layer of the save).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The default action of SIGXFSZ ends the process; with the signal ignored, the write
        // returns EFBIG and the save can report it.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        // Only the soft limit goes down. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // The limit is restored before the signal handler, so there is no moment when a low limit
    // meets a signal that would end the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }
    bool isSet() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_signal)(int) = nullptr;
    bool m_set = false;
};

// Write takes its bytes from memory, Copy and Place from a source file. The tables carry the value
// as an int, and the tests cast it back.
enum class Way { Write, Copy, Place };

constexpr std::pair<const char *, Way> ways[] = {{"write", Way::Write}, {"copy", Way::Copy}, {"place", Way::Place}};

// One row for each way of saving.
void wayRows()
{
    // The column's name and type must match QFETCH(int, way) in the tests that use these rows.
    QTest::addColumn<int>("way");
    for (const auto &[name, way] : ways)
        QTest::newRow(name) << int(way);
}

// Follows links, and gives 0 when the path cannot be examined.
ino_t inodeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}
// FullDisk fills the disk after the old file is written; DiskTooSmall leaves its free room but
// saves more than the whole disk holds; FileSizeLimit works in an ordinary temporary folder.
enum class Failure { FileSizeLimit, FullDisk, DiskTooSmall };

} // namespace

class TestSafeSave : public QObject
{
    Q_OBJECT

    VoidResult save(Way way, const QString &target, const QByteArray &bytes, const QString &sourceFolder)
    {
        if (way == Way::Write)
            return SafeSave::write(target, bytes);
        // The source gets a folder of its own, so that it never shows up when the target's folder
        // is listed.
        const QString source = QDir(sourceFolder).filePath(QStringLiteral("source"));
        if (!writeWholeFile(source, bytes))
            return fail(QStringLiteral("test: source not written"));
        return way == Way::Copy ? SafeSave::copy(source, target) : SafeSave::place(source, target);
    }

private slots:
    void savesAndReplaces_data()
    {
        QTest::addColumn<int>("way");
        QTest::addColumn<bool>("oldThere");
        QTest::addColumn<QByteArray>("bytes");
        for (const auto &[name, way] : ways) {
            QTest::addRow("%s, new file", name) << int(way) << false << QByteArray("new");
            QTest::addRow("%s, over an old file", name) << int(way) << true << QByteArray("new");
            // Saving no bytes must still empty the old file, not count as nothing to do.
            QTest::addRow("%s, empty over an old file", name) << int(way) << true << QByteArray();
            // 3,145,735 bytes is an odd number, so with any even chunk size the last chunk is a
            // partial one.
            QTest::addRow("%s, several chunks", name) << int(way) << true << QByteArray(3 * 1024 * 1024 + 7, 'm');
        }
    }
    void savesAndReplaces()
    {
        QFETCH(int, way);
        QFETCH(bool, oldThere);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir, sources;
        const QString target = dir.filePath(QStringLiteral("rose.pes"));
        if (oldThere) {
            QVERIFY(writeWholeFile(target, "old bytes"));
            // Mode 0640 differs both from a private temporary file (0600, no group read) and from
            // a new file under the common umask 022 (0644, readable by others), so the two checks
            // below tell a kept mode from either.
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        }
        const VoidResult saved = save(Way(way), target, bytes, sources.path());
        QVERIFY2(saved, qPrintable(saved ? QString() : saved.error().message));
        QCOMPARE(readWholeFile(target), bytes);
        QCOMPARE(namesBesideFiller(dir.path()), QStringList{"rose.pes"});
        if (oldThere) {
            // The old file's permissions, not the usual ones of a new file.
            QVERIFY(QFile::permissions(target).testFlag(QFile::ReadGroup));
            QVERIFY(!QFile::permissions(target).testFlag(QFile::ReadOther));
        }
    }

    // Permissions passed to write() win over the old file's: the old file is readable by others,
    // and that bit must be gone afterwards.
    void givenPermissions()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("identity"));
        QVERIFY(writeWholeFile(target, "old"));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(SafeSave::write(target, "new", QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readWholeFile(target), QByteArray("new"));
        // Only these bits are compared, because Qt also reports the current user's rights, which
        // would spoil a comparison of the whole value.
        QCOMPARE(QFile::permissions(target) & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
    }

    // Every failure of the disk keeps the old bytes, names the reason and leaves no other file.
    void failedSaveKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("way");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QString full = QStringLiteral("the disk is full.");
        // The expected text is taken from the system, as its wording can vary with platform and
        // locale.
        const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
        for (const auto &[name, way] : ways) {
            // A small save is buffered by QSaveFile: its one real write happens in commit().
            QTest::addRow("%s, 944 bytes on a full disk", name)
                << int(way) << int(Failure::FullDisk) << QByteArray(944, 'n') << full;
            // 1 MiB is sixteen times the disk, so it cannot fit whatever room is free.
            QTest::addRow("%s, 1 MiB on a 64 KiB disk", name)
                << int(way) << int(Failure::DiskTooSmall) << QByteArray(1024 * 1024, 'n') << full;
            // Placing a file from the same file system writes nothing: no size limit applies.
            if (way == Way::Place)
                continue;
            QTest::addRow("%s, 944 bytes past the file size limit", name)
                << int(way) << int(Failure::FileSizeLimit) << QByteArray(944, 'n') << tooLarge;
            QTest::addRow("%s, 3 MiB past the file size limit", name)
                << int(way) << int(Failure::FileSizeLimit) << QByteArray(3 * 1024 * 1024, 'n') << tooLarge;
        }
    }
    void failedSaveKeepsTheOldFile()
    {
        QFETCH(int, way);
        QFETCH(int, failure);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir plain, sources;
        SmallDisk disk;
        QString folder = plain.path();
        // Only the disk failures need a mount. The check is made per row, so the file size rows
        // still run where no small disk can be had.
        if (Failure(failure) != Failure::FileSizeLimit) {
            if (!SmallDisk::unavailable().isEmpty())
                QSKIP(qPrintable(SmallDisk::unavailable()));
            QVERIFY2(disk.mount(64 * 1024), qPrintable(disk.error()));
            folder = disk.path();
        }
        const QString target = QDir(folder).filePath(QStringLiteral("rose.pes"));
        // 600 bytes is above the limit of 500 set below, which is one more reason to write the old
        // file first.
        const QByteArray old(600, 'o');
        QVERIFY(writeWholeFile(target, old));
        if (Failure(failure) == Failure::FullDisk)
            QVERIFY(disk.fill());
        // The copy's source is written before the limit.
        const QString source = QDir(sources.path()).filePath(QStringLiteral("source"));
        QVERIFY(writeWholeFile(source, bytes));
        VoidResult saved;
        {
            // The limit covers the whole process, so the inner scope lifts it before the checks
            // and their output. The optional leaves it unset in the disk rows.
            std::optional<FileSizeLimit> limit;
            if (Failure(failure) == Failure::FileSizeLimit) {
                limit.emplace(500);
                QVERIFY(limit->isSet());
            }
            // The source lies on another file system than the small disk: placing copies.
            if (Way(way) == Way::Write)
                saved = SafeSave::write(target, bytes);
            else
                saved = Way(way) == Way::Copy ? SafeSave::copy(source, target) : SafeSave::place(source, target);
        }
        QVERIFY(!saved);
        QCOMPARE(saved.error().message, reason);
        QCOMPARE(saved.error().domain, Error::Domain::System);
        QCOMPARE(saved.error().kind, Error::Kind::Io);
        QCOMPARE(readWholeFile(target), old);
        QCOMPARE(namesBesideFiller(folder), QStringList{"rose.pes"});
        // A failed copy or place must not use up its source.
        QCOMPARE(readWholeFile(source), bytes);
    }

    // On one file system the finished file itself goes in place: nothing is copied, and it
    // leaves its folder.
    void placeRenamesOnOneFileSystem()
    {
        QTemporaryDir dir;
        const QString finished = dir.filePath(QStringLiteral("download"));
        const QString target = dir.filePath(QStringLiteral("rose.pes"));
        QVERIFY(writeWholeFile(finished, "new bytes"));
        QVERIFY(writeWholeFile(target, "old"));
        // Read before placing, since the source's path is gone afterwards.
        const ino_t inode = inodeOf(finished);
        QVERIFY(SafeSave::place(finished, target));
        // A copy would have got another inode, because the source still holds this one while the
        // copy is made.
        QCOMPARE(inodeOf(target), inode);
        QCOMPARE(readWholeFile(target), QByteArray("new bytes"));
        QCOMPARE(namesBesideFiller(dir.path()), QStringList{"rose.pes"});
    }

    // A rename needs no room: a download already on the full disk still goes in place whole.
    void placeOnAFullDisk()
    {
        if (!SmallDisk::unavailable().isEmpty())
            QSKIP(qPrintable(SmallDisk::unavailable()));
        SmallDisk disk;
        QVERIFY2(disk.mount(64 * 1024), qPrintable(disk.error()));
        const QString target = disk.filePath(QStringLiteral("rose.pes"));
        QVERIFY(writeWholeFile(target, QByteArray(600, 'o')));
        // 600 + 20,000 bytes fit on the empty 64 KiB disk; once it is filled, there is no room for
        // a second copy of the download.
        QVERIFY(writeWholeFile(disk.filePath(QStringLiteral("download")), QByteArray(20000, 'n')));
        QVERIFY(disk.fill());
        QVERIFY(SafeSave::place(disk.filePath(QStringLiteral("download")), target));
        QCOMPARE(readWholeFile(target), QByteArray(20000, 'n'));
        QCOMPARE(namesBesideFiller(disk.path()), QStringList{"rose.pes"});
    }

    // A link is written through, as QSaveFile does: the link stays, its file gets the bytes.
    void savesThroughALink_data() { wayRows(); }
    void savesThroughALink()
    {
        QFETCH(int, way);
        QTemporaryDir dir, sources;
        const QString file = dir.filePath(QStringLiteral("rose.pes"));
        const QString link = dir.filePath(QStringLiteral("link.pes"));
        QVERIFY(writeWholeFile(file, "old"));
        QVERIFY(QFile::link(file, link));
        QVERIFY(save(Way(way), link, "new", sources.path()));
        // A save that renamed its new file onto the link's path would turn the link into a plain
        // file and leave "old" in rose.pes.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readWholeFile(file), QByteArray("new"));
    }

    void unreadableSourceKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("place");
        QTest::newRow("copy") << false;
        QTest::newRow("place") << true;
    }
    void unreadableSourceKeepsTheOldFile()
    {
        QFETCH(bool, place);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("rose.pes"));
        QVERIFY(writeWholeFile(target, "old"));
        const QString missing = dir.filePath(QStringLiteral("missing"));
        const VoidResult saved = place ? SafeSave::place(missing, target) : SafeSave::copy(missing, target);
        QVERIFY(!saved);
        // The error carries the system's code for the missing source, for copy and place alike.
        QCOMPARE(saved.error().code, ENOENT);
        QCOMPARE(readWholeFile(target), QByteArray("old"));
        QCOMPARE(namesBesideFiller(dir.path()), QStringList{"rose.pes"});
    }

    void destinationIsAFolder_data() { wayRows(); }
    void destinationIsAFolder()
    {
        QFETCH(int, way);
        QTemporaryDir dir, sources;
        const QString target = dir.filePath(QStringLiteral("rose.pes"));
        // The folder is empty, so a save that cleared it away to make room could succeed; the
        // checks below would catch that.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("rose.pes")));
        QVERIFY(!save(Way(way), target, "new", sources.path()));
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(namesBesideFiller(dir.path()), QStringList{"rose.pes"});
    }
};

QTEST_GUILESS_MAIN(TestSafeSave)
#include "tst_safe_save.moc"
