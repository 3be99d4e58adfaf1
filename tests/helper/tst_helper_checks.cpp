/*
 * Calls the helper's checks directly, in the test's own process, to see which disks it accepts for
 * writing, which files it opens as a source and which configuration it believes. One fixture, made
 * before the first test, serves the target and source tests: a fake kernel tree with disks of many
 * kinds and a staging folder with good and bad files. The tables of cases name entries of that
 * fixture, so a disk or file renamed there has to be renamed in them. Mount and swap lists are
 * rewritten for each target case, while the disks stay as they were made.
 */
#include "FlashChecks.h"
#include "HelperConfig.h"
#include "HelperProtocol.h"
#include "HelperTestSupport.h"
#include "KernelView.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;

class TestHelperChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void targetChecks_data();
    void targetChecks();
    void targetWithoutMountTable();
    void sourceChecks_data();
    void sourceChecks();
    void stagingPrefix_data();
    void stagingPrefix();
    void stagingFolderComesFromPasswordDatabase();
    void swappedFolderOpensNothingOutside();
    void mountInfoEscapes();
    void configParsing_data();
    void configParsing();
    void configTrust();

private:
    // Holds the kernel tree and the staging folder and deletes them with the test object.
    QTemporaryDir m_dir;
    std::unique_ptr<FakeKernelTree> m_tree;
    QString m_staging;
};

