// Downloads to local files against the fake adapter, with scripted file dialogs.
#include "BrowserTestSupport.h"

#include "common/EnglishPlurals.h"

#include "embroidery/ExpReader.h"
#include "embroidery/InfReader.h"
#include "embroidery/PesReader.h"
#include "embroidery/Vp4Reader.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>

#include <cmath>

#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// Needle drops that move the needle: the writers add stitches in place (after a travel, the EXP
// travel marker) that the machine does not sew twice.
int sewnStitches(const EmbPattern &pattern)
{
    // Counts records without flags whose rounded position differs from the one before. A jump to
    // (10, 0), a stitch at (10, 0) and a stitch at (20, 0) give 1: the jump has already brought
    // the needle to 10, so the first stitch does not move it.
    int count = 0;
    // The needle starts at the origin, so an unflagged stitch at (0, 0) as the first record is not
    // counted.
    long x = 0, y = 0;
    for (const Stitch &s : pattern.stitches) {
        // These records are passed over before the position is updated, so the next stitch is
        // measured from the last real position and not from the coordinates they carry.
        if (s.flags.contains(StitchFlags::end) || s.flags.contains(StitchFlags::colorChange))
            continue;
        // Rounding to whole units lets a pattern be compared with its copy read back from a file,
        // where fractions may be gone: 10.4 and 10 both become 10.
        const long sx = std::lround(s.x), sy = std::lround(s.y);
        if (s.flags == StitchFlags{} && (sx != x || sy != y))
            ++count;
        // Flagged records such as jumps come through here too. If they did not move the position,
        // the stitch in place after a jump would count as sewn.
        x = sx;
        y = sy;
    }
    return count;
}

// The marker for a file that does not open differs from an empty result, so a comparison that
// fails shows whether the file is absent or has no content.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failed QVERIFY returns from this helper alone. The failure is recorded, but the calling test
// goes on. The data is on disk once the helper returns, as the QFile closes when it goes out of
// scope.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QStringList filesIn(const QString &folder)
{
    // Hidden files are included so that a partial or working file with a leading dot would show
    // up. Folders are not listed. The fixed name order lets callers compare with a literal list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A control, bidirectional or other invisible format character, or a line or paragraph break.
bool holdsHiddenCharacter(const QString &text)
{
    // U+202E is Other_Format and a newline is Other_Control, so both are found. An ordinary space
    // is Separator_Space and passes.
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const QChar::Category category = c.category();
        return category == QChar::Other_Control || category == QChar::Other_Format ||
               category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
    });
}

} // namespace

// Tests of how a download picks its question (save dialog or folder), its local names and its size
// limit, and of what it leaves on disk. A test fills the fake adapter, loads a store, queues the
// dialog answers, runs one download and then checks questions, requests, files and messages.
// Answers have to be queued before the run, because the dialogs are asked during it. Qt Test calls
// init() and cleanup() around every data row, so rows share no files or scripted replies.
class TestDownloads : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;
    // The store comes from this fixture and works against its adapter and chooser, so the fixture
    // has to outlive it.
    std::unique_ptr<BrowserFixture> f;
    std::unique_ptr<FileBrowserStore> store;
    std::unique_ptr<QTemporaryDir> local;

    // Brings a test to the point where the user sees a folder. The files go in before the load, so
    // the store knows their sizes, and the request log is emptied afterwards, so later counts
    // cover the download alone. Changes a test makes to the tree after this call are unknown to
    // the store until it lists again.
    void show(const QString &folder, const QList<QPair<QString, QByteArray>> &files)
    {
        for (const auto &file : files)
            f->adapter.tree.addFile(file.first, file.second);
        store = f->makeStore();
        QVERIFY(syncWait(store->load(folder)));
        f->adapter.clearRequests();
    }

    // Hands back the store's own entry, with the size from the listing, which the size limit tests
    // depend on. A path that is not listed gets a hand-made item instead of a failure.
    RemoteFileItem listed(const QString &path)
    {
        for (const RemoteFileItem &item : store->items()) {
            if (item.path == path)
                return item;
        }
        return fileItem(path);
    }

    QString localPath(const QString &name) const { return local->filePath(name); }

    // A store whose root listing names `names` without sizes.
    std::unique_ptr<FileBrowserStore> storeWithoutSizes(const QStringList &names)
    {
        // The entries have no "size" key at all, so a download has no listed size to be held to.
        QJsonArray items;
        for (const QString &name : names)
            items.append(QJsonObject{{"name", name}, {"path", name}, {"is_dir", false}});
        f->adapter.scriptOnce("GET", QStringLiteral("/api/files"), FakeResponse::json(QJsonObject{{"items", items}}));
        auto made = f->makeStore();
        // QVERIFY leaves through a plain return, which a function with a result cannot use. A null
        // store reports the failed load, and the caller has to check it before use.
        if (!syncWait(made->load(QString())))
            return nullptr;
        f->adapter.clearRequests();
        return made;
    }

    // Expected when the listing gives no size the store can use, either because the key is absent
    // or because the value is impossible.
    const QString deviceSentTooMuch =
        QStringLiteral("The device sent more than 67.1 MB for this file; the download was stopped.");
    // Expected when a usable listed size exists and the body runs past it. In the message for
    // several files below, the same sentence appears once per file, inf before pes, with its full
    // stop turned into a semicolon between them.
    const QString pastListedSize =
        QStringLiteral("The device sent more than the listed size of the file; the download was stopped.");
    // Each file named with its reason.
    const QString severalFailed = QStringLiteral("2 of 2 files could not be downloaded. “rose.inf”: The device sent "
                                                 "more than the listed size of the file; the download was stopped; "
                                                 "“rose.pes”: The device sent more than the listed size of the file; "
                                                 "the download was stopped.");

