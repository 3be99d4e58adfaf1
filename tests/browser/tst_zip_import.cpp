// The ZIP import model against the fake adapter, with archives built in the test.

#include "../transfer/ZipTestArchive.h"
#include "BrowserTestSupport.h"
#include "browser/ZIPSelectionViewModel.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace loomcast;
using namespace loomcast::test;
using Kind = ZIPSelectionViewModel::Phase::Kind;

// Lets the phases() table hold Kind values in a QVariant. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Kind)

namespace {

const QSet<QString> pesOnly{QStringLiteral("pes")};

// Splits at the last slash: "x/y/rose.pes" gives the name "rose.pes" and the directory "x/y".
// Without a slash the index is -1, so mid(0) is the whole name and the directory stays empty. Each
// call makes a new id, so two items with the same path remain two entries.
ZIPEntryItem item(const QString &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return {QUuid::createUuid(), relativePath.mid(slash + 1), slash < 0 ? QString() : relativePath.left(slash),
            relativePath};
}

// `damaged` names entries whose stated checksum is wrong.
QString writeArchive(const QTemporaryDir &dir, const QStringList &names, const QStringList &damaged = {})
{
    // The archive has a fixed name, so a second call with the same folder overwrites the first
    // archive. An empty path comes back when the file cannot be opened.
    std::vector<ziptest::Entry> entries;
    for (const QString &name : names) {
        ziptest::Entry entry;
        entry.name = name.toStdString();
        entry.content = ("data of " + name).toStdString();
        // Only the stated checksum is changed. The name and the content stay as they are, so the
        // entry can still be listed and fails when its data is checked.
        if (damaged.contains(name))
            entry.crc = 0x12345678;
        entries.push_back(entry);
    }
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    const std::string bytes = ziptest::build(entries);
    file.write(bytes.data(), qint64(bytes.size()));
    return path;
}

// Joins directory and name again, the reverse of item(), so that tables can state plain paths.
QStringList filenamesOf(const QList<ZIPEntryItem> &items)
{
    QStringList names;
    for (const ZIPEntryItem &i : items)
        names.append(i.directory.isEmpty() ? i.filename : i.directory + QLatin1Char('/') + i.filename);
    return names;
}

} // namespace