void TestHelperChecks::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tree = std::make_unique<FakeKernelTree>(m_dir.filePath(QStringLiteral("kernel")));
    const QString usb = QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0");
    // Not marked removable, so the USB part of its path is what gets it accepted. sdy is the
    // reverse, removable on an ATA path, and sda has neither.
    m_tree->addDisk(QStringLiteral("sdz"), QStringLiteral("8:16"), usb, false);
    m_tree->addPartition(QStringLiteral("sdz"), QStringLiteral("sdz1"), QStringLiteral("8:17"));
    m_tree->addPartition(QStringLiteral("sdz"), QStringLiteral("sdz2"), QStringLiteral("8:18"));
    m_tree->addDisk(QStringLiteral("sdy"), QStringLiteral("8:32"),
                    QStringLiteral("pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0"), true);
    m_tree->addDisk(QStringLiteral("sda"), QStringLiteral("8:0"),
                    QStringLiteral("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0"), false);
    m_tree->addDisk(QStringLiteral("sdx"), QStringLiteral("8:48"), usb + QStringLiteral("x"), false, true);
    m_tree->addDisk(QStringLiteral("mmcblk0"), QStringLiteral("179:0"),
                    QStringLiteral("platform/fe300000.mmc/mmc_host/mmc0/mmc0:0001"), false);
    m_tree->addPartition(QStringLiteral("mmcblk0"), QStringLiteral("mmcblk0p1"), QStringLiteral("179:1"));
    m_tree->addDisk(QStringLiteral("loop3"), QStringLiteral("7:3"), QStringLiteral("virtual"), false);
    // Disks that pass as removable but are no card (sizes in 512-byte sectors).
    const QString ata = QStringLiteral("pci0000:00/0000:00:1f.2/ata5/host4/target4:0:0/4:0:0:0");
    // sdt and sds frame the size limit: 500000000 sectors of 512 bytes make 256000000000 bytes and
    // pass, one sector more makes 256000000512 and is refused. The rest are marked removable, so
    // size has to rule them out.
    const QList<std::tuple<QString, QString, QString, bool, QByteArray>> sized{
        {QStringLiteral("sdw"), QStringLiteral("8:64"), usb + QStringLiteral("w"), true, "7812500000"},  // 4 TB
        {QStringLiteral("sdv"), QStringLiteral("8:80"), ata, true, "3906250000"},                        // 2 TB
        {QStringLiteral("sdu"), QStringLiteral("8:96"), usb + QStringLiteral("u"), true, "0"},           // empty slot
        {QStringLiteral("sdt"), QStringLiteral("8:112"), usb + QStringLiteral("t"), false, "500000000"}, // 256e9
        {QStringLiteral("sds"), QStringLiteral("8:128"), usb + QStringLiteral("s"), false, "500000001"},
    };
    for (const auto &[name, dev, bus, removable, sectors] : sized) {
        m_tree->addDisk(name, dev, bus, removable);
        m_tree->setAttribute(name, QStringLiteral("size"), sectors);
    }
    m_tree->addDisk(QStringLiteral("mmcblk1"), QStringLiteral("179:8"),
                    QStringLiteral("platform/fe340000.mmc/mmc_host/mmc1/mmc1:0001"), false);
    // Overwrites the "SD" from addDisk(): a soldered eMMC chip sits on the same kind of bus as a
    // card, and this type sets it apart.
    m_tree->setAttribute(QStringLiteral("mmcblk1"), QStringLiteral("device/type"), "MMC");

    // Five levels below m_dir; the rows in sourceChecks_data() that start with five ".." count on
    // that depth to reach outside.gz.
    m_staging = m_dir.filePath(QStringLiteral("home/.local/share/Loomcast/Staging"));
    QVERIFY(QDir().mkpath(m_staging));
    const QByteArray gz = QByteArray::fromHex("1f8b08000000000000030300000000000000000000");
    QVERIFY(writeFile(m_staging + QStringLiteral("/ok.img.gz"), gz));
    QVERIFY(writeFile(m_staging + QStringLiteral("/OK.IMG.GZ"), gz));
    QVERIFY(writeFile(m_staging + QStringLiteral("/mode0600.gz"), gz, 0600));
    // One file lets its group write, the next lets others, so either bit has to be enough for a
    // refusal.
    QVERIFY(writeFile(m_staging + QStringLiteral("/mode0664.gz"), gz, 0664));
    QVERIFY(writeFile(m_staging + QStringLiteral("/mode0646.gz"), gz, 0646));
    QVERIFY(writeFile(m_staging + QStringLiteral("/image.img"), gz));
    QVERIFY(QDir().mkpath(m_staging + QStringLiteral("/x.gz")));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("outside.gz")), gz));
    // The three links lead outside, back inside and to nothing. Where a link ends decides, not
    // where it lies: link-in.gz is accepted, the other two are refused.
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside.gz")), m_staging + QStringLiteral("/link-out.gz")));
    QVERIFY(QFile::link(m_staging + QStringLiteral("/ok.img.gz"), m_staging + QStringLiteral("/link-in.gz")));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("no-such.gz")), m_staging + QStringLiteral("/link-nowhere.gz")));
    // No one opens the other end, so a check that opened the fifo in blocking mode would hang here
    // instead of failing.
    QVERIFY(::mkfifo(QFile::encodeName(m_staging + QStringLiteral("/fifo.gz")).constData(), 0644) == 0);
    // "StagingX" begins with the staging path as text, so a comparison without the closing slash
    // would let it in.
    QVERIFY(QDir().mkpath(m_staging + QStringLiteral("X")));
    QVERIFY(writeFile(m_staging + QStringLiteral("X/sibling.gz"), gz));
}

