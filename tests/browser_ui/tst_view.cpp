/*
 * Drives the file browser's view with its top bar, content, overlays and dialogs over a store that
 * talks to a scripted adapter, and checks the helper functions in bm from tables. A typical test
 * fills the adapter's tree, loads a store, builds the view on it, acts through clicks, actions or
 * hand-made drag events, and reads the result from the store, the widgets or the adapter's request
 * log. Time scale, default locale, application palette and settings are shared by the whole
 * process, so a test that changes one has to put it back for those after it.
 */
#include "BrowserTestSupport.h"
#include "DeviceTestSupport.h"
#include "Screenshot.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/BrowserContent.h"
#include "browser_ui/BrowserOverlays.h"
#include "browser_ui/BrowserTopBar.h"
#include "browser_ui/FileBrowserDetailWindow.h"
#include "browser_ui/FileBrowserModel.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/FileCells.h"
#include "browser_ui/FloatingToolbarBtn.h"
#include "browser_ui/MovePicker.h"
#include "common/Timings.h"
#include "ui_kit/Alert.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/SymbolMenu.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"
#include "ui_kit/WindowRouter.h"

#include <QApplication>
#include <QDropEvent>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace loomcast;
using namespace loomcast::test;
namespace bm = loomcast::browser_model;

namespace {

// A path without a dot becomes a folder and one with a dot a file, so "F" is a folder and "a.dst"
// a file. A file without a suffix, such as README, cannot be made this way.
QList<RemoteFileItem> listing(const QStringList &paths)
{
    QList<RemoteFileItem> items;
    for (const QString &path : paths)
        items.append(fileItem(path, !path.contains(u'.')));
    return items;
}

// The browser's action named `name` (its top bar's set) and the top bar button driven by it.
QAction *action(const FileBrowserView &view, const char *name)
{
    // Looks the action up by its object name and gives null when none matches. The callers use the
    // result at once, so a renamed action ends the test run with a crash and not with a failed
    // check.
    return view.actions()->findChild<QAction *>(QLatin1String(name));
}
FloatingToolbarBtn *button(const FileBrowserView &view, const char *name)
{
    // The button carries its action's name plus "Button": "delete" finds "deleteButton". Both
    // names have to change together.
    return view.topBar()->findChild<FloatingToolbarBtn *>(QLatin1String(name) + QLatin1String("Button"));
}

// The centre of a content row's cell in the list's viewport.
QPoint cellCentre(const FileBrowserView &view, int row)
{
    // The row counts what the model displays, so hidden auxiliary files take no number. The point
    // is in viewport coordinates and fits only mouse and drag events sent to the viewport.
    return view.content()->list()->visualRect(view.content()->model()->index(row)).center();
}

// The root holding folder F and file a.pes, listed and shown in a 640 × 420 view.
struct FolderAndFile
{
    // The order of the members matters: they are destroyed from the last to the first, so the view
    // goes before the store it points to, and the store before the fixture that made it.
    BrowserFixture f;
    std::unique_ptr<FileBrowserStore> store;
    std::unique_ptr<FileBrowserView> view;

    // Gives false when the adapter does not start or the listing does not finish, and the view is
    // then still null; call it inside QVERIFY. After success row 0 is the folder F and row 1 is
    // a.pes, which the drop tests rely on.
    bool start(FileBrowserView::ViewMode mode = FileBrowserView::ViewMode::Grid)
    {
        if (!f.start())
            return false;
        f.adapter.tree.addFolder("F");
        f.adapter.tree.addFile("a.pes", "x");
        store = f.makeStore();
        // The listing is complete before the view exists, so the view's first layout already has
        // both cells and cellCentre can be used straight away.
        if (!syncWait(store->load(QString()), browserRunLimit))
            return false;
        view = std::make_unique<FileBrowserView>(store.get(), nullptr);
        view->setViewMode(mode);
        view->resize(640, 420);
        view->show();
        return true;
    }
};

// Takes done before failed, while UploadItem wants failed before done. Both are bools, so a swap
// would compile without a word and turn failed rows into finished ones.
UploadItem row(const QString &path, double progress, bool done, bool failed = false)
{
    return UploadItem{QUuid::createUuid(), path, progress, failed, done};
}

// The upload panel's world: "a.pes", "b.pes" and "c.pes" on the disk, to be sent to the root of
// an adapter that answers their uploads in turn with the answers `start` gets, and the browser
// of that adapter shown.
struct UploadScene
{
    // As in FolderAndFile, the view is declared last so that it is destroyed first. The temporary
    // directory removes its files when it goes, so the scene has to outlive the upload that reads
    // them.
    BrowserFixture f;
    std::unique_ptr<FileBrowserStore> store;
    QTemporaryDir local;
    QList<QUrl> urls;
    std::unique_ptr<FileBrowserView> view;

    // Prepares everything but starts no upload; the test does that itself after connecting its
    // handlers, so no change of the rows is missed.
    bool start(const QList<FakeResponse> &answers)
    {
        if (!f.start())
            return false;
        store = f.makeStore();
        if (!syncWait(store->load(QString()), std::chrono::seconds(20)))
            return false;
        for (const char *name : {"a.pes", "b.pes", "c.pes"}) {
            QFile file(local.filePath(QLatin1String(name)));
            // "design" is 6 bytes, and a file that is not written in full gets no URL. The list
            // then has fewer than three entries and the comparison at the end makes start return
            // false.
            if (file.open(QIODevice::WriteOnly) && file.write("design") == 6)
                urls << QUrl::fromLocalFile(file.fileName());
        }
        // One answer is queued for each upload, in order. With the files sent as a, b, c, an error
        // in second place falls on b.pes.
        for (const FakeResponse &answer : answers)
            f.adapter.scriptOnce("POST", QStringLiteral("/api/upload/file"), answer);
        view = std::make_unique<FileBrowserView>(store.get(), nullptr);
        view->resize(640, 420);
        view->show();
        return urls.size() == 3;
    }
};

} // namespace

// QtTest runs a slot named x once for each row that x_data adds, and runs the slots in the order
// they are declared. The object lives through all of them, so m_home is set up once for the whole
// run.
class TestView : public QObject
{
    Q_OBJECT
    BrowserTestHome m_home;

private slots:
    void initTestCase()
    {
        // Shortens the waits that go through Timings to a fiftieth, so that the ten-second lock
        // countdown in overlays() takes about 0.2 s. Tests that need real durations set 1.0 and
        // come back to this value.
        Timings::setScale(0.02);
        // The choice to show auxiliary files is persistent; a value left by an earlier run would
        // change which rows the views display.
        QSettings().clear();
    }

