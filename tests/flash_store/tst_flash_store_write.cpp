/*
 * Drives a FlashStore from a downloaded container to a written card, with an emulated image
 * service, a fake disk list and a scripted helper peer in place of the real ones. A test builds
 * its own Rig, so nothing is shared between tests except the constant card. Apart from refusals(),
 * they call ready() first to get a verified container and a selected card, then adjust the peer,
 * the disk list or the staged file, and only then call prepareImage(). The outcome is read from
 * the store's state, the recorded states and what reached the peer.
 */
#include "FlashStoreTestSupport.h"
#include "FlashTestSupport.h"
#include "HelperTestSupport.h"
#include "ImageServiceEmulator.h"
#include "common/Async.h"
#include "flash_store/FlashStore.h"

#include <QtTest>

using namespace loomcast;
using namespace flashstoretest;
using loomcast::test::FakeDiskTool;
using loomcast::test::ImageServiceEmulator;

namespace {
using Case = FlashStoreState::Case;
// The serial is part of the card's identity: vanishedCardIsNotWritten() lists a disk with this
// name and size but another serial, and the store must refuse it.
const Dev card{.name = QStringLiteral("sdb"), .size = 32'000'000'000, .serial = QStringLiteral("A")};
} // namespace

class TestWriteChain : public QObject
{
    Q_OBJECT