void TestHelperChecks::targetChecks_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("allowLoop");
    QTest::addColumn<QString>("mountDev");
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<QString>("swap");
    QTest::addColumn<int>("code"); // 0: accepted
    QTest::addColumn<int>("mounts");
    const QString none;
    QTest::newRow("usb disk") << "/dev/sdz" << false << none << none << none << 0 << 0;
    QTest::newRow("removable disk") << "/dev/sdy" << false << none << none << none << 0 << 0;
    QTest::newRow("mmc disk") << "/dev/mmcblk0" << false << none << none << none << 0 << 0;
    QTest::newRow("partition name") << "/dev/sdz1" << false << none << none << none << 2 << 0;
    QTest::newRow("mmc partition") << "/dev/mmcblk0p1" << false << none << none << none << 2 << 0;
    QTest::newRow("bare name") << "sdz" << false << none << none << none << 2 << 0;
    QTest::newRow("trailing space") << "/dev/sdz " << false << none << none << none << 2 << 0;
    QTest::newRow("dot-dot") << "/dev/../dev/sdz" << false << none << none << none << 2 << 0;
    QTest::newRow("by-id link") << "/dev/disk/by-id/usb-x" << false << none << none << none << 2 << 0;
    QTest::newRow("empty") << "" << false << none << none << none << 2 << 0;
    QTest::newRow("internal disk") << "/dev/sda" << false << none << none << none << 2 << 0;
    QTest::newRow("read-only") << "/dev/sdx" << false << none << none << none << 2 << 0;
    QTest::newRow("unknown disk") << "/dev/sdq" << false << none << none << none << 2 << 0;
    QTest::newRow("loop not allowed") << "/dev/loop3" << false << none << none << none << 2 << 0;
    QTest::newRow("loop allowed") << "/dev/loop3" << true << none << none << none << 0 << 0;
    // 8:17 is sdz1: a system mount on one partition rules out the whole disk.
    QTest::newRow("root mount") << "/dev/sdz" << false << "8:17"
                                << "/" << none << 2 << 0;
    QTest::newRow("boot mount") << "/dev/sdz" << false << "8:18"
                                << "/boot" << none << 2 << 0;
    QTest::newRow("whole-disk home mount") << "/dev/sdz" << false << "8:16"
                                           << "/home" << none << 2 << 0;
    // A mount below /media does not lead to a refusal, but it has to be reported, hence the 1.
    QTest::newRow("media mount") << "/dev/sdz" << false << "8:17"
                                 << "/media/user/BOOT" << none << 0 << 1;
    // The space also tests the way through the table: setMounts() writes it as \040 and the mount
    // point must come back with a space.
    QTest::newRow("run/media mount") << "/dev/mmcblk0" << false << "179:1"
                                     << "/run/media/user/my card" << none << 0 << 1;
    // 8:0 belongs to sda, so a mount at / is no obstacle for sdz.
    QTest::newRow("other disk mounted at /") << "/dev/sdz" << false << "8:0"
                                             << "/" << none << 0 << 0;
    // Swap is listed by device path, not number; sdz2 has to be traced to its disk, while sda2 in
    // the next row belongs to another.
    QTest::newRow("swap partition") << "/dev/sdz" << false << none << none << "/dev/sdz2" << 2 << 0;
    QTest::newRow("swap elsewhere") << "/dev/sdz" << false << none << none << "/dev/sda2" << 0 << 0;
    QTest::newRow("trailing newline") << "/dev/sdz\n" << false << none << none << none << 2 << 0;
    QTest::newRow("4 TB removable usb disk") << "/dev/sdw" << false << none << none << none << 2 << 0;
    QTest::newRow("2 TB hot-swap disk") << "/dev/sdv" << false << none << none << none << 2 << 0;
    QTest::newRow("empty card-reader slot") << "/dev/sdu" << false << none << none << none << 2 << 0;
    QTest::newRow("internal eMMC") << "/dev/mmcblk1" << false << none << none << none << 2 << 0;
    QTest::newRow("256e9 bytes") << "/dev/sdt" << false << none << none << none << 0 << 0;
    QTest::newRow("one sector more") << "/dev/sds" << false << none << none << none << 2 << 0;
}

void TestHelperChecks::targetChecks()
{
    QFETCH(QString, target);
    QFETCH(bool, allowLoop);
    QFETCH(QString, mountDev);
    QFETCH(QString, mountPoint);
    QFETCH(QString, swap);
    QFETCH(int, code);
    QFETCH(int, mounts);
    // Both lists are written for every row, also when empty, so nothing is left from the row
    // before.
    m_tree->setMounts(mountDev.isEmpty()
                          ? QList<FakeKernelTree::Mount>{}
                          : QList<FakeKernelTree::Mount>{{mountDev, mountPoint, QStringLiteral("/dev/x")}});
    m_tree->setSwaps(swap.isEmpty() ? QStringList{} : QStringList{swap});
    FlashEnvironment env;
    env.sysfsRoot = m_tree->sysfsRoot();
    env.procRoot = m_tree->procRoot();
    env.devRoot = m_tree->devRoot();
    env.allowLoopDevices = allowLoop;

    const HelperResult<FlashTarget> result = FlashChecks::validateFlashTarget(target, env);
    if (code == 0) {
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().text));
        QCOMPARE(result->path, target);
        // mid(4) cuts off "/dev": "/dev/sdz" gives "/sdz", which is then looked for below the fake
        // device folder. `path` keeps the name the caller asked for.
        QCOMPARE(result->devicePath, env.devRoot + target.mid(4));
        const HelperResult<QList<MountEntry>> found = FlashChecks::diskMounts(*result, env);
        QVERIFY(found.has_value());
        QCOMPARE(found->size(), mounts);
        if (mounts > 0)
            QCOMPARE(found->first().mountPoint, mountPoint);
    } else {
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().code, code);
        QCOMPARE(int(result.error().kind), int(HelperError::Kind::Coded));
    }
}

