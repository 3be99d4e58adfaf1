// As root: a loop device with an MBR and a FAT partition holding the marker file, mounted
// under the test's own folder; the wizard finds it through the real lsblk and writes
// loomcast.conf, which mtools reads back from the unmounted partition.

#include "FlashStoreTestSupport.h"
#include "HelperTestSupport.h"
#include "adapter_api/LoomAPIClient.h"
#include "flashing/LoomcastConfigWriter.h"
#include "setup/SetupViewModel.h"

#include <QtTest>

#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;

class TestSetupRoot : public QObject
{
    Q_OBJECT

    static bool kernelHasVfat()
    {
        QFile f(QStringLiteral("/proc/filesystems"));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("\tvfat\n");
    }
    static bool have(const QString &tool)
    {
        return !QStandardPaths::findExecutable(tool).isEmpty() ||
               QFileInfo::exists(QStringLiteral("/usr/sbin/") + tool) ||
               QFileInfo::exists(QStringLiteral("/sbin/") + tool);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: attaches and mounts a loop device");
        if (!LoopDevice::toolsAvailable())
            QSKIP("needs losetup, partx and /dev/loop-control");
        for (const char *tool : {"sfdisk", "mkfs.vfat", "mcopy", "mtype", "lsblk", "mount", "umount"}) {
            if (!have(QString::fromLatin1(tool)))
                QSKIP(qPrintable(QStringLiteral("needs %1").arg(QString::fromLatin1(tool))));
        }
        if (!kernelHasVfat())
            QSKIP("the kernel cannot mount FAT file systems (no vfat in /proc/filesystems)");
    }

    void writesConfigOntoMountedBootPartition()
    {
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("card.img"));
        QVERIFY(loomcast::test::writeFile(image, QByteArray(), 0600));
        QVERIFY(QFile::resize(image, 64 * 1024 * 1024));
        QProcess sfdisk;
        sfdisk.start(QStringLiteral("sfdisk"),
                     {QStringLiteral("--no-reread"), QStringLiteral("--no-tell-kernel"), image});
        sfdisk.write("label: dos\nstart=2048, size=100000, type=c, bootable\n");
        sfdisk.closeWriteChannel();
        QVERIFY(sfdisk.waitForFinished(20000) && sfdisk.exitCode() == 0);
        LoopDevice loop;
        QVERIFY(loop.attach(image));
        run(QStringLiteral("partx"), {QStringLiteral("-a"), loop.path()});
        const QString partition = loop.path() + QStringLiteral("p1");
        QTRY_VERIFY(QFileInfo::exists(partition));
        QCOMPARE(run(QStringLiteral("mkfs.vfat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-n"),
                                                   QStringLiteral("BOOTFS"), partition}),
                 0);
        const QString marker = dir.filePath(QStringLiteral("marker"));
        QVERIFY(loomcast::test::writeFile(marker, QByteArray()));
        QCOMPARE(run(QStringLiteral("mcopy"),
                     {QStringLiteral("-i"), partition, marker, QStringLiteral("::.hey-here-is-loomcast")}),
                 0);
        const QString mountPoint = dir.filePath(QStringLiteral("media/tester/BOOTFS"));
        QVERIFY(QDir().mkpath(mountPoint));
        QCOMPARE(run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("vfat"), partition, mountPoint}),
                 0);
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
        store.setSelectedDisk(FlashableDisk{loop.path(), QStringLiteral("Loop"), 64 * 1024 * 1024, true, {}});
        const QString ssid = QStringLiteral("Café \"Nord\"");
        const QString password = QStringLiteral("p\\a$s wörd");
        model.setWifiSSID(ssid);
        model.setWifiPassword(password);
        model.setCurrentStep(SetupStep::Case::flashing);
        store.setState(FlashStoreState::success(QStringLiteral("done"), 1.0));
        QTRY_VERIFY_WITH_TIMEOUT(model.currentStep().kind != SetupStep::Case::flashing, 20000);
        QVERIFY2(model.currentStep().kind == SetupStep::Case::success, qPrintable(model.currentStep().errorText));

        QCOMPARE(run(QStringLiteral("umount"), {mountPoint}), 0);
        QByteArray written;
        QCOMPARE(run(QStringLiteral("mtype"), {QStringLiteral("-i"), partition, QStringLiteral("::loomcast.conf")},
                     &written),
                 0);
        QCOMPARE(written, LoomcastConfigWriter::makeWiFiConfig(ssid, password).toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestSetupRoot)
#include "tst_setup_root.moc"