    void displayedItems_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("show");
        QTest::addColumn<QStringList>("expected");
        const QStringList folder{"rose.pes", "rose.inf", "rose.jpg", "sub", "README", "notes.PDF", "Photo.PNG"};
        // Hidden are rose.inf, rose.jpg and Photo.PNG, so the suffix is compared without regard to
        // case. README without a suffix and notes.PDF stay.
        QTest::newRow("hidden") << folder << false << QStringList{"rose.pes", "sub", "README", "notes.PDF"};
        QTest::newRow("shown") << folder << true << folder;
        // The companions are hidden even with no design beside them, so a folder that holds files
        // can display none.
        QTest::newRow("only companions") << QStringList{"rose.inf", "rose.jpg"} << false << QStringList{};
    }
    void displayedItems()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, show);
        QFETCH(QStringList, expected);
        QList<RemoteFileItem> items;
        // The condition comes down to name == "sub". README is spelled out as a file here, since
        // the rule of listing() would make it a folder.
        for (const QString &name : names)
            items.append(fileItem(name, name == u"sub" || name == u"README" ? name == u"sub" : false));
        // Compares lists and not sets, so the filter also has to keep the order of its input.
        QCOMPARE(namesOf(bm::displayedItems(items, show)), expected);
    }

    void previewItem_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<bool>("previewsOn");
        QTest::addColumn<QString>("expected");
        // A preview needs exactly one selected item that is in the listing. Designs depend on the
        // switch passed in; the picture and INF rows get their preview with it off, while PDF, ZIP
        // and folder get none with it on.
        QTest::newRow("dst on") << QStringList{"a.dst"} << true << "a.dst";
        QTest::newRow("dst off") << QStringList{"a.dst"} << false << "";
        QTest::newRow("png off") << QStringList{"b.png"} << false << "b.png";
        QTest::newRow("bmp") << QStringList{"b.bmp"} << false << "b.bmp";
        QTest::newRow("inf") << QStringList{"c.INF"} << false << "c.INF";
        QTest::newRow("pdf") << QStringList{"d.pdf"} << true << "";
        QTest::newRow("zip") << QStringList{"e.zip"} << true << "";
        QTest::newRow("folder") << QStringList{"F"} << true << "";
        QTest::newRow("two") << QStringList{"a.dst", "b.png"} << true << "";
        QTest::newRow("not listed") << QStringList{"gone.pes"} << true << "";
    }
    void previewItem()
    {
        QFETCH(QStringList, selection);
        QFETCH(bool, previewsOn);
        QFETCH(QString, expected);
        const auto items = listing({"F", "a.dst", "b.png", "b.bmp", "c.INF", "d.pdf", "e.zip"});
        // The predicate answers only for names ending in ".dst" and only while previews are on.
        // The rows for b.png, b.bmp and c.INF therefore show that those kinds are accepted without
        // asking it.
        const auto got = bm::previewItem(QSet<QString>(selection.begin(), selection.end()), items,
                                         [previewsOn](const QString &n) { return previewsOn && n.endsWith(".dst"); });
        // No preview is turned into the empty string. That is unambiguous here because none of the
        // listed items has an empty path.
        QCOMPARE(got ? got->path : QString(), expected);
    }

    void fileKindSymbol_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        // The mixed case in "Rose.VP4", "a.HEIC" and "notes.PDF" is deliberate: the kind may not
        // depend on how the suffix is written.
        QTest::newRow("design") << "Rose.VP4"
                                << "wand.and.stars";
        QTest::newRow("picture") << "a.HEIC"
                                 << "photo";
        QTest::newRow("pdf") << "notes.PDF"
                             << "doc.richtext";
        QTest::newRow("archive") << "x.7z"
                                 << "archivebox";
        QTest::newRow("inf") << "rose.inf"
                             << "doc";
        // A name without a suffix falls back to the plain document symbol, the same one that an
        // INF file gets.
        QTest::newRow("none") << "README"
                              << "doc";
    }
    void fileKindSymbol()
    {
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        QCOMPARE(bm::fileKindSymbol(name), symbol);
        // A name mistyped both in the table and in the code would still compare equal; this makes
        // sure that the symbol can really be drawn.
        QVERIFY(Symbols::contains(symbol));
    }

    void gridColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("column");
        // The columns stay within 130 to 170 in these rows. A width of 100 still gives 130, wider
        // than the space, and 200 holds one column, held at 170 and not stretched to fill it.
        QTest::newRow("narrow") << 100 << 130;
        QTest::newRow("one wide") << 200 << 170;
        // The widths fit a gap of 16 between columns: 2 × 130 + 16 = 276 and 3 × 160 + 2 × 16 =
        // 512. A fourth column at 512 would need 4 × 130 + 3 × 16 = 568.
        QTest::newRow("two") << 276 << 130;
        QTest::newRow("three of 160") << 512 << 160;
    }
    void gridColumns()
    {
        QFETCH(int, width);
        QFETCH(int, column);
        QCOMPARE(bm::gridColumnWidth(width), column);
    }

    // The counter's first number is the rows not done, failed rows included; the second all rows.
    void uploadCounter_data()
    {
        QTest::addColumn<QString>("rows"); // per row: d done, f failed, r running
        QTest::addColumn<QString>("counter");
        QTest::newRow("one failed, two done") << "fdd"
                                              << "1 / 3";
        QTest::newRow("one failed, one running, one done") << "frd"
                                                           << "2 / 3";
        QTest::newRow("all done") << "ddd"
                                  << "0 / 3";
        QTest::newRow("all failed") << "ff"
                                    << "2 / 2";
        QTest::newRow("none started") << "rrr"
                                      << "3 / 3";
    }

    void uploadCounter()
    {
        QFETCH(QString, rows);
        QFETCH(QString, counter);
        QList<UploadItem> items;
        // The growing size of the list gives each row its own name: random0.pes, random1.pes and
        // so on. Failed and running rows share the progress 0.4, so the counter has to go by the
        // flags.
        for (const QChar c : rows)
            items.append(
                row(QStringLiteral("random%1.pes").arg(items.size()), c == u'd' ? 1.0 : 0.4, c == u'd', c == u'f'));
        QCOMPARE(bm::uploadCounter(items), counter);
    }

    // The panel after a batch of three whose second file failed, as the user sees it before the
    // rows go: "Failed: b.pes" beside "1 / 3".
    void uploadPanelAfterAFailedFile()
    {
        UploadScene s;
        const FakeResponse sent = FakeResponse::json({{"success", true}});
        // The second file gets HTTP 507 and the third succeeds, which shows that a failure does
        // not end the batch.
        QVERIFY(s.start({sent, FakeResponse::error(507, "Storage is full"), sent}));
        auto *counter = s.view->uploadPanel()->findChild<QLabel *>(QStringLiteral("uploadCounter"));
        QVERIFY(counter);
        bool seen = false;
        // The state to check lasts only from the end of the last file until the rows are removed,
        // so it is caught in the store's own signal. Polling after the upload could come too late.
        connect(s.store.get(), &FileBrowserStore::uploadsChanged, this, [&] {
            const auto &rows = s.store->uploads();
            // Lets through only the first moment with all three rows present and none of them
            // current, that is, each one done or failed.
            if (seen || rows.size() != 3 || bm::currentUploadPath(rows))
                return;
            // Set before the checks, so that further changes of the rows do not run them again.
            seen = true;
            // A failed QCOMPARE inside a lambda leaves only the lambda. The failure is still
            // recorded for the test, but the function around it goes on.
            QCOMPARE(counter->text(), QStringLiteral("1 / 3"));
            QCOMPARE(bm::uploadFailureText(rows), std::optional<QString>(QStringLiteral("Failed: b.pes")));
            saveLightAndDark(s.view.get(), QStringLiteral("browser-upload-panel-failed-row"));
        });
        auto uploading = s.store->upload(s.urls, QString(), true);
        QVERIFY(syncWait(std::move(uploading), std::chrono::seconds(30)));
        // Without this the test would pass when the handler never met the state it waits for,
        // since all the text checks are inside it.
        QTRY_VERIFY(seen);
    }

    void titlesAndUploads()
    {
        const auto items = listing({"F", "rose.pes"});
        QCOMPARE(bm::deleteSelectionTitle({"rose.pes"}, items), QStringLiteral("Delete \"rose.pes\"?"));
        QCOMPARE(bm::deleteSelectionTitle({"rose.pes", "F"}, items), QStringLiteral("Delete 2 items?"));
        // The name is taken from the listing, so a selected path that is no longer listed falls
        // back to the count, even for a single item.
        QCOMPARE(bm::deleteSelectionTitle({"gone.pes"}, items), QStringLiteral("Delete 1 items?"));
        QCOMPARE(bm::deleteItemTitle(std::nullopt), QString());
        // Only a single listed folder gets the ZIP wording here. A path that is not in the listing
        // cannot be recognised as a folder and gets the plain one.
        QCOMPARE(bm::downloadTooltip({"F"}, items), QStringLiteral("Download as ZIP"));
        QCOMPARE(bm::downloadTooltip({"rose.pes"}, items), QStringLiteral("Download"));
        QCOMPARE(bm::downloadTooltip({"gone"}, items), QStringLiteral("Download"));
        // Shows file names without their directories, joined by commas in the order given.
        QCOMPARE(bm::companionMessage({QUrl::fromLocalFile("/t/rose.inf"), QUrl::fromLocalFile("/t/rose.jpg")}),
                 QStringLiteral("The following companion files were found that your embroidery machine may need:"
                                "\n\nrose.inf, rose.jpg\n\nWould you like to upload them as well?"));

        const QList<UploadItem> rows{row("a.pes", 1.0, true), row("B/b.pes", 0.5, false), row("c.pes", 0.0, false)};
        // The mean over all rows: (1.0 + 0.5 + 0.0) / 3 = 0.5.
        QCOMPARE(bm::overallUploadProgress(rows), 0.5);
        // The current row is the first one neither done nor failed. B/b.pes comes before c.pes,
        // which has not started yet.
        QCOMPARE(bm::currentUploadPath(rows), std::optional<QString>("B/b.pes"));
        QCOMPARE(bm::uploadCounter(rows), QStringLiteral("2 / 3"));
        const QList<UploadItem> failed{row("a.pes", 0.3, false, true), row("b.pes", 0.1, false)};
        // The failed first row is passed over, so b.pes is current although a.pes is not done.
        QCOMPARE(bm::currentUploadPath(failed), std::optional<QString>("b.pes"));
        QCOMPARE(bm::uploadCounter(failed), QStringLiteral("2 / 2")); // a failed row is not done
        QCOMPARE(bm::uploadFailureText(failed), std::nullopt);        // another row runs
        const QList<UploadItem> ended{row("a.pes", 0.3, false, true), row("b.pes", 1.0, true)};
        QCOMPARE(bm::uploadCounter(ended), QStringLiteral("1 / 2")); // the failed row is not done
        QCOMPARE(bm::currentUploadPath(ended), std::nullopt);
        QCOMPARE(bm::uploadFailureText(ended), std::optional<QString>("Failed: a.pes"));
        const QList<UploadItem> twoFailed{row("a.pes", 0.3, false, true), row("b.pes", 0.0, false, true)};
        // Names the first failed file and counts the others: two failed rows give "a.pes and 1
        // more".
        QCOMPARE(bm::uploadFailureText(twoFailed), std::optional<QString>("Failed: a.pes and 1 more"));
        const QList<UploadItem> done{row("a.pes", 1.0, true), row("b.pes", 1.0, true)};
        QCOMPARE(bm::currentUploadPath(done), std::nullopt);
        QCOMPARE(bm::uploadCounter(done), QStringLiteral("0 / 2"));
        // An empty list has no mean; it has to give 0 and not the result of dividing zero by zero.
        QCOMPARE(bm::overallUploadProgress({}), 0.0);
    }

    // The panel during a real upload of three files to an adapter that answers slowly.
    // The adapter refuses a new name: the rename dialog is there again with the name as typed
    // and the adapter's reason under the field, and no "Error" alert comes; Cancel keeps the file.
    void refusedRenameKeepsTheTypedName()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFile("rose.pes", "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        FileBrowserView view(store.get(), nullptr);
        view.resize(640, 420);
        view.show();
        // Queued for a single request. The refusal therefore answers the rename itself, and a
        // repeated request would not get it.
        f.adapter.scriptOnce("POST", QStringLiteral("/api/move"),
                             FakeResponse::error(409, QStringLiteral("A file named tulip.pes already exists.")));
        // Answers are used in the order they are pushed and have to be there before their dialog
        // opens. A dialog that finds no answer stays open until the test answers it.
        DialogScript script;
        // The first dialog gets the new name in its field and is closed with Rename.
        script.push({QStringLiteral("Rename"), QStringLiteral("tulip.pes")});
        QString field;
        QString reason;
        // The second dialog is inspected while it is open, because its widgets may be gone once it
        // is answered. An entry with a callback has to answer the dialog itself, as the last line
        // of this one does.
        script.push({{}, {}, [&](QDialog *d) {
                         field = d->findChild<QLineEdit *>()->text();
                         auto *refusal = d->findChild<QLabel *>(QStringLiteral("alertRefusal"));
                         // isVisibleTo(d) asks whether the label would be seen once the dialog is.
                         // It does not depend on the dialog already being on the screen, as
                         // isVisible() would.
                         reason = refusal->isVisibleTo(d) ? refusal->text() : QString();
                         saveLightAndDark(d, QStringLiteral("browser-rename-refused"));
                         DialogScript::answer(d, {QStringLiteral("Cancel")});
                     }});
        view.actions()->showRenameDialog(fileItem("rose.pes"));
        QTRY_COMPARE(script.presented().size(), 2);
        QCOMPARE(script.presented().last().title, QStringLiteral("Rename"));
        QCOMPARE(field, QStringLiteral("tulip.pes"));
        QCOMPARE(reason, QStringLiteral("A file named tulip.pes already exists."));
        QTRY_VERIFY(!store->isLoading());
        // The reason stays inside the dialog. Had it also been put in the store's error field, the
        // view would raise its "Error" alert for it.
        QCOMPARE(store->errorMessage(), std::nullopt);
        QVERIFY(f.adapter.tree.isFile("rose.pes"));
        QCOMPARE(script.presented().size(), 2); // no "Error" alert after the dialog
    }

    void uploadPanelDuringAnUpload()
    {
        UploadScene s;
        FakeResponse slow = FakeResponse::json({{"success", true}});
        // Holds each answer back so that the panel stays up long enough to be seen and
        // photographed. Immediate answers could finish the batch between two polls.
        slow.delayMs = 400;
        QVERIFY(s.start({slow, slow, slow}));
        QSignalSpy rows(s.store.get(), &FileBrowserStore::uploadsChanged);
        auto uploading = s.store->upload(s.urls, QString(), true);
        // The upload runs on while this wait turns the event loop. Both conditions are needed,
        // since the screenshot should show the panel with its complete set of rows.
        QTRY_VERIFY_WITH_TIMEOUT(s.view->uploadPanel()->isVisible() && s.store->uploads().size() == 3, 10000);
        saveScreenshot(s.view.get(), "browser-upload-panel");
        QVERIFY(syncWait(std::move(uploading), std::chrono::seconds(30)));
        QVERIFY(rows.count() > 0);
        // One request for each file: a slow answer is not taken for a lost one and sent again.
        QCOMPARE(s.f.count("POST", QStringLiteral("/api/upload/file")), 3);
    }

    void topBar()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFolder("Designs");
        f.adapter.tree.addFolder("Designs/A folder with a rather long name for the middle");
        f.adapter.tree.addFile("Designs/rose.pes", "x");
        f.adapter.tree.addFile("rose.pes", "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        // Set before the view is built, because a view reads this setting when it is constructed;
        // the second view further down shows the same.
        QSettings().setValue("loomcast.showAuxiliaryFiles", false);
        FileBrowserView view(store.get(), nullptr);
        view.resize(640, 420);
        view.show();

        // At the root there is one breadcrumb, for the root itself, and nowhere to go back to.
        QCOMPARE(view.topBar()->breadcrumbButtons().size(), 1);
        QVERIFY(!view.topBar()->backButton()->isEnabled());
        // These three need a selection. Action and button are both checked because the button has
        // to follow its action's enabled state.
        for (const char *name : {"download", "move", "delete"}) {
            QVERIFY2(!action(view, name)->isEnabled(), name);
            QVERIFY2(!button(view, name)->isEnabled(), name);
        }
        // Uploading and making a folder act on the current folder, so they are available with
        // nothing selected.
        QVERIFY(action(view, "upload")->isEnabled() && button(view, "upload")->isEnabled());
        QVERIFY(action(view, "newFolder")->isEnabled() && button(view, "newFolder")->isEnabled());
        QVERIFY(action(view, "delete")->property("destructive").toBool());
        QVERIFY(button(view, "delete")->isDestructive());

        store->setSelection({"Designs"});
        QVERIFY(action(view, "delete")->isEnabled() && button(view, "delete")->isEnabled());
        QCOMPARE(button(view, "download")->toolTip(), QStringLiteral("Download as ZIP"));
        // With a second item selected the ZIP wording goes, although one of the two is a folder:
        // it is meant for a folder on its own.
        store->setSelection({"Designs", "rose.pes"});
        QCOMPARE(button(view, "download")->toolTip(), QStringLiteral("Download"));
        saveScreenshot(&view, "browser-root");

        // Opening one folder after the other builds the trail of root, Designs and the long name,
        // which gives the three breadcrumbs below.
        BROWSER_RUN(store->open(fileItem("Designs", true)));
        BROWSER_RUN(store->open(fileItem("Designs/A folder with a rather long name for the middle", true)));
        QTRY_COMPARE(view.topBar()->breadcrumbButtons().size(), 3);
        QVERIFY(view.topBar()->backButton()->isEnabled());
        QVERIFY(!view.topBar()->breadcrumbButtons().at(0)->property("current").toBool());
        QVERIFY(view.topBar()->breadcrumbButtons().at(2)->property("current").toBool());
        QCOMPARE(view.topBar()->breadcrumbButtons().at(2)->font().weight(), QFont::DemiBold);
        QCOMPARE(view.content()->currentIndex(), 1); // empty folder
        // Made narrower so that the long name no longer fits. The text is shortened when the new
        // size has been laid out, hence the wait.
        view.resize(540, 420);
        QTRY_VERIFY(view.topBar()->breadcrumbButtons().at(2)->text().contains(QStringLiteral("…")));
        saveScreenshot(&view, "browser-breadcrumbs");

        // List/grid and the eye toggle (persisted).
        auto *mode = button(view, "viewMode");
        // Symbol and tooltip name the mode that a click leads to, not the present one: the grid
        // offers the list, and the list offers the grid.
        QCOMPARE(mode->symbol(), QStringLiteral("list.bullet"));
        QCOMPARE(mode->toolTip(), QStringLiteral("List View"));
        // Triggered through the action here, while the eye further down is clicked as a button.
        // The button's symbol has to follow in both cases.
        action(view, "viewMode")->trigger();
        QCOMPARE(view.viewMode(), FileBrowserView::ViewMode::List);
        QCOMPARE(mode->symbol(), QStringLiteral("square.grid.2x2"));
        QCOMPARE(mode->toolTip(), QStringLiteral("Grid View"));
        auto *eye = button(view, "auxiliaryFiles");
        QCOMPARE(eye->symbol(), QStringLiteral("eye.slash"));
        QCOMPARE(eye->toolTip(), QStringLiteral("Show Auxiliary Files"));
        eye->click(); // the button triggers its action
        QCOMPARE(eye->symbol(), QStringLiteral("eye"));
        QCOMPARE(QSettings().value("loomcast.showAuxiliaryFiles").toBool(), true);
        // A second view on the same store separates what is saved from what is not: it takes over
        // the eye's state but starts in the grid although the first view is in list mode.
        FileBrowserView second(store.get(), nullptr);
        QVERIFY(second.showAuxiliaryFiles());
        QCOMPARE(second.viewMode(), FileBrowserView::ViewMode::Grid);
        // Puts the saved setting back to hidden; contentScreens counts its rows with the auxiliary
        // files left out.
        eye->click();
    }

    // A listing that takes seconds: from its start the small spinner lies over the refresh
    // button (inside it, at its small size) and the folder the user opened shows one over its
    // cell; both go when the listing has come.
    void slowListingShowsItsSpinners_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("refresh") << "refresh";
        QTest::newRow("open a folder, grid") << "grid";
        QTest::newRow("open a folder, list") << "list";
    }

    void slowListingShowsItsSpinners()
    {
        QFETCH(QString, how);
        FolderAndFile ff;
        QVERIFY(ff.start(how == "list" ? FileBrowserView::ViewMode::List : FileBrowserView::ViewMode::Grid));
        // At the scale of 0.02 the ten-second time-out would be 0.2 s and would cut off an answer
        // that takes 2.5 s.
        Timings::setScale(1.0); // the listing's own time-out (10 s) stays above its delay
        // A failed QVERIFY returns from the function at once. The guard restores the scale on that
        // path too, so one failure does not slow down the tests after it.
        const auto restore = qScopeGuard([] { Timings::setScale(0.02); });
        const QJsonArray root{QJsonObject{{"name", "F"}, {"path", "F"}, {"is_dir", true}},
                              QJsonObject{{"name", "a.pes"}, {"path", "a.pes"}, {"is_dir", false}, {"size", 1}}};
        // The reply has to match what is asked for: the root with its two entries for a refresh,
        // or folder F with an empty list when F is opened.
        FakeResponse slow = FakeResponse::json(
            {{"path", how == "refresh" ? "" : "F"}, {"items", how == "refresh" ? root : QJsonArray{}}});
        slow.delayMs = 2500;
        ff.f.adapter.scriptOnce("GET", QStringLiteral("/api/files"), slow);
        FileBrowserView &view = *ff.view;
        QWidget *spinner = view.topBar()->refreshSpinner();
        FloatingToolbarBtn *refresh = button(view, "refresh");
        QVERIFY(!spinner->isVisible());

        if (how == "refresh") {
            refresh->click();
        } else {
            // A widget double click in QtTest is the second press alone: the first click comes before.
            QListView *list = view.content()->list();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(view, 0));
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cellCentre(view, 0));
        }
        // Shown as the listing starts, not when it ends.
        QVERIFY(ff.store->isLoading());
        QVERIFY(spinner->isVisible());
        QCOMPARE(spinner->size(), QSize(16, 16));
        // The spinner's position is relative to its parent, so comparing it with the button's own
        // rectangle makes sense only while the spinner is a child of the refresh button.
        QVERIFY(refresh->rect().contains(QRect(spinner->pos(), spinner->size())));
        QWidget *opening = view.content()->openingSpinner();
        if (how == "refresh") {
            QVERIFY(!opening->isVisible());
        } else {
            QCOMPARE(view.content()->openingPath(), std::optional<QString>(QStringLiteral("F")));
            QVERIFY(opening->isVisible());
            const QRect cell = view.content()->list()->visualRect(view.content()->model()->index(0));
            // Here too both rectangles have to share one system: visualRect is in viewport
            // coordinates, so the spinner has to be placed in the viewport.
            QVERIFY(cell.contains(opening->geometry()));
        }
        saveScreenshot(&view, QStringLiteral("browser-slow-listing-%1").arg(how));
        view.setPalette(darkPalette());
        saveScreenshot(&view, QStringLiteral("browser-slow-listing-%1-dark").arg(how));
        // An empty palette takes back the override, and the view inherits the application's
        // colours again.
        view.setPalette(QPalette());

        QTRY_VERIFY_WITH_TIMEOUT(!ff.store->isLoading(), 10000);
        QVERIFY(!spinner->isVisible());
        QVERIFY(!opening->isVisible());
        // The opening path has to be emptied and not only the spinner hidden; a path left behind
        // would still mark the folder as being opened.
        QVERIFY(!view.content()->openingPath());
        QCOMPARE(ff.store->currentPath(), how == "refresh" ? QString() : QStringLiteral("F"));
    }

    void contentScreens()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        for (const char *name : {"Folder", "rose.pes", "rose.inf", "rose.jpg", "README", "notes.PDF", "Photo.PNG",
                                 "archive.zip", "tulip.dst", "The long name of a design for the large hoop.pes"}) {
            // Compared by name, because README has no dot either and has to be created as a file.
            if (QString(name) == u"Folder")
                f.adapter.tree.addFolder(name);
            else
                f.adapter.tree.addFile(name, "x");
        }
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        FileBrowserView view(store.get(), nullptr);
        view.resize(700, 560);
        store->setSelection({"rose.pes"});
        // Ten entries less the three named ones leave seven. The store still holds all ten; only
        // the model leaves them out.
        QCOMPARE(view.content()->model()->rowCount(), 7); // rose.inf, rose.jpg, Photo.PNG hidden
        saveScreenshot(&view, "browser-grid");
        view.setPalette(darkPalette());
        saveScreenshot(&view, "browser-grid-dark");
        view.setViewMode(FileBrowserView::ViewMode::List);
        saveScreenshot(&view, "browser-list-dark");
        view.setPalette(QApplication::palette());

        // Plain click selects only this item, again deselects; ctrl-click adds.
        auto clickRow = [&](int i, Qt::KeyboardModifiers mods = {}) {
            QTest::mouseClick(view.content()->list()->viewport(), Qt::LeftButton, mods, cellCentre(view, i));
        };
        // Row 0 is the folder, so the selection checks use rows 1 and 2. The paths are read from
        // the model, which spares the test from relying on the sort order of the files.
        clickRow(1);
        QCOMPARE(store->selection(), QSet<QString>{view.content()->model()->itemAt(1).path});
        clickRow(1);
        QVERIFY(store->selection().isEmpty());

        // In the grid only the tile takes clicks; Ctrl toggles one item and keeps the others; a
        // plain click on one of several leaves only it; a double click opens a folder.
        view.setViewMode(FileBrowserView::ViewMode::Grid);
        const QString first = view.content()->model()->itemAt(1).path;
        const QString second = view.content()->model()->itemAt(2).path;
        clickRow(1);
        const QRect cell = view.content()->list()->visualRect(view.content()->model()->index(1));
        // Two pixels in from the corner is still inside the cell but outside the tile, so the
        // click neither selects nor clears anything and the first item stays selected.
        QTest::mouseClick(view.content()->list()->viewport(), Qt::LeftButton, {}, cell.topLeft() + QPoint(2, 2));
        QCOMPARE(store->selection(), QSet<QString>{first});
        // The selection from here on: Ctrl on row 2 gives first and second, Ctrl on row 1 leaves
        // second, Ctrl on row 1 again gives both, and the plain click on row 2 leaves second
        // alone.
        clickRow(2, Qt::ControlModifier);
        QCOMPARE(store->selection(), (QSet<QString>{first, second}));
        QVERIFY(view.content()->model()->isSelected(1) && view.content()->model()->isSelected(2));
        clickRow(1, Qt::ControlModifier);
        QCOMPARE(store->selection(), QSet<QString>{second});
        clickRow(1, Qt::ControlModifier);
        clickRow(2);
        QCOMPARE(store->selection(), QSet<QString>{second});
        // Confirms that row 0 is the folder before it is double-clicked; on a file the wait for
        // the new path would only run out.
        QCOMPARE(view.content()->model()->itemAt(0).path, QStringLiteral("Folder"));
        // A widget double click in QtTest is the second press alone: the first click comes before.
        clickRow(0);
        QTest::mouseDClick(view.content()->list()->viewport(), Qt::LeftButton, {}, cellCentre(view, 0));
        QTRY_COMPARE(store->currentPath(), QStringLiteral("Folder"));
    }

    // "Move" in an item's menu selects the item and opens the move sheet on the view's actions;
    // "Move Here" names its folder itself, so the move works after the menu is gone.
    void itemMenuMovesThroughTheSheet()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFolder("target");
        f.adapter.tree.addFile("rose.pes", "x");
        f.adapter.tree.addFile("tulip.pes", "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        FileBrowserView view(store.get(), nullptr);
        view.show();
        // Another file is selected first. It has to drop out of the selection and still be in its
        // place at the end, which shows that the menu moves its own item alone.
        store->setSelection({"tulip.pes"});
        // The menu is a temporary and is deleted at the end of this statement, before the sheet
        // has listed anything. Whatever the move needs later may not belong to the menu.
        std::unique_ptr<QMenu>(view.content()->makeItemMenu(fileItem("rose.pes")))
            ->findChild<QAction *>("move")
            ->trigger();
        QCOMPARE(store->selection(), QSet<QString>{"rose.pes"});
        MovePicker *picker = nullptr;
        // The sheet appears some time after the trigger, so each poll looks for it anew. The
        // assignment comes first in the condition to keep the later calls off a null pointer.
        QTRY_VERIFY((picker = view.findChild<MovePicker *>()) && !picker->isLoading() &&
                    picker->folderRows().size() == 1);
        QPointer<MovePicker> guard = picker;
        picker->folderRows().first()->click();
        QTRY_COMPARE(picker->browsePath(), QStringLiteral("target"));
        QTRY_VERIFY(picker->moveHereButton()->isEnabled());
        picker->moveHereButton()->click();
        // The sheet may be deleted or only hidden after the move, and both count as closed. The
        // null test comes first because the guard empties itself on deletion.
        QTRY_VERIFY(guard.isNull() || !guard->isVisible());
        QVERIFY(f.adapter.tree.isFile("target/rose.pes"));
        QVERIFY(f.adapter.tree.isFile("tulip.pes"));
        QCOMPARE(view.findChildren<BrowserActions *>().size(), 1);
    }

    void contextMenus_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QStringList>("entries");
        // An empty string stands for a separator, and a submenu is written in brackets after its
        // title. The design offers its own format first and then the others; the INF row has
        // neither formats nor Rename.
        QTest::newRow("vp4 caps") << "rose.VP4" << false
                                  << QStringList{"Select", "",      "Download[As VP4|As PES|As EXP]", "Rename", "Move",
                                                 "",       "Delete"};
        QTest::newRow("inf caps selected") << "rose.INF" << true << QStringList{"Download", "Move", "", "Delete"};
        QTest::newRow("folder") << "Folder" << true << QStringList{"Download as ZIP", "Rename", "Move", "", "Delete"};
    }
    void contextMenus()
    {
        QFETCH(QString, path);
        QFETCH(bool, selected);
        QFETCH(QStringList, entries);
        // The fixture is not started here: a menu is made from the item passed in, without a
        // listing from the adapter.
        BrowserFixture f;
        auto store = f.makeStore();
        FileBrowserView view(store.get(), nullptr);
        if (selected)
            store->setSelection({path});
        std::unique_ptr<QMenu> menu(view.content()->makeItemMenu(fileItem(path, !path.contains(u'.'))));
        QStringList got;
        for (QAction *a : menu->actions()) {
            QString text = a->isSeparator() ? QString() : a->text();
            if (a->menu()) {
                QStringList sub;
                for (QAction *s : a->menu()->actions())
                    sub.append(s->text());
                // Flattens the submenu into its parent's text, so that one comparison of lists
                // covers both levels and their order.
                text += u'[' + sub.join(u'|') + u']';
            }
            got.append(text);
        }
        QCOMPARE(got, entries);
        // The menu's entries are the view's own actions made for the item, not a set of its own.
        QCOMPARE(view.findChildren<BrowserActions *>().size(), 1);
        const QList<QAction *> actions = menu->actions();
        QVERIFY(SymbolMenu::isDestructive(actions.last()));
        // Together with the check before it this says that the last entry, Delete, is the
        // destructive one and that no other is marked so.
        QCOMPARE(std::count_if(actions.begin(), actions.end(), SymbolMenu::isDestructive), 1);
        if (QTest::currentDataTag() == QByteArray("folder")) {
            saveScreenshot(menu.get(), "browser-item-menu");
            // Menu symbols take the application's colours when made: a dark application.
            const QPalette light = QApplication::palette();
            // The palette belongs to the whole application, so the light one is kept and put back
            // right after the screenshot.
            QApplication::setPalette(darkPalette());
            std::unique_ptr<QMenu> dark(view.content()->makeItemMenu(fileItem(path, true)));
            saveScreenshot(dark.get(), "browser-item-menu-dark");
            QApplication::setPalette(light);
        }
        std::unique_ptr<QMenu> background(view.content()->makeBackgroundMenu());
        QCOMPARE(background->actions().size(), 3);
        QCOMPARE(background->actions().first()->text(), QStringLiteral("New Folder"));
        QCOMPARE(background->actions().last()->text(), QStringLiteral("Refresh"));
    }

    void planDrop_data()
    {
        QTest::addColumn<QString>("source");    // endpoint of the remote items ("" : none)
        QTest::addColumn<QStringList>("paths"); // remote paths dragged
        QTest::addColumn<bool>("files");        // local files dropped too
        QTest::addColumn<QString>("target");    // "-" : background
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("moved");
        using P = bm::DropPlan;
        // Local files can be dropped anywhere. Items of the adapter need a folder as target,
        // because on the background they are already where they would go.
        QTest::newRow("files on folder") << "" << QStringList{} << true << "F" << int(P::Upload) << QStringList{};
        QTest::newRow("files on background") << "" << QStringList{} << true << "-" << int(P::Upload) << QStringList{};
        QTest::newRow("own items on folder")
            << "me" << QStringList{"a.pes", "G"} << false << "F" << int(P::Move) << QStringList{"a.pes", "G"};
        QTest::newRow("other endpoint") << "other" << QStringList{"a.pes"} << false << "F" << int(P::Refuse)
                                        << QStringList{};
        QTest::newRow("own items on background")
            << "me" << QStringList{"a.pes"} << false << "-" << int(P::Refuse) << QStringList{};
        // When a drag carries both, the adapter's items win and the local files are ignored, so
        // one drop does not start a move and an upload together.
        QTest::newRow("items and files on folder move only")
            << "me" << QStringList{"a.pes"} << true << "F" << int(P::Move) << QStringList{"a.pes"};
        // F and F/G lie on the way to F/G/H, and a folder cannot be moved into itself or below
        // itself. They are left out and b.pes moves alone.
        QTest::newRow("onto itself or below")
            << "me" << QStringList{"F", "F/G", "b.pes"} << false << "F/G/H" << int(P::Move) << QStringList{"b.pes"};
        // When that rule leaves nothing to move, the plan is a refusal and not a move of an empty
        // list.
        QTest::newRow("only itself") << "me" << QStringList{"F"} << false << "F" << int(P::Refuse) << QStringList{};
    }
    void planDrop()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, paths);
        QFETCH(bool, files);
        QFETCH(QString, target);
        QFETCH(int, kind);
        QFETCH(QStringList, moved);
        // No source means no bytes at all, which differs from an encoded list with no paths in it.
        const QByteArray remote = source.isEmpty() ? QByteArray() : bm::encodeRemoteItems(source, paths);
        // The second URL is not a local file. An upload plan has to drop it, so only /tmp/x.pes is
        // expected below.
        const QList<QUrl> urls =
            files ? QList<QUrl>{QUrl::fromLocalFile("/tmp/x.pes"), QUrl("https://example.invalid/y")} : QList<QUrl>{};
        // "-" becomes an empty optional for the background, which keeps it apart from a target
        // given by its path.
        const auto plan = bm::planDrop("me", remote, urls, target == u"-" ? std::nullopt : std::optional(target));
        QCOMPARE(int(plan.kind), kind);
        QCOMPARE(plan.paths, moved);
        if (kind == bm::DropPlan::Upload)
            QCOMPARE(plan.urls, QList<QUrl>{QUrl::fromLocalFile("/tmp/x.pes")});
    }

    // A drag of a selected item carries the whole selection; of another item only that item.
    void dragPaths_data()
    {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QStringList>("paths");
        // The selection is handed over as b.pes, F and comes back as F, b.pes. That is code-point
        // order, with capitals first, so the result does not depend on the order of the selection.
        QTest::newRow("selected") << "b.pes" << QStringList{"F", "b.pes"};
        // Dragging c.pes leaves the selected b.pes and F where they are.
        QTest::newRow("not selected") << "c.pes" << QStringList{"c.pes"};
    }
    void dragPaths()
    {
        QFETCH(QString, dragged);
        QFETCH(QStringList, paths);
        QCOMPARE(bm::dragPaths(fileItem(dragged), {"b.pes", "F"}), paths);
    }

    void dropsOnTheContent()
    {
        FolderAndFile scene;
        QVERIFY(scene.start());
        auto &f = scene.f;
        auto &store = scene.store;
        FileBrowserView &view = *scene.view;
        // Uploads are recorded from the view's signal and none is carried out, so /tmp/x.pes does
        // not have to exist.
        QList<std::pair<QList<QUrl>, QString>> uploads;
        connect(&view, &FileBrowserView::uploadRequested, this, [&](const QList<QUrl> &urls, const QString &to, bool) {
            uploads.append({urls, to});
        });
        // Sends one drop straight to the content's event filter and tells whether it was accepted.
        // A negative row aims five pixels from the bottom right corner, which two items leave
        // free.
        auto drop = [&](QMimeData *data, int row) {
            QWidget *viewport = view.content()->list()->viewport();
            const QPoint at = row < 0 ? QPoint(viewport->width() - 5, viewport->height() - 5) : cellCentre(view, row);
            QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
            // Starts out not accepted, so a true result can come only from the filter.
            event.setAccepted(false);
            // Called directly because a real drag would need the platform's own drag loop. The
            // filter has finished when the call returns, so the checks for uploads need no
            // waiting.
            view.content()->eventFilter(viewport, &event);
            // The helper takes ownership of the data. Each call needs a new object, and the caller
            // may not touch it afterwards.
            delete data;
            return event.isAccepted();
        };
        auto files = [] {
            auto *data = new QMimeData;
            data->setUrls({QUrl::fromLocalFile("/tmp/x.pes")});
            return data;
        };
        QVERIFY(drop(files(), 0)); // folder F
        QVERIFY(drop(files(), -1));
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(uploads[0].second, QStringLiteral("F"));
        // The background of the root gives the empty path, the root itself, as the upload's
        // target.
        QCOMPARE(uploads[1].second, QString());

        auto *text = new QMimeData;
        text->setText(QStringLiteral("a.pes"));
        // Plain text is refused even when it reads like the path of a listed file; only the MIME
        // type for remote items makes it a move.
        QVERIFY(!drop(text, 0));
        auto *foreign = new QMimeData;
        foreign->setData(bm::remoteItemsMimeType, bm::encodeRemoteItems("127.0.0.1", {"a.pes"}));
        QVERIFY(!drop(foreign, 0));
        // The foreign item has the same path as a file listed here, so without the endpoint check
        // the drop would move the wrong file.
        QCOMPARE(f.count("POST", "/api/move"), 0);
        auto *own = new QMimeData;
        // The store's own endpoint makes the item one of this adapter's. The drop is accepted at
        // once, but the move runs afterwards, which is why the file is waited for.
        own->setData(bm::remoteItemsMimeType, bm::encodeRemoteItems(store->endpoint(), {"a.pes"}));
        QVERIFY(drop(own, 0));
        QTRY_VERIFY(f.adapter.tree.isFile("F/a.pes"));
        QCOMPARE(f.count("POST", "/api/move"), 1);
    }

    // Dragging over the content: folder cells under a drag they would take become the drop
    // target; local files elsewhere target the whole area (framed in the grid only).
    void dragHighlight_data()
    {
        QTest::addColumn<QString>("payload"); // files, own, foreign, text
        QTest::addColumn<bool>("grid");
        QTest::addColumn<int>("row"); // -1: background
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("targeted");
        QTest::addColumn<bool>("frame");
        // A drag has one target at most: either a folder cell or the whole area. No row therefore
        // has both a folder name and the targeted flag.
        QTest::newRow("files on folder") << "files" << true << 0 << "F" << false << false;
        QTest::newRow("files on background") << "files" << true << -1 << "" << true << true;
        // A file cannot take a drop, so local files over it count as dropped on the whole area.
        QTest::newRow("files on a file") << "files" << true << 1 << "" << true << true;
        QTest::newRow("files on background, list") << "files" << false << -1 << "" << true << false;
        QTest::newRow("files on folder, list") << "files" << false << 0 << "F" << false << false;
        QTest::newRow("own items on folder") << "own" << true << 0 << "F" << false << false;
        // Items that already lie in this folder get no target on its background, in line with the
        // refusal that planDrop gives them.
        QTest::newRow("own items on background") << "own" << true << -1 << "" << false << false;
        QTest::newRow("folder onto itself") << "self" << true << 0 << "" << false << false;
        QTest::newRow("foreign items on folder") << "foreign" << true << 0 << "" << false << false;
        QTest::newRow("text on folder") << "text" << true << 0 << "" << false << false;
    }
    void dragHighlight()
    {
        QFETCH(QString, payload);
        QFETCH(bool, grid);
        QFETCH(int, row);
        QFETCH(QString, folder);
        QFETCH(bool, targeted);
        QFETCH(bool, frame);
        FolderAndFile scene;
        QVERIFY(scene.start(grid ? FileBrowserView::ViewMode::Grid : FileBrowserView::ViewMode::List));
        auto &store = scene.store;
        FileBrowserView &view = *scene.view;
        QMimeData data;
        if (payload == u"files")
            data.setUrls({QUrl::fromLocalFile("/tmp/x.pes")});
        else if (payload == u"own" || payload == u"self" || payload == u"foreign")
            data.setData(bm::remoteItemsMimeType,
                         bm::encodeRemoteItems(payload == u"foreign" ? "127.0.0.1" : store->endpoint(),
                                               {payload == u"self" ? "F" : "a.pes"}));
        else
            data.setText(QStringLiteral("a.pes"));
        QWidget *viewport = view.content()->list()->viewport();
        const QPoint at = row < 0 ? QPoint(viewport->width() - 5, viewport->height() - 5) : cellCentre(view, row);
        // An enter event comes before the move, as in a real drag.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        view.content()->eventFilter(viewport, &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        // Cleared so that the flag read below is the filter's answer.
        move.setAccepted(false);
        view.content()->eventFilter(viewport, &move);
        QCOMPARE(view.content()->dropTargetFolderPath().value_or(QString()), folder);
        QCOMPARE(view.content()->isTargetedForDrop(), targeted);
        QCOMPARE(view.content()->dropHighlight()->isVisible(), frame);
        // The drag is accepted just when something would take it. For own items on the background
        // both sides are false, and so is the answer.
        QCOMPARE(move.isAccepted(), targeted || !folder.isEmpty());
        // The model has to carry the mark too, since the cells are painted from it; row 0 is F in
        // this scene.
        QCOMPARE(view.content()->model()->isDropTarget(0), folder == u"F");
        if (QTest::currentDataTag() == QByteArray("files on folder"))
            saveScreenshot(&view, "browser-drop-folder");
        if (QTest::currentDataTag() == QByteArray("files on background")) {
            view.setPalette(darkPalette());
            saveScreenshot(&view, "browser-drop-area-dark");
        }
        if (QTest::currentDataTag() == QByteArray("files on folder, list"))
            saveScreenshot(&view, "browser-drop-row");

        // Leaving, or dropping, ends every highlight.
        QDragLeaveEvent leave;
        view.content()->eventFilter(viewport, &leave);
        QVERIFY(!view.content()->dropTargetFolderPath() && !view.content()->isTargetedForDrop() &&
                !view.content()->dropHighlight()->isVisible());
        // The move is sent again to bring the highlight back, as the drop would otherwise have
        // nothing to clear.
        view.content()->eventFilter(viewport, &move);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        view.content()->eventFilter(viewport, &drop);
        QVERIFY(!view.content()->dropTargetFolderPath() && !view.content()->isTargetedForDrop() &&
                !view.content()->dropHighlight()->isVisible());
        QVERIFY(!view.content()->model()->isDropTarget(0));
    }

    // A drag resting near the bottom edge scrolls the content until it leaves.
    void dragScrollsNearTheEdge()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        // Sixty rows are more than 420 pixels can hold, and the two-digit numbers keep the names
        // in counting order.
        for (int i = 0; i < 60; ++i)
            f.adapter.tree.addFile(QStringLiteral("design-%1.pes").arg(i, 2, 10, QLatin1Char('0')), "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        FileBrowserView view(store.get(), nullptr);
        view.setViewMode(FileBrowserView::ViewMode::List);
        view.resize(640, 420);
        view.show();
        QWidget *viewport = view.content()->list()->viewport();
        QScrollBar *bar = view.content()->list()->verticalScrollBar();
        // Without anything to scroll, the wait further down could not succeed, and its failure
        // would point at the wrong cause.
        QVERIFY(bar->maximum() > 0);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/tmp/x.pes")});
        // Four pixels above the lower edge, inside the strip that starts the scrolling.
        const QPoint bottom(viewport->width() / 2, viewport->height() - 4);
        QDragEnterEvent enter(bottom, Qt::CopyAction, &data, Qt::LeftButton, {});
        view.content()->eventFilter(viewport, &enter);
        QDragMoveEvent move(bottom, Qt::CopyAction, &data, Qt::LeftButton, {});
        view.content()->eventFilter(viewport, &move);
        // Only one move event was sent, so any further scrolling has to come from the content
        // itself while this wait turns the event loop. A pointer held still sends no events of its
        // own.
        QTRY_VERIFY(bar->value() > 40);
        QVERIFY(view.content()->isDragScrolling());
        QDragLeaveEvent leave;
        view.content()->eventFilter(viewport, &leave);
        // Read after the leave event, so a last step taken before it does not count as a failure
        // to stop.
        const int stopped = bar->value();
        QVERIFY(!view.content()->isDragScrolling()); // nothing is left to move it
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), stopped);
    }

    void dropOnTheEmptyFolder()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFolder("Empty");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QStringLiteral("Empty")));
        FileBrowserView view(store.get(), nullptr);
        view.resize(640, 420);
        view.show();
        // Page 1 is the one for an empty folder. It has no list viewport, so the events below go
        // to the page widget itself.
        QCOMPARE(view.content()->currentIndex(), 1);
        QStringList targets;
        connect(&view, &FileBrowserView::uploadRequested, this,
                [&](const QList<QUrl> &, const QString &to, bool) { targets.append(to); });
        QWidget *page = view.content()->currentWidget();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/tmp/x.pes")});
        const QPoint at = page->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        // The same filter has to serve this page as well; if it watched only the list, an empty
        // folder could not take files.
        view.content()->eventFilter(page, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        view.content()->eventFilter(page, &move);
        QVERIFY(view.content()->isTargetedForDrop());
        QVERIFY(view.content()->dropHighlight()->isVisible());
        saveScreenshot(&view, "browser-drop-empty");
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        view.content()->eventFilter(page, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(!view.content()->isTargetedForDrop() && !view.content()->dropHighlight()->isVisible());
        // The target is the path of the folder on display, not the root, although the drop hit no
        // folder cell.
        QCOMPARE(targets, QStringList{"Empty"});
    }

    // A listing answered with HTTP 200 and "success": false (an SD card not mounted) is a failed
    // listing too: its page says the adapter's words, with or without them; never "This folder
    // is empty.".
    void refusedListing_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("with a text") << QJsonObject{{"success", false},
                                                    {"items", QJsonArray()},
                                                    {"error", "SD card not mounted"}}
                                     << QStringLiteral("SD card not mounted");
        QTest::newRow("without a text") << QJsonObject{{"success", false}, {"items", QJsonArray()}}
                                        << QStringLiteral("The device reported a failure without giving a reason.");
    }
    void refusedListing()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        BrowserFixture f;
        QVERIFY(f.start());
        // Queued before the store loads, so the first listing is the refused one.
        f.adapter.scriptOnce("GET", "/api/files", FakeResponse::json(reply));
        auto store = f.makeStore();
        // The view exists before the listing fails and has to change its page on the store's
        // signal. In failedListing it is built after the failure and has to find it in the store.
        FileBrowserView view(store.get(), nullptr);
        view.show();
        BROWSER_RUN(store->load(QString()));
        QCOMPARE(view.content()->currentIndex(), int(BrowserContent::FailedPage));
        QCOMPARE(view.content()->failureMessage()->text(), message);
        QVERIFY(!view.content()->widget(BrowserContent::EmptyPage)->isVisible());
    }

    // A failed listing shows its failure with a way to try again, never an empty folder.
    void failedListing()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFolder("F");
        f.adapter.tree.addFile("F/rose.pes", "x");
        auto store = f.makeStore();
        // Without any answer pushed, the script still records each dialog, which is how the
        // absence of an alert is checked below.
        DialogScript script;
        f.adapter.scriptOnce("GET", "/api/files", FakeResponse::error(500, "busy"));
        BROWSER_RUN(store->load(QString()));
        QVERIFY(store->listingFailure());
        FileBrowserView view(store.get(), nullptr);
        view.resize(640, 420);
        view.show();
        BrowserContent *content = view.content();
        QCOMPARE(content->currentIndex(), int(BrowserContent::FailedPage));
        QVERIFY(content->failureMessage()->isVisible());
        // The page shows the store's message unchanged, so the text is worded in one place.
        QCOMPARE(content->failureMessage()->text(), store->listingFailure()->message);
        QCOMPARE(content->failureFolder()->fullText(), QStringLiteral("Drop")); // the root failed
        QVERIFY(content->failureFolder()->isVisible());
        QVERIFY(!content->widget(BrowserContent::EmptyPage)->isVisible());
        // Said once, on the page: no alert repeats it.
        QVERIFY(!store->errorMessage());
        // An alert might be opened from the event loop, so it gets a turn before the list of
        // dialogs is checked.
        QCoreApplication::processEvents();
        QVERIFY(script.presented().isEmpty());
        saveLightAndDark(&view, "browser-listing-failed");

        // The scripted error has been used up, so this request is answered from the tree.
        content->tryAgainButton()->click();
        QTRY_COMPARE(content->currentIndex(), int(BrowserContent::ItemsPage));
        QVERIFY(!store->listingFailure());
        QCOMPARE(namesOf(store->items()), QStringList{"F"});

        // Opening a folder fails: the failure replaces the folder shown before; trying again
        // lists the folder that failed.
        script.push({QStringLiteral("OK")});
        // Unlike the failed first listing, this one also sets the store's error message and so
        // raises an alert. Its OK has to be pushed before the folder is opened.
        f.adapter.scriptOnce("GET", "/api/files", FakeResponse::error(500, "busy"));
        BROWSER_RUN(store->open(fileItem("F", true)));
        QCOMPARE(content->currentIndex(), int(BrowserContent::FailedPage));
        // The page names the folder that failed, and the breadcrumbs show where it is.
        QCOMPARE(content->failureFolder()->fullText(), QStringLiteral("F"));
        // Root and F make two breadcrumbs although F was never listed; the trail follows the
        // failed folder along with the page.
        QCOMPARE(view.topBar()->breadcrumbButtons().size(), 2);
        QCOMPARE(view.topBar()->breadcrumbButtons().last()->toolTip(), QStringLiteral("F"));
        QVERIFY(view.topBar()->breadcrumbButtons().last()->property("current").toBool());
        // The alert's OK clears the message. Waiting for that keeps the dialog out of the way of
        // the screenshots and of the retry.
        QTRY_VERIFY(!store->errorMessage());
        saveLightAndDark(&view, "browser-listing-failed-folder");
        content->tryAgainButton()->click();
        QTRY_COMPARE(store->currentPath(), QStringLiteral("F"));
        QCOMPARE(content->currentIndex(), int(BrowserContent::ItemsPage));

        // The same from the toolbar's Refresh: it asks for the folder that failed (G), not for
        // the one shown before it (F).
        f.adapter.tree.addFolder("F/G");
        f.adapter.tree.addFile("F/G/tulip.pes", "x");
        // G was added to the tree after F had been listed, so F is listed again before G is opened
        // from it.
        BROWSER_RUN(store->refresh());
        script.push({QStringLiteral("OK")});
        f.adapter.scriptOnce("GET", "/api/files", FakeResponse::error(500, "busy"));
        BROWSER_RUN(store->open(fileItem("F/G", true)));
        QCOMPARE(content->failureFolder()->fullText(), QStringLiteral("F/G"));
        QTRY_VERIFY(!store->errorMessage());
        view.actions()->action(BrowserActions::Refresh)->trigger();
        QTRY_COMPARE(store->currentPath(), QStringLiteral("F/G"));
        QCOMPARE(content->currentIndex(), int(BrowserContent::ItemsPage));
        QCOMPARE(namesOf(store->items()), QStringList{"tulip.pes"});
        // Checks the request itself: a refresh that asked for F would send the path of the folder
        // shown before.
        QCOMPARE(f.adapter.requestsTo("/api/files").last().queryValue("path"), QStringLiteral("F/G"));
    }

    // Return on the current item: a folder opens, a design asks for its preview window (with its
    // INF), another file does nothing; Backspace goes back to where the folder was.
    void returnOpens()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFolder("Roses");
        f.adapter.tree.addFile("Roses/inner.txt", "x");
        f.adapter.tree.addFile("tulip.exp", "x");
        f.adapter.tree.addFile("tulip.inf", "x");
        f.adapter.tree.addFile("notes.txt", "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        FileBrowserView view(store.get(), nullptr);
        view.resize(700, 420);
        view.show();
        QSignalSpy previews(&view, &FileBrowserView::previewWindowRequested);
        QListView *list = view.content()->list();
        // Makes the named row current and sends the key to the list. Rows are found by their text,
        // so the test does not depend on the sort order.
        auto pressOn = [&](const QString &name, Qt::Key key) {
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QModelIndex index = list->model()->index(row, 0);
                if (index.data(Qt::DisplayRole).toString() == name)
                    list->setCurrentIndex(index);
            }
            // A name that is not listed leaves the current item as it was; this stops the helper
            // before the key would go to the wrong one.
            QCOMPARE(list->currentIndex().data(Qt::DisplayRole).toString(), name);
            QTest::keyClick(list, key);
        };
        pressOn(QStringLiteral("notes.txt"), Qt::Key_Return);
        // Return sends its signal within the key press, so the count can be read without waiting.
        QCOMPARE(previews.size(), 0);
        pressOn(QStringLiteral("tulip.exp"), Qt::Key_Return);
        QCOMPARE(previews.size(), 1);
        QCOMPARE(previews.first().at(0).value<RemoteFileItem>().path, QStringLiteral("tulip.exp"));
        // The companion is found by the design's base name: tulip.exp brings tulip.inf. It travels
        // as a second argument because the preview needs both.
        QCOMPARE(previews.first().at(1).value<std::optional<QString>>(), std::optional<QString>("tulip.inf"));
        pressOn(QStringLiteral("Roses"), Qt::Key_Return);
        QTRY_COMPARE(store->currentPath(), QStringLiteral("Roses"));
        // The path, the items and the end of loading are waited for one by one, so Backspace is
        // pressed on a folder that is completely listed.
        QTRY_COMPARE(namesOf(store->items()), QStringList{"inner.txt"});
        QTRY_VERIFY(!store->isLoading());
        QTest::keyClick(list, Qt::Key_Backspace);
        QTRY_COMPARE(store->currentPath(), QString());
    }

    void overlays()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFile("rose.pes", "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        // Declared before the view, which holds a pointer to it, so that it is destroyed after the
        // view.
        DeviceStore devices(&f.client, &f.events, f.work.services());
        FileBrowserView view(store.get(), &devices);
        view.resize(640, 420);
        view.show();
        QVERIFY(!view.overlays()->lockOverlay()->isVisible());

        QStringList seen;
        // Collects each countdown text once, and only while the label can be seen. It is connected
        // before the lock starts, or the first value would be missed.
        connect(store.get(), &FileBrowserStore::lockSecondsRemainingChanged, &view, [&] {
            if (view.overlays()->lockCountdownLabel()->isVisible() &&
                !seen.contains(view.overlays()->lockCountdownLabel()->text()))
                seen.append(view.overlays()->lockCountdownLabel()->text());
        });
        // In real time the lock holds for ten seconds, long enough for the screenshot and the
        // input checks. At the scale of 0.02 it would be over in about 0.2 s.
        Timings::setScale(1.0);
        store->startLock(QStringLiteral("Device is restarting…"), 10);
        QVERIFY(view.overlays()->lockOverlay()->isVisible());
        QCOMPARE(view.overlays()->lockCountdownLabel()->text(), QStringLiteral("Available again in 10 s"));
        saveScreenshot(&view, "browser-lock");
        // Clicks on the content do not reach it while locked.
        const QPoint onList =
            view.content()->list()->mapTo(&view, view.content()->list()->rect().topLeft() + QPoint(40, 40));
        // childAt finds the widget that lies on top at this point, the one a real click would hit.
        // Clicking the list directly would go round the overlay and prove nothing.
        QTest::mouseClick(view.childAt(onList), Qt::LeftButton, {}, view.childAt(onList)->mapFrom(&view, onList));
        QVERIFY(store->selection().isEmpty());
        // Nor do keys: the covered files take no focus and no arrow.
        view.content()->list()->setFocus();
        // The key is delivered to the list whether or not it has the focus, so the list itself has
        // to turn it away.
        QTest::keyClick(view.content()->list(), Qt::Key_Right);
        QVERIFY(!view.content()->list()->hasFocus());
        QVERIFY(store->selection().isEmpty());
        Timings::setScale(0.02);
        // A new lock replaces the running one and counts from 10 again, now at the short scale, so
        // the test need not sit through ten seconds.
        store->startLock(QStringLiteral("Device is restarting…"), 10);
        QTRY_VERIFY_WITH_TIMEOUT(!view.overlays()->lockOverlay()->isVisible(), 10000);
        QStringList expected;
        // Expects 10 down to 1, each once and in order, with no "0 s" at the end. The second start
        // repeats "10 s", which the collector has already noted and does not add again.
        for (int i = 10; i >= 1; --i)
            expected.append(QStringLiteral("Available again in %1 s").arg(i));
        QCOMPARE(seen, expected);

        // The scanning flag is set directly on the device store's state. The overlay follows
        // within the call, so no waiting is needed here or when it is cleared.
        stateOf(devices).setIsScanning(true);
        QVERIFY(view.overlays()->scanningOverlay()->isVisible());
        view.setPalette(darkPalette());
        saveScreenshot(&view, "browser-scanning-dark");
        stateOf(devices).setIsScanning(false);
        QVERIFY(!view.overlays()->scanningOverlay()->isVisible());
    }

    void dialogs()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFolder("F");
        f.adapter.tree.addFile("rose.pes", "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        FileBrowserView view(store.get(), nullptr);
        view.resize(640, 420);
        view.show();
        DialogScript script;

        // The name is typed with spaces around it and the folder is created as "Neu", so the
        // dialog trims what it passes on.
        script.push({QStringLiteral("Create"), QStringLiteral("  Neu  ")});
        action(view, "newFolder")->trigger();
        QTRY_VERIFY(f.adapter.tree.isFolder("Neu"));
        QCOMPARE(script.presented().last().title, QStringLiteral("New Folder"));

        // Return in the field renames.
        script.push({{}, {}, [](QDialog *d) {
                         auto *field = d->findChild<QLineEdit *>();
                         field->setText(QStringLiteral("tulip.pes"));
                         QTest::keyClick(field, Qt::Key_Return);
                     }});
        // The menu is deleted as soon as the statement ends; the rename has to go on without it.
        std::unique_ptr<QMenu>(view.content()->makeItemMenu(fileItem("rose.pes")))
            ->findChild<QAction *>("rename")
            ->trigger();
        QTRY_VERIFY(f.adapter.tree.isFile("tulip.pes"));
        QCOMPARE(script.presented().last().message, QStringLiteral("rose.pes"));

        // The title takes the name from the listing. Before tulip.pes is listed, the dialog would
        // ask "Delete 1 items?".
        QTRY_VERIFY(namesOf(store->items()).contains(QStringLiteral("tulip.pes")) && !store->isLoading());
        store->setSelection({"tulip.pes"});
        script.push({QStringLiteral("Cancel")});
        action(view, "delete")->trigger();
        QTRY_COMPARE(script.presented().last().title, QStringLiteral("Delete \"tulip.pes\"?"));
        store->setSelection({"tulip.pes", "F"});
        script.push({QStringLiteral("Cancel")});
        action(view, "delete")->trigger();
        QTRY_COMPARE(script.presented().last().title, QStringLiteral("Delete 2 items?"));
        script.push({QStringLiteral("Delete")});
        // With the selection empty, a delete that went by the selection and not by the menu's item
        // would have nothing to remove, and the wait would fail.
        store->setSelection({}); // the item's menu deletes the item alone
        std::unique_ptr<QMenu>(view.content()->makeItemMenu(fileItem("tulip.pes")))
            ->findChild<QAction *>("delete")
            ->trigger();
        QTRY_VERIFY(!f.adapter.tree.exists("tulip.pes"));

        // Store-bound alerts: shown once per value, OK clears the field.
        script.push({QStringLiteral("OK")});
        // The markup has to arrive in the message as typed characters, because an adapter's text
        // may contain such signs.
        store->setErrorMessage(QStringLiteral("<b>Storage</b> is full"));
        QTRY_VERIFY(!store->errorMessage());
        QCOMPARE(script.presented().last().title, QStringLiteral("Error"));
        QCOMPARE(script.presented().last().message, QStringLiteral("<b>Storage</b> is full"));
        // A newer error that arrives while the alert is open is shown once that one is answered.
        store->setErrorMessage(QStringLiteral("Storage is full"));
        QTRY_COMPARE(script.presented().last().message, QStringLiteral("Storage is full"));
        // The dialog is kept by pointer, since the last entry of the list will be another one once
        // the second alert opens.
        QDialog *first = script.presented().last().dialog;
        const qsizetype shown = script.presented().size();
        store->setErrorMessage(QStringLiteral("The device did not answer in time."));
        // Closing the first alert may not clear the field blindly: it holds the newer message by
        // now, and clearing it would lose an error that nobody has seen.
        DialogScript::answer(first, {QStringLiteral("OK")});
        QCOMPARE(store->errorMessage(), QStringLiteral("The device did not answer in time."));
        // Exactly one more dialog: the newer error is neither dropped nor shown twice.
        QTRY_COMPARE(script.presented().size(), shown + 1);
        QCOMPARE(script.presented().last().message, QStringLiteral("The device did not answer in time."));
        DialogScript::answer(script.presented().last().dialog, {QStringLiteral("OK")});
        QTRY_VERIFY(!store->errorMessage());

        script.push({QStringLiteral("OK")});
        store->setUnsafeNameWarning(QStringLiteral("Blüte.pes"));
        // The warning is cleared by its OK in the same way as the error, so the same text set
        // again later would be shown again.
        QTRY_VERIFY(!store->unsafeNameWarning());
        QCOMPARE(script.presented().last().title, QStringLiteral("Special Characters in Filename"));
        QVERIFY(script.presented().last().message.startsWith(QStringLiteral("The filename \"Blüte.pes\" contains")));

        // Companion files: Upload All passes both lists with the skip flag, once.
        QList<std::tuple<QList<QUrl>, QString, bool>> uploads;
        // Records all three arguments. The last one tells the receiver to skip the companion
        // check, which would otherwise ask the same question again after Upload All.
        connect(&view, &FileBrowserView::uploadRequested, this,
                [&](const QList<QUrl> &urls, const QString &to, bool skip) {
                    uploads.append({urls, to, skip});
                });
        const QList<QUrl> originals{QUrl::fromLocalFile("/tmp/rose.pes")};
        const QList<QUrl> companions{QUrl::fromLocalFile("/tmp/rose.inf")};
        script.push({QStringLiteral("Upload All")});
        store->setPendingCompanionUpload(
            FileBrowserStore::CompanionUploadInfo{QUuid::createUuid(), originals, companions, QStringLiteral("F")});
        QTRY_COMPARE(uploads.size(), 1);
        // The originals come first and the companions after them, in one list and one signal.
        QCOMPARE(std::get<0>(uploads[0]), originals + companions);
        QCOMPARE(std::get<1>(uploads[0]), QStringLiteral("F"));
        QVERIFY(std::get<2>(uploads[0]));
        QVERIFY(!store->pendingCompanionUpload());
        script.push({QStringLiteral("Stitch File Only")});
        store->setPendingCompanionUpload(
            FileBrowserStore::CompanionUploadInfo{QUuid::createUuid(), originals, companions, QString()});
        QTRY_COMPARE(uploads.size(), 2);
        // Only the design is passed on; the companions are left out without asking again.
        QCOMPARE(std::get<0>(uploads[1]), originals);
        script.push({QStringLiteral("Cancel")});
        store->setPendingCompanionUpload(
            FileBrowserStore::CompanionUploadInfo{QUuid::createUuid(), originals, companions, QString()});
        // The pending value is emptied only when the dialog has been answered. Waiting for that
        // first makes the unchanged count of two mean that Cancel uploads nothing.
        QTRY_VERIFY(!store->pendingCompanionUpload());
        QCOMPARE(uploads.size(), 2);

        // The ZIP sheet hook gets the built-in extensions without a device store.
        QSet<QString> allowed;
        connect(&view, &FileBrowserView::zipImportRequested, this,
                [&](const FileBrowserStore::ZIPSheetInfo &, const QSet<QString> &exts) { allowed = exts; });
        store->setPendingZIP(
            FileBrowserStore::ZIPSheetInfo{QUuid::createUuid(), QUrl::fromLocalFile("/tmp/a.zip"), QString()});
        // The signal comes within the setter, so the set is filled already. This view was built
        // with a null device store, hence the fallback list.
        QCOMPARE(allowed, FileBrowserStore::fallbackUploadExtensions());
    }

    void alertScreens()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        auto store = f.makeStore();
        FileBrowserView view(store.get(), nullptr);
        view.resize(640, 420);
        view.show();
        // Nothing is pushed, so the alert stays open for the two screenshots and is then answered
        // by hand.
        DialogScript script;
        store->setPendingCompanionUpload(FileBrowserStore::CompanionUploadInfo{
            QUuid::createUuid(),
            {QUrl::fromLocalFile("/tmp/rose.pes")},
            {QUrl::fromLocalFile("/tmp/rose.inf"), QUrl::fromLocalFile("/tmp/rose.jpg")},
            QString()});
        QTRY_COMPARE(script.presented().size(), 1);
        QDialog *alert = script.presented().first().dialog;
        saveLightAndDark(alert, "browser-companion-alert");
        DialogScript::answer(alert, {QStringLiteral("Cancel")});
    }

    void quoteBanner_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("lang"); // "" : no request
        // The days just before and just after show that the quote belongs to one date and not to a
        // range.
        QTest::newRow("24 May") << QDate(2026, 5, 24) << QLocale(QLocale::English) << "";
        QTest::newRow("26 May") << QDate(2026, 5, 26) << QLocale(QLocale::English) << "";
        QTest::newRow("25 May en") << QDate(2026, 5, 25) << QLocale(QLocale::English) << "en";
        // Only the language part of the locale is used, so de_AT asks for "de". French asks for
        // "en", the fallback in these rows.
        QTest::newRow("25 May de_AT") << QDate(2026, 5, 25) << QLocale(QLocale::German, QLocale::Austria) << "de";
        QTest::newRow("25 May fr") << QDate(2026, 5, 25) << QLocale(QLocale::French) << "en";
    }
    void quoteBanner()
    {
        QFETCH(QDate, day);
        QFETCH(QLocale, locale);
        QFETCH(QString, lang);
        BrowserFixture f;
        QVERIFY(f.start());
        // The English quote contains markup, which makes the check for plain text below a real
        // one.
        f.adapter.quotes.insert("en", "<b>Don't panic.</b>");
        f.adapter.quotes.insert("de", "Keine Panik.");
        auto store = f.makeStore();
        // Set before the view is built, since the request takes its language from the default
        // locale.
        QLocale::setDefault(locale);
        FileBrowserView view(store.get(), nullptr);
        // Given before the view is shown, because showing it starts the check of the date. The
        // fixed day frees the test from the real calendar.
        view.setDateSource([day] { return day; });
        view.resize(640, 420);
        view.show();
        if (lang.isEmpty()) {
            // Without this wait the empty request list would prove little, as a request could
            // still be on its way.
            QTRY_COMPARE(boundWaits(&view), 0); // a request the view made has been answered
            QVERIFY(f.adapter.requestsTo("/api/hhgttg").isEmpty());
            QVERIFY(!view.overlays()->quoteBanner()->isVisible());
        } else {
            QTRY_VERIFY(view.overlays()->quoteBanner()->isVisible());
            QCOMPARE(f.adapter.requestsTo("/api/hhgttg").size(), 1);
            QCOMPARE(f.adapter.requestsTo("/api/hhgttg").first().queryValue("lang"), lang);
            // The last label in the banner holds the quote itself.
            auto *text = view.overlays()->quoteBanner()->findChildren<QLabel *>().last();
            QCOMPARE(text->textFormat(), Qt::PlainText);
            QCOMPARE(text->text(), f.adapter.quotes.value(lang));
            if (lang == u"en") {
                saveScreenshot(&view, "browser-quote");
                view.setPalette(darkPalette());
                saveScreenshot(&view, "browser-quote-dark");
                // The close symbol takes the dark palette's shade, as the text beside it does.
                const auto *close = view.overlays()->quoteBanner()->findChild<QToolButton *>("quoteClose");
                const QIcon dark = Symbols::tintedIcon("xmark", Theme::color(ColorRole::Tertiary, darkPalette()));
                // Icons cannot be compared directly, so both are drawn at the same size and their
                // pixels compared.
                QCOMPARE(close->icon().pixmap(16).toImage(), dark.pixmap(16).toImage());
            }
            view.overlays()->quoteBanner()->findChild<QToolButton *>("quoteClose")->click();
            QVERIFY(!view.overlays()->quoteBanner()->isVisible());
            // Returning to this adapter (the view shown again) checks again: the banner is back.
            view.hide();
            view.show();
            QTRY_VERIFY(view.overlays()->quoteBanner()->isVisible());
            // Closing the banner counts only until the view is shown again; that asks the adapter
            // a second time.
            QCOMPARE(f.adapter.requestsTo("/api/hhgttg").size(), 2);
            view.hide();
            view.show(); // a quote is shown: no request
            QTRY_COMPARE(boundWaits(&view), 0);
            // Showing the view while the quote is still up sends nothing more, so the count stays
            // at two.
            QCOMPARE(f.adapter.requestsTo("/api/hhgttg").size(), 2);
        }
        // The default locale belongs to the whole process, and later tests expect English again.
        QLocale::setDefault(QLocale(QLocale::English));
    }

    void quoteFailureIsSilent()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        // Set for every request and not for one, so a second try would fail in the same way.
        f.adapter.script("GET", "/api/hhgttg", FakeResponse::error(500, "nope"));
        auto store = f.makeStore();
        FileBrowserView view(store.get(), nullptr);
        view.setDateSource([] { return QDate(2026, 5, 25); });
        view.show();
        // The request is awaited before its handling: a count of zero pending waits would also
        // hold before the request had begun.
        QTRY_COMPARE(f.adapter.requestsTo("/api/hhgttg").size(), 1);
        QTRY_COMPARE(boundWaits(&view), 0); // the failed reply has been handled
        QVERIFY(!view.overlays()->quoteBanner()->isVisible());
        // A missing quote is no reason to disturb the user, so the failure may not reach the field
        // that raises the "Error" alert.
        QVERIFY(!store->errorMessage());
    }

    void detailWindow()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFolder("Designs");
        f.adapter.tree.addFile("rose.pes", "x");
        DeviceStore devices(&f.client, &f.events, f.work.services());
        // openWindow is static but uses what is registered on this object, so the router has to be
        // alive when it is called.
        WindowRouter router;
        router.registerWindow(
            "file-browser",
            [&f, &devices](const QVariant &host) {
                // The factory gives the device store to the window but a null one to the window's
                // own store. The window can thus show the scanning state while its store stays
                // apart from the application's device store.
                return new FileBrowserDetailWindow(
                    host.toString(),
                    FileBrowserStore::Services{&f.client, &f.events, &f.previews, nullptr, f.work.services()},
                    &devices);
            },
            [](const QVariant &host) { return host.toString(); });
        QVERIFY(WindowRouter::openWindow("file-browser", f.adapter.host()));
        auto windows = QApplication::topLevelWidgets();
        FileBrowserDetailWindow *window = nullptr;
        // Keeps the first window of this type and passes over the other top-level widgets, for
        // which the cast gives null.
        for (QWidget *w : windows)
            window = window ? window : qobject_cast<FileBrowserDetailWindow *>(w);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), f.adapter.host());
        // Its size, or what the screen holds of it.
        const QSize frame = window->frameGeometry().size() - window->size();
        // The frame counts against the screen but not in size(). With 1024 × 600 available and a
        // title bar of 30 the expected size is 820 × 570: the width fits and the height is cut.
        QCOMPARE(window->size(), QSize(820, 580).boundedTo(window->screen()->availableGeometry().size() - frame));
        QTRY_COMPARE(namesOf(window->store()->items()), (QStringList{"Designs", "rose.pes"}));
        // Opening the window lists the root once, so building the view and showing it do not each
        // start a listing.
        QCOMPARE(f.adapter.requestsTo("/api/files").size(), 1);
        QVERIFY(!window->store()->deviceStore());
        saveScreenshot(window, "browser-window");
        // The window's view shows the application's scanning; its store counts no transfers.
        stateOf(devices).setIsScanning(true);
        QVERIFY(window->view()->overlays()->scanningOverlay()->isVisible());
        saveScreenshot(window, "browser-window-scanning");
        stateOf(devices).setIsScanning(false);
        QVERIFY(!window->view()->overlays()->scanningOverlay()->isVisible());
        // Closed while the fixture and the device store, to which the window holds pointers, still
        // exist.
        window->close();
    }
};

// Supplies main() with a QApplication, which the widgets, palettes and screens used here need.
QTEST_MAIN(TestView)
#include "tst_view.moc"