// sdz is accepted when the tables can be read, so the missing proc folder is the reason here: with
// mounts unknown, the answer has to be no.
void TestHelperChecks::targetWithoutMountTable()
{
    FlashEnvironment env;
    env.sysfsRoot = m_tree->sysfsRoot();
    env.procRoot = m_dir.filePath(QStringLiteral("no-proc"));
    const HelperResult<FlashTarget> result = FlashChecks::validateFlashTarget(QStringLiteral("/dev/sdz"), env);
    QVERIFY(!result.has_value());
    QCOMPARE(result.error().code, 2);
}

// Each name is appended to the staging path, so ".." climbs out of it. The codes name the reason:
// 101 place, 104 kind of file, 105 owner, 106 mode, 107 name, 110 missing.
void TestHelperChecks::sourceChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("otherCaller");
    QTest::addColumn<int>("code"); // 0: accepted
    QTest::newRow("staged image") << "ok.img.gz" << false << 0;
    QTest::newRow(".GZ") << "OK.IMG.GZ" << false << 0;
    QTest::newRow("mode 0600") << "mode0600.gz" << false << 0;
    QTest::newRow("link inside staging") << "link-in.gz" << false << 0;
    QTest::newRow("mode 0664") << "mode0664.gz" << false << 106;
    QTest::newRow("mode 0646") << "mode0646.gz" << false << 106;
    QTest::newRow("other owner") << "ok.img.gz" << true << 105;
    QTest::newRow("folder named x.gz") << "x.gz" << false << 104;
    QTest::newRow("fifo") << "fifo.gz" << false << 104;
    QTest::newRow("symlink out of staging") << "link-out.gz" << false << 101;
    QTest::newRow("symlink to a missing file outside") << "link-nowhere.gz" << false << 101;
    QTest::newRow("outside staging") << "../../../../../outside.gz" << false << 101;
    QTest::newRow("sibling folder") << "../StagingX/sibling.gz" << false << 101;
    QTest::newRow("staging folder itself") << "" << false << 101;
    QTest::newRow("not .gz") << "image.img" << false << 107;
    QTest::newRow("missing") << "missing.gz" << false << 110;
    // Outside the folder the answer is the same whether the path exists or not.
    QTest::newRow("missing outside") << "../../../../../no-such-folder/secret.gz" << false << 101;
    QTest::newRow("existing unreadable file outside") << "../../../../../../../../../../etc/shadow" << false << 101;
}

void TestHelperChecks::sourceChecks()
{
    QFETCH(QString, name);
    QFETCH(bool, otherCaller);
    QFETCH(int, code);
    FlashEnvironment env;
    // Raising the expected uid by one makes the test's own files look like someone else's, without
    // a second account.
    env.callerUid = ::getuid() + (otherCaller ? 1 : 0);
    env.stagingDirectory = m_staging;
    const HelperResult<int> result = FlashChecks::validateFlashSource(m_staging + QLatin1Char('/') + name, env);
    if (code == 0) {
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().text));
        QVERIFY(*result >= 0);
        // On success the caller gets an open descriptor and has to close it. It must not leak into
        // child processes, and reads on it must block as usual even if the file was opened without
        // blocking.
        QVERIFY(::fcntl(*result, F_GETFD) & FD_CLOEXEC);
        QCOMPARE(::fcntl(*result, F_GETFL) & O_NONBLOCK, 0);
        ::close(*result);
    } else {
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().code, code);
    }
}

