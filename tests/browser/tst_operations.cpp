// Delete, new folder, rename and move against the fake adapter.
#include "BrowserTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// Checks file operations from both ends: the requests the fake adapter received, and what the
// store shows afterwards. show() fills the adapter's tree, loads a folder and then forgets the
// requests made so far, so a test counts just what its own operation sends. jsonPaths() and
// moves() turn request bodies into strings that can be compared in one line. Failures are made by
// scripting a single reply; requests that are not scripted work on the tree, so the refresh that
// follows an operation shows its real state.
QStringList jsonPaths(const FakeRequest &request)
{
    QStringList paths;
    for (const QJsonValue &v : QJsonDocument::fromJson(request.body).object().value("paths").toArray())
        paths.append(v.toString());
    // The order of paths in a delete request does not matter. Expected lists have to be written in
    // this sort order, which puts capitals first: a/ROSE.PNG comes before a/rose.inf.
    paths.sort();
    return paths;
}

// Lists the moves in the order they were sent and leaves them unsorted, because the tests check
// that order, such as the design going before its companions.
QStringList moves(const FakeAdapter &adapter)
{
    QStringList out;
    for (const FakeRequest &r : adapter.requestsTo(QStringLiteral("/api/move"))) {
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        // Anything but an explicit false, a missing key included, adds “ (overwrite)”. An expected
        // entry without that ending therefore also checks that the request forbids overwriting.
        out.append(o.value("source").toString() + QStringLiteral(" -> ") + o.value("destination").toString() +
                   (o.value("overwrite") == QJsonValue(false) ? QString() : QStringLiteral(" (overwrite)")));
    }
    return out;
}

} // namespace

class TestOperations : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;
    std::unique_ptr<BrowserFixture> f;
    std::unique_ptr<FileBrowserStore> store;

    // Fills the adapter with `paths` (a trailing "/" makes a folder) and shows `folder`.
    void show(const QString &folder, const QStringList &paths)
    {
        for (const QString &p : paths) {
            // “A/B/” becomes the folder “A/B”; a path without the final slash becomes a file of
            // one byte.
            if (p.endsWith(QLatin1Char('/')))
                f->adapter.tree.addFolder(p.chopped(1));
            else
                f->adapter.tree.addFile(p, "x");
        }
        store = f->makeStore();
        QVERIFY(syncWait(store->load(folder)));
        // The load above sent a listing request of its own. With it forgotten, a count of one GET
        // means exactly one refresh by the operation under test.
        f->adapter.clearRequests();
    }

    // Ends the whole program when the path is not shown, since there is no item to return a
    // reference to. A test must therefore ask for items of the folder it passed to show().
    const RemoteFileItem &listed(const QString &path)
    {
        for (const RemoteFileItem &item : store->items()) {
            if (item.path == path)
                return item;
        }
        qFatal("not listed");
    }

