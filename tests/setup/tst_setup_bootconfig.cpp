/*
 * Runs the step that follows writing the image: finding the mounted boot partition of the card and
 * putting loomcast.conf on it. Tests feed lsblk listings to the fake disk tool, pick a card in the
 * store, then call configureCardAfterFlash() on the model. That call works in the background, so
 * the tests wait for the wizard's step to change before they look at the listing count, the mount
 * requests and the file. Folders in a temporary directory stand for the mount points, and the
 * mount roots must be set before the search starts.
 */
#include "FlashTestSupport.h"
#include "SetupTestSupport.h"
#include "common/Async.h"
#include "common/Timings.h"

#include <QtTest>

using namespace loomcast;
using namespace setuptest;
using flashstoretest::Dev;
using flashstoretest::lsblk;
using Step = SetupStep::Case;

class TestBootConfig : public QObject
{
    Q_OBJECT

    // The written card with its boot partition mounted at `boot` (empty: not mounted) and a
    // second partition mounted at `root`.
    static QByteArray card(const QString &boot, const QString &root = {})
    {
        // Builds the same JSON that lsblk would print, so the real parser takes part in the tests.
        // The partitions differ only in name and mount points; an empty argument gives an empty
        // mount list, which is how an unmounted partition appears.
        Dev disk{.name = QStringLiteral("sdb"), .size = 32'000'000'000};
        disk.children = {Dev{.name = QStringLiteral("sdb1"),
                             .size = 1,
                             .type = QStringLiteral("part"),
                             .mounts = boot.isEmpty() ? QStringList{} : QStringList{boot}},
                         Dev{.name = QStringLiteral("sdb2"),
                             .size = 1,
                             .type = QStringLiteral("part"),
                             .mounts = root.isEmpty() ? QStringList{} : QStringList{root}}};
        return lsblk({disk});
    }

private slots:
    void init() { Timings::setScale(0.02); } // 0.5 s checks -> 10 ms
    // The scale is shared by the whole process, so it is put back after each test function and
    // data row.
    void cleanup() { Timings::setScale(1.0); }

    // With unmountedChecks 2, listings 1 and 2 show no mount and the 3rd does, hence 3 checks.
    // Without any mount the search ends after 20. The mounts column counts rounds of mount
    // requests, not partitions. Skipping Wi-Fi changes what is written, not whether the partition
    // must be found.
    void search_data()
    {
        QTest::addColumn<int>("unmountedChecks"); // checks before the partition shows up; -1 never, 99 on request
        QTest::addColumn<bool>("skipWiFi");
        QTest::addColumn<int>("checks");
        QTest::addColumn<int>("mounts");
        QTest::addColumn<bool>("written");
        QTest::newRow("mounted at once") << 0 << false << 1 << 0 << true;
        QTest::newRow("mounted after 1 s") << 2 << false << 3 << 0 << true;
        QTest::newRow("mounted by the request") << 99 << false << 7 << 1 << true;
        QTest::newRow("never") << -1 << false << 20 << 1 << false;
        QTest::newRow("skip Wi-Fi still searches") << 2 << true << 3 << 0 << false;
        QTest::newRow("skip Wi-Fi never mounted") << -1 << true << 20 << 1 << false;
    }
    void search()
    {
        QFETCH(int, unmountedChecks);
        QFETCH(bool, skipWiFi);
        QFETCH(int, checks);
        QFETCH(int, mounts);
        QFETCH(bool, written);
        Rig rig;
        const QString media = rig.dir.filePath(QStringLiteral("media"));
        const QString boot = media + QStringLiteral("/user/bootfs");
        QVERIFY(QDir().mkpath(boot));
        rig.model.setMountRoots({media + QLatin1Char('/')});
        QList<QByteArray> listings;
        const bool byRequest = unmountedChecks == 99;
        // "Never" and "on request" queue a single unmounted listing although 20 and 7 checks are
        // expected, so they depend on the fake repeating its last listing.
        for (int i = 0; i < (unmountedChecks < 0 || byRequest ? 1 : unmountedChecks); ++i)
            listings << card(QString());
        if (unmountedChecks >= 0 && !byRequest)
            listings << card(boot);
        rig.disks->setListings(listings);
        if (byRequest) {
            auto disks = rig.disks;
            // The mount request itself changes what later listings show, as a desktop that mounts
            // on demand would. Without this hook the row would behave like "never".
            rig.disks->setOnMount([disks, mounted = card(boot)](const QString &) { disks->setListing(mounted); });
        }
        rig.store.setSelectedDisk(FlashableDisk{QStringLiteral("/dev/sdb"), QStringLiteral("Card"), 32'000'000'000,
                                                true, QStringLiteral("S1")});
        rig.model.chooseNewInstallation();
        rig.model.setSkipWiFi(skipWiFi);
        rig.model.setWifiSSID(QStringLiteral("My \"Net\""));
        rig.model.setWifiPassword(QStringLiteral("pa\\ss word"));
        rig.model.setCurrentStep(Step::flashing);
        rig.model.configureCardAfterFlash();
        // The step was set to flashing beforehand so that leaving it marks the end of the job,
        // whether by success or by error.
        QTRY_VERIFY_WITH_TIMEOUT(rig.model.currentStep().kind != Step::flashing, 10000);
        if (unmountedChecks == -1)
            QCOMPARE(rig.model.currentStep(),
                     SetupStep::error(QStringLiteral("The boot partition was not mounted after flashing. Please "
                                                     "re-insert the SD card and try again.")));
        else
            QCOMPARE(rig.model.currentStep().kind, Step::success);
        // Mount requests list the disk once more; count only the searches.
        QTRY_COMPARE(int(rig.disks->mounts().size()), mounts * 2);
        // The mount request adds one listing of its own. In the "never" row 21 calls less 1
        // request leave the 20 searches.
        QCOMPARE(rig.disks->listCalls() - mounts, checks);
        const QStringList requested = mounts ? QStringList{"/dev/sdb1", "/dev/sdb2"} : QStringList();
        QCOMPARE(rig.disks->mounts(), requested);
        QCOMPARE(QFile::exists(boot + QStringLiteral("/loomcast.conf")), written);
        if (written) {
            // Quotes and backslashes gain a backslash inside the quoted values: My "Net" becomes
            // My \"Net\", and pa\ss becomes pa\\ss. An unescaped quote would end the value early.
            const QByteArray text = flashtest::readFile(boot + QStringLiteral("/loomcast.conf"));
            QVERIFY(text.startsWith("# LOOMCAST WIFI\nWIFI_SSID=\"My \\\"Net\\\"\"\n"));
            QVERIFY(text.contains("WIFI_PSK=\"pa\\\\ss word\"\n"));
        }
    }

    // Calls findBootVolume() directly, with no search or writing around it. The marked folder
    // belongs to the second partition and has a neutral name, so neither order nor name can
    // explain why it wins.
    void markerBeatsBoot()
    {
        Rig rig;
        const QString media = rig.dir.filePath(QStringLiteral("media"));
        const QString named = media + QStringLiteral("/u/boot");
        const QString marked = media + QStringLiteral("/u/data");
        QVERIFY(QDir().mkpath(named) && QDir().mkpath(marked));
        QVERIFY(flashtest::writeFile(marked + QStringLiteral("/.hey-here-is-loomcast"), ""));
        auto devices = DiskTool::parseLsblkJson(card(named, marked));
        QVERIFY(devices.has_value());
        QCOMPARE(SetupViewModel::findBootVolume(*devices, QStringLiteral("/dev/sdb")), std::optional<QString>(marked));
        // Without a marker in reach, the folder name boot is enough.
        QCOMPARE(SetupViewModel::findBootVolume(*DiskTool::parseLsblkJson(card(named)), QStringLiteral("/dev/sdb")),
                 std::optional<QString>(named));
        // Partitions count only under the disk asked for; a disk absent from the listing gives no
        // volume rather than another disk's.
        QCOMPARE(SetupViewModel::findBootVolume(*devices, QStringLiteral("/dev/sdc")), std::nullopt);
    }

    // The partition is mounted in a folder called boot, so the search can find it, but the folder
    // lies outside the only mount root. The job must then end in an error and leave no file
    // behind.
    void outsideMediaIsRefused()
    {
        Rig rig;
        const QString boot = rig.dir.filePath(QStringLiteral("elsewhere/boot"));
        QVERIFY(QDir().mkpath(boot));
        rig.disks->setListing(card(boot));
        rig.model.setMountRoots({rig.dir.filePath(QStringLiteral("media/"))});
        rig.store.setSelectedDisk(FlashableDisk{QStringLiteral("/dev/sdb"), QStringLiteral("Card"), 1, true, {}});
        rig.model.setWifiSSID(QStringLiteral("Home"));
        rig.model.setWifiPassword(QStringLiteral("password"));
        rig.model.configureCardAfterFlash();
        QTRY_COMPARE(rig.model.currentStep().kind, Step::error);
        QVERIFY(
            rig.model.currentStep().errorText.startsWith(QStringLiteral("Could not write configuration to SD card. ")));
        QVERIFY(!QFile::exists(boot + QStringLiteral("/loomcast.conf")));
    }

    void cancelStopsTheSearch()
    {
        // Declared before the rig so that it is destroyed after it: the model's pauses are gone
        // before the clock they wait on.
        ManualTime time; // the search's pauses
        Rig rig;
        rig.disks->setListing(card(QString()));
        rig.store.setSelectedDisk(FlashableDisk{QStringLiteral("/dev/sdb"), QStringLiteral("Card"), 1, true, {}});
        rig.model.setCurrentStep(Step::flashing);
        rig.model.configureCardAfterFlash();
        QTRY_VERIFY(rig.model.isWriting());
        // During a write, a request to close raises the cancel question instead of ending the job;
        // cancelWriting() is the answer to it.
        QVERIFY(rig.model.requestClose());
        QVERIFY(rig.model.showCancelFlashConfirm());
        rig.model.cancelWriting();
        QTRY_VERIFY(!rig.model.isWriting());
        // Taken after the job has ended, so that a later listing could only come from a search
        // that outlived the cancel.
        const int checks = rig.disks->listCalls();
        // The search has stopped once no pause of it is pending; 20 more of its pauses pass.
        QTRY_COMPARE(time.pendingWaits(), 0);
        time.advance(20 * SetupViewModel::bootCheckInterval);
        QVERIFY(rig.disks->listCalls() <= checks);
        // The card holds the system but not its Wi-Fi settings: the wizard says so.
        QCOMPARE(rig.model.currentStep(), SetupStep::error(SetupViewModel::configurationNotWrittenText()));
    }

    // With no disk selected there is nothing to configure, so the job succeeds without listing
    // disks.
    void noCardMeansSuccess()
    {
        Rig rig;
        rig.model.configureCardAfterFlash();
        QTRY_COMPARE(rig.model.currentStep().kind, Step::success);
        QCOMPARE(rig.disks->listCalls(), 0);
    }
};

// Gives the tests a QCoreApplication, whose event loop the waits need, without requiring a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestBootConfig)
#include "tst_setup_bootconfig.moc"
