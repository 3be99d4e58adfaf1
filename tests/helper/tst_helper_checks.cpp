#include "FlashChecks.h"
#include "HelperConfig.h"
#include "HelperProtocol.h"
#include "HelperTestSupport.h"
#include "KernelView.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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
    void mountInfoEscapes();
    void configParsing_data();
    void configParsing();
    void configTrust();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeKernelTree> m_tree;
    QString m_staging;
};

void TestHelperChecks::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tree = std::make_unique<FakeKernelTree>(m_dir.filePath(QStringLiteral("kernel")));
    const QString usb = QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0");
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

    m_staging = m_dir.filePath(QStringLiteral("home/.local/share/Loomcast/Staging"));
    QVERIFY(QDir().mkpath(m_staging));
    const QByteArray gz = QByteArray::fromHex("1f8b08000000000000030300000000000000000000");
    QVERIFY(writeFile(m_staging + QStringLiteral("/ok.img.gz"), gz));
    QVERIFY(writeFile(m_staging + QStringLiteral("/OK.IMG.GZ"), gz));
    QVERIFY(writeFile(m_staging + QStringLiteral("/mode0600.gz"), gz, 0600));
    QVERIFY(writeFile(m_staging + QStringLiteral("/mode0664.gz"), gz, 0664));
    QVERIFY(writeFile(m_staging + QStringLiteral("/mode0646.gz"), gz, 0646));
    QVERIFY(writeFile(m_staging + QStringLiteral("/image.img"), gz));
    QVERIFY(QDir().mkpath(m_staging + QStringLiteral("/x.gz")));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("outside.gz")), gz));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside.gz")), m_staging + QStringLiteral("/link-out.gz")));
    QVERIFY(QFile::link(m_staging + QStringLiteral("/ok.img.gz"), m_staging + QStringLiteral("/link-in.gz")));
    QVERIFY(::mkfifo(QFile::encodeName(m_staging + QStringLiteral("/fifo.gz")).constData(), 0644) == 0);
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
    QTest::newRow("root mount") << "/dev/sdz" << false << "8:17"
                                << "/" << none << 2 << 0;
    QTest::newRow("boot mount") << "/dev/sdz" << false << "8:18"
                                << "/boot" << none << 2 << 0;
    QTest::newRow("whole-disk home mount") << "/dev/sdz" << false << "8:16"
                                           << "/home" << none << 2 << 0;
    QTest::newRow("media mount") << "/dev/sdz" << false << "8:17"
                                 << "/media/user/BOOT" << none << 0 << 1;
    QTest::newRow("run/media mount") << "/dev/mmcblk0" << false << "179:1"
                                     << "/run/media/user/my card" << none << 0 << 1;
    QTest::newRow("other disk mounted at /") << "/dev/sdz" << false << "8:0"
                                             << "/" << none << 0 << 0;
    QTest::newRow("swap partition") << "/dev/sdz" << false << none << none << "/dev/sdz2" << 2 << 0;
    QTest::newRow("swap elsewhere") << "/dev/sdz" << false << none << none << "/dev/sda2" << 0 << 0;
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

void TestHelperChecks::targetWithoutMountTable()
{
    FlashEnvironment env;
    env.sysfsRoot = m_tree->sysfsRoot();
    env.procRoot = m_dir.filePath(QStringLiteral("no-proc"));
    const HelperResult<FlashTarget> result = FlashChecks::validateFlashTarget(QStringLiteral("/dev/sdz"), env);
    QVERIFY(!result.has_value());
    QCOMPARE(result.error().code, 2);
}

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
    QTest::newRow("outside staging") << "../../../../../outside.gz" << false << 101;
    QTest::newRow("sibling folder") << "../StagingX/sibling.gz" << false << 101;
    QTest::newRow("staging folder itself") << "" << false << 101;
    QTest::newRow("not .gz") << "image.img" << false << 107;
    QTest::newRow("missing") << "missing.gz" << false << 110;
}

void TestHelperChecks::sourceChecks()
{
    QFETCH(QString, name);
    QFETCH(bool, otherCaller);
    QFETCH(int, code);
    FlashEnvironment env;
    env.callerUid = ::getuid() + (otherCaller ? 1 : 0);
    env.stagingDirectory = m_staging;
    const HelperResult<int> result = FlashChecks::validateFlashSource(m_staging + QLatin1Char('/') + name, env);
    if (code == 0) {
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().text));
        QVERIFY(*result >= 0);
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
    qputenv("HOME", "/nowhere");
    const QString folder = FlashChecks::stagingDirectoryForUid(::getuid());
    qputenv("HOME", home);
    const QString expected = QString::fromUtf8(entry->pw_dir) + QStringLiteral("/.local/share/Loomcast/Staging");
    QCOMPARE(folder, FlashChecks::resolveRealPath(expected).value_or(expected));
    QVERIFY(FlashChecks::stagingDirectoryForUid(3999999999u).isEmpty()); // no such user
}

void TestHelperChecks::mountInfoEscapes()
{
    const QList<MountEntry> entries = KernelView::parseMountInfo(
        "36 35 98:0 /mnt1 /mnt/my\\040card rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "37 35 8:17 / /media/u/BOOT rw - vfat /dev/sdb1 rw\n"
        "garbage\n");
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).devNumber, QStringLiteral("98:0"));
    QCOMPARE(entries.at(0).mountPoint, QStringLiteral("/mnt/my card"));
    QCOMPARE(entries.at(0).source, QStringLiteral("/dev/root"));
    QCOMPARE(entries.at(1).source, QStringLiteral("/dev/sdb1"));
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
    QTest::newRow("not true") << QByteArray("allowLoopDevices=yes\n") << false << QString();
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
    const bool root = ::geteuid() == 0;
    QCOMPARE(HelperConfig::isTrustedFile(file), root);
    QCOMPARE(HelperConfig::load(file).allowLoopDevices, root);
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
    QVERIFY(!HelperConfig::isTrustedFile(file));
    QVERIFY(!HelperConfig::load(file).allowLoopDevices);
    const QString link = folder.filePath(QStringLiteral("link.conf"));
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
    QVERIFY(QFile::link(file, link));
    QVERIFY(!HelperConfig::isTrustedFile(link));
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
    QVERIFY(!HelperConfig::isTrustedFile(file));
    QVERIFY(!HelperConfig::load(folder.filePath(QStringLiteral("missing.conf"))).allowLoopDevices);
}

QTEST_GUILESS_MAIN(TestHelperChecks)
#include "tst_helper_checks.moc"