    static QByteArray gzipContainer()
    {
        QTemporaryDir dir;
        const QString gzPath = dir.filePath(QStringLiteral("payload.gz"));
        // The same 300,000 goes into the container header as uncompressedBytes, and
        // writeSequence() expects it again in the helper request. The payload length stays at 0 in
        // the spec, so containerBytes() fills in the gzip's real size.
        loomcast::test::writeGzip(gzPath, QByteArray(300'000, 'i'));
        return flashtest::containerBytes({.uncompressedBytes = 300'000, .payload = flashtest::readFile(gzPath)});
    }

    struct Rig : StoreRig
    {
        // The platform decides which model the success text names: linux/arm64 gives the Zero 2 W,
        // linux/armv6 the Zero W.
        explicit Rig(const QString &platform = QStringLiteral("linux/arm64"))
            : StoreRig(gzipContainer(), card, platform)
        {
        }
        // The second star also catches names that go on after ".gz", such as a partly written
        // "x.img.gz.tmp". The container ends in ".loom.image" and is not counted.
        QStringList gzips() const { return QDir(staging()).entryList({QStringLiteral("*.gz*")}, QDir::Files); }
        bool ready()
        {
            store->startDownload();
            if (!waitFor({Case::readyToFlash}))
                return false;
            // Drops the states of the download, so that the list starts with the first state of
            // prepareImage(). writeSequence() compares the whole list and relies on this.
            states.clear();
            return store->selectedDisk().has_value();
        }
        // Idle counts as an end because a cancelled chain returns there. Call this after
        // prepareImage() on a ready rig: readyToFlash is not among the three, so the starting
        // state cannot end the wait.
        bool ended() const { return waitFor({Case::success, Case::failed, Case::idle}); }
    };

private slots:
    void writeSequence()
    {
        Rig rig;
        QVERIFY(rig.ready());
        // Two values lie outside 0 to 1 on purpose. The store must clamp them: 1.5 is expected as
        // 1.0 and -0.25 as 0, while 0.01 passes unchanged.
        rig.peer.script.progress = {{0.01, QStringLiteral("Unmounting…")},
                                    {1.5, QStringLiteral("Flashing… 100%")},
                                    {-0.25, QStringLiteral("Finalizing…")}};
        rig.store->prepareImage();
        QVERIFY(rig.ended());
        const QList<FlashStoreState> expected{
            FlashStoreState::flashing(0, QStringLiteral("Preparing image…")),
            FlashStoreState::verifying(),
            FlashStoreState::flashing(0, QStringLiteral("Preparing helper…")),
            FlashStoreState::flashing(0, QStringLiteral("Writing to SD Card...")),
            FlashStoreState::flashing(0, QStringLiteral("Starting flash…")), // the session's reset of progress
            FlashStoreState::flashing(0.01, QStringLiteral("Unmounting…")),
            FlashStoreState::flashing(1.0, QStringLiteral("Flashing… 100%")),
            FlashStoreState::flashing(0, QStringLiteral("Finalizing…")),
            FlashStoreState::preparing(QStringLiteral("Preparing SD card…")),
            FlashStoreState::success(
                QStringLiteral(
                    "SD card prepared.\n\nInsert the SD card into the Raspberry Pi Zero 2 W and power it on."),
                1.0),
        };
        // Compares order and number too, so a repeated, missing or additional state fails the
        // test.
        QCOMPARE(rig.states, expected);
        QCOMPARE(rig.peer.flashRequests(), 1);
        const QJsonObject request = rig.peer.received.first();
        QCOMPARE(request.value(QStringLiteral("target")).toString(), QStringLiteral("/dev/sdb"));
        QCOMPARE(request.value(QStringLiteral("source")).toString(),
                 rig.staging() + QStringLiteral("/loomcast_latest_arm64.img.gz"));
        // This is the unpacked size, not the size of the gzip named as the source.
        QCOMPARE(request.value(QStringLiteral("expectedImageBytes")).toInteger(), 300'000);
        // Retried, because the extracted gzip may be deleted after the success state is already
        // visible.
        QTRY_VERIFY(rig.gzips().isEmpty());
    }

    void summaryNamesModel()
    {
        Rig rig(QStringLiteral("linux/armv6"));
        QVERIFY(rig.ready());
        rig.store->prepareImage();
        QVERIFY(rig.ended());
        QCOMPARE(
            rig.store->state().summary(),
            QStringLiteral("SD card prepared.\n\nInsert the SD card into the Raspberry Pi Zero W and power it on."));
    }

    void cancelStopsChain_data()
    {
        QTest::addColumn<int>("cancelAt"); // index into the chain's states
        QTest::newRow("preparing image") << 0;
        QTest::newRow("during extraction") << 1;
        QTest::newRow("preparing helper") << 2;
    }
    void cancelStopsChain()
    {
        QFETCH(int, cancelAt);
        Rig rig;
        QVERIFY(rig.ready());
        const QList<FlashStoreState> marks{FlashStoreState::flashing(0, QStringLiteral("Preparing image…")),
                                           FlashStoreState::verifying(),
                                           FlashStoreState::flashing(0, QStringLiteral("Preparing helper…"))};
        // Connected before prepareImage() so that the first mark is not missed. The cancel is
        // queued: it runs from the event loop once the code that emitted the state has returned,
        // not in the middle of it.
        QObject::connect(rig.store.get(), &FlashStore::stateChanged, rig.store.get(),
                         [&rig, mark = marks.at(cancelAt)](const FlashStoreState &s) {
                             if (s == mark)
                                 QMetaObject::invokeMethod(rig.store.get(), &FlashStore::cancel, Qt::QueuedConnection);
                         });
        rig.store->prepareImage();
        QVERIFY(rig.ended());
        QTRY_COMPARE(boundWaits(rig.store.get()), 0); // the chain has wound down
        // Checked only after the waits are gone, so a late step of the cancelled chain that
        // overwrote idle would show up here.
        QCOMPARE(rig.store->state(), FlashStoreState::idle());
        // All three marks come before the helper is started, hence no session at all.
        QCOMPARE(rig.launcher.sessionsStarted(), 0);
        QCOMPARE(rig.peer.flashRequests(), 0);
        QTRY_VERIFY(rig.gzips().isEmpty());
        QVERIFY(QDir(rig.staging()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
    }

    void cancelDuringWrite()
    {
        Rig rig;
        QVERIFY(rig.ready());
        rig.peer.script.finish.reset(); // writes until cancelled
        rig.store->prepareImage();
        // Waits until the request has reached the peer, so that the cancel hits the write itself
        // and not one of the earlier steps covered by cancelStopsChain().
        QTRY_COMPARE(rig.peer.flashRequests(), 1);
        rig.store->cancel();
        QVERIFY(rig.ended());
        QCOMPARE(rig.store->state(), FlashStoreState::idle());
        QTRY_VERIFY(rig.gzips().isEmpty());
    }

    void helperOutcomes_data()
    {
        QTest::addColumn<QVariant>("finish");
        QTest::addColumn<bool>("close");
        QTest::addColumn<FlashStoreState>("expected");
        QTest::newRow("cancelled") << QVariant(QStringLiteral("cancelled")) << false << FlashStoreState::idle();
        // The number selects the message for the user; the helper's own text after the bar does
        // not appear in it.
        QTest::newRow("code 23") << QVariant(QStringLiteral("HELPERCODE:23|Write failed")) << false
                                 << FlashStoreState::failed(QStringLiteral(
                                        "Writing to the SD card failed. The card may be damaged or write-protected."));
        QTest::newRow("code 10")
            << QVariant(QStringLiteral("HELPERCODE:10|umount failed")) << false
            << FlashStoreState::failed(
                   QStringLiteral("Could not unmount the SD card. Please close any apps using it and try again."));
        QTest::newRow("disconnect") << QVariant() << true
                                    << FlashStoreState::failed(
                                           QStringLiteral("Helper not responding. Please try again."));
    }
    void helperOutcomes()
    {
        QFETCH(QVariant, finish);
        QFETCH(bool, close);
        QFETCH(FlashStoreState, expected);
        Rig rig;
        QVERIFY(rig.ready());
        // In the disconnect row the variant is invalid and toString() gives a null string, so
        // finish still holds a value. What sets that row apart is closeInstead.
        rig.peer.script.finish = std::optional<QString>(finish.toString());
        rig.peer.script.closeInstead = close;
        rig.store->prepareImage();
        QVERIFY(rig.ended());
        QCOMPARE(rig.store->state(), expected);
        QTRY_VERIFY(rig.gzips().isEmpty());
    }

    void refusals()
    {
        Rig rig;
        // No card chosen: nothing happens.
        rig.store->prepareImage();
        QCOMPARE(rig.store->state(), FlashStoreState::idle());
        // A card but no container verified by this store: nothing reaches the helper.
        rig.store->setSelectedDisk(CardDiscovery::flashableDisks(*DiskTool::parseLsblkJson(lsblk({card}))).first());
        // The file has the right name and the right bytes, yet is refused: being present is not
        // enough, this store must have verified it.
        QVERIFY(flashtest::writeFile(rig.staging() + QStringLiteral("/loomcast_latest_arm64.loom.image"),
                                     rig.service.container()));
        rig.store->prepareImage();
        QCOMPARE(rig.store->state(), FlashStoreState::failed(QStringLiteral("Image file missing.")));
        QCOMPARE(rig.launcher.sessionsStarted(), 0);
    }

    void changedContainerIsRefused()
    {
        Rig rig;
        QVERIFY(rig.ready());
        const QString container = rig.staging() + QStringLiteral("/loomcast_latest_arm64.loom.image");
        QByteArray other = rig.service.container();
        // The length stays the same, so size alone cannot reveal the change. A gzip ends with the
        // top byte of its unpacked length, which is 0 for 300,000, so 'X' really differs.
        other[other.size() - 1] = 'X';
        QFile::remove(container);
        QVERIFY(flashtest::writeFile(container, other));
        rig.store->prepareImage();
        QCOMPARE(rig.store->state(), FlashStoreState::failed(QStringLiteral("Image file missing.")));
    }

    void vanishedCardIsNotWritten()
    {
        Rig rig;
        QVERIFY(rig.ready());
        Dev other = card;
        other.serial = QStringLiteral("B"); // another card got the same name
        // Changed after ready(), so the store's selection still carries serial A while the list
        // now offers B under the same name.
        rig.disks->setListing(lsblk({other}));
        rig.store->prepareImage();
        QVERIFY(rig.ended());
        QCOMPARE(rig.store->state(),
                 FlashStoreState::failed(QStringLiteral("Invalid SD card selected. Please re-scan and try again.")));
        QCOMPARE(rig.launcher.sessionsStarted(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWriteChain)
#include "tst_flash_store_write.moc"
