// Listing, cache, sort order and navigation of the file browser store.
#include "BrowserTestSupport.h"

#include "browser/ListingEntries.h"
#include "common/AppPreferences.h"
#include "common/Timings.h"
#include "devices/DeviceStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <vector>

using namespace loomcast;
using namespace loomcast::test;

namespace {
// What the page of a failed listing says.
std::optional<QString> failureText(const FileBrowserStore &store)
{
    if (const auto &failure = store.listingFailure())
        return failure->message;
    return std::nullopt;
}
} // namespace

class TestBrowsing : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;
    std::unique_ptr<BrowserFixture> f;

private slots:
    void init()
    {
        f = std::make_unique<BrowserFixture>();
        QVERIFY(f->start());
        AppPreferences::shared().enablePreviews();
    }
    void cleanup()
    {
        f.reset();
        Timings::setScale(1.0);
    }

    void listingOrder()
    {
        for (const char *folder : {"b", "A"})
            f->adapter.tree.addFolder(QString::fromLatin1(folder));
        for (const char *file : {"c.pes", "B.pes", "a.pes"})
            f->adapter.tree.addFile(QString::fromLatin1(file), "x");
        auto store = f->makeStore();
        BROWSER_RUN(store->load(QString()));
        QCOMPARE(namesOf(store->items()), (QStringList{"A", "b", "a.pes", "B.pes", "c.pes"}));
        QCOMPARE(store->currentPath(), QString());
        QVERIFY(!store->isLoading());
    }

    // Every request about an entry goes by its path, so only entries that truly sit in the listed
    // folder are shown; the others are counted once. An entry listed twice is shown once.
    void unusableEntriesAreLeftOut_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<QStringList>("shown"); // paths, in order
        QTest::addColumn<QString>("sentence");
        const auto entry = [](const QString &name, const QString &path, bool folder = false) {
            return QJsonObject{{"name", name}, {"path", path}, {"is_dir", folder}};
        };
        const QJsonObject good = entry("good.pes", "A/good.pes");
        const QString longName = QString(2000, QLatin1Char('n')) + QStringLiteral(".pes");
        QTest::newRow("fine") << "A" << QJsonArray{good, entry("Sub", "A/Sub", true)}
                              << QStringList{"A/Sub", "A/good.pes"} << QString();
        QTest::newRow("dot") << "A" << QJsonArray{entry(".", "A/.", true), good} << QStringList{"A/good.pes"}
                             << "1 entry with an unusable name is not shown.";
        QTest::newRow("dot dot") << "A" << QJsonArray{entry("..", "A/..", true), good} << QStringList{"A/good.pes"}
                                 << "1 entry with an unusable name is not shown.";
        QTest::newRow("empty") << "A" << QJsonArray{entry("", "A/"), good} << QStringList{"A/good.pes"}
                               << "1 entry with an unusable name is not shown.";
        QTest::newRow("slash in the name")
            << "A" << QJsonArray{entry("b/c.pes", "A/b/c.pes"), good} << QStringList{"A/good.pes"}
            << "1 entry with an unusable name is not shown.";
        QTest::newRow("absolute") << "A" << QJsonArray{entry("/abs.pes", "/abs.pes"), good} << QStringList{"A/good.pes"}
                                  << "1 entry with an unusable name is not shown.";
        QTest::newRow("path climbing out")
            << "A" << QJsonArray{entry("etc", "../../etc", true), entry("x.pes", "A/../x.pes"), good}
            << QStringList{"A/good.pes"} << "2 entries with unusable names are not shown.";
        QTest::newRow("path in another folder")
            << "A" << QJsonArray{entry("x.pes", "B/x.pes"), entry("x.pes", "AB/x.pes"), good}
            << QStringList{"A/good.pes"} << "2 entries with unusable names are not shown.";
        QTest::newRow("name and path disagree")
            << "A" << QJsonArray{entry("nice.pes", "A/other.pes"), good} << QStringList{"A/good.pes"}
            << "1 entry with an unusable name is not shown.";
        QTest::newRow("no path in a folder")
            << "A" << QJsonArray{QJsonObject{{"name", "x.pes"}}, good} << QStringList{"A/good.pes"}
            << "1 entry with an unusable name is not shown.";
        QTest::newRow("no path in the root")
            << "" << QJsonArray{QJsonObject{{"name", "x.pes"}}, entry("..", "..", true), entry("/", "/")}
            << QStringList{"x.pes"} << "2 entries with unusable names are not shown.";
        QTest::newRow("duplicates shown once")
            << "A" << QJsonArray{good, entry("Sub", "A/Sub", true), good, entry("Sub", "A/Sub", true)}
            << QStringList{"A/Sub", "A/good.pes"} << QString();
        QTest::newRow("a name too long to show whole")
            << "A" << QJsonArray{entry(longName, "A/" + longName)} << QStringList{"A/" + longName} << QString();
    }
    void unusableEntriesAreLeftOut()
    {
        QFETCH(QString, folder);
        QFETCH(QJsonArray, entries);
        QFETCH(QStringList, shown);
        QFETCH(QString, sentence);
        f->adapter.script("GET", QStringLiteral("/api/files"),
                          FakeResponse::json(QJsonObject{{"path", folder}, {"items", entries}}));
        auto store = f->makeStore();
        QSignalSpy said(store.get(), &FileBrowserStore::leftOutEntriesChanged);
        BROWSER_RUN(store->load(folder));
        QStringList paths;
        for (const RemoteFileItem &item : store->items())
            paths.append(item.path);
        QCOMPARE(paths, shown);
        QCOMPARE(leftOutSentence(store->leftOutEntries()), sentence);
        QCOMPARE(said.count(), sentence.isEmpty() ? 0 : 1);
        // From the cache the count comes back with its listing; another folder has its own.
        f->adapter.script("GET", QStringLiteral("/api/files"),
                          FakeResponse::json(QJsonObject{{"items", QJsonArray()}}));
        BROWSER_RUN(store->load(QStringLiteral("elsewhere")));
        QCOMPARE(store->leftOutEntries(), 0);
        BROWSER_RUN(store->load(folder));
        QCOMPARE(leftOutSentence(store->leftOutEntries()), sentence);
    }

    // Whatever a listing holds, opening and deleting what it shows sends only paths inside the
    // listed folder: no ".", "..", empty or leading "/" part, nothing outside "A".
    void requestsStayInTheirFolder()
    {
        const auto entry = [](const QString &name, const QString &path, bool folder) {
            return QJsonObject{{"name", name}, {"path", path}, {"is_dir", folder}};
        };
        const QJsonArray hostile{entry("etc", "../../etc", true),
                                 entry("..", "A/..", true),
                                 entry(".", "A/.", true),
                                 entry("", "A/", true),
                                 entry("/abs.pes", "/abs.pes", false),
                                 entry("b/c.pes", "A/b/c.pes", false),
                                 entry("x.pes", "A/../x.pes", false),
                                 entry("Sub", "A/Sub", true),
                                 entry("good.pes", "A/good.pes", false)};
        f->adapter.setHandler("GET", QStringLiteral("/api/files"), [&hostile](const FakeRequest &) {
            return FakeResponse::json(QJsonObject{{"items", hostile}});
        });
        auto store = f->makeStore();
        BROWSER_RUN(store->load(QStringLiteral("A")));
        QCOMPARE(namesOf(store->items()), (QStringList{"Sub", "good.pes"}));
        const QList<RemoteFileItem> shown = store->items();
        for (const RemoteFileItem &item : shown) {
            if (item.isDirectory) {
                BROWSER_RUN(store->open(item));
                BROWSER_RUN(store->goBack());
            }
            BROWSER_RUN(store->deleteItem(item));
        }
        store->setSelection({QStringLiteral("A/good.pes"), QStringLiteral("A/Sub")});
        BROWSER_RUN(store->deleteSelection());

        QStringList sent;
        for (const FakeRequest &r : f->adapter.requestsTo(QStringLiteral("/api/files"))) {
            if (r.method == "GET")
                sent.append(r.queryValue(QStringLiteral("path")));
            else
                for (const QJsonValue &v : QJsonDocument::fromJson(r.body).object().value("paths").toArray())
                    sent.append(v.toString());
        }
        QVERIFY(sent.contains(QStringLiteral("A/Sub")));
        QVERIFY(sent.contains(QStringLiteral("A/good.pes")));
        for (const QString &path : sent) {
            QVERIFY2(path == QLatin1String("A") || path.startsWith(QLatin1String("A/")), qPrintable(path));
            const QStringList parts = path.split(QLatin1Char('/'));
            for (const QString &part : parts)
                QVERIFY2(!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."),
                         qPrintable(path));
        }
    }

    void cachedLoadSendsNothing()
    {
        f->adapter.tree.addFolder(QStringLiteral("A"));
        f->adapter.tree.addFile(QStringLiteral("A/x.pes"), "x");
        auto store = f->makeStore();
        BROWSER_RUN(store->load(QStringLiteral("A")));
        BROWSER_RUN(store->load(QString()));
        QCOMPARE(f->count("GET", "/api/files"), 2);

        f->adapter.tree.addFile(QStringLiteral("A/new.pes"), "x");
        store->setSelection({QStringLiteral("A/x.pes")});
        store->setErrorMessage(QStringLiteral("old"));
        QSignalSpy loading(store.get(), &FileBrowserStore::isLoadingChanged);
        BROWSER_RUN(store->load(QStringLiteral("A")));
        QCOMPARE(f->count("GET", "/api/files"), 2);
        QCOMPARE(namesOf(store->items()), QStringList{"x.pes"});
        QVERIFY(store->selection().isEmpty());
        QVERIFY(!store->errorMessage());
        QCOMPARE(loading.count(), 0);

        BROWSER_RUN(store->refresh());
        QCOMPARE(f->count("GET", "/api/files"), 3);
        QCOMPARE(namesOf(store->items()), (QStringList{"new.pes", "x.pes"}));
    }

    void failedListingKeepsTheOldOne()
    {
        f->adapter.tree.addFile(QStringLiteral("x.pes"), "x");
        auto store = f->makeStore();
        BROWSER_RUN(store->load(QString()));
        BROWSER_RUN(store->load(QStringLiteral("missing")));
        // Said once: on the folder's page, not again in an alert.
        QCOMPARE(failureText(*store), std::optional<QString>(QStringLiteral("Folder not found")));
        QVERIFY(!store->errorMessage());
        QCOMPARE(store->currentPath(), QString());
        QCOMPARE(namesOf(store->items()), QStringList{"x.pes"});
        QVERIFY(!store->isLoading());
        QVERIFY(!store->isCached(QStringLiteral("missing")));
    }

    // A listing that cannot reach the adapter has the device store ask for its record, which
    // marks it as not responding; a later listing that gets through has the mark taken away.
    void unreachableListingMarksTheAdapter()
    {
        Timings::setScale(0.01); // request time-out 100 ms, retry pause 20 ms
        DeviceStore devices(&f->client, &f->events, f->work.services());
        auto store = f->makeStore(std::nullopt, &devices);
        const QString key = hostKey(f->adapter.host());
        f->adapter.script("GET", QStringLiteral("/api/files"), FakeResponse::never());
        f->adapter.script("GET", QStringLiteral("/api/device"), FakeResponse::never());
        BROWSER_RUN(store->load(QString()));
        QCOMPARE(failureText(*store), std::optional<QString>(QStringLiteral("The device did not answer in time.")));
        QTRY_VERIFY(devices.remoteUnreachable().contains(key));
        QCOMPARE(f->count("GET", "/api/device"), 1); // marked at once, not after three more time-outs

        f->adapter.clearScripts();
        BROWSER_RUN(store->load(QString()));
        QVERIFY(!store->listingFailure());
        QTRY_VERIFY(!devices.remoteUnreachable().contains(key));

        // An answered listing of an adapter without the mark, and a refusal, ask nothing more.
        BROWSER_RUN(store->load(QStringLiteral("missing")));
        QCOMPARE(failureText(*store), std::optional<QString>(QStringLiteral("Folder not found")));
        QCOMPARE(f->count("GET", "/api/device"), 2);

        // A listing that cannot connect: the adapter is marked at once (its tile turns orange).
        f->adapter.close();
        BROWSER_RUN(store->refresh());
        QCOMPARE(failureText(*store), std::optional<QString>(QStringLiteral("Could not connect to the device.")));
        QTRY_VERIFY(devices.remoteUnreachable().contains(key));
    }

    void navigation()
    {
        f->adapter.tree.addFolder(QStringLiteral("A/B"));
        f->adapter.tree.addFile(QStringLiteral("A/x.pes"), "x");
        auto store = f->makeStore();
        BROWSER_RUN(store->load(QString()));
        BROWSER_RUN(store->open(fileItem(QStringLiteral("A/x.pes"))));
        QCOMPARE(store->currentPath(), QString());
        QCOMPARE(store->previewVersion(), 0);

        BROWSER_RUN(store->open(fileItem(QStringLiteral("A"), true)));
        BROWSER_RUN(store->open(fileItem(QStringLiteral("A/B"), true)));
        QCOMPARE(store->currentPath(), QStringLiteral("A/B"));
        QCOMPARE(store->pathStack(), (QStringList{QString(), QStringLiteral("A")}));
        QCOMPARE(store->previewVersion(), 2);

        // Equal to the folder shown and not on the stack: nothing.
        BROWSER_RUN(store->navigate(QStringLiteral("A/B")));
        QCOMPARE(store->previewVersion(), 2);
        // To a folder on the stack: the stack is cut before it.
        BROWSER_RUN(store->navigate(QStringLiteral("A")));
        QCOMPARE(store->currentPath(), QStringLiteral("A"));
        QCOMPARE(store->pathStack(), QStringList{QString()});
        QCOMPARE(store->previewVersion(), 3);

        BROWSER_RUN(store->goBack());
        QCOMPARE(store->currentPath(), QString());
        QVERIFY(store->pathStack().isEmpty());
        QCOMPARE(store->previewVersion(), 4);
        BROWSER_RUN(store->goBack());
        QCOMPARE(store->previewVersion(), 4);

        // Not on the stack: the stack stays as it is.
        BROWSER_RUN(store->navigate(QStringLiteral("A/B")));
        QCOMPARE(store->currentPath(), QStringLiteral("A/B"));
        QVERIFY(store->pathStack().isEmpty());

        // With previews off, navigation leaves the generation alone.
        AppPreferences::shared().disablePreviews();
        BROWSER_RUN(store->navigate(QString()));
        QCOMPARE(store->currentPath(), QString());
        QCOMPARE(store->previewVersion(), 5);
    }

    void navigateToRootEmptiesTheStack()
    {
        f->adapter.tree.addFolder(QStringLiteral("A/B"));
        auto store = f->makeStore();
        BROWSER_RUN(store->load(QString()));
        BROWSER_RUN(store->open(fileItem(QStringLiteral("A"), true)));
        BROWSER_RUN(store->open(fileItem(QStringLiteral("A/B"), true)));
        BROWSER_RUN(store->navigate(QString()));
        QVERIFY(store->pathStack().isEmpty());
        QCOMPARE(store->currentPath(), QString());
    }

    void breadcrumbs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("root") << QString() << QStringList{QString()} << QStringList{"Drop"};
        QTest::newRow("double slash") << "A//B" << QStringList{QString(), "A", "A/B"} << QStringList{"Drop", "A", "B"};
        QTest::newRow("deep") << "x/y/z" << QStringList{QString(), "x", "x/y", "x/y/z"}
                              << QStringList{"Drop", "x", "y", "z"};
        // Up to eight folders are shown each; a deeper path shows "…" for the ones between.
        QTest::newRow("eight levels") << "1/2/3/4/5/6/7/8"
                                      << QStringList{QString(),        "1",         "1/2",         "1/2/3",
                                                     "1/2/3/4",        "1/2/3/4/5", "1/2/3/4/5/6", "1/2/3/4/5/6/7",
                                                     "1/2/3/4/5/6/7/8"}
                                      << QStringList{"Drop", "1", "2", "3", "4", "5", "6", "7", "8"};
        QTest::newRow("ten levels") << "1/2/3//4/5/6/7/8/9/10/" << QStringList{QString(),
                                                                               "1/2/3",
                                                                               "1/2/3/4",
                                                                               "1/2/3/4/5",
                                                                               "1/2/3/4/5/6",
                                                                               "1/2/3/4/5/6/7",
                                                                               "1/2/3/4/5/6/7/8",
                                                                               "1/2/3/4/5/6/7/8/9",
                                                                               "1/2/3/4/5/6/7/8/9/10"}
                                    << QStringList{"Drop", "…", "4", "5", "6", "7", "8", "9", "10"};
    }
    void breadcrumbs()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, names);
        f->adapter.script("GET", QStringLiteral("/api/files"),
                          FakeResponse::json(QJsonObject{{"path", path}, {"items", QJsonArray()}}));
        auto store = f->makeStore();
        BROWSER_RUN(store->load(path));
        QCOMPARE(store->currentPath(), path);
        QStringList gotIds, gotNames;
        for (const auto &segment : store->breadcrumbs()) {
            gotIds.append(segment.id);
            gotNames.append(segment.name);
        }
        QCOMPARE(gotIds, ids);
        QCOMPARE(gotNames, names);
    }

    void newestNavigationWins()
    {
        f->adapter.tree.addFile(QStringLiteral("slow/s.pes"), "x");
        f->adapter.tree.addFile(QStringLiteral("fast/f.pes"), "x");
        auto store = f->makeStore();
        // The first (slow) reply arrives after the second navigation's.
        f->adapter.setHandler("GET", QStringLiteral("/api/files"), [](const FakeRequest &r) {
            const QString folder = r.queryValue(QStringLiteral("path"));
            FakeResponse response = FakeResponse::json(QJsonObject{
                {"items",
                 QJsonArray{QJsonObject{{"name", folder + ".pes"}, {"path", folder + "/" + folder + ".pes"}}}}});
            response.delayMs = folder == QLatin1String("slow") ? 400 : 0;
            return response;
        });
        auto slow = store->load(QStringLiteral("slow"));
        BROWSER_RUN(store->load(QStringLiteral("fast")));
        BROWSER_RUN(std::move(slow));
        QCOMPARE(store->currentPath(), QStringLiteral("fast"));
        QCOMPARE(namesOf(store->items()), QStringList{"fast.pes"});
        // The older request was ended by the newer one; nothing of it is kept.
        QVERIFY(!store->isCached(QStringLiteral("slow")));
        QVERIFY(!store->isLoading());
    }

    // The same folder asked twice: the first reply, older and slower, never replaces the second.
    void lateListingOfTheSameFolderIsDropped()
    {
        auto store = f->makeStore();
        int served = 0;
        f->adapter.setHandler("GET", QStringLiteral("/api/files"), [&served](const FakeRequest &) {
            const bool first = served++ == 0;
            FakeResponse response = FakeResponse::json(
                QJsonObject{{"items", QJsonArray{QJsonObject{{"name", first ? "old.pes" : "new.pes"}}}}});
            response.delayMs = first ? 400 : 0;
            return response;
        });
        auto older = store->load(QString());
        QTRY_COMPARE(f->count("GET", QStringLiteral("/api/files")), 1); // served, slowly
        BROWSER_RUN(store->refresh());
        BROWSER_RUN(std::move(older));
        QCOMPARE(namesOf(store->items()), QStringList{"new.pes"});
        BROWSER_RUN(store->load(QString())); // from the cache
        QCOMPARE(namesOf(store->items()), QStringList{"new.pes"});
        QCOMPARE(f->count("GET", QStringLiteral("/api/files")), 2);
    }

    // The user opens a folder that is slow to list; meanwhile another operation ends with its
    // refresh. The refresh reloads the folder being opened instead of ending its listing: the
    // folder opened is shown, and the way back and the breadcrumbs agree with it.
    void closingRefreshKeepsTheOpenedFolder_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("a rename ends") << "rename";
        QTest::newRow("a transfer is announced") << "transferCompleted";
        QTest::newRow("an upload batch ends after its pause") << "upload";
        QTest::newRow("the refresh button") << "refresh";
    }
    void closingRefreshKeepsTheOpenedFolder()
    {
        QFETCH(QString, source);
        Timings::setScale(0.3); // the upload's pause 0.6 s, request time-outs 3 s
        f->adapter.tree.addFile(QStringLiteral("x.pes"), "x");
        f->adapter.tree.addFile(QStringLiteral("A/inner.pes"), "x");
        f->adapter.extensions = QJsonObject{{"defaults", QJsonArray{"pes"}}, {"additional", QJsonArray()}};
        auto store = f->makeStore();
        BROWSER_RUN(store->load(QString()));
        // Listings of A take their time; the root's come at once.
        f->adapter.setHandler("GET", QStringLiteral("/api/files"), [this](const FakeRequest &r) {
            const QString folder = r.queryValue(QStringLiteral("path"));
            QJsonArray items;
            for (const QString &path : f->adapter.tree.children(folder))
                items.append(QJsonObject{
                    {"name", FakeStorage::nameOf(path)}, {"path", path}, {"is_dir", f->adapter.tree.isFolder(path)}});
            FakeResponse response = FakeResponse::json(QJsonObject{{"success", true}, {"items", items}});
            response.delayMs = folder == QLatin1String("A") ? 2000 : 0;
            return response;
        });
        QTemporaryDir local;
        const QString drop = local.filePath(QStringLiteral("new.pes"));
        QFile file(drop);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("stitches") == 8);
        file.close();

        auto opening = store->open(fileItem(QStringLiteral("A"), true));
        QTRY_COMPARE(f->count("GET", QStringLiteral("/api/files")), 2); // A is on its way
        if (source == QLatin1String("rename")) {
            BROWSER_RUN(store->rename(fileItem(QStringLiteral("x.pes")), QStringLiteral("y.pes")));
        } else if (source == QLatin1String("transferCompleted")) {
            f->events.postTransferCompleted(f->adapter.host(), QStringLiteral("1 file sent"));
        } else if (source == QLatin1String("upload")) {
            BROWSER_RUN(store->upload({QUrl::fromLocalFile(drop)}, QString(), true));
            QVERIFY(f->adapter.tree.exists(QStringLiteral("new.pes")));
        } else {
            BROWSER_RUN(store->refresh());
        }
        BROWSER_RUN(std::move(opening));
        QTRY_VERIFY(!store->isLoading());
        QVERIFY2(!store->errorMessage(), qPrintable(store->errorMessage().value_or(QString())));
        QCOMPARE(store->currentPath(), QStringLiteral("A"));
        QCOMPARE(namesOf(store->items()), QStringList{"inner.pes"});
        QCOMPARE(store->pathStack(), QStringList{QString()});
        const QList<FileBrowserStore::BreadcrumbSegment> crumbs = store->breadcrumbs();
        QCOMPARE(crumbs.size(), 2);
        QCOMPARE(crumbs.last().id, QStringLiteral("A"));
        QVERIFY(!store->errorMessage());
        // Back leads to the root, listed anew where an operation changed it.
        BROWSER_RUN(store->goBack());
        QCOMPARE(store->currentPath(), QString());
        QVERIFY(store->pathStack().isEmpty());
    }

    // A folder whose listing failed is the one the failure page is about: a refresh asks for
    // it again, not for the folder shown before it.
    void refreshRetriesTheFolderThatFailed()
    {
        f->adapter.tree.addFile(QStringLiteral("x.pes"), "x");
        f->adapter.tree.addFile(QStringLiteral("A/inner.pes"), "x");
        auto store = f->makeStore();
        BROWSER_RUN(store->load(QString()));
        f->adapter.scriptOnce("GET", QStringLiteral("/api/files"), FakeResponse::error(500, QStringLiteral("busy")));
        BROWSER_RUN(store->open(fileItem(QStringLiteral("A"), true)));
        QCOMPARE(store->listingFailure()->path, QStringLiteral("A"));
        QCOMPARE(store->currentPath(), QString());
        BROWSER_RUN(store->refresh());
        const QList<FakeRequest> listings = f->adapter.requestsTo(QStringLiteral("/api/files"));
        QCOMPARE(listings.last().queryValue(QStringLiteral("path")), QStringLiteral("A"));
        QCOMPARE(store->currentPath(), QStringLiteral("A"));
        QCOMPARE(namesOf(store->items()), QStringList{"inner.pes"});
        QVERIFY(!store->listingFailure());
        QCOMPARE(store->pathStack(), QStringList{QString()});
    }

    // Ten presses of refresh against an adapter that trickles: each newer listing ends the older
    // request, so at most one connection stays open.
    void refreshesAgainstATricklingAdapter()
    {
        auto store = f->makeStore();
        f->adapter.script("GET", QStringLiteral("/api/files"), FakeResponse::trickle(200, "{", 50));
        std::vector<QCoro::Task<>> refreshes;
        for (int i = 0; i < 10; ++i) {
            refreshes.push_back(store->refresh());
            QTRY_COMPARE(f->count("GET", QStringLiteral("/api/files")), i + 1);
        }
        QTRY_VERIFY(f->adapter.openConnections() <= 1);
        QVERIFY(store->isLoading());
        f->adapter.close(); // the last one ends too
        for (auto &r : refreshes)
            BROWSER_RUN(std::move(r));
        QVERIFY(!store->isLoading());
    }

    // One adapter answers everything with a body that never ends; the user browses another.
    // The hostile one's listing fails, the other's works, and memory stays small.
    void browsingBesideAHostileAdapter()
    {
        FakeAdapter hostile;
        QVERIFY(hostile.listenOnFreeAddress());
        for (const char *path : {"/api/files", "/api/device", "/api/storage", "/api/download"})
            hostile.script("GET", QString::fromLatin1(path), FakeResponse::endless(200, "{\"items\":["));
        FileBrowserStore bad(
            hostile.host(), std::nullopt, nullptr,
            FileBrowserStore::Services{&f->client, &f->events, &f->previews, &f->chooser, f->work.services()});
        f->adapter.tree.addFile(QStringLiteral("rose.pes"), "x");
        auto good = f->makeStore();

        auto failing = bad.load(QString());
        BROWSER_RUN(good->load(QString()));
        QCOMPARE(namesOf(good->items()), QStringList{"rose.pes"});
        BROWSER_RUN(std::move(failing));
        QCOMPARE(failureText(bad), std::optional<QString>(QStringLiteral("The device's reply is too large.")));
        auto data = syncWait(f->client.downloadFile(hostile.host(), QStringLiteral("a.pes")));
        QVERIFY(data && !*data);
        BROWSER_RUN(good->refresh());
        QCOMPARE(namesOf(good->items()), QStringList{"rose.pes"});
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // AddressSanitizer's shadow memory and quarantine add about 100 MB of their own.
#if defined(__SANITIZE_ADDRESS__)
        constexpr long ceilingKiB = 600 * 1024;
#else
        constexpr long ceilingKiB = 300 * 1024;
#endif
        QVERIFY2(usage.ru_maxrss < ceilingKiB, qPrintable(QStringLiteral("peak %1 KiB").arg(usage.ru_maxrss)));
    }
};

QTEST_GUILESS_MAIN(TestBrowsing)
#include "tst_browsing.moc"