class TestZipImport : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;
    // Lives as long as the test object, unlike the fixture, because initTestCase() points the
    // process's temporary folder here once for all tests.
    QTemporaryDir m_tmp;

    // Made anew for each test and row, so request counts and stored files start from nothing.
    std::unique_ptr<BrowserFixture> m_fixture;

    // The model gets a pointer to the fixture's client and must not outlive it. This holds because
    // each test keeps its model in a local variable, which is gone before cleanup() runs.
    std::unique_ptr<ZIPSelectionViewModel> model(const QString &zip, const QString &destination,
                                                 ZIPSelectionViewModel::Completion done = {})
    {
        auto vm = std::make_unique<ZIPSelectionViewModel>(zip, m_fixture->adapter.host(), pesOnly, destination,
                                                          std::move(done), &m_fixture->client);
        vm->setJobs(m_fixture->work.services(), QString());
        return vm;
    }

    // Reads the "path" field from the JSON body of each request, in the order they arrived, so a
    // test can check that parents are asked for before their children.
    QStringList folderRequests() const
    {
        QStringList paths;
        for (const FakeRequest &r : m_fixture->adapter.requestsTo(QStringLiteral("/api/folder")))
            paths.append(QJsonDocument::fromJson(r.body).object().value(QStringLiteral("path")).toString());
        return paths;
    }

    // Lists files from the whole tree and not just the destination, so a file that landed
    // elsewhere shows up as well.
    QStringList storedFiles() const
    {
        QStringList files;
        for (const QString &p : m_fixture->adapter.tree.paths()) {
            if (m_fixture->adapter.tree.isFile(p))
                files.append(p);
        }
        // Sorting makes the result independent of the upload order. It compares character codes,
        // so "rose (2).pes" comes before "rose.pes": a space is lower than a dot.
        files.sort();
        return files;
    }

    // Looks for files and folders alike, so an extraction folder that was emptied but not removed
    // is found too.
    QStringList leftoverTemporaries() const
    {
        return QDir(m_tmp.path()).entryList({QStringLiteral("lomc_zip_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private slots:
    // Has to run before the first extraction, since the temporary folder is taken from TMPDIR. Qt
    // Test calls it once, ahead of all tests.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Extracted files must stay inside a folder this test can watch.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    }

    void init()
    {
        m_fixture = std::make_unique<BrowserFixture>();
        QVERIFY(m_fixture->start());
    }

    // Runs after a failed test too, so the next one never meets an old fixture.
    void cleanup() { m_fixture.reset(); }

    void phases_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<int>("leftOut");
        // The entries are listed in path order and not in archive order. notes.txt is of a type
        // not allowed; it is left out without being counted, so the count stays 0.
        QTest::newRow("ready") << QStringList{"b/rose.pes", "notes.txt", "a.PES"} << Kind::ready
                               << QStringList{"a.PES", "b/rose.pes"} << 0;
        QTest::newRow("empty") << QStringList{"notes.txt"} << Kind::empty << QStringList{} << 0;
        // An empty name list tells phases() to replace the archive with plain text.
        QTest::newRow("not an archive") << QStringList{} << Kind::error << QStringList{} << 0;
        // Four names are refused and counted: the climbing path, the absolute path, the backslash
        // and the line break. "a/./c.pes" and "a//d.pes" are merely untidy; they are reduced to
        // "a/c.pes" and "a/d.pes" and kept.
        QTest::newRow("hostile") << QStringList{"../../x.pes", "/abs/y.pes", "a\\b.pes", "line\nfeed.pes",
                                                "ok.pes",      "a/./c.pes",  "a//d.pes"}
                                 << Kind::ready << QStringList{"a/c.pes", "a/d.pes", "ok.pes"} << 4;
        // With nothing left to list the phase is empty and not an error, but the count still tells
        // that one entry was refused.
        QTest::newRow("only hostile") << QStringList{"../x.pes"} << Kind::empty << QStringList{} << 1;
        // An unsafe name is counted whatever its last part looks like; a plain hidden file is
        // left out silently.
        QTest::newRow("unsafe names that look hidden")
            << QStringList{"..\\evil5.pes", "../.evil6.pes", ".hidden.pes", "a/.DS_Store.pes", "ok.pes"} << Kind::ready
            << QStringList{"ok.pes"} << 2;
    }

    void phases()
    {
        QFETCH(QStringList, names);
        QFETCH(Kind, kind);
        QTemporaryDir dir;
        QString zip = writeArchive(dir, names);
        // WriteOnly truncates the file, so nothing of the archive written above remains.
        if (names.isEmpty()) {
            QFile file(zip);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("this is not a ZIP archive");
        }
        auto vm = model(zip, {});
        // A new model is in the analyzing phase before analyze() has been called.
        QCOMPARE(vm->phase().kind, Kind::analyzing);
        BROWSER_RUN(vm->analyze());
        QCOMPARE(vm->phase().kind, kind);
        QTEST(filenamesOf(vm->phase().entries), "listed");
        QTEST(vm->leftOutCount(), "leftOut");
        if (kind == Kind::error)
            QVERIFY(!vm->phase().text.isEmpty());
        // Every listed entry starts chosen.
        QCOMPARE(vm->selectedItems().size(), vm->phase().entries.size());
        // In the empty and error phases both sizes above are 0, yet allSelected() must be false:
        // no entries does not count as all entries.
        QCOMPARE(vm->allSelected(), kind == Kind::ready);
    }

    void selection()
    {
        QTemporaryDir dir;
        auto vm = model(writeArchive(dir, {"a.pes", "b.pes", "c.pes"}), {});
        vm->selectAll(); // not ready yet: nothing to choose
        QVERIFY(vm->selectedIDs().isEmpty());
        BROWSER_RUN(vm->analyze());
        // A copy, so the entries stay valid while the selection changes below.
        const QList<ZIPEntryItem> entries = vm->phase().entries;
        QVERIFY(vm->allSelected());
        vm->toggle(entries[1]);
        QCOMPARE(filenamesOf(vm->selectedItems()), (QStringList{"a.pes", "c.pes"}));
        QVERIFY(!vm->allSelected());
        vm->toggle(entries[1]);
        QVERIFY(vm->allSelected());
        // Setting an empty selection must clear it, not fall back to everything.
        vm->setSelectedIDs({});
        QVERIFY(vm->selectedItems().isEmpty());
        vm->toggle(item(QStringLiteral("stranger.pes"))); // not listed: never chosen
        QVERIFY(vm->selectedIDs().isEmpty());
        vm->selectAll();
        QVERIFY(vm->allSelected());
    }

    // The expected value is the remote folder alone, without the file name. An empty string is the
    // root, and no row expects a slash at either end.
    void remotePaths_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("preserve");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root, top level") << ""
                                         << "rose.pes" << true << "";
        QTest::newRow("root, folder kept") << ""
                                           << "x/y/rose.pes" << true << "x/y";
        QTest::newRow("root, flattened") << ""
                                         << "x/y/rose.pes" << false << "";
        // Destination and archive folder are joined: "a/b" and "c" give "a/b/c". Without folders
        // kept, the "c" is dropped and "a/b" remains.
        QTest::newRow("destination, folder kept") << "a/b"
                                                  << "c/rose.pes" << true << "a/b/c";
        QTest::newRow("destination, flattened") << "a/b"
                                                << "c/rose.pes" << false << "a/b";
        QTest::newRow("destination, top level") << "a"
                                                << "rose.pes" << true << "a";
    }

    void remotePaths()
    {
        QFETCH(QString, destination);
        QFETCH(QString, entry);
        QFETCH(bool, preserve);
        // No archive is needed, because the path follows from the item, the destination and the
        // folder setting.
        auto vm = model({}, destination);
        vm->setPreserveFolderStructure(preserve);
        QTEST(vm->remotePath(item(entry)), "expected");
    }

    void plan_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("preserve");
        QTest::addColumn<QStringList>("planned");
        QTest::addColumn<int>("renamed");
        // The number goes before the extension and the entry keeps its own spelling, so A.PES
        // becomes "A (2).PES" next to a.pes.
        QTest::newRow("case-insensitive")
            << QStringList{"a.pes", "A.PES"} << true << QStringList{"a.pes", "A (2).PES"} << 1;
        QTest::newRow("flattened") << QStringList{"x/rose.pes", "y/rose.pes", "z/rose.pes"} << false
                                   << QStringList{"rose.pes", "rose (2).pes", "rose (3).pes"} << 2;
        QTest::newRow("preserved") << QStringList{"x/rose.pes", "y/rose.pes", "z/rose.pes"} << true
                                   << QStringList{"x/rose.pes", "y/rose.pes", "z/rose.pes"} << 0;
        // X and x count as the same folder, so the second file is renamed, although its folder is
        // still sent as "x".
        QTest::newRow("folders ignore case")
            << QStringList{"X/rose.pes", "x/ROSE.pes"} << true << QStringList{"X/rose.pes", "x/ROSE (2).pes"} << 1;
        QTest::newRow("no extension") << QStringList{"notes", "notes"} << true << QStringList{"notes", "notes (2)"}
                                      << 1;
        // "rose (2).pes" is taken by a real entry, so the second rose.pes skips that number and
        // gets 3.
        QTest::newRow("real numbered name first") << QStringList{"rose (2).pes", "rose.pes", "rose.pes"} << true
                                                  << QStringList{"rose (2).pes", "rose.pes", "rose (3).pes"} << 1;
        // Entries are named in order. The second rose.pes takes "rose (2).pes" first, so the real
        // file of that name is numbered on its own stem and becomes "rose (2) (2).pes". Both count
        // as renamed.
        QTest::newRow("real numbered name last") << QStringList{"rose.pes", "rose.pes", "rose (2).pes"} << true
                                                 << QStringList{"rose.pes", "rose (2).pes", "rose (2) (2).pes"} << 2;
    }

    void plan()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, preserve);
        auto vm = model({}, {});
        vm->setPreserveFolderStructure(preserve);
        QList<ZIPEntryItem> items;
        for (const QString &e : entries)
            items.append(item(e));
        const ZIPSelectionViewModel::UploadPlan plan = vm->makeUploadPlan(items);
        QStringList planned;
        // An entry for the root has an empty remote path; joining it blindly would put a slash in
        // front of the name.
        for (const auto &entry : plan.entries)
            planned.append(entry.remotePath.isEmpty() ? entry.uploadFilename
                                                      : entry.remotePath + QLatin1Char('/') + entry.uploadFilename);
        QTEST(planned, "planned");
        QTEST(plan.renamedCount, "renamed");
    }

    void uploadPreservingFolders()
    {
        QTemporaryDir dir;
        m_fixture->adapter.tree.addFolder(QStringLiteral("a"));
        // Declared before the model, so it outlives the completion that refers to it.
        int completions = 0;
        auto done = [&completions]() -> QCoro::Task<> {
            ++completions;
            co_return;
        };
        auto vm = model(writeArchive(dir, {"c/d/x.pes", "c/d/y.pes", "top.pes"}), QStringLiteral("a/b"), done);
        BROWSER_RUN(vm->analyze());
        QList<ZIPSelectionViewModel::Phase> seen;
        // Connected only after the analysis, so the list holds just the phases of the upload.
        connect(vm.get(), &ZIPSelectionViewModel::phaseChanged, vm.get(), [&] { seen.append(vm->phase()); });
        BROWSER_RUN(vm->upload());
        // Progress counts from 1 and is reported once for each file. The two numbers of done are
        // files sent and files renamed.
        QCOMPARE(seen, (QList<ZIPSelectionViewModel::Phase>{
                           ZIPSelectionViewModel::Phase::uploading(1, 3), ZIPSelectionViewModel::Phase::uploading(2, 3),
                           ZIPSelectionViewModel::Phase::uploading(3, 3), ZIPSelectionViewModel::Phase::done(3, 0)}));
        // Each level is asked for once, parents first. "a" is asked for although it exists
        // already, and y.pes causes no second request for its folder.
        QCOMPARE(folderRequests(), (QStringList{"a", "a/b", "a/b/c", "a/b/c/d"}));
        QCOMPARE(storedFiles(), (QStringList{"a/b/c/d/x.pes", "a/b/c/d/y.pes", "a/b/top.pes"}));
        QCOMPARE(*m_fixture->adapter.tree.fileData(QStringLiteral("a/b/c/d/x.pes")), QByteArray("data of c/d/x.pes"));
        // All three files travel in one session, which is opened once and closed once.
        QCOMPARE(m_fixture->count("POST", QStringLiteral("/api/upload/session")), 1);
        QCOMPARE(m_fixture->count("DELETE", QStringLiteral("/api/upload/session")), 1);
        QCOMPARE(completions, 1);
        QVERIFY(leftoverTemporaries().isEmpty());
    }

    void uploadFlatToRoot()
    {
        QTemporaryDir dir;
        auto vm = model(writeArchive(dir, {"x/rose.pes", "y/rose.pes", "z/rose.pes"}), {});
        BROWSER_RUN(vm->analyze());
        vm->setPreserveFolderStructure(false);
        BROWSER_RUN(vm->upload());
        // Three files with the same name meet in the root: the first keeps it, the others become
        // (2) and (3), so two are renamed.
        QCOMPARE(vm->phase(), ZIPSelectionViewModel::Phase::done(3, 2));
        // The root needs no folder request.
        QVERIFY(folderRequests().isEmpty());
        QCOMPARE(storedFiles(), (QStringList{"rose (2).pes", "rose (3).pes", "rose.pes"}));
    }

    void hostileArchiveStaysInside()
    {
        QTemporaryDir dir;
        m_fixture->adapter.tree.addFolder(QStringLiteral("in"));
        auto vm = model(writeArchive(dir, {"../../x.pes", "/abs/y.pes", "a\\b.pes", "evil\n.pes", "ok.pes"}),
                        QStringLiteral("in"));
        BROWSER_RUN(vm->analyze());
        // Counted while listing. The upload below then sees ok.pes alone, and the single request
        // shows that no refused entry was even tried.
        QCOMPARE(vm->leftOutCount(), 4);
        BROWSER_RUN(vm->upload());
        QCOMPARE(vm->phase(), ZIPSelectionViewModel::Phase::done(1, 0));
        QCOMPARE(storedFiles(), QStringList{"in/ok.pes"});
        QCOMPARE(m_fixture->adapter.requestsTo(QStringLiteral("/api/upload/file")).size(), 1);
        QVERIFY(leftoverTemporaries().isEmpty());
    }

    void failureStopsTheRun()
    {
        QTemporaryDir dir;
        int uploads = 0;
        // Counts the requests and fails just the second. The count staying at 2 then proves that
        // 3.pes was never sent.
        m_fixture->adapter.setHandler("POST", QStringLiteral("/api/upload/file"), [&uploads](const FakeRequest &) {
            return ++uploads == 2 ? FakeResponse::error(500, QStringLiteral("card full"))
                                  : FakeResponse::json({{"success", true}});
        });
        int completions = 0;
        auto done = [&completions]() -> QCoro::Task<> {
            ++completions;
            co_return;
        };
        auto vm = model(writeArchive(dir, {"1.pes", "2.pes", "3.pes"}), {}, done);
        BROWSER_RUN(vm->analyze());
        BROWSER_RUN(vm->upload());
        QCOMPARE(vm->phase(), ZIPSelectionViewModel::Phase::uploadError(
                                  QStringLiteral("Upload failed. Please check the connection and try again. "
                                                 "1 file was already sent.")));
        QCOMPARE(uploads, 2);
        // The session is closed even when the run fails, but the completion is not called.
        QCOMPARE(m_fixture->count("DELETE", QStringLiteral("/api/upload/session")), 1);
        QCOMPARE(completions, 0);
        QVERIFY(leftoverTemporaries().isEmpty());
    }

    // An archive with a second end record, empty, after its own is damaged: the sheet says so
    // rather than blaming the allowed formats with "no matching files".
    void secondEndRecordIsDamage()
    {
        QTemporaryDir dir;
        const QString zip = writeArchive(dir, {"1.pes", "2.pes"});
        QFile file(zip);
        QVERIFY(file.open(QIODevice::Append));
        const std::string empty = ziptest::emptyArchive();
        file.write(empty.data(), qint64(empty.size()));
        // Closing writes buffered bytes to disk before the model reads the archive.
        file.close();
        auto vm = model(zip, {});
        BROWSER_RUN(vm->analyze());
        QCOMPARE(vm->phase().kind, Kind::error);
        QVERIFY2(vm->phase().text.startsWith(QLatin1String("This archive is damaged")), qPrintable(vm->phase().text));
        QVERIFY(vm->phase().entries.isEmpty());
    }

    // A damaged entry midway ends the import with the reader's sentence and the count sent so far.
    void damagedEntryStopsTheRun()
    {
        QTemporaryDir dir;
        // The bad checksum does not keep 3.pes out of the listing; it is noticed when the entry is
        // unpacked. By then 1.pes and 2.pes have been sent, hence the count of two and the two
        // requests below.
        auto vm = model(writeArchive(dir, {"1.pes", "2.pes", "3.pes"}, {"3.pes"}), {});
        BROWSER_RUN(vm->analyze());
        BROWSER_RUN(vm->upload());
        QCOMPARE(vm->phase(), ZIPSelectionViewModel::Phase::uploadError(
                                  QStringLiteral("A file in the archive is damaged: its checksum does not match. "
                                                 "2 files were already sent.")));
        QCOMPARE(m_fixture->adapter.requestsTo(QStringLiteral("/api/upload/file")).size(), 2);
        QCOMPARE(m_fixture->count("DELETE", QStringLiteral("/api/upload/session")), 1);
        QVERIFY(leftoverTemporaries().isEmpty());
    }

    void refusedReplyIsAFailure()
    {
        QTemporaryDir dir;
        // The reply is a regular JSON answer and no server error, so the model has to look at the
        // "success" field to notice the refusal.
        m_fixture->adapter.script("POST", QStringLiteral("/api/upload/file"),
                                  FakeResponse::json({{"success", false}, {"error", "no"}}));
        auto vm = model(writeArchive(dir, {"1.pes"}), {});
        BROWSER_RUN(vm->analyze());
        BROWSER_RUN(vm->upload());
        QCOMPARE(vm->phase().kind, Kind::uploadError);
    }

    void sessionStartFails()
    {
        QTemporaryDir dir;
        m_fixture->adapter.script("POST", QStringLiteral("/api/upload/session"),
                                  FakeResponse::error(500, QStringLiteral("busy")));
        auto vm = model(writeArchive(dir, {"1.pes"}), {});
        BROWSER_RUN(vm->analyze());
        BROWSER_RUN(vm->upload());
        QCOMPARE(vm->phase(), ZIPSelectionViewModel::Phase::uploadError(
                                  QStringLiteral("Could not start upload session. Please try again.")));
        // No session was opened, so there is none to close, and no file may be sent without one.
        QCOMPARE(m_fixture->count("DELETE", QStringLiteral("/api/upload/session")), 0);
        QVERIFY(m_fixture->adapter.requestsTo(QStringLiteral("/api/upload/file")).isEmpty());
    }

    void uploadWithoutChoiceDoesNothing()
    {
        QTemporaryDir dir;
        auto vm = model(writeArchive(dir, {"1.pes"}), {});
        BROWSER_RUN(vm->upload()); // no reader yet
        BROWSER_RUN(vm->analyze());
        vm->setSelectedIDs({});
        BROWSER_RUN(vm->upload());
        // With nothing chosen the model stays ready instead of reporting a finished upload of no
        // files. The check below also shows that analysis sends no request to the adapter.
        QCOMPARE(vm->phase().kind, Kind::ready);
        QVERIFY(m_fixture->adapter.requests().isEmpty());
    }
};

// The view model needs an event loop but no widgets, so the test runs without a display.
QTEST_GUILESS_MAIN(TestZipImport)
#include "tst_zip_import.moc"
