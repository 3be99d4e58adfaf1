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

using namespace loomcast;
using namespace loomcast::test;

LOOMCAST_PRIVATE_MOUNTS();

namespace {

// The largest file this process may write, for one scope: a write past it fails with EFBIG
// (a failure injected by the kernel itself, through every layer of the save).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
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

enum class Way { Write, Copy };
enum class Failure { FileSizeLimit, FullDisk, DiskTooSmall };

} // namespace

class TestSafeSave : public QObject
{
    Q_OBJECT

    VoidResult save(Way way, const QString &target, const QByteArray &bytes, const QString &sourceFolder)
    {
        if (way == Way::Write)
            return SafeSave::write(target, bytes);
        const QString source = QDir(sourceFolder).filePath(QStringLiteral("source"));
        if (!writeWholeFile(source, bytes))
            return fail(QStringLiteral("test: source not written"));
        return SafeSave::copy(source, target);
    }

private slots:
    void savesAndReplaces_data()
    {
        QTest::addColumn<int>("way");
        QTest::addColumn<bool>("oldThere");
        QTest::addColumn<QByteArray>("bytes");
        for (const auto &[name, way] : {std::pair{"write", Way::Write}, std::pair{"copy", Way::Copy}}) {
            QTest::addRow("%s, new file", name) << int(way) << false << QByteArray("new");
            QTest::addRow("%s, over an old file", name) << int(way) << true << QByteArray("new");
            QTest::addRow("%s, empty over an old file", name) << int(way) << true << QByteArray();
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

    void givenPermissions()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("identity"));
        QVERIFY(writeWholeFile(target, "old"));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(SafeSave::write(target, "new", QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readWholeFile(target), QByteArray("new"));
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
        const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
        for (const auto &[name, way] : {std::pair{"write", Way::Write}, std::pair{"copy", Way::Copy}}) {
            // A small save is buffered by QSaveFile: its one real write happens in commit().
            QTest::addRow("%s, 944 bytes on a full disk", name)
                << int(way) << int(Failure::FullDisk) << QByteArray(944, 'n') << full;
            QTest::addRow("%s, 1 MiB on a 64 KiB disk", name)
                << int(way) << int(Failure::DiskTooSmall) << QByteArray(1024 * 1024, 'n') << full;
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
        if (Failure(failure) != Failure::FileSizeLimit) {
            if (!SmallDisk::unavailable().isEmpty())
                QSKIP(qPrintable(SmallDisk::unavailable()));
            QVERIFY2(disk.mount(64 * 1024), qPrintable(disk.error()));
            folder = disk.path();
        }
        const QString target = QDir(folder).filePath(QStringLiteral("rose.pes"));
        const QByteArray old(600, 'o');
        QVERIFY(writeWholeFile(target, old));
        if (Failure(failure) == Failure::FullDisk)
            QVERIFY(disk.fill());
        // The copy's source is written before the limit.
        const QString source = QDir(sources.path()).filePath(QStringLiteral("source"));
        QVERIFY(writeWholeFile(source, bytes));
        VoidResult saved;
        {
            std::optional<FileSizeLimit> limit;
            if (Failure(failure) == Failure::FileSizeLimit) {
                limit.emplace(500);
                QVERIFY(limit->isSet());
            }
            saved = Way(way) == Way::Write ? SafeSave::write(target, bytes) : SafeSave::copy(source, target);
        }
        QVERIFY(!saved);
        QCOMPARE(saved.error().message, reason);
        QCOMPARE(saved.error().domain, Error::Domain::System);
        QCOMPARE(saved.error().kind, Error::Kind::Io);
        QCOMPARE(readWholeFile(target), old);
        QCOMPARE(namesBesideFiller(folder), QStringList{"rose.pes"});
    }

    void unreadableSourceKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("rose.pes"));
        QVERIFY(writeWholeFile(target, "old"));
        const VoidResult saved = SafeSave::copy(dir.filePath(QStringLiteral("missing")), target);
        QVERIFY(!saved);
        QCOMPARE(saved.error().code, ENOENT);
        QCOMPARE(readWholeFile(target), QByteArray("old"));
        QCOMPARE(namesBesideFiller(dir.path()), QStringList{"rose.pes"});
    }

    void destinationIsAFolder()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("rose.pes"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("rose.pes")));
        QVERIFY(!SafeSave::write(target, "new"));
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(namesBesideFiller(dir.path()), QStringList{"rose.pes"});
    }
};

QTEST_GUILESS_MAIN(TestSafeSave)
#include "tst_safe_save.moc"
