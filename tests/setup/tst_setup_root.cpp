// As root: a loop device with an MBR and a boot partition holding the marker file, mounted
// under the test's own folder; the wizard finds it through the real lsblk and writes
// loomcast.conf, which is read back from the unmounted partition. The cards carry FAT; the same
// flow also runs on ext4, which every kernel this runs on mounts, so it is tested where the
// kernel has no vfat.

#include "FlashStoreTestSupport.h"
#include "HelperTestSupport.h"
#include "adapter_api/LoomAPIClient.h"
#include "flashing/LoomcastConfigWriter.h"
#include "setup/SetupViewModel.h"

#include <QtTest>

#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;

// Uses the real disk tool, kernel and mount, where a fake would hide differences in lsblk's output
// or in the file system. Each data row builds its own card image, and tools that read the
// partition directly check the result.
class TestSetupRoot : public QObject
{
    Q_OBJECT

    static bool kernelHas(const QString &fileSystem)
    {
        // The tab in front and the newline behind make this a match on the whole name, so a longer
        // name that merely contains it does not count. Only file systems registered at this moment
        // are listed; a file that cannot be opened counts as no support.
        QFile f(QStringLiteral("/proc/filesystems"));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("\t" + fileSystem.toLatin1() + "\n");
    }
    static bool have(const QString &tool)
    {
        // The sbin folders are tried as well because PATH often leaves them out.
        return !QStandardPaths::findExecutable(tool).isEmpty() ||
               QFileInfo::exists(QStringLiteral("/usr/sbin/") + tool) ||
               QFileInfo::exists(QStringLiteral("/sbin/") + tool);
    }

private slots:
    // A skip here skips every test of the class, so an ordinary user's run does not fail. The file
    // system tools are checked later, per row, as the rows need different ones.
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: attaches and mounts a loop device");
        if (!LoopDevice::toolsAvailable())
            QSKIP("needs losetup, partx and /dev/loop-control");
        for (const char *tool : {"sfdisk", "lsblk", "mount", "umount"}) {
            if (!have(QString::fromLatin1(tool)))
                QSKIP(qPrintable(QStringLiteral("needs %1").arg(QString::fromLatin1(tool))));
        }
    }

    // partitionType goes unchanged into the sfdisk script, and tools names the programs that fill
    // and read back that file system.
    void writesConfigOntoMountedBootPartition_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("partitionType");
        QTest::addColumn<QStringList>("tools");
        QTest::newRow("vfat") << QStringLiteral("vfat") << QStringLiteral("c")
                              << QStringList{QStringLiteral("mkfs.vfat"), QStringLiteral("mcopy"),
                                             QStringLiteral("mtype")};
        QTest::newRow("ext4") << QStringLiteral("ext4") << QStringLiteral("83")
                              << QStringList{QStringLiteral("mkfs.ext4"), QStringLiteral("debugfs")};
    }

    void writesConfigOntoMountedBootPartition()
    {
        QFETCH(QString, fileSystem);
        QFETCH(QString, partitionType);
        QFETCH(QStringList, tools);
        if (!kernelHas(fileSystem))
            QSKIP(qPrintable(QStringLiteral("the kernel cannot mount %1 (not in /proc/filesystems)").arg(fileSystem)));
        // Once the kernel can mount the file system, a missing tool is a failure and not a skip,
        // so the row cannot drop out unnoticed.
        for (const QString &tool : std::as_const(tools))
            QVERIFY2(have(tool), qPrintable(QStringLiteral("%1 is not installed").arg(tool)));
        const bool fat = fileSystem == QStringLiteral("vfat");

        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("card.img"));
        QVERIFY(loomcast::test::writeFile(image, QByteArray(), 0600));
        // 64 MiB are 131072 sectors of 512 bytes. The partition below starts at 2048 and takes
        // 100000, so it ends at sector 102048, inside the image.
        QVERIFY(QFile::resize(image, 64 * 1024 * 1024));
        QProcess sfdisk;
        // The target is still a plain file, so the kernel has no partition table to read again;
        // partx announces the partition after the image is attached.
        sfdisk.start(QStringLiteral("sfdisk"),
                     {QStringLiteral("--no-reread"), QStringLiteral("--no-tell-kernel"), image});
        sfdisk.write(
            QStringLiteral("label: dos\nstart=2048, size=100000, type=%1, bootable\n").arg(partitionType).toLatin1());
        // sfdisk reads its script up to the end of input; with the channel left open it would wait
        // until the timeout.
        sfdisk.closeWriteChannel();
        QVERIFY(sfdisk.waitForFinished(20000) && sfdisk.exitCode() == 0);
        LoopDevice loop;
        QVERIFY(loop.attach(image));
        // The exit code is not checked, since what matters is that the device node appears,
        // possibly a little later. Device names ending in a digit take a p before the partition
        // number, as in loop0p1.
        run(QStringLiteral("partx"), {QStringLiteral("-a"), loop.path()});
        const QString partition = loop.path() + QStringLiteral("p1");
        QTRY_VERIFY(QFileInfo::exists(partition));
        // The marker gets a folder to itself because mkfs.ext4 -d copies a whole folder into the
        // new file system's root.
        const QString marker = dir.filePath(QStringLiteral("content/.hey-here-is-loomcast"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("content"))));
        QVERIFY(loomcast::test::writeFile(marker, QByteArray()));
        if (fat) {
            QCOMPARE(run(QStringLiteral("mkfs.vfat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-n"),
                                                       QStringLiteral("BOOTFS"), partition}),
                     0);
            // mcopy writes into the FAT partition without mounting it, so the marker is there
            // before the mount.
            QCOMPARE(run(QStringLiteral("mcopy"),
                         {QStringLiteral("-i"), partition, marker, QStringLiteral("::.hey-here-is-loomcast")}),
                     0);
        } else {
            QCOMPARE(run(QStringLiteral("mkfs.ext4"),
                         {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), QStringLiteral("BOOTFS"),
                          QStringLiteral("-d"), dir.filePath(QStringLiteral("content")), partition}),
                     0);
        }
        const QString mountPoint = dir.filePath(QStringLiteral("media/tester/BOOTFS"));
        QVERIFY(QDir().mkpath(mountPoint));
        QCOMPARE(run(QStringLiteral("mount"), {QStringLiteral("-t"), fileSystem, partition, mountPoint}), 0);
        // A failed check returns from the function early, and this still releases the mount. Being
        // declared after the loop device and the folder, it runs before both are torn down. After
        // the explicit umount below, the second attempt fails and its result is ignored.
        struct Unmount
        {
            QString path;
            ~Unmount() { run(QStringLiteral("umount"), {path}); }
        } unmount{mountPoint};

        QTemporaryDir home;
        flashstoretest::FakeLauncher launcher(home.path(), nullptr);
        HelperConnection helper(&launcher);
        ImageLinkClient link(QUrl(), nullptr);
        auto disks = std::make_shared<SystemDiskTool>();
        FlashStore store(
            FlashStoreServices{StagingFolder(home.filePath(QStringLiteral("Staging"))), &link, &helper, disks});
        LoomAPIClient client(QStringLiteral("macos-test"), nullptr);
        SetupViewModel model(&store, &client, disks);
        model.setMountRoots({dir.filePath(QStringLiteral("media/"))});
        // The whole device is selected, not the partition: the search has to get from the disk to
        // its mounted child through lsblk.
        store.setSelectedDisk(FlashableDisk{loop.path(), QStringLiteral("Loop"), 64 * 1024 * 1024, true, {}});
        // Accents, quotes, a backslash and a dollar sign show whether encoding or escaping changes
        // on the way to the card.
        const QString ssid = QStringLiteral("Café \"Nord\"");
        const QString password = QStringLiteral("p\\a$s wörd");
        model.setWifiSSID(ssid);
        model.setWifiPassword(password);
        model.setCurrentStep(SetupStep::Case::flashing);
        model.configureCardAfterFlash(); // the card write job's last part, after the image is written
        QTRY_VERIFY_WITH_TIMEOUT(model.currentStep().kind != SetupStep::Case::flashing, 20000);
        QVERIFY2(model.currentStep().kind == SetupStep::Case::success, qPrintable(model.currentStep().errorText));

        // The tools below read the block device and not the mounted folder, so the file must first
        // be flushed to it by unmounting.
        QCOMPARE(run(QStringLiteral("umount"), {mountPoint}), 0);
        QByteArray written;
        if (fat) {
            QCOMPARE(run(QStringLiteral("mtype"), {QStringLiteral("-i"), partition, QStringLiteral("::loomcast.conf")},
                         &written),
                     0);
        } else {
            const QString copy = dir.filePath(QStringLiteral("loomcast.conf"));
            // debugfs copies the file out of the unmounted partition; a copy that was never made
            // is caught when it is opened.
            QCOMPARE(run(QStringLiteral("debugfs"),
                         {QStringLiteral("-R"), QStringLiteral("dump /loomcast.conf %1").arg(copy), partition}),
                     0);
            QFile read(copy);
            QVERIFY(read.open(QIODevice::ReadOnly));
            written = read.readAll();
        }
        // Compares with the generator's own text, so this proves that the bytes arrive intact, not
        // that the format is right.
        QCOMPARE(written, LoomcastConfigWriter::makeWiFiConfig(ssid, password).toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestSetupRoot)
#include "tst_setup_root.moc"