private slots:
    void init()
    {
        f = std::make_unique<BrowserFixture>();
        QVERIFY(f->start());
    }
    void cleanup()
    {
        // The store was made from the fixture and works with its adapter, so it has to go first.
        store.reset();
        f.reset();
    }

    void deleteDesignWithCompanions()
    {
        // rose.inf and ROSE.PNG share the design's base name, compared without regard to case, and
        // are deleted with it. rose.dst has the same base name but is not a companion, so it
        // stays.
        show(QStringLiteral("a"), {"a/rose.pes", "a/rose.inf", "a/ROSE.PNG", "a/rose.dst"});
        BROWSER_RUN(store->deleteItem(listed(QStringLiteral("a/rose.pes"))));
        // Requests are picked by path, without a method, so listing requests can be among them.
        // The delete has to be the first.
        const auto deletes = f->adapter.requestsTo(QStringLiteral("/api/files"));
        QCOMPARE(f->count("DELETE", "/api/files"), 1);
        QCOMPARE(jsonPaths(deletes.first()), (QStringList{"a/ROSE.PNG", "a/rose.inf", "a/rose.pes"}));
        QCOMPARE(namesOf(store->items()), QStringList{"rose.dst"});
        // One preview call for each of the three deleted files, companions included.
        QCOMPARE(f->previews.calls.size(), 3);
        QVERIFY(f->previews.calls.contains(QStringLiteral("file a/rose.inf")));
        QVERIFY(!store->errorMessage());
    }

    // The link works in one direction: deleting a companion leaves its design alone.
    void deleteCompanionAlone()
    {
        show(QString(), {"rose.pes", "rose.inf"});
        BROWSER_RUN(store->deleteItem(listed(QStringLiteral("rose.inf"))));
        QCOMPARE(jsonPaths(f->adapter.requestsTo(QStringLiteral("/api/files")).first()), QStringList{"rose.inf"});
    }

    void deleteFailures_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("failedPath"); // the first failure the adapter reports
        QTest::addColumn<QString>("message");
        QTest::newRow("files") << false << "a/x.pes"
                               << "Could not delete: x.pes, x.inf";
        // For a folder the message names the folder itself and not the paths inside the reply.
        QTest::newRow("folder") << true << "a/x.pes"
                                << "Could not delete \"B\".";
        // The adapter's paths are outside text: the message is cut like the adapter's own texts.
        QTest::newRow("failed path of 100,000 characters")
            << false << QStringLiteral("a/") + QString(100000, QLatin1Char('E'))
            << QStringLiteral("Could not delete: ") + QString(maxAdapterTextLength - 1, QLatin1Char('E')) +
                   QChar(0x2026);
    }
    void deleteFailures()
    {
        QFETCH(bool, folder);
        QFETCH(QString, failedPath);
        QFETCH(QString, message);
        show(QStringLiteral("a"), {"a/x.pes", "a/x.inf", "a/B/"});
        const QJsonArray failed{QJsonObject{{"path", failedPath}, {"error", "busy"}},
                                QJsonObject{{"path", "a/x.inf"}, {"error", "busy"}}};
        // Just one DELETE gets this reply. The refresh that follows is a GET and is answered from
        // the tree.
        f->adapter.scriptOnce("DELETE", QStringLiteral("/api/files"),
                              FakeResponse::json(QJsonObject{{"success", false},
                                                             {"deleted_count", 0},
                                                             {"failed_count", 2},
                                                             {"deleted", QJsonArray()},
                                                             {"failed", failed}}));
        BROWSER_RUN(store->deleteItem(listed(folder ? QStringLiteral("a/B") : QStringLiteral("a/x.pes"))));
        QCOMPARE(store->errorMessage(), std::optional<QString>(message));
        QCOMPARE(f->count("GET", "/api/files"), 1); // ends with a refresh
        // The folder's previews are dropped although the reply reports a failure, with one call
        // for the whole folder.
        if (folder)
            QCOMPARE(f->previews.calls, QStringList{"folder a/B"});
    }

    void deleteSelectionOfFolderAndDesign()
    {
        show(QString(), {"B/", "B/inner.pes", "x.pes", "x.inf", "y.pes"});
        // x.inf is not selected but goes along with x.pes. B/inner.pes is not sent on its own,
        // because deleting B covers it.
        store->setSelection({QStringLiteral("B"), QStringLiteral("x.pes")});
        BROWSER_RUN(store->deleteSelection());
        QCOMPARE(f->count("DELETE", "/api/files"), 1);
        QCOMPARE(jsonPaths(f->adapter.requestsTo(QStringLiteral("/api/files")).first()),
                 (QStringList{"B", "x.inf", "x.pes"}));
        QVERIFY(store->selection().isEmpty());
        QCOMPARE(namesOf(store->items()), QStringList{"y.pes"});
    }

    void deleteNothingSendsNothing()
    {
        show(QString(), {"x.pes"});
        // The selected path is not in the listing, so nothing is left to delete. No request goes
        // out, and the stale selection is cleared all the same.
        store->setSelection({QStringLiteral("gone.pes")});
        BROWSER_RUN(store->deleteSelection());
        QVERIFY(f->adapter.requests().isEmpty());
        QVERIFY(store->selection().isEmpty());
    }

    void createFolder_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("name");
        // The full path expected in the tree: the name “New” given while “A” is shown must become
        // “A/New”.
        QTest::addColumn<QString>("created"); // empty: refused
        QTest::newRow("root, trimmed") << QString() << "  New  "
                                       << "New";
        QTest::newRow("inside A") << "A"
                                  << "New"
                                  << "A/New";
        QTest::newRow("blank") << QString() << "   " << QString();
        QTest::newRow("dot") << QString() << "." << QString();
        QTest::newRow("dot dot") << "A"
                                 << ".." << QString();
        QTest::newRow("slash") << QString() << "x/y" << QString();
        QTest::newRow("control") << QString() << QStringLiteral("a\u0007b") << QString();
    }
    void createFolder()
    {
        QFETCH(QString, shown);
        QFETCH(QString, name);
        QFETCH(QString, created);
        show(shown, {"A/"});
        BROWSER_RUN(store->createFolder(name));
        // A bad name is refused before anything is sent, and the user gets a message.
        if (created.isEmpty()) {
            QVERIFY(f->adapter.requests().isEmpty());
            QVERIFY(store->errorMessage());
            return;
        }
        QCOMPARE(f->count("POST", "/api/folder"), 1);
        QVERIFY(f->adapter.tree.isFolder(created));
        QCOMPARE(f->count("GET", "/api/files"), 1);
        QVERIFY(!store->errorMessage());
    }

    void rename_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QStringList>("expectedMoves");
        // Companions follow the design and keep the spelling of their own extension: rose.PNG
        // becomes tulip.PNG. The design is moved first. rose.dst and the folder “rose” stay,
        // although they share the base name.
        QTest::newRow("design with companions")
            << "A/rose.pes"
            << "tulip.pes"
            << QStringList{"A/rose.pes -> A/tulip.pes", "A/rose.inf -> A/tulip.inf", "A/rose.PNG -> A/tulip.PNG"};
        // The base name differs in case alone, so the companions still match and are not moved.
        QTest::newRow("case only") << "A/rose.pes"
                                   << "Rose.PES" << QStringList{"A/rose.pes -> A/Rose.PES"};
        // A folder has no companions: rose.pes and rose.inf beside it keep their names.
        QTest::newRow("folder") << "A/rose"
                                << "tulip" << QStringList{"A/rose -> A/tulip"};
        QTest::newRow("companion alone") << "A/rose.inf"
                                         << "x.inf" << QStringList{"A/rose.inf -> A/x.inf"};
        // The blanks around the name are trimmed, after which it equals the old one, so nothing is
        // sent.
        QTest::newRow("unchanged") << "A/rose.pes"
                                   << " rose.pes " << QStringList{};
    }
    void rename()
    {
        QFETCH(QString, item);
        QFETCH(QString, newName);
        QFETCH(QStringList, expectedMoves);
        show(QStringLiteral("A"), {"A/rose.pes", "A/rose.inf", "A/rose.PNG", "A/rose.dst", "A/rose/"});
        BROWSER_RUN(store->rename(listed(item), newName));
        QCOMPARE(moves(f->adapter), expectedMoves);
        QVERIFY(!store->unsafeNameWarning());
        // The listing is fetched again once after a rename, however many files moved, and not at
        // all when none did.
        QCOMPARE(f->count("GET", "/api/files"), expectedMoves.isEmpty() ? 0 : 1);
    }

    void renameRefusedAndFailed()
    {
        show(QString(), {"rose.pes", "rose.inf"});
        BROWSER_RUN(store->rename(listed(QStringLiteral("rose.pes")), QStringLiteral("../x.pes")));
        QVERIFY(f->adapter.requests().isEmpty());
        QVERIFY(store->errorMessage());

        // The design cannot move: no companion follows.
        f->adapter.scriptOnce("POST", QStringLiteral("/api/move"), FakeResponse::error(409, "Destination exists"));
        BROWSER_RUN(store->rename(listed(QStringLiteral("rose.pes")), QStringLiteral("tulip.pes")));
        QCOMPARE(f->count("POST", "/api/move"), 1);
        QCOMPARE(store->errorMessage(), std::optional<QString>("Destination exists"));
        // A failed rename refreshes too. The refused name before it sent nothing, so this is the
        // one listing request of the test.
        QCOMPARE(f->count("GET", "/api/files"), 1);
    }

    void renameToNonAsciiWarns()
    {
        show(QString(), {"rose.pes"});
        BROWSER_RUN(store->rename(listed(QStringLiteral("rose.pes")), QStringLiteral("grün.pes")));
        // The name is a reason to warn and not to refuse: the rename is carried out, and the
        // warning holds the new name.
        QCOMPARE(store->unsafeNameWarning(), std::optional<QString>(QStringLiteral("grün.pes")));
        QVERIFY(f->adapter.tree.isFile(QStringLiteral("grün.pes")));
    }

    // A reply that says it failed ("success" false) is said as a failure: the adapter's text, or
    // a sentence of ours without one. The listing's failure stands in for the folder (its page),
    // never an empty folder.
    void refusedReplies_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        const QString noReason = QStringLiteral("The device reported a failure without giving a reason.");
        // Five operations with two replies each give ten rows. The loop builds the row names with
        // addRow(), which formats them like printf.
        for (const char *operation : {"listing", "delete", "rename", "move", "new folder"}) {
            QTest::addRow("%s, with a text", operation)
                << QString::fromLatin1(operation)
                << QJsonObject{{"success", false}, {"items", QJsonArray()}, {"error", "SD card not mounted"}}
                << QStringLiteral("SD card not mounted");
            QTest::addRow("%s, without a text", operation)
                << QString::fromLatin1(operation) << QJsonObject{{"success", false}, {"items", QJsonArray()}}
                << noReason;
        }
    }
    void refusedReplies()
    {
        QFETCH(QString, operation);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        show(QStringLiteral("A"), {"A/x.pes", "A/B/"});
        const QStringList before = namesOf(store->items());
        // Set beforehand so that the final comparison shows the new failure replacing an older
        // message, not just filling an empty one.
        store->setErrorMessage(QStringLiteral("an older message"));
        const auto refuse = [&](const char *method, const char *path) {
            f->adapter.scriptOnce(method, QString::fromLatin1(path), FakeResponse::json(reply));
        };
        // A failed listing is reported through listingFailure() with its folder, not through
        // errorMessage(), so this case has checks of its own and returns before the common ones.
        if (operation == QLatin1String("listing")) {
            refuse("GET", "/api/files");
            BROWSER_RUN(store->refresh());
            QVERIFY(store->listingFailure());
            QCOMPARE(store->listingFailure()->message, message);
            QCOMPARE(store->listingFailure()->path, QStringLiteral("A"));
            QCOMPARE(namesOf(store->items()), before); // not replaced by an empty folder
            return;
        }
        if (operation == QLatin1String("delete")) {
            refuse("DELETE", "/api/files");
            BROWSER_RUN(store->deleteItem(listed(QStringLiteral("A/x.pes"))));
        } else if (operation == QLatin1String("rename")) {
            refuse("POST", "/api/move");
            BROWSER_RUN(store->rename(listed(QStringLiteral("A/x.pes")), QStringLiteral("y.pes")));
        } else if (operation == QLatin1String("move")) {
            refuse("POST", "/api/move");
            store->setSelection({QStringLiteral("A/x.pes")});
            // An empty path means the root as the destination.
            BROWSER_RUN(store->moveSelection(QString()));
        } else {
            refuse("POST", "/api/folder");
            BROWSER_RUN(store->createFolder(QStringLiteral("New")));
        }
        QCOMPARE(store->errorMessage(), std::optional<QString>(message));
        // A refused rename must not leave a warning about a name that was never given.
        QVERIFY(!store->unsafeNameWarning());
    }

    void moveSelectionToRoot()
    {
        show(QStringLiteral("A"), {"A/x.pes", "A/B/", "A/B/y.pes"});
        store->setSelection({QStringLiteral("A/x.pes"), QStringLiteral("A/B")});
        // The reply hits whichever move is sent first. That is A/B, although the selection names
        // A/x.pes first.
        f->adapter.scriptOnce("POST", QStringLiteral("/api/move"), FakeResponse::error(409, "first failed"));
        BROWSER_RUN(store->moveSelection(QString()));
        // Unlike a design and its companions, selected items do not depend on each other, so x.pes
        // is still moved after B has failed.
        QCOMPARE(moves(f->adapter), (QStringList{"A/B -> B", "A/x.pes -> x.pes"}));
        QVERIFY(f->adapter.tree.isFile(QStringLiteral("x.pes")));
        // The later success must not wipe out the message of the earlier failure.
        QCOMPARE(store->errorMessage(), std::optional<QString>("first failed"));
        QVERIFY(store->selection().isEmpty());
        // B is still listed because its move was refused; x.pes has gone to the root.
        QCOMPARE(namesOf(store->items()), QStringList{"B"});
        // Moving drops no previews, unlike deleting.
        QVERIFY(f->previews.calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOperations)
#include "tst_operations.moc"
