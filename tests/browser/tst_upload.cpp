// The upload road against the fake adapter: planning, the batch, its session and its clean-up.
#include "BrowserTestSupport.h"
#include "ShrunkPauses.h"

#include "common/AppPreferences.h"
#include "common/Timings.h"
#include "embroidery/PesReader.h"
#include "embroidery/Vp4Reader.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// Runs whole uploads through FileBrowserStore against a fake adapter and judges them by the
// requests it received, the files in its tree, and the rows, messages and signals of the store.
// Each test writes local files with make(), runs an upload to its end and then compares. Rows
// vanish when a batch ends, so tests that care about them record a snapshot at each uploadsChanged
// signal. Fixture, store and local folder are rebuilt for each test, but the conversion setting is
// shared by the process and is therefore reset in init().
QStringList folderRequests(const FakeAdapter &adapter)
{
    QStringList out;
    for (const FakeRequest &r : adapter.requestsTo(QStringLiteral("/api/folder")))
        out.append(QJsonDocument::fromJson(r.body).object().value("path").toString());
    return out;
}

// One text per row, with "failed" placed before "done". The flags are independent, so a row can
// read "a.pes failed done"; expected lists have to use the same order.
QStringList rowsOf(const FileBrowserStore &store)
{
    QStringList out;
    for (const UploadItem &row : store.uploads())
        out.append(row.displayPath + (row.failed ? " failed" : "") + (row.done ? " done" : ""));
    return out;
}

// What this program has in the system's temporary folder: converted designs left there by name,
// and the private folders of this program (a batch's folder must be gone after its upload).
QStringList ourTemporaryNames()
{
    // Tests call this before and after an upload and look only for new names, so leftovers of an
    // earlier run are in both lists and do not count.
    const QDir tmp(QDir::tempPath());
    QStringList out = tmp.entryList({QStringLiteral("*_rose.pes")}, QDir::Files);
    out += tmp.entryList({QCoreApplication::applicationName() + QStringLiteral("-*")}, QDir::Dirs);
    return out;
}

} // namespace

class TestUpload : public QObject
{
    Q_OBJECT
    // Pauses shrunk, full request limits (no row tests a time-out).
    test::ShrunkPauses m_pauses{0.01};

    BrowserTestHome m_home;
    std::unique_ptr<BrowserFixture> f;
    std::unique_ptr<FileBrowserStore> store;
    std::unique_ptr<QTemporaryDir> local;
    // Log of the session signals: 1 for began, 0 for ended. {1, 0} is one complete session, {1}
    // one still open, and an empty list means the store announced none.
    QList<int> transfers;

    // Parent folders are created as needed: "Garden/Sets/bouquet.zip" also makes Garden and
    // Garden/Sets. Writing a name again replaces its content.
    QUrl make(const QString &relative, const QByteArray &data = "design")
    {
        const QString path = local->filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
        return QUrl::fromLocalFile(path);
    }

    // Changes what the adapter reports from now on. The store asks again for each upload, so a
    // test may call this between two uploads with the same store.
    void allow(const QStringList &extensions)
    {
        f->adapter.extensions =
            QJsonObject{{"defaults", QJsonArray::fromStringList(extensions)}, {"additional", QJsonArray()}};
    }

    int count(const char *method, const char *path) const { return f->count(method, QString::fromLatin1(path)); }

