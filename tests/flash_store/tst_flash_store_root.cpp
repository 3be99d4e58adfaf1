// As root, end to end: a generated container is downloaded from the local image service,
// verified, extracted and written by the real helper (started directly on the socketpair in
// place of pkexec, loop devices allowed by the helper's root-owned test configuration) onto a
// loop device.

#include "FlashStoreTestSupport.h"
#include "FlashTestSupport.h"
#include "HelperTestSupport.h"
#include "ImageServiceEmulator.h"
#include "flash_store/FlashStore.h"

#include <QtTest>

#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;
using namespace flashstoretest;

class TestFlashStoreRoot : public QObject
{
    Q_OBJECT

    static constexpr qint64 imageBytes = 6 * 1024 * 1024;
    static constexpr qint64 cardBytes = 16 * 1024 * 1024;

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: writes a loop device through the real helper");
        if (!LoopDevice::toolsAvailable())
            QSKIP("needs losetup, partx and /dev/loop-control");
    }

    // Runs download, verification, extraction and the real helper's write with `staging` as
    // the store's staging folder and `config` as the helper's test configuration.
    static void runChain(const StagingFolder &staging, const QByteArray &config)
    {
        QTemporaryDir dir;
        const QByteArray image = makeImageBytes(imageBytes, 7, true);
        QVERIFY(writeGzip(dir.filePath(QStringLiteral("payload.gz")), image));
        const QByteArray payload = flashtest::readFile(dir.filePath(QStringLiteral("payload.gz")));

        const QString cardFile = dir.filePath(QStringLiteral("card.img"));
        QVERIFY(loomcast::test::writeFile(cardFile, QByteArray(), 0600));
        QVERIFY(QFile::resize(cardFile, cardBytes));
        LoopDevice loop;
        QVERIFY(loop.attach(cardFile));
        TestHelperConfig helperConfig;
        QVERIFY(helperConfig.write(config));

        ImageServiceEmulator service;
        QVERIFY(service.listen());
        service.setContainer(flashtest::containerBytes({.uncompressedBytes = quint64(imageBytes), .payload = payload}));
        service.setLinkReply({200, service.okBody(), 0});
        ImageLinkClient link(service.baseURL(), nullptr);

        // The loop device stands in for a USB card reader in the disk list.
        auto disks = std::make_shared<FakeDiskTool>();
        disks->setListing(lsblk({Dev{.name = loop.name(), .size = cardBytes}}));

        HelperLauncherConfig launch;
        launch.installedHelper = helperBinary();
        launch.installedPolicy = cardFile; // any existing file: only the policy's presence is read
        launch.sessionProgram = helperBinary();
        launch.sessionEnvironment.insert(QStringLiteral("PKEXEC_UID"), QString::number(::getuid()));
        HelperLauncher launcher(launch);
        HelperConnection helper(&launcher);

        FlashStore store(FlashStoreServices{staging, &link, &helper, disks});
        store.startDownload();
        QTRY_COMPARE_WITH_TIMEOUT(store.state(), FlashStoreState::readyToFlash(), 20000);
        QVERIFY(store.selectedDisk().has_value());
        QCOMPARE(store.selectedDisk()->id, loop.path());
        store.prepareImage();
        QTRY_VERIFY_WITH_TIMEOUT(store.state().kind == FlashStoreState::Case::success ||
                                     store.state().kind == FlashStoreState::Case::failed,
                                 60000);
        QVERIFY2(store.state().kind == FlashStoreState::Case::success, qPrintable(store.state().detail));
        QCOMPARE(store.state().finishedProgress(), 1.0);

        const QString raw = dir.filePath(QStringLiteral("image.raw"));
        QVERIFY(loomcast::test::writeFile(raw, image));
        QCOMPARE(run(QStringLiteral("cmp"), {QStringLiteral("-n"), QString::number(imageBytes), raw, loop.path()}), 0);
        // The extracted gzip is deleted afterwards; the verified container stays.
        const QString folder = *staging.stagingDirectory();
        QTRY_VERIFY(!QFile::exists(folder + QStringLiteral("/loomcast_latest_arm64.img.gz")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/loomcast_latest_arm64.loom.image")));
    }

    void wholeChainOntoLoopDevice()
    {
        QTemporaryDir dir;
        const QString staging = dir.filePath(QStringLiteral("Staging"));
        runChain(StagingFolder(staging), "allowLoopDevices = true\nstagingDirectory = " + staging.toUtf8() + "\n");
    }

    // The application stages where the helper looks (the home folder from the password
    // database), also when the user's data folder is elsewhere. Uses the staging folder of the
    // user running the test; ctest shows it that folder through an overlay whose writes vanish
    // afterwards. Run on its own it touches the real folder, so it only runs when that folder
    // holds nothing yet, and removes what it made.
    void stagingFolderAgreesWithHelper()
    {
        QTemporaryDir data;
        const QByteArray oldData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const StagingFolder staging;
        const std::optional<QString> folder = staging.stagingDirectory();
        QVERIFY(folder.has_value());
        QVERIFY(!folder->startsWith(data.path()));
        if (QFileInfo::exists(*folder) && !QDir(*folder).isEmpty())
            QSKIP("the user's staging folder holds files; not touching them");
        // The folders this test makes, innermost first.
        QStringList made;
        for (QString f = *folder; !QFileInfo::exists(f); f = QFileInfo(f).absolutePath())
            made << f;
        runChain(staging, "allowLoopDevices = true\n");
        QFile::remove(*folder + QStringLiteral("/loomcast_latest_arm64.loom.image"));
        for (const QString &f : made)
            QDir().rmdir(f); // only empty folders go
        qputenv("XDG_DATA_HOME", oldData);
        QVERIFY(made.isEmpty() || !QFileInfo::exists(made.last()));
    }
};

QTEST_GUILESS_MAIN(TestFlashStoreRoot)
#include "tst_flash_store_root.moc"