void TestHelperChecks::stagingPrefix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("staging");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("inside") << "/home/u/S/a.gz"
                            << "/home/u/S" << true;
    QTest::newRow("inside, slash") << "/home/u/S/a.gz"
                                   << "/home/u/S/" << true;
    QTest::newRow("nested") << "/home/u/S/d/a.gz"
                            << "/home/u/S" << true;
    QTest::newRow("sibling") << "/home/u/SX/a.gz"
                             << "/home/u/S" << false;
    QTest::newRow("itself") << "/home/u/S/"
                            << "/home/u/S" << false;
    QTest::newRow("case differs") << "/home/u/s/a.gz"
                                  << "/home/u/S" << false;
    QTest::newRow("no staging") << "/a.gz"
                                << "" << false;
    // A relative folder would depend on the current directory, so it allows nothing, even when the
    // path starts with it.
    QTest::newRow("relative staging") << "S/a.gz"
                                      << "S" << false;
}

void TestHelperChecks::stagingPrefix()
{
    QFETCH(QString, path);
    QFETCH(QString, staging);
    QFETCH(bool, allowed);
    QCOMPARE(FlashChecks::isInAllowedStagingDirectory(path, staging), allowed);
}

void TestHelperChecks::stagingFolderComesFromPasswordDatabase()
{
    const struct passwd *entry = ::getpwuid(::getuid());
    QVERIFY(entry != nullptr);
    const QByteArray home = qgetenv("HOME");
    // A wrong HOME shows that the folder is taken from the password entry and not from the
    // environment.
    qputenv("HOME", "/nowhere");
    const QString folder = FlashChecks::stagingDirectoryForUid(::getuid());
    // Put back before the comparisons, because a failing QCOMPARE leaves the function at once and
    // later tests would run with the wrong HOME.
    qputenv("HOME", home);
    const QString expected = QString::fromUtf8(entry->pw_dir) + QStringLiteral("/.local/share/Loomcast/Staging");
    // Where the folder exists, its real path is expected, with links resolved; an account without
    // it gives the plain path.
    QCOMPARE(folder, FlashChecks::resolveRealPath(expected).value_or(expected));
    QVERIFY(FlashChecks::stagingDirectoryForUid(3999999999u).isEmpty()); // no such user
}

// A folder on the source path swapped for a link to another folder between the check and the
// open (atomically, over and over) never makes the check hand out the other folder's file.
void TestHelperChecks::swappedFolderOpensNothingOutside()
{
    const QString race = m_staging + QStringLiteral("/race");
    const QString link = m_staging + QStringLiteral("/race-link");
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(race) && QDir().mkpath(elsewhere));
    QVERIFY(writeFile(race + QStringLiteral("/x.gz"), "inside"));
    QVERIFY(writeFile(elsewhere + QStringLiteral("/x.gz"), "OUTSIDE"));
    QVERIFY(QFile::link(elsewhere, link));

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const QByteArray a = QFile::encodeName(race);
        const QByteArray b = QFile::encodeName(link);
        while (!stop.load()) {
            // RENAME_EXCHANGE trades the two names in one step, so `race` is at any moment the
            // folder or the link, never missing.
            if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    FlashEnvironment env;
    env.callerUid = ::getuid();
    env.stagingDirectory = m_staging;
    int inside = 0;
    int outside = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 200'000 && clock.elapsed() < 3000; ++i) {
        const HelperResult<int> fd = FlashChecks::validateFlashSource(race + QStringLiteral("/x.gz"), env);
        // A refusal is a proper answer while the link is in place, so it is not counted.
        if (!fd)
            continue;
        char buffer[16] = {};
        const ssize_t n = ::read(*fd, buffer, sizeof buffer);
        ::close(*fd);
        (QByteArray(buffer, int(std::max<ssize_t>(n, 0))) == "OUTSIDE" ? outside : inside)++;
    }
    // The thread has to be joined before the next QVERIFY, which returns on failure: destroying a
    // std::thread that was not joined ends the program.
    stop = true;
    swapper.join();
    // After an even number of swaps the names are back where they began; after 101, say, `race` is
    // the link and one more swap is due.
    if (swaps.load() % 2 != 0) // put the folder back in its place
        QVERIFY(::renameat2(AT_FDCWD, QFile::encodeName(race).constData(), AT_FDCWD,
                            QFile::encodeName(link).constData(), RENAME_EXCHANGE) == 0);
    qInfo("%d swaps, %d opens of the staged file, %d of the other", swaps.load(), inside, outside);
    // Without many swaps and some successful opens, a count of zero for the other file would prove
    // nothing.
    QVERIFY(swaps.load() > 100);
    QVERIFY(inside > 0);
    QCOMPARE(outside, 0);
}