    // Uploads of files named "fail…" are refused; the others are accepted (and not stored).
    void refuseFilesNamedFail(int delayMs = 0)
    {
        // The handler answers in place of the fake's own upload code, which is why accepted files
        // do not show up in the tree. Tests using it must judge by rows, messages and request
        // counts.
        f->adapter.setHandler("POST", QStringLiteral("/api/upload/file"), [delayMs](const FakeRequest &r) {
            // Looks for the name in the multipart header inside the body. The match is a prefix:
            // "fail.pes" is refused, "f1.pes" is not.
            if (r.body.contains("filename=\"fail"))
                return FakeResponse::error(507, QStringLiteral("Storage is full"));
            FakeResponse ok = FakeResponse::json(QJsonObject{{"success", true}});
            // Only accepted files are delayed; a refusal is answered at once. This lets a failing
            // batch overtake one that started earlier.
            ok.delayMs = delayMs;
            return ok;
        });
    }

private slots:
    void init()
    {
        f = std::make_unique<BrowserFixture>();
        QVERIFY(f->start());
        local = std::make_unique<QTemporaryDir>();
        store = f->makeStore();
        transfers.clear();
        QObject::connect(store.get(), &FileBrowserStore::transferBegan, this, [this] { transfers.append(1); });
        QObject::connect(store.get(), &FileBrowserStore::transferEnded, this, [this] { transfers.append(0); });
        // The preferences object outlives a test, so the "pes" set by the conversion test would
        // otherwise carry over to the next one.
        AppPreferences::shared().setVp4ConvertFormat(QStringLiteral("off"));
        // Includes "inf" for the companion test and "vp4" so that such a design is acceptable as
        // it is; tests with other needs call allow() again.
        allow({"pes", "inf", "dst", "vp4"});
    }
    void cleanup()
    {
        // The store was made from the fixture and works with its adapter and client, so it has to
        // go first. The local folder goes last, once nothing can be reading from it.
        store.reset();
        f.reset();
        local.reset();
    }

    void pickerFilter_data()
    {
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<QString>("error");
        QTest::newRow("star") << QStringList{"*"} << QString() << QStringList{} << QString();
        // The picker opens without a filter, as with the star, but the upload then finds no
        // acceptable file. An empty set therefore restricts the upload and not the choice.
        QTest::newRow("empty set") << QStringList{} << QString() << QStringList{}
                                   << "No supported files found. Check allowed file types in Settings.";
        QTest::newRow("list") << QStringList{"pes"} << "Embroidery files, ZIP archives and folders"
                              << QStringList{"pes"} << QString();
    }
    void pickerFilter()
    {
        QFETCH(QStringList, allowed);
        QFETCH(QString, message);
        QFETCH(QStringList, filter);
        QFETCH(QString, error);
        allow(allowed);
        // The answer must be queued before the picker is asked. In each row it is the same file,
        // so only the allowed list decides the result.
        f->chooser.uploadAnswers.push_back({make(QStringLiteral("rose.pes"))});
        BROWSER_RUN(store->uploadFromPicker());
        QCOMPARE(f->chooser.uploadRequests.size(), 1);
        const FileChooser::UploadRequest &request = f->chooser.uploadRequests[0];
        QCOMPARE(request.title, QStringLiteral("Upload to Loomcast"));
        QCOMPARE(request.prompt, QStringLiteral("Upload"));
        QCOMPARE(request.message, message);
        QCOMPARE(request.allowedExtensions, QSet<QString>(filter.cbegin(), filter.cend()));
        QCOMPARE(store->errorMessage().value_or(QString()), error);
        // The file arrives exactly in the rows that expect no error.
        QCOMPARE(f->adapter.tree.isFile(QStringLiteral("rose.pes")), error.isEmpty());
    }

