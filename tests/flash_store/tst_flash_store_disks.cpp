/*
 * Checks how lsblk output becomes the list of cards offered for writing, and how a store keeps or
 * drops the chosen card from one scan to the next. The discovery tests hand a fixed listing to
 * CardDiscovery::scanDisks and compare its return value at once. The selection test drives a whole
 * FlashStore, where the answer to a scan arrives later, so it waits for that answer before it
 * chooses a card or scans again. Listings are built from Dev entries, whose defaults describe a
 * removable USB disk, so a row spells out only what differs.
 */
#include "FlashStoreTestSupport.h"
#include "common/Async.h"
#include "flash_store/FlashStore.h"

#include <QtTest>

using namespace loomcast;
using namespace flashstoretest;
using loomcast::test::FakeDiskTool;

class TestDisks : public QObject
{
    Q_OBJECT

private slots:
    // The ids are compared as an ordered list, so a row checks the order of the result as well as
    // its members.
    void discovery_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("ids");

        const Dev card{.name = QStringLiteral("sdb"), .size = 32'000'000'000};
        Dev internal{.name = QStringLiteral("nvme0n1"),
                     .size = 512'000'000'000,
                     .tran = QStringLiteral("nvme"),
                     .rm = false,
                     .hotplug = false,
                     .mounts = {QStringLiteral("/")}};
        // Unlike the NVMe disk this one has no mount point, so the row also shows that an internal
        // disk is left out when nothing on it is mounted.
        Dev sata = card;
        sata.name = QStringLiteral("sda");
        sata.tran = QStringLiteral("sata");
        sata.rm = false;
        sata.hotplug = false;
        // The size limit is inclusive: exactly 256'000'000'000 bytes is still offered, and the
        // next entry, one byte larger, is not.
        Dev exact = card;
        exact.name = QStringLiteral("sdc");
        exact.size = 256'000'000'000;
        Dev tooBig = card;
        tooBig.name = QStringLiteral("sdd");
        tooBig.size = 256'000'000'001;
        Dev empty = card;
        empty.name = QStringLiteral("sde");
        empty.size = 0;
        // The card keeps rm = true from the copy, so a card in a built-in slot is listed although
        // it is not hot-pluggable.
        Dev mmc = card;
        mmc.name = QStringLiteral("mmcblk0");
        mmc.tran = QStringLiteral("mmc");
        mmc.hotplug = false;
        Dev fixedUsb = card; // on USB but neither removable nor hot-pluggable
        fixedUsb.name = QStringLiteral("sdf");
        fixedUsb.rm = false;
        fixedUsb.hotplug = false;
        Dev partitioned = card;
        partitioned.name = QStringLiteral("sdg");
        // The child keeps the usb, rm and hotplug defaults, so only its type tells it from a card.
        // The whole disk must still be listed, once, under its own path.
        partitioned.children = {Dev{.name = QStringLiteral("sdg1"), .size = 1000, .type = QStringLiteral("part")}};
        // An empty tran is written as JSON null, which is also how the listing looks for a device
        // without a transport.
        Dev loop{.name = QStringLiteral("loop0"),
                 .size = 1000,
                 .tran = QString(),
                 .rm = false,
                 .hotplug = false,
                 .type = QStringLiteral("loop")};
        Dev part{.name = QStringLiteral("sdh1"), .size = 1000, .type = QStringLiteral("part")};

        QTest::newRow("internal disk excluded") << lsblk({internal, sata, card}) << QStringList{"/dev/sdb"};
        QTest::newRow("256e9 kept, one more excluded") << lsblk({tooBig, exact}) << QStringList{"/dev/sdc"};
        QTest::newRow("zero bytes excluded") << lsblk({empty}) << QStringList{};
        QTest::newRow("mmc slot") << lsblk({mmc}) << QStringList{"/dev/mmcblk0"};
        QTest::newRow("fixed usb disk excluded") << lsblk({fixedUsb}) << QStringList{};
        QTest::newRow("partitions never listed") << lsblk({partitioned, part}) << QStringList{"/dev/sdg"};
        QTest::newRow("loop excluded") << lsblk({loop}) << QStringList{};
        QTest::newRow("sorted by id") << lsblk({exact, card, mmc})
                                      << QStringList{"/dev/mmcblk0", "/dev/sdb", "/dev/sdc"};
        // Numbers and flags come as strings here and the mount point is a single value instead of
        // an array. "1" for rm has to count as true, or the disk would look fixed, since hotplug
        // is "0".
        QTest::newRow("old lsblk strings")
            << QByteArray(R"({"blockdevices":[{"name":"sdk","path":"/dev/sdk","type":"disk","tran":"usb",)"
                          R"("size":"1000","rm":"1","hotplug":"0","model":null,"mountpoint":null}]})")
            << QStringList{"/dev/sdk"};
        // Output that does not parse gives an empty list, the same result as a machine without
        // cards.
        QTest::newRow("not json") << QByteArray("lsblk: failed") << QStringList{};
    }
    void discovery()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, ids);
        FakeDiskTool tool;
        tool.setListing(json);
        QStringList found;
        for (const FlashableDisk &d : CardDiscovery::scanDisks(tool))
            found << d.id;
        QCOMPARE(found, ids);
    }

    // A null model and one of blanks both fall back to "Device", while a real model is trimmed.
    // Sizes are shown in decimal units: 8'000'000'000 bytes reads "8.0 GB".
    void deviceFallbackName()
    {
        FakeDiskTool tool;
        tool.setListing(
            lsblk({Dev{.name = QStringLiteral("sdb"), .size = 8'000'000'000, .model = QJsonValue()},
                   Dev{.name = QStringLiteral("sdc"), .size = 8'000'000'000, .model = QStringLiteral("  ")},
                   Dev{.name = QStringLiteral("sdd"), .size = 8'000'000'000, .model = QStringLiteral(" SD Reader ")}}));
        const QList<FlashableDisk> cards = CardDiscovery::scanDisks(tool);
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards[0].name, QStringLiteral("Device"));
        QCOMPARE(cards[1].name, QStringLiteral("Device"));
        QCOMPARE(cards[2].name, QStringLiteral("SD Reader"));
        QCOMPARE(cards[2].description(), QStringLiteral("SD Reader (8.0 GB, /dev/sdd)"));
    }

    void selection_data()
    {
        QTest::addColumn<QList<QByteArray>>("scans");
        QTest::addColumn<int>("choose");       // index chosen after the first scan, -1 none
        QTest::addColumn<QString>("selected"); // after the last scan, empty: none

        const Dev a{.name = QStringLiteral("sdb"), .size = 8'000'000'000, .serial = QStringLiteral("A")};
        const Dev b{.name = QStringLiteral("sdc"), .size = 16'000'000'000, .serial = QStringLiteral("B")};
        // Same path, size and model as the first card; the serial alone shows that another card
        // now sits at /dev/sdb.
        Dev otherCardSameName = a;
        otherCardSameName.serial = QStringLiteral("C");
        QTest::newRow("single card auto-selected") << QList<QByteArray>{lsblk({a})} << -1 << QStringLiteral("/dev/sdb");
        QTest::newRow("two cards: none chosen") << QList<QByteArray>{lsblk({a, b})} << -1 << QString();
        QTest::newRow("choice kept") << QList<QByteArray>{lsblk({a, b}), lsblk({a, b})} << 1
                                     << QStringLiteral("/dev/sdc");
        QTest::newRow("vanished selection dropped") << QList<QByteArray>{lsblk({a, b}), lsblk({})} << 1 << QString();
        // The second scan lists several cards, so selecting a lone card automatically cannot fill
        // the selection again after the drop.
        QTest::newRow("reused name, other card dropped")
            << QList<QByteArray>{lsblk({a, b}),
                                 lsblk({otherCardSameName, b, Dev{.name = QStringLiteral("sdd"), .size = 1}})}
            << 0 << QString();
    }
    void selection()
    {
        QFETCH(QList<QByteArray>, scans);
        QFETCH(int, choose);
        QFETCH(QString, selected);
        QTemporaryDir dir;
        auto tool = std::make_shared<FakeDiskTool>();
        tool->setListings(scans);
        // The launcher and the connection are declared before the store, which holds a pointer to
        // the connection, so they are destroyed after it. No image link is passed, as this test
        // downloads nothing.
        FakeLauncher launcher(dir.path(), nullptr);
        HelperConnection helper(&launcher);
        FlashStore store(FlashStoreServices{StagingFolder(dir.path()), nullptr, &helper, tool});
        store.refreshDisks();
        QTRY_COMPARE(tool->listCalls(), 1);
        // The call count can rise before the store has the result, so this waits for the list too;
        // at(choose) below needs it filled. A first scan without devices would leave the list
        // empty, hence the alternative.
        QTRY_VERIFY(!store.availableDisks().isEmpty() || scans.first() == lsblk({}));
        if (choose >= 0)
            store.setSelectedDisk(store.availableDisks().at(choose));
        // The first scan is done, so the loop begins with the second listing: at i = 1 the tool
        // must have been called twice.
        for (qsizetype i = 1; i < scans.size(); ++i) {
            store.refreshDisks();
            QTRY_COMPARE(tool->listCalls(), int(i + 1));
            QTRY_COMPARE(boundWaits(&store), 0); // the scan's answer is applied
        }
        // No selection is compared as an empty id, matching the rows that expect none.
        QCOMPARE(store.selectedDisk() ? store.selectedDisk()->id : QString(), selected);
        QCOMPARE(store.state(), FlashStoreState::idle());
    }
};

QTEST_GUILESS_MAIN(TestDisks)
#include "tst_flash_store_disks.moc"