void TestHelperChecks::mountInfoEscapes()
{
    // The first line has an optional field, master:1, and the second has none, so the source must
    // be found from the lone "-" and not by position. The line without fields is skipped, which
    // leaves two entries.
    const QList<MountEntry> entries = KernelView::parseMountInfo(
        "36 35 98:0 /mnt1 /mnt/my\\040card rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "37 35 8:17 / /media/u/BOOT rw - vfat /dev/sdb1 rw\n"
        "garbage\n");
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).devNumber, QStringLiteral("98:0"));
    QCOMPARE(entries.at(0).mountPoint, QStringLiteral("/mnt/my card"));
    QCOMPARE(entries.at(0).source, QStringLiteral("/dev/root"));
    QCOMPARE(entries.at(1).source, QStringLiteral("/dev/sdb1"));
    // The heading is dropped, tabs and spaces both part the columns, and \040 turns into a space
    // here too.
    QCOMPARE(KernelView::parseSwaps(
                 "Filename\tType\tSize\tUsed\tPriority\n/dev/sdb2  partition\t1\t0\t-2\n/swap\\040file file 1 0 -3\n"),
             (QStringList{QStringLiteral("/dev/sdb2"), QStringLiteral("/swap file")}));
}

void TestHelperChecks::configParsing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("allowLoop");
    QTest::addColumn<QString>("staging");
    QTest::newRow("empty") << QByteArray() << false << QString();
    QTest::newRow("both") << QByteArray("# test machine\nallowLoopDevices = true\nstagingDirectory=/tmp/s\n") << true
                          << "/tmp/s";
    // "yes" is not taken for true, and the switch stays off.
    QTest::newRow("not true") << QByteArray("allowLoopDevices=yes\n") << false << QString();
    // A folder that is not absolute is dropped as if the key were absent.
    QTest::newRow("relative staging") << QByteArray("stagingDirectory=tmp/s\n") << false << QString();
}

void TestHelperChecks::configParsing()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, allowLoop);
    QFETCH(QString, staging);
    const HelperConfig config = HelperConfig::parse(text);
    QCOMPARE(config.allowLoopDevices, allowLoop);
    QCOMPARE(config.stagingDirectory, staging);
}

void TestHelperChecks::configTrust()
{
    QTemporaryDir folder;
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    const QString file = folder.filePath(QStringLiteral("helper-test.conf"));
    QVERIFY(writeFile(file, "allowLoopDevices=true\n", 0644));
    // The file belongs to whoever runs the test, and trust takes root as owner, so the expected
    // answer follows the effective uid. An ordinary user gets the defaults from load().
    const bool root = ::geteuid() == 0;
    QCOMPARE(HelperConfig::isTrustedFile(file), root);
    QCOMPARE(HelperConfig::load(file).allowLoopDevices, root);
    // Writable by all: from here on the answer is no for root as well.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
    QVERIFY(!HelperConfig::isTrustedFile(file));
    QVERIFY(!HelperConfig::load(file).allowLoopDevices);
    const QString link = folder.filePath(QStringLiteral("link.conf"));
    // Back to a good mode, so that for root the link itself is the one reason left for the
    // refusal.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
    QVERIFY(QFile::link(file, link));
    QVERIFY(!HelperConfig::isTrustedFile(link));
    // Whoever may write to the folder can replace the file in it, so the file's own mode does not
    // help.
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
    QVERIFY(!HelperConfig::isTrustedFile(file));
    QVERIFY(!HelperConfig::load(folder.filePath(QStringLiteral("missing.conf"))).allowLoopDevices);
}

QTEST_GUILESS_MAIN(TestHelperChecks)
#include "tst_helper_checks.moc"
