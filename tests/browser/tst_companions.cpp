// Extension sets, companion rules and the allowed extensions.
#include "BrowserTestSupport.h"

#include "devices/DeviceStore.h"

using namespace loomcast;
using namespace loomcast::test;

namespace {

// A trailing slash in a test path marks a folder, which lets a listing be written as plain
// strings. "a/sub/" becomes a directory item with path "a/sub" and name "sub"; the other paths
// become files.
QList<RemoteFileItem> listing(const QStringList &paths)
{
    QList<RemoteFileItem> items;
    for (const QString &path : paths)
        items.append(fileItem(path, path.endsWith(QLatin1Char('/'))));
    // The slash has to go before the name is worked out, because the last section of "a/sub/" is
    // empty. The loop takes references so that the items in the list itself change.
    for (RemoteFileItem &item : items) {
        if (item.isDirectory) {
            item.path.chop(1);
            item.name = item.path.section(QLatin1Char('/'), -1);
        }
    }
    return items;
}

} // namespace

class TestCompanions : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;

private slots:
    void extensionSets()
    {
        // The sizes are exact, so adding or dropping an extension in one of these sets fails here
        // until its number is changed too.
        QCOMPARE(FileBrowserStore::companionExtensions().size(), 9);
        QCOMPARE(FileBrowserStore::previewImageExtensions().size(), 3);
        QCOMPARE(FileBrowserStore::embroideryExtensions().size(), 22);
        QCOMPARE(FileBrowserStore::fallbackUploadExtensions().size(), 31);
        QVERIFY(FileBrowserStore::previewImageExtensions().contains(QStringLiteral("png")));
        QVERIFY(FileBrowserStore::embroideryExtensions().contains(QStringLiteral("vp4")));
        QVERIFY(FileBrowserStore::fallbackUploadExtensions().contains(QStringLiteral("inf")));
        // Given a set, contains() tests for a subset: each preview image extension has to be a
        // companion extension as well.
        QVERIFY(FileBrowserStore::companionExtensions().contains(FileBrowserStore::previewImageExtensions()));
    }

    void withCompanions_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("expected");
        // One folder holds the tricky cases: "ROSE.INF" differs from "rose.pes" in case but still
        // belongs to it, "roses.inf" merely starts with the same letters and does not, and
        // "rose.dst" is a second design rather than a companion.
        const QStringList roseFolder{"a/rose.pes", "a/ROSE.INF", "a/rose.png", "a/rose.dst", "a/roses.inf", "a/sub/"};
        QTest::newRow("design with companions")
            << roseFolder << QStringList{"a/rose.pes"} << QStringList{"a/rose.pes", "a/ROSE.INF", "a/rose.png"};
        // The rule works in one direction: a selected companion does not bring its design along.
        QTest::newRow("companion alone") << roseFolder << QStringList{"a/ROSE.INF"} << QStringList{"a/ROSE.INF"};
        // Both designs claim the same two companions, yet each companion may appear once in the
        // result, which gives four paths and not six.
        QTest::newRow("second design selected too")
            << roseFolder << QStringList{"a/rose.pes", "a/rose.dst"}
            << QStringList{"a/rose.pes", "a/ROSE.INF", "a/rose.png", "a/rose.dst"};
        // The listed path has lost its slash, so "a/sub" does match an item; the result is empty
        // because that item is a folder.
        QTest::newRow("folder") << roseFolder << QStringList{"a/sub"} << QStringList{};
        QTest::newRow("not listed") << roseFolder << QStringList{"b/rose.pes"} << QStringList{};
    }
    void withCompanions()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, expected);
        const QStringList got = pathsOf(
            FileBrowserStore::withCompanions(QSet<QString>(selected.cbegin(), selected.cend()), listing(files)));
        // Order does not matter, so sets are compared. Sets would hide a companion returned twice,
        // which the size check after this catches.
        QCOMPARE(QSet<QString>(got.cbegin(), got.cend()), QSet<QString>(expected.cbegin(), expected.cend()));
        QCOMPARE(got.size(), expected.size());
    }

    void companionLookups()
    {
        const auto items = listing({"Rose.JEF", "rose.inf", "rose.pes", "tulip.png"});
        // "Rose.JEF" and "rose.pes" both fit "rose.inf" when case is ignored; the expected owner
        // is the one that comes first in the list.
        QCOMPARE(FileBrowserStore::companionOwnerName(items[1], items), std::optional<QString>("Rose.JEF"));
        // A design has no owner, and neither has an image without a design of the same base name.
        QCOMPARE(FileBrowserStore::companionOwnerName(items[2], items), std::optional<QString>());
        QCOMPARE(FileBrowserStore::companionOwnerName(items[3], items), std::optional<QString>());
        QCOMPARE(FileBrowserStore::companionPath(items[2], QStringLiteral("INF"), items),
                 std::optional<QString>("rose.inf"));
        // Asked for its own extension, a companion finds itself.
        QCOMPARE(FileBrowserStore::companionPath(items[1], QStringLiteral("inf"), items),
                 std::optional<QString>("rose.inf"));
        QCOMPARE(FileBrowserStore::companionPath(items[3], QStringLiteral("inf"), items), std::optional<QString>());
    }

    void allowedExtensions_data()
    {
        QTest::addColumn<QStringList>("deviceStoreList");
        QTest::addColumn<int>("adapterStatus");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("requests");
        // The extensions are expected in lower case whatever the source wrote, and a list the
        // device store already holds costs no request.
        QTest::newRow("device store knows") << QStringList{"PES", "Dst"} << 200 << QStringList{"pes", "dst"} << 0;
        QTest::newRow("adapter asked") << QStringList{} << 200 << QStringList{"pes", "jef", "zip"} << 1;
        // An empty expected list stands for the fallback set. The failed request is counted, and
        // it is not repeated.
        QTest::newRow("500 falls back") << QStringList{} << 500 << QStringList{} << 1;
    }
    void allowedExtensions()
    {
        QFETCH(QStringList, deviceStoreList);
        QFETCH(int, adapterStatus);
        QFETCH(QStringList, expected);
        QFETCH(int, requests);
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.extensions =
            QJsonObject{{"success", true}, {"defaults", QJsonArray{"PES", "jef"}}, {"additional", QJsonArray{"ZIP"}}};
        // The device store learns its lists from the adapter the way it does after a scan.
        DeviceStore devices(&f.client, &f.events, f.work.services());
        if (!deviceStoreList.isEmpty()) {
            f.adapter.extensions = QJsonObject{{"success", true},
                                               {"defaults", QJsonArray::fromStringList(deviceStoreList)},
                                               {"additional", QJsonArray()}};
            QVERIFY(syncWait(
                devices.loadExtensions(DiscoveredDevice{QStringLiteral("Loomcast-AB12"), {f.adapter.host()}, {}})));
            // After the device store has learnt its list, the adapter's answer is changed and its
            // request log cleared. A store that asked the adapter anyway would get "other" and
            // raise the count from 0 to 1.
            f.adapter.extensions = QJsonObject{{"defaults", QJsonArray{"other"}}};
            f.adapter.clearRequests();
        }
        if (adapterStatus != 200)
            f.adapter.script("GET", QStringLiteral("/api/extensions"), FakeResponse::error(adapterStatus, "boom"));
        auto store = f.makeStore(QStringLiteral("Loomcast-AB12"), &devices);
        auto got = syncWait(store->fetchAllowedExtensions());
        QVERIFY(got);
        const QSet<QString> want = expected.isEmpty() ? FileBrowserStore::fallbackUploadExtensions()
                                                      : QSet<QString>(expected.cbegin(), expected.cend());
        QCOMPARE(*got, want);
        QCOMPARE(f.count("GET", "/api/extensions"), requests);
    }

    void allowedExtensionsWithoutDeviceStore()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        // Empty lists from the adapter are an answer, not a failure: the result is an empty set
        // and not the fallback set.
        f.adapter.extensions = QJsonObject{{"defaults", QJsonArray()}, {"additional", QJsonArray()}};
        auto store = f.makeStore();
        auto got = syncWait(store->fetchAllowedExtensions());
        QVERIFY(got);
        QVERIFY(got->isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCompanions)
#include "tst_companions.moc"