    void enableRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<bool>("selectable");
        // Folders and ZIP archives can be chosen whatever the list says, since both may hold
        // supported designs.
        QTest::newRow("folder") << "Designs" << true << QStringList{"pes"} << true;
        QTest::newRow("ZIP any case") << "a.ZiP" << false << QStringList{"pes"} << true;
        // Case does not matter: "rose.PES" is matched by the entry "pes".
        QTest::newRow("allowed") << "rose.PES" << false << QStringList{"pes"} << true;
        QTest::newRow("not allowed") << "rose.dst" << false << QStringList{"pes"} << false;
        QTest::newRow("no extension") << "README" << false << QStringList{"pes"} << false;
        // A name without a dot has the empty extension, so README can be chosen only if the list
        // contains an empty entry or sets no limit.
        QTest::newRow("no extension allowed") << "README" << false << QStringList{"pes", ""} << true;
        QTest::newRow("star") << "x.txt" << false << QStringList{"*"} << true;
        // An empty set means no limit here, just like the star.
        QTest::newRow("empty set") << "x.txt" << false << QStringList{} << true;
    }
    void enableRule()
    {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(QStringList, allowed);
        QFETCH(bool, selectable);
        QCOMPARE(FileChooser::isSelectable(name, folder, QSet<QString>(allowed.cbegin(), allowed.cend())), selectable);
    }

    void zipArchives()
    {
        // Two bytes are enough for an archive, since the test checks only where it is sent or
        // offered, not what is in it.
        const QUrl first = make(QStringLiteral("one.zip"), "PK");
        const QUrl second = make(QStringLiteral("two.zip"), "PK");
        // "zip" is not in the allowed list at this point, so the archives are held back for their
        // sheets while the design goes up at once.
        BROWSER_RUN(store->upload({make(QStringLiteral("rose.pes")), first, second}, QStringLiteral("")));
        QVERIFY(f->adapter.tree.isFile(QStringLiteral("rose.pes")));
        QVERIFY(!f->adapter.tree.exists(QStringLiteral("one.zip")));
        // Each archive gets its sheet in turn.
        QVERIFY(store->pendingZIP());
        QCOMPARE(store->pendingZIP()->url, first);
        // Clearing the pending archive closes its sheet, and the store then offers the next in the
        // queue. After the second one the queue is empty and nothing is pending.
        store->setPendingZIP(std::nullopt);
        QVERIFY(store->pendingZIP());
        QCOMPARE(store->pendingZIP()->url, second);
        // The empty path is the root, the target given to upload().
        QCOMPARE(store->pendingZIP()->destinationPath, QString());
        store->setPendingZIP(std::nullopt);
        QVERIFY(!store->pendingZIP());

        // An adapter that takes ZIP archives gets them as files, after the others.
        allow({"pes", "zip"});
        // Without this the count below would include the upload of rose.pes and give 3 instead of
        // 2.
        f->adapter.clearRequests();
        BROWSER_RUN(store->upload({first, make(QStringLiteral("tulip.pes"))}));
        QCOMPARE(f->adapter.requestsTo(QStringLiteral("/api/upload/file")).size(), 2);
        QVERIFY(f->adapter.tree.isFile(QStringLiteral("one.zip")));
        QVERIFY(!store->pendingZIP());
    }

    // A ZIP archive inside a chosen folder gets its sheet, into the folder it was found in.
    void zipArchiveInChosenFolder()
    {
        make(QStringLiteral("Garden/rose.pes"));
        const QUrl archive = make(QStringLiteral("Garden/Sets/bouquet.zip"), "PK");
        BROWSER_RUN(
            store->upload({QUrl::fromLocalFile(local->filePath(QStringLiteral("Garden")))}, QStringLiteral("")));
        QVERIFY(f->adapter.tree.isFile(QStringLiteral("Garden/rose.pes")));
        // Neither the archive nor a folder made for its sake goes to the adapter; the destination
        // waits in the sheet.
        QVERIFY(!f->adapter.tree.exists(QStringLiteral("Garden/Sets/bouquet.zip")));
        QVERIFY(store->pendingZIP());
        QCOMPARE(store->pendingZIP()->url, archive);
        // The destination is the target joined with the archive's folder, counted from the chosen
        // folder itself: root, then Garden, then Sets.
        QCOMPARE(store->pendingZIP()->destinationPath, QStringLiteral("Garden/Sets"));
        QVERIFY(!store->errorMessage());

        // A folder holding nothing but an archive: its sheet, and no "nothing found".
        store->setPendingZIP(std::nullopt);
        // The previous sheet was cleared first, so the pending archive checked below can only come
        // from this upload.
        make(QStringLiteral("Box/set.zip"), "PK");
        BROWSER_RUN(store->upload({QUrl::fromLocalFile(local->filePath(QStringLiteral("Box")))}, QStringLiteral("")));
        QVERIFY(store->pendingZIP());
        QCOMPARE(store->pendingZIP()->destinationPath, QStringLiteral("Box"));
        QVERIFY(!store->errorMessage());
    }

    void companionOffer()
    {
        const QUrl rose = make(QStringLiteral("rose.pes"));
        const QUrl inf = make(QStringLiteral("rose.inf"), "inf");
        // Only the design is passed in; the store finds rose.inf beside it on disk and stops to
        // ask before sending anything.
        BROWSER_RUN(store->upload({rose}));
        QVERIFY(f->adapter.requests().size() == 1); // the allowed extensions only
        QVERIFY(store->pendingCompanionUpload());
        QCOMPARE(store->pendingCompanionUpload()->originalURLs, QList<QUrl>{rose});
        QCOMPARE(store->pendingCompanionUpload()->companionURLs, QList<QUrl>{inf});
        // A copy, because the next line clears the optional that holds the offer.
        const auto offer = *store->pendingCompanionUpload();
        store->setPendingCompanionUpload(std::nullopt);

        // The last argument marks the companions as settled. Both files go up, and no second offer
        // is made for the same pair.
        BROWSER_RUN(store->upload(offer.originalURLs + offer.companionURLs, offer.targetPath, true));
        QVERIFY(f->adapter.tree.isFile(QStringLiteral("rose.inf")));
        QVERIFY(!store->pendingCompanionUpload());
    }

    void firstNonAsciiNameWarnsOnce()
    {
        // Two names have non-ASCII letters. The warning keeps the first in the given order,
        // Röschen.pes, and Ähre.pes does not replace it; it holds no file back, so three upload
        // requests go out.
        BROWSER_RUN(store->upload({make(QStringLiteral("plain.pes")), make(QStringLiteral("Röschen.pes")),
                                   make(QStringLiteral("Ähre.pes"))}));
        QCOMPARE(store->unsafeNameWarning(), std::optional<QString>(QStringLiteral("Röschen.pes")));
        QCOMPARE(f->adapter.requestsTo(QStringLiteral("/api/upload/file")).size(), 3);
    }

    // One upload through the picker into a listed folder: every request it needs goes out once,
    // and the folder it lands in is not created again; the next upload asks for the formats anew.
    void oneUploadAsksEachThingOnce()
    {
        f->adapter.tree.addFolder(QStringLiteral("Designs"));
        // Makes Designs the current folder, where an upload without a target lands, and tells the
        // store that it exists. The log is then cleared so that the counts below cover the upload
        // alone.
        BROWSER_RUN(store->load(QStringLiteral("Designs")));
        f->adapter.clearRequests();
        f->chooser.uploadAnswers.push_back({make(QStringLiteral("rose.pes"))});
        BROWSER_RUN(store->uploadFromPicker());
        QVERIFY(f->adapter.tree.isFile(QStringLiteral("Designs/rose.pes")));
        QCOMPARE(count("GET", "/api/extensions"), 1);
        QCOMPARE(count("POST", "/api/folder"), 0);
        QCOMPARE(count("GET", "/api/upload/session"), 1);
        QCOMPARE(count("POST", "/api/upload/session"), 1);
        QCOMPARE(count("POST", "/api/upload/file"), 1);
        QCOMPARE(count("DELETE", "/api/upload/session"), 1);
        QCOMPARE(count("GET", "/api/files"), 1);   // the reload after the batch
        // The sum of the counts above: formats 1, session look-up 1, begin 1, file 1, end 1 and
        // listing 1. Any extra request breaks the test here, whatever its path.
        QCOMPARE(f->adapter.requests().size(), 6); // nothing else

        // The log is not cleared in between, so the second request for the formats brings the
        // count to 2, while folder creation stays at 0.
        BROWSER_RUN(store->upload({make(QStringLiteral("tulip.pes"))}));
        QCOMPARE(count("GET", "/api/extensions"), 2);
        QCOMPARE(count("POST", "/api/folder"), 0);
    }

    void folderUpload()
    {
        make(QStringLiteral("Designs/Roses/red.pes"));
        make(QStringLiteral("Designs/blue.pes"));
        // Names with a leading dot are left out of a folder upload, even though the extension is
        // allowed.
        make(QStringLiteral("Designs/Roses/.hidden.pes"));
        BROWSER_RUN(store->load(QString()));
        QList<QStringList> rowsSeen;
        // The rows are gone when the upload returns, so each state is noted as it is signalled.
        // The check looks for one expected state among them, not for an exact sequence.
        connect(store.get(), &FileBrowserStore::uploadsChanged, this, [&] { rowsSeen.append(rowsOf(*store)); });
        BROWSER_RUN(store->upload({QUrl::fromLocalFile(local->filePath(QStringLiteral("Designs")))}));
        // The parent is created before its child, and each folder once, however many files it
        // receives.
        QCOMPARE(folderRequests(f->adapter), (QStringList{"Designs", "Designs/Roses"}));
        QVERIFY(f->adapter.tree.isFile(QStringLiteral("Designs/Roses/red.pes")));
        QVERIFY(!f->adapter.tree.exists(QStringLiteral("Designs/Roses/.hidden.pes")));
        QVERIFY(rowsSeen.contains(QStringList{"Designs/Roses/red.pes", "Designs/blue.pes"}));
        QVERIFY(store->uploads().isEmpty()); // done rows gone after the pause
        QCOMPARE(count("POST", "/api/upload/session"), 1);
        QCOMPARE(count("DELETE", "/api/upload/session"), 1);
        QCOMPARE(transfers, (QList<int>{1, 0}));
        // The root was reloaded and the new folder is listed.
        QCOMPARE(namesOf(store->items()), QStringList{"Designs"});
        // The root listing names Designs, but the contents of Designs itself are not held in the
        // cache, so opening it asks the adapter.
        QVERIFY(!store->isCached(QStringLiteral("Designs")));
    }

    void foreignSession()
    {
        f->adapter.uploadSession = {true, QStringLiteral("s1"), QStringLiteral("someone-else"), true};
        // Lets the adapter take files from a client that does not own the running session.
        f->adapter.uploadsNeedSessionOwner = false;
        BROWSER_RUN(store->upload({make(QStringLiteral("rose.pes"))}));
        QVERIFY(f->adapter.tree.isFile(QStringLiteral("rose.pes")));
        // The file goes up under the other client's session: the store neither begins nor ends
        // one, and sends no transfer signals for it.
        QCOMPARE(count("POST", "/api/upload/session"), 0);
        QCOMPARE(count("DELETE", "/api/upload/session"), 0);
        QVERIFY(transfers.isEmpty());
    }

    void secondOfThreeFails()
    {
        refuseFilesNamedFail();
        QList<QStringList> rowsSeen;
        connect(store.get(), &FileBrowserStore::uploadsChanged, this, [&] { rowsSeen.append(rowsOf(*store)); });
        // The refusal comes in the middle to show that the batch carries on: c.pes is still sent
        // and marked done.
        BROWSER_RUN(store->upload(
            {make(QStringLiteral("a.pes")), make(QStringLiteral("fail.pes")), make(QStringLiteral("c.pes"))}));
        // The failed row is marked until its batch ends, and ends with it.
        QVERIFY(rowsSeen.contains(QStringList{"a.pes done", "fail.pes failed", "c.pes done"}));
        QVERIFY(store->uploads().isEmpty());
        // Said once, at the end: how many arrived, which did not and why.
        QCOMPARE(store->errorMessage(),
                 std::optional<QString>(QStringLiteral("2 of 3 files sent. Not sent: “fail.pes”: Storage is full.")));
        QCOMPARE(store->errorKind(), TransferOutcome::Kind::partial);
        // Three requests for three files, so the refused one is not tried again. The session is
        // still ended, once.
        QCOMPARE(f->adapter.requestsTo(QStringLiteral("/api/upload/file")).size(), 3);
        QCOMPARE(count("DELETE", "/api/upload/session"), 1);
    }

    // Ten files, the fourth refused: the rows count true to the end, and the batch ends saying
    // how many of the ten arrived.
    void tenFilesFourthRefused()
    {
        refuseFilesNamedFail();
        QList<QUrl> files;
        // The names are f1 to f3, fail, then f5 to f10; the number is filled in only for the names
        // that are not refused.
        for (int i = 1; i <= 10; ++i)
            files.append(make(i == 4 ? QStringLiteral("fail.pes") : QStringLiteral("f%1.pes").arg(i)));
        QStringList counters;
        connect(store.get(), &FileBrowserStore::uploadsChanged, this, [&] {
            int done = 0, failed = 0;
            for (const UploadItem &row : store->uploads()) {
                done += row.done ? 1 : 0;
                failed += row.failed ? 1 : 0;
            }
            // Reads as done+failed/total. After the fourth file it is "3+1/10", at the end
            // "9+1/10"; the total stays 10 because finished rows remain until the batch ends.
            counters.append(QStringLiteral("%1+%2/%3").arg(done).arg(failed).arg(store->uploads().size()));
        });
        BROWSER_RUN(store->upload(files));
        QVERIFY(counters.contains(QStringLiteral("3+1/10")));
        QVERIFY(counters.contains(QStringLiteral("9+1/10")));
        QCOMPARE(store->errorMessage(),
                 std::optional<QString>(QStringLiteral("9 of 10 files sent. Not sent: “fail.pes”: Storage is full.")));
        QCOMPARE(store->errorKind(), TransferOutcome::Kind::partial);
    }

    void junkReplyFailsTheRow()
    {
        // The status is 200, so only the unreadable body can make the file count as failed. The
        // script serves a single answer.
        f->adapter.scriptOnce("POST", QStringLiteral("/api/upload/file"),
                              FakeResponse::text(200, "not json", "text/plain"));
        QList<QStringList> rowsSeen;
        connect(store.get(), &FileBrowserStore::uploadsChanged, this, [&] { rowsSeen.append(rowsOf(*store)); });
        BROWSER_RUN(store->upload({make(QStringLiteral("a.pes"))}));
        // This row carries both marks, unlike a file refused with an error status, which reads
        // only "failed".
        QVERIFY(rowsSeen.contains(QStringList{"a.pes failed done"}));
        // A batch of one file reports the bare reason, without the "n of m files sent" summary of
        // larger batches.
        QCOMPARE(store->errorMessage(), std::optional<QString>(QStringLiteral("Could not read device response.")));
        QVERIFY(store->uploads().isEmpty());
    }

    void temporaryFilesAndConversion()
    {
        // A design of the user's in the system's temporary folder stays where it is.
        QTemporaryDir userTmp(QDir::tempPath() + QStringLiteral("/user-XXXXXX"));
        // Lies below the same system folder as the program's own temporary files, so a clean-up
        // going by location alone would delete it.
        const QString userFile = userTmp.filePath(QStringLiteral("tulip.pes"));
        QFile::copy(make(QStringLiteral("tulip.pes")).toLocalFile(), userFile);
        AppPreferences::shared().setVp4ConvertFormat(QStringLiteral("pes"));
        const QByteArray vp4 = vp4Design();
        const QStringList before = ourTemporaryNames(); // other programs may use the folder too
        // One file goes up as it is and the other is converted first, so both paths share a batch
        // and its clean-up.
        BROWSER_RUN(store->upload({QUrl::fromLocalFile(userFile), make(QStringLiteral("rose.vp4"), vp4)}));
        QVERIFY(QFile::exists(userFile));
        const QStringList left = ourTemporaryNames();
        for (const QString &name : left)
            QVERIFY2(before.contains(name), qPrintable(name));
        // The converted design takes the extension of its new format: rose.vp4 arrives as
        // rose.pes, and the source is not sent as well.
        const std::optional<QByteArray> sent = f->adapter.tree.fileData(QStringLiteral("rose.pes"));
        QVERIFY(sent);
        // Reads both designs back and compares the number of stitches, which shows that the upload
        // is a readable PES file with none lost or added.
        QCOMPARE(readPes(view(*sent)).stitches.size(), Vp4Reader::read(view(vp4)).stitches.size());
        QVERIFY(!f->adapter.tree.exists(QStringLiteral("rose.vp4")));
    }

    void overlappingBatchesShareOneSession()
    {
        // The first batch's file takes a while; the second batch reuses its session and fails.
        refuseFilesNamedFail(300);
        auto first = store->upload({make(QStringLiteral("a.pes"))});
        // Waits until the first file is on its way, so that the first batch surely holds the
        // session when the second one starts.
        QTRY_COMPARE(f->adapter.requestsTo(QStringLiteral("/api/upload/file")).size(), 1);
        auto second = store->upload({make(QStringLiteral("fail.pes"))});
        // The refusal is not delayed, so this batch ends while the first still waits for its
        // answer.
        QVERIFY(syncWait(std::move(second)));
        QCOMPARE(store->errorMessage(), std::optional<QString>(QStringLiteral("Storage is full")));
        // The session belongs to both batches, and the end of one, even a failed one, must not
        // close it. Hence a single 1 in the log and no DELETE yet.
        QVERIFY(store->isUploadSessionActive());
        QCOMPARE(transfers, QList<int>{1});
        QCOMPARE(count("DELETE", "/api/upload/session"), 0);
        // The last holder leaves here, and only now is the session ended: one POST and one DELETE
        // for two batches.
        QVERIFY(syncWait(std::move(first)));
        QVERIFY(!store->isUploadSessionActive());
        QCOMPARE(transfers, (QList<int>{1, 0}));
        QCOMPARE(count("POST", "/api/upload/session"), 1);
        QCOMPARE(count("DELETE", "/api/upload/session"), 1);
    }
};

QTEST_GUILESS_MAIN(TestUpload)
#include "tst_upload.moc"