private slots:
    // Runs once before the first init(). The texts compared below change with the count, as in "1
    // file was saved" and "3 files will be downloaded", so the plural forms have to be in place
    // before a message is built.
    void initTestCase() { EnglishPlurals::install(); } // as the program does at start

    void init()
    {
        f = std::make_unique<BrowserFixture>();
        QVERIFY(f->start());
        // A fresh folder per row lets the tests compare its whole content with a list, which also
        // catches files nobody asked for.
        local = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        // The store goes first, as it was built by the fixture and must not be left pointing at a
        // destroyed one.
        store.reset();
        f.reset();
        local.reset();
    }

    void folderAsZip()
    {
        show(QString(), {{"Roses/red.pes", "r"}});
        // A ZIP signature followed by filler, 300,004 bytes that no unpacker would accept. The
        // bytes have to reach the disk unchanged, so the store must pass the archive through
        // without looking inside.
        const QByteArray archive = QByteArray("PK\x03\x04", 4) + QByteArray(300000, 'z');
        f->adapter.scriptOnce("GET", QStringLiteral("/api/download"),
                              FakeResponse::text(200, archive, "application/zip"));
        f->chooser.saveAnswers.push_back(localPath(QStringLiteral("Roses.zip")));
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("Roses"))));
        QCOMPARE(f->chooser.saveRequests.size(), 1);
        QCOMPARE(f->chooser.saveRequests[0].suggestedName, QStringLiteral("Roses.zip"));
        QCOMPARE(f->chooser.saveRequests[0].title, QStringLiteral("Save File"));
        // The request names the folder by its plain path. The ".zip" ending belongs to the
        // suggested local name alone.
        QCOMPARE(f->adapter.requestsTo(QStringLiteral("/api/download")).first().queryValue("path"), "Roses");
        QCOMPARE(readFile(localPath(QStringLiteral("Roses.zip"))), archive);
        QVERIFY(!store->errorMessage());
    }

    void designWithCompanionsIntoFolder()
    {
        // The inf and png share the base name "rose" with the design and count as its companions.
        // x.pes has another base name and stays behind, which makes 3 files out of the 4 listed.
        show(QStringLiteral("a"),
             {{"a/rose.pes", "pes"}, {"a/rose.inf", "inf"}, {"a/rose.png", "png"}, {"a/x.pes", "x"}});
        f->chooser.folderAnswers.push_back(local->path());
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("a/rose.pes"))));
        QCOMPARE(f->chooser.folderRequests.size(), 1);
        QCOMPARE(f->chooser.folderRequests[0].message,
                 QStringLiteral("3 files will be downloaded (including companion files)."));
        QCOMPARE(filesIn(local->path()), (QStringList{"rose.inf", "rose.pes", "rose.png"}));
        QCOMPARE(readFile(localPath(QStringLiteral("rose.png"))), QByteArray("png"));
        QVERIFY(!store->errorMessage());

        // A design alone goes through the save dialog.
        f->chooser.saveAnswers.push_back(localPath(QStringLiteral("x.pes")));
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("a/x.pes"))));
        // The count covers the whole test, so 1 also shows that the download of three files above
        // asked for a folder and never opened the save dialog.
        QCOMPARE(f->chooser.saveRequests.size(), 1);
        QCOMPARE(readFile(localPath(QStringLiteral("x.pes"))), QByteArray("x"));
    }

    void multiFileFailures_data()
    {
        // "names" is what the adapter lists, "failingPath" the file that vanishes before its
        // download, "written" the local files in name order, and "message" the error, with an
        // empty string for none.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QString>("message");
        QTest::newRow("one fetch fails")
            << QStringList{"x.pes", "x.inf", "x.png"} << "x.inf" << QStringList{"x.pes", "x.png"}
            << "1 of 3 files could not be downloaded. “x.inf”: The item was not found on the device.";
        // An entry whose name holds "/" or is ".." (its path here is not its folder joined with its
        // name) is left out of the listing, so it is neither fetched nor written nor a failure.
        QTest::newRow("folder in a name")
            << QStringList{"a/b.pes", "c.pes", "d.pes"} << QString() << QStringList{"c.pes", "d.pes"} << QString();
        QTest::newRow("dot dot") << QStringList{"..", "c.pes", "d.pes"} << QString() << QStringList{"c.pes", "d.pes"}
                                 << QString();
        QTest::newRow("same local name") << QStringList{"a/b.pes", "b.pes", "c.pes"} << QString()
                                         << QStringList{"b.pes", "c.pes"} << QString();
    }
    void multiFileFailures()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, failingPath);
        QFETCH(QStringList, written);
        QFETCH(QString, message);
        // Names as an adapter might list them, all of one remote folder.
        QJsonArray items;
        // Slashes in the name become "_" in the path, so "a/b.pes" is listed with the path
        // "f/a_b.pes", while folder and name joined would give "f/a/b.pes". That mismatch is what
        // drops the entry.
        for (const QString &name : names) {
            const QString path = QStringLiteral("f/") + QString(name).replace('/', '_');
            f->adapter.tree.addFile(path, name.toUtf8());
            items.append(QJsonObject{{"name", name}, {"path", path}, {"is_dir", false}});
        }
        f->adapter.scriptOnce("GET", QStringLiteral("/api/files"), FakeResponse::json(QJsonObject{{"items", items}}));
        store = f->makeStore();
        BROWSER_RUN(store->load(QStringLiteral("f")));
        // Removed after the load, so the store still lists and selects the file and finds out at
        // the fetch that it is gone. Removed earlier, it would not be part of the download.
        if (!failingPath.isEmpty())
            f->adapter.tree.remove(QStringLiteral("f/") + failingPath);
        // Selects what the store lists, not what the adapter sent. In the "dot dot" row that is 2
        // paths out of 3 entries, so the dropped one cannot count as a failed download.
        QSet<QString> all;
        for (const RemoteFileItem &item : store->items())
            all.insert(item.path);
        store->setSelection(all);
        f->chooser.folderAnswers.push_back(local->path());
        BROWSER_RUN(store->downloadSelection());
        QCOMPARE(filesIn(local->path()), written);
        QCOMPARE(store->errorMessage().value_or(QString()), message);
        // Some arrived: partial, in the tone of an upload of which some arrived.
        if (!message.isEmpty())
            QCOMPARE(store->errorKind(), TransferOutcome::Kind::partial);
        QCOMPARE(filesIn(QFileInfo(local->path()).path()).contains(QStringLiteral("..")), false);
    }

    // Names that hide or rewrite themselves become local names a file manager shows as they are:
    // each such character is "_" in the save question's suggestion and in the files written, and
    // the outcome says so, naming the listed name with the screens' marks.
    void namesThatHideThemselves_data()
    {
        // "name" is what the adapter lists, "localName" what is written to disk, and "shown" how
        // messages spell the listed name. One character becomes one "_" on disk but its code point
        // in the message.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("localName");
        QTest::addColumn<QString>("shown");
        QTest::newRow("right-to-left override")
            << QStringLiteral("inner\u202Egnp.pes") << "inner_gnp.pes" << QStringLiteral("inner⟨U+202E⟩gnp.pes");
        QTest::newRow("left-to-right override")
            << QStringLiteral("lro\u202Dabc.pes") << "lro_abc.pes" << QStringLiteral("lro⟨U+202D⟩abc.pes");
        QTest::newRow("zero-width space")
            << QStringLiteral("zw\u200B.pes") << "zw_.pes" << QStringLiteral("zw⟨U+200B⟩.pes");
        QTest::newRow("zero-width joiner")
            << QStringLiteral("zwj\u200D.pes") << "zwj_.pes" << QStringLiteral("zwj⟨U+200D⟩.pes");
        QTest::newRow("byte order mark") << QStringLiteral("bom\uFEFF.pes") << "bom_.pes"
                                         << QStringLiteral("bom⟨U+FEFF⟩.pes");
        QTest::newRow("newline") << QStringLiteral("line\nfeed.pes") << "line_feed.pes"
                                 << QStringLiteral("line⟨U+000A⟩feed.pes");
        // The escape character alone is replaced. The "[2J" after it is printable text and stays
        // in the local name.
        QTest::newRow("escape") << QStringLiteral("esc\x1b[2J.pes") << "esc_[2J.pes"
                                << QStringLiteral("esc⟨U+001B⟩[2J.pes");
    }
    void namesThatHideThemselves()
    {
        QFETCH(QString, name);
        QFETCH(QString, localName);
        QFETCH(QString, shown);
        // Both values go in with one arg() call, which does not search the inserted text for
        // further place markers. The sentence says 1 file for both downloads below, since
        // plain.pes keeps its name and is not counted.
        const QString said = QStringLiteral("1 file was saved under a changed name, with “_” for invisible and "
                                            "control characters: “%1” as “%2”.")
                                 .arg(shown, localName);
        // A listed entry's path is its folder's path joined with its name (others are left out).
        const QString path = QStringLiteral("f/") + name;
        // The fake's storage keeps no control characters in names, as an adapter's card does; a
        // hostile adapter lists and serves them all the same.
        if (!f->adapter.tree.addFile(path, "one"))
            f->adapter.script("GET", QStringLiteral("/api/download"),
                              FakeResponse::text(200, "one", "application/octet-stream"));
        // Where the tree refused the name, the scripted reply answers every download with "one",
        // this file's included. The checks on the folder download therefore compare names and not
        // contents.
        f->adapter.tree.addFile(QStringLiteral("f/plain.pes"), "two");
        const QJsonArray items{QJsonObject{{"name", name}, {"path", path}, {"is_dir", false}},
                               QJsonObject{{"name", "plain.pes"}, {"path", "f/plain.pes"}, {"is_dir", false}}};
        f->adapter.script("GET", QStringLiteral("/api/files"), FakeResponse::json(QJsonObject{{"items", items}}));
        store = f->makeStore();
        BROWSER_RUN(store->load(QStringLiteral("f")));

        // One file: the save question suggests the local name.
        f->chooser.saveAnswers.push_back(localPath(localName));
        BROWSER_RUN(store->downloadItem(listed(path)));
        QCOMPARE(f->chooser.saveRequests.size(), 1);
        QCOMPARE(f->chooser.saveRequests[0].suggestedName, localName);
        QCOMPARE(readFile(localPath(localName)), QByteArray("one"));
        QCOMPARE(store->shareBanner().value_or(QString()), said);
        QVERIFY(!store->errorMessage());

        // Several files: written under local names into the chosen folder.
        QDir(local->path()).removeRecursively();
        // The folder is emptied and made again at the same path. The file saved by the first half
        // would otherwise bring up a replace question, for which no answer is queued.
        QVERIFY(QDir().mkpath(local->path()));
        store->setSelection({path, QStringLiteral("f/plain.pes")});
        f->chooser.folderAnswers.push_back(local->path());
        BROWSER_RUN(store->downloadSelection());
        QStringList written = filesIn(local->path());
        written.sort();
        // Sorted like the written names, because the local name can fall on either side:
        // "bom_.pes" comes before "plain.pes" and "zw_.pes" after it.
        QStringList expected{localName, QStringLiteral("plain.pes")};
        expected.sort();
        QCOMPARE(written, expected);
        QCOMPARE(store->shareBanner().value_or(QString()), said);
        QVERIFY(!store->errorMessage());
        for (const QString &text : filesIn(local->path()) + QStringList{said})
            QVERIFY2(!holdsHiddenCharacter(text), qPrintable(text));
    }

    void cancelAfterFetchWritesNothing()
    {
        show(QString(), {{"x.pes", "x"}});
        // No save answer is queued, which the fake chooser takes as a cancelled dialog. The fetch
        // has already happened by then: a single file is downloaded first and its destination
        // asked afterwards.
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("x.pes"))));
        QCOMPARE(f->count("GET", "/api/download"), 1);
        QCOMPARE(f->chooser.saveRequests.size(), 1);
        QVERIFY(filesIn(local->path()).isEmpty());
        QVERIFY(!store->errorMessage());
    }

    void failedFetchShowsNoDialog()
    {
        show(QString(), {{"x.pes", "x"}});
        f->adapter.tree.remove(QStringLiteral("x.pes"));
        // The item is made by hand and the file is gone from the adapter, so the fetch fails. As a
        // single file is fetched before the dialog opens, the user is never asked where to put
        // something that did not arrive.
        BROWSER_RUN(store->downloadSingleFile(fileItem(QStringLiteral("x.pes")), QStringLiteral("x.pes")));
        QCOMPARE(store->errorMessage(),
                 std::optional<QString>(QStringLiteral("The item was not found on the device.")));
        QCOMPARE(f->chooser.questions(), 0);
    }

    void selectionOfFoldersDoesNothing()
    {
        show(QString(), {{"A/x.pes", "x"}});
        // A folder in a selection is not expanded into its files: with nothing else selected,
        // neither a question nor a request follows.
        store->setSelection({QStringLiteral("A")});
        BROWSER_RUN(store->downloadSelection());
        QCOMPARE(f->chooser.questions(), 0);
        QVERIFY(f->adapter.requests().isEmpty());
    }

    void existingFilesAskOnce_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QByteArray>("keptOrReplaced");
        QTest::addColumn<bool>("newFileWritten");
        QTest::newRow("replace") << int(FileChooser::ReplaceChoice::Replace) << QByteArray("remote") << true;
        QTest::newRow("skip") << int(FileChooser::ReplaceChoice::Skip) << QByteArray("mine") << true;
        // Skip and cancel both keep the old files. They differ in rose.inf, which has no local
        // copy: skip still writes it, cancel gives up the whole download.
        QTest::newRow("cancel") << int(FileChooser::ReplaceChoice::Cancel) << QByteArray("mine") << false;
    }
    void existingFilesAskOnce()
    {
        QFETCH(int, choice);
        QFETCH(QByteArray, keptOrReplaced);
        QFETCH(bool, newFileWritten);
        // Of the three companions, rose.pes and rose.png get a local copy below and rose.inf does
        // not, so one download meets both cases.
        show(QString(), {{"rose.pes", "remote"}, {"rose.inf", "inf"}, {"rose.png", "remote"}});
        writeFile(localPath(QStringLiteral("rose.pes")), "mine");
        writeFile(localPath(QStringLiteral("rose.png")), "mine");
        f->chooser.folderAnswers.push_back(local->path());
        f->chooser.replaceAnswers.push_back(FileChooser::ReplaceChoice(choice));
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("rose.pes"))));
        QCOMPARE(f->chooser.replaceQuestions.size(), 1);
        // Compared as sets, since the order of the names in the question is not fixed here. Both
        // names have to be in the same single question.
        QCOMPARE(QSet<QString>(f->chooser.replaceQuestions[0].cbegin(), f->chooser.replaceQuestions[0].cend()),
                 (QSet<QString>{"rose.pes", "rose.png"}));
        QCOMPARE(readFile(localPath(QStringLiteral("rose.pes"))), keptOrReplaced);
        QCOMPARE(readFile(localPath(QStringLiteral("rose.png"))), keptOrReplaced);
        QCOMPARE(QFile::exists(localPath(QStringLiteral("rose.inf"))), newFileWritten);
        QVERIFY(!store->errorMessage());
        // For several files the replace question comes before any fetch, unlike the single file
        // save, so cancelling costs no transfer.
        if (!newFileWritten)
            QCOMPARE(f->count("GET", "/api/download"), 0);
    }

    void failedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("read-only folder") << true;
        QTest::newRow("destination is a folder") << false;
    }
    void failedWriteKeepsTheOldFile()
    {
        QFETCH(bool, readOnlyFolder);
        // File permissions do not bind root, so the write would succeed and the row would prove
        // nothing. The skip ends this row and leaves the other one to run.
        if (readOnlyFolder && ::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        show(QString(), {{"x.pes", "new"}});
        QString target = localPath(QStringLiteral("x.pes"));
        if (readOnlyFolder) {
            writeFile(target, "old");
            // The folder can still be entered and the old file itself stays writable. The save
            // fails because it needs to create a new file in the folder, which is also what keeps
            // the old content whole until the new one is complete.
            QVERIFY(QFile::setPermissions(local->path(), QFile::ReadOwner | QFile::ExeOwner));
        } else {
            // A folder with something in it stands at the target path, so the finished file cannot
            // take its place.
            QVERIFY(QDir(local->path()).mkdir(QStringLiteral("x.pes")));
            writeFile(localPath(QStringLiteral("x.pes/inside")), "old");
        }
        f->chooser.saveAnswers.push_back(target);
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("x.pes"))));
        // Write access comes back before the first check, because a failing check returns at once
        // and cleanup() could not delete the folder's content without it.
        QFile::setPermissions(local->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(store->errorMessage());
        QVERIFY(store->errorMessage()->startsWith(QStringLiteral("\"x.pes\" could not be saved: ")));
        QCOMPARE(readFile(readOnlyFolder ? target : localPath(QStringLiteral("x.pes/inside"))), QByteArray("old"));
        // Hidden files are listed too, so a leftover working file would show here. In the second
        // row x.pes is a folder, which the list leaves out, hence the empty expectation.
        QCOMPARE(filesIn(local->path()), readOnlyFolder ? QStringList{"x.pes"} : QStringList{});
    }

    void vp4Converted_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("infThere");
        QTest::addColumn<int>("infChoice");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("pes") << "pes" << false << 0 << QStringList{"rose.pes"};
        // An EXP file carries no thread colours, so it is saved together with an inf of the same
        // base name. PES needs no such companion.
        QTest::newRow("exp with its inf") << "exp" << false << 0 << QStringList{"rose.exp", "rose.inf"};
        QTest::newRow("exp, inf kept") << "exp" << true << int(FileChooser::ReplaceChoice::Skip)
                                       << QStringList{"rose.exp", "rose.inf"};
        QTest::newRow("exp, inf replaced")
            << "exp" << true << int(FileChooser::ReplaceChoice::Replace) << QStringList{"rose.exp", "rose.inf"};
    }
    void vp4Converted()
    {
        QFETCH(QString, format);
        QFETCH(bool, infThere);
        QFETCH(int, infChoice);
        QFETCH(QStringList, files);
        const QByteArray vp4 = vp4Design(true);
        show(QString(), {{"rose.vp4", vp4}});
        const QString target = localPath(QStringLiteral("rose.") + format);
        if (infThere)
            writeFile(localPath(QStringLiteral("rose.inf")), "mine");
        f->chooser.saveAnswers.push_back(target);
        // Queued in every row, but used just where an inf already exists. The count of replace
        // questions below shows whether it was asked for.
        f->chooser.replaceAnswers.push_back(FileChooser::ReplaceChoice(infChoice));
        BROWSER_RUN(store->downloadConverted(listed(QStringLiteral("rose.vp4")), format));
        QCOMPARE(f->chooser.saveRequests.size(), 1);
        QCOMPARE(f->chooser.saveRequests[0].suggestedName, QStringLiteral("rose.") + format);
        QCOMPARE(f->chooser.replaceQuestions.size(), infThere ? 1 : 0);
        const QByteArray saved = readFile(target);
        const EmbPattern original = Vp4Reader::read(view(vp4));
        const EmbPattern back = format == QLatin1String("pes") ? readPes(view(saved)) : readExp(view(saved));
        // The counts are compared and then pinned to a number, so that two patterns read as empty
        // would not pass as equal.
        QCOMPARE(sewnStitches(back), sewnStitches(original));
        QCOMPARE(sewnStitches(back), 5); // 7 points, the first of each block reached by a jump
        QCOMPARE(filesIn(local->path()), files);
        if (format == QLatin1String("exp")) {
            const QByteArray inf = readFile(localPath(QStringLiteral("rose.inf")));
            // An existing inf survives unless the answer was to replace it, while the EXP is
            // written either way. A newly written inf has two entries, matching the two blocks of
            // the design.
            const bool kept = infThere && infChoice != int(FileChooser::ReplaceChoice::Replace);
            if (kept)
                QCOMPARE(inf, QByteArray("mine"));
            else
                QCOMPARE(InfReader::read(view(inf)).size(), std::size_t(2));
        }
        QVERIFY(!store->errorMessage());
    }

    // A reply that never ends is refused at the size the listing gave, or without one at the
    // client's limit, with nothing asked or saved.
    void endlessConvertedDownloadFails_data()
    {
        QTest::addColumn<bool>("sizeListed");
        QTest::addColumn<QString>("message");
        QTest::newRow("size listed") << true << pastListedSize;
        QTest::newRow("no size listed") << false << deviceSentTooMuch;
    }
    void endlessConvertedDownloadFails()
    {
        QFETCH(bool, sizeListed);
        QFETCH(QString, message);
        show(QString(), {{"rose.vp4", "x"}});
        // This store replaces the one from show(), whose listing gave 1 byte for the file. The
        // tree keeps the file in both rows; the difference is what the store knows of its size.
        if (!sizeListed)
            store = storeWithoutSizes({"rose.vp4"});
        QVERIFY(store);
        f->adapter.script("GET", QStringLiteral("/api/download"), FakeResponse::endless());
        BROWSER_RUN(store->downloadConverted(listed(QStringLiteral("rose.vp4")), QStringLiteral("pes")));
        QCOMPARE(store->errorMessage(), std::optional<QString>(message));
        QCOMPARE(f->chooser.questions(), 0);
    }

    // A body that goes on past the size the listing gave stops there, before anything is asked,
    // and its working copy is gone; a body of the listed size still arrives whole.
    void bodyPastListedSize_data()
    {
        // "several" adds a companion, so the folder path of the code runs instead of the save
        // dialog. "start" is the reply's body and is not used in endless rows. An empty "message"
        // means the download has to succeed.
        QTest::addColumn<bool>("several");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<QString>("message");
        const QByteArray listedBytes(944, 'l');
        for (const bool several : {false, true}) {
            const char *kind = several ? "with companions" : "single";
            QTest::addRow("%s, endless body", kind)
                << several << QByteArray() << true << (several ? severalFailed : pastListedSize);
            // 945 bytes against the 944 listed, the smallest body that has to be refused. The next
            // row sends exactly 944 and has to pass.
            QTest::addRow("%s, one byte more", kind)
                << several << listedBytes + 'x' << false << (several ? severalFailed : pastListedSize);
            QTest::addRow("%s, the listed size", kind) << several << listedBytes << false << QString();
        }
    }
    void bodyPastListedSize()
    {
        QFETCH(bool, several);
        QFETCH(QByteArray, start);
        QFETCH(bool, endless);
        QFETCH(QString, message);
        // Working copies go to a temporary folder of this test's own, so that anything left behind
        // can be seen by listing it. The variable has to be set before the download starts.
        QTemporaryDir temporary;
        const QByteArray oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        // Restores the variable even when a check returns early. The guard is destroyed before the
        // folder object declared above it, so the variable never points at a folder already
        // deleted.
        const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTemp); });
        // Has to stay the same as the bytes in the data function, since this sets the listed size
        // that "one byte more" and "the listed size" refer to.
        const QByteArray listedBytes(944, 'l');
        // Every download gets the same reply; the companion is listed with the same size.
        if (several)
            show(QString(), {{"rose.pes", listedBytes}, {"rose.inf", listedBytes}});
        else
            show(QString(), {{"rose.pes", listedBytes}});
        f->adapter.script("GET", QStringLiteral("/api/download"),
                          endless ? FakeResponse::endless()
                                  : FakeResponse::text(200, start, "application/octet-stream"));
        if (several)
            f->chooser.folderAnswers.push_back(local->path());
        else
            f->chooser.saveAnswers.push_back(localPath(QStringLiteral("rose.pes")));
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("rose.pes"))));
        QCOMPARE(store->errorMessage().value_or(QString()), message);
        QCOMPARE(filesIn(temporary.path()), QStringList());
        // The file list leaves out folders, so a working folder left behind has to be looked for
        // separately.
        QCOMPARE(QDir(temporary.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        const QStringList names = several ? QStringList{"rose.inf", "rose.pes"} : QStringList{"rose.pes"};
        QCOMPARE(filesIn(local->path()), message.isEmpty() ? names : QStringList());
        for (const QString &name : message.isEmpty() ? names : QStringList())
            QCOMPARE(readFile(localPath(name)), listedBytes);
        // A single file asks after its fetch, so a refused body means no question. With companions
        // the folder is chosen before fetching, so the save dialog says nothing there.
        if (!several)
            QCOMPARE(f->chooser.saveRequests.size(), message.isEmpty() ? 1 : 0);
    }

    // A listed size is a count of bytes no card exceeds: anything else is unknown to the store,
    // so a download is bound by what it may take, not by the listing, and a body past that is
    // the device's fault, said so. A success after it clears the older failure line.
    void listedSizesThatCannotBe_data()
    {
        // Held as JSON values, because one row is a string and the others differ in how a number
        // can be out of range.
        QTest::addColumn<QJsonValue>("size");
        QTest::newRow("-1") << QJsonValue(-1);
        QTest::newRow("-2^63") << QJsonValue(-9223372036854775807.0 - 1);
        // The literal has no exact double and becomes 2^64, which is beyond what the 64-bit size
        // can hold.
        QTest::newRow("2^64-1") << QJsonValue(18446744073709551615.0);
        QTest::newRow("1e308") << QJsonValue(1e308);
        QTest::newRow("\"123\"") << QJsonValue(QStringLiteral("123"));
        // This one fits a 64-bit integer with ease, so a check for sign and overflow would let it
        // through. It takes an upper bound on believable sizes to reject it.
        QTest::newRow("9 TB") << QJsonValue(9e12);
    }
    void listedSizesThatCannotBe()
    {
        QFETCH(QJsonValue, size);
        QJsonArray items;
        for (const char *name : {"neg.pes", "neg.vp4"})
            items.append(QJsonObject{{"name", name}, {"path", name}, {"size", size}});
        f->adapter.script("GET", QStringLiteral("/api/files"), FakeResponse::json(QJsonObject{{"items", items}}));
        store = f->makeStore();
        QVERIFY(syncWait(store->load(QString())));
        for (const RemoteFileItem &item : store->items())
            QCOMPARE(item.size, std::optional<qint64>());

        // Whatever the listing said, the file arrives whole.
        const QByteArray body(5000, 'b');
        // 5000 bytes would be too many for a size of -1 or 0, so the file arrives whole only if
        // the bad size was dropped and not turned into a limit.
        f->adapter.scriptOnce("GET", QStringLiteral("/api/download"),
                              FakeResponse::text(200, body, "application/octet-stream"));
        f->chooser.saveAnswers.push_back(localPath(QStringLiteral("neg.pes")));
        store->setErrorMessage(QStringLiteral("“old.pes” could not be saved: the disk is full."));
        // Created just before the download so that it counts from zero. It reads 1 after the saved
        // file and has to stay at 1 after the refused one, which shows that a failure does not
        // report success.
        QSignalSpy succeeded(store.get(), &FileBrowserStore::operationSucceeded);
        BROWSER_RUN(store->downloadItem(listed(QStringLiteral("neg.pes"))));
        QCOMPARE(readFile(localPath(QStringLiteral("neg.pes"))), body);
        QCOMPARE(succeeded.size(), 1);

        // A body without end stops at what the download may take, and the device is named.
        f->adapter.scriptOnce("GET", QStringLiteral("/api/download"), FakeResponse::endless());
        BROWSER_RUN(store->downloadConverted(listed(QStringLiteral("neg.vp4")), QStringLiteral("pes")));
        QCOMPARE(store->errorMessage(), std::optional<QString>(deviceSentTooMuch));
        QCOMPARE(succeeded.size(), 1);
    }

    void vp4NotParsed()
    {
        // The download itself works and the conversion fails on the bytes. Parsing comes before
        // the save question, so nobody picks a destination for a file that cannot be made.
        show(QString(), {{"bad.vp4", "not a design"}});
        BROWSER_RUN(store->downloadConverted(listed(QStringLiteral("bad.vp4")), QStringLiteral("pes")));
        QCOMPARE(store->errorMessage(), std::optional<QString>(QStringLiteral("Could not parse the VP4 file.")));
        QCOMPARE(f->chooser.questions(), 0);
    }

    // Another computer replaced the file with a larger one after the listing: one fresh listing
    // of the folder, and the file is saved whole. A body that never ends is still refused.
    void grownAfterListing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<QString>("message");
        // Listings asked for after the first load. A file that outgrows its listed size causes
        // one. In the endless row with companions both files do, which makes 2; in the grown row
        // the inf still fits, which leaves 1.
        QTest::addColumn<int>("listings");
        for (const char *kind : {"single", "with companions", "converted"}) {
            const QString k = QString::fromLatin1(kind);
            QTest::addRow("%s, grown", kind) << k << false << QString() << 1;
            QTest::addRow("%s, grown, endless body", kind)
                << k << true << (k == QLatin1String("with companions") ? severalFailed : pastListedSize)
                << (k == QLatin1String("with companions") ? 2 : 1);
        }
    }
    void grownAfterListing()
    {
        QFETCH(QString, kind);
        QFETCH(bool, endless);
        QFETCH(QString, message);
        QFETCH(int, listings);
        const bool converted = kind == QLatin1String("converted");
        const bool several = kind == QLatin1String("with companions");
        const QString name = converted ? QStringLiteral("rose.vp4") : QStringLiteral("rose.pes");
        const QByteArray grown = converted ? vp4Design(true) : QByteArray(3000, 'g');
        if (several)
            show(QStringLiteral("a"), {{"a/rose.pes", QByteArray(944, 'o')}, {"a/rose.inf", "inf"}});
        else
            show(QStringLiteral("a"), {{"a/" + name, converted ? vp4Design(false) : QByteArray(944, 'o')}});
        // Puts the larger file at the same path without a new load, so the store still holds the
        // old size, for instance 944 against 3000 bytes.
        QVERIFY(f->adapter.tree.addFile("a/" + name, grown));
        // Guards the test's own setup: the stale size has to be the smaller one. A missing size
        // falls back to the grown size, which is not less than itself, so that fails here too.
        QVERIFY(listed("a/" + name).size.value_or(grown.size()) < grown.size());
        if (endless)
            f->adapter.script("GET", QStringLiteral("/api/download"), FakeResponse::endless());
        if (several)
            f->chooser.folderAnswers.push_back(local->path());
        else
            f->chooser.saveAnswers.push_back(localPath(converted ? QStringLiteral("rose.pes") : name));
        if (converted)
            BROWSER_RUN(store->downloadConverted(listed("a/" + name), QStringLiteral("pes")));
        else
            BROWSER_RUN(store->downloadItem(listed("a/" + name)));
        QCOMPARE(store->errorMessage().value_or(QString()), message);
        // The count matters as much as the outcome: a fresh listing settles the size once per
        // file, and a body that still runs past it is refused instead of starting another round.
        QCOMPARE(f->count("GET", QStringLiteral("/api/files")), listings);
        for (const FakeRequest &r : f->adapter.requestsTo(QStringLiteral("/api/files")))
            QCOMPARE(r.queryValue(QStringLiteral("path")), QStringLiteral("a"));
        // With companions the inf gets the endless reply as well, so the chosen folder has to stay
        // empty in every endless row.
        if (endless) {
            QCOMPARE(filesIn(local->path()), QStringList());
            return;
        }
        if (converted) {
            const EmbPattern back = readPes(view(readFile(localPath(QStringLiteral("rose.pes")))));
            QCOMPARE(sewnStitches(back), sewnStitches(Vp4Reader::read(view(grown))));
        } else {
            QCOMPARE(readFile(localPath(name)), grown);
        }
        // The companion did not change and has to arrive beside the grown design, unharmed by the
        // second attempt at it.
        if (several)
            QCOMPARE(readFile(localPath(QStringLiteral("rose.inf"))), QByteArray("inf"));
    }
};

// Runs without a graphical application object, so no display is needed; the dialogs are played by
// the fake chooser. The moc output is included below because a class with Q_OBJECT is defined in
// this source file.
QTEST_GUILESS_MAIN(TestDownloads)
#include "tst_downloads.moc"
