// The ZIP selection sheet: every phase on screen (build/screens/zip-sheet-*.png), choosing rows,
// Escape, and a whole import against the fake adapter.

#include "BrowserTestSupport.h"
#include "Screenshot.h"
#include "browser_ui/ZIPSelectionView.h"
#include "common/EnglishPlurals.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QTest>

using namespace loomcast;
using namespace loomcast::test;
using Phase = ZIPSelectionViewModel::Phase;

// Lets a ZIPSheetState travel through a QVariant, which QTest::addColumn and QFETCH need for the
// state column of phasesOnScreen. The macro specialises a Qt template, so it has to stand outside
// any namespace and name the type in full.
Q_DECLARE_METATYPE(loomcast::ZIPSheetState)

namespace {

// An archive written by Python's zipfile, which stores names exactly as given.
QString pythonArchive(const QTemporaryDir &dir, const QStringList &names)
{
    // The archive lives inside the caller's temporary directory, so that directory must outlive
    // each use of the returned path. An empty result means that Python did not start, did not
    // finish within 20 seconds or exited with an error; callers then skip their test.
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    for n in sys.argv[2:]: z.writestr(n, 'data of ' + n)\n");
    QProcess python;
    // With -c, Python sets sys.argv[0] to "-c", so the archive path is argv[1] and the entry names
    // start at argv[2]. No shell is involved, so a name such as "../evil.pes" arrives unchanged.
    python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script, path} + names);
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return {};
    return path;
}

// Collects what a reader of the sheet would see. Visibility is judged relative to the given
// widget, so labels hidden inside it, or inside a hidden container of it, are left out.
QStringList labelTexts(const QWidget *widget)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>()) {
        if (label->isVisibleTo(widget) && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

// Finds a visible button by its exact text, or returns nullptr. Tests use it both to press buttons
// and to check captions, since a count inside the text, as in "Upload 3 Files", must match too.
QPushButton *button(const QWidget *widget, const QString &text)
{
    for (QPushButton *b : widget->findChildren<QPushButton *>()) {
        if (b->isVisibleTo(widget) && b->text() == text)
            return b;
    }
    return nullptr;
}

ZIPEntryItem entry(const QString &path)
{
    // Splits at the last slash: "Animals/Birds/owl.pes" gives the name "owl.pes" and the folder
    // "Animals/Birds". Without a slash lastIndexOf returns -1, so mid(0) keeps the whole path as
    // the name and the folder stays empty. Each call makes a new id, so the ids put into a
    // selection must come from these very items.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return {QUuid::createUuid(), path.mid(slash + 1), slash < 0 ? QString() : path.left(slash), path};
}

} // namespace

// Drives the sheet in two ways. The phase tests let a missing archive run into its error and then
// draw hand-made states with showState, while the key and import tests read a real archive and
// follow the model through its phases. Each test function, and each data row, gets a new fixture
// in init; the sheets are local variables of the tests, so they are gone before cleanup destroys
// the adapter and client they were given.
class TestZipSheet : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;
    std::unique_ptr<BrowserFixture> m_fixture;

    // Builds a sheet wired to the current fixture, so init must have run. The jobs are set here,
    // before a test shows the view. The completion is empty, so tests read the outcome from the
    // model, the dialog result and the adapter.
    std::unique_ptr<ZIPSelectionView> sheet(const QString &zip, const QString &destination = {})
    {
        auto view =
            std::make_unique<ZIPSelectionView>(zip, m_fixture->adapter.host(), QSet<QString>{QStringLiteral("pes")},
                                               destination, ZIPSelectionViewModel::Completion{}, &m_fixture->client);
        view->model().setJobs(m_fixture->work.services(), QString());
        return view;
    }

private slots:
    void initTestCase() { EnglishPlurals::install(); } // as the program does at start

    // Runs before each test function and each data row, so files sent to the adapter in one test
    // are not found by the next.
    void init()
    {
        m_fixture = std::make_unique<BrowserFixture>();
        QVERIFY(m_fixture->start());
    }
    void cleanup() { m_fixture.reset(); }

    void phasesOnScreen_data()
    {
        // The column names must match the QFETCH variables in phasesOnScreen. The cancel column
        // says whether a Cancel button is visible: it is expected while analyzing, ready, failed
        // to read or empty, and absent while uploading, after success and after an upload error.
        QTest::addColumn<ZIPSheetState>("state");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("cancel");
        const QList<ZIPEntryItem> items{entry("Flowers/rose.pes"), entry("Flowers/tulip.pes"), entry("anchor.pes"),
                                        entry("Animals/Birds/owl.pes"), entry("Animals/cat.pes")};
        // Chooses the first four of the five items and leaves out cat.pes, so the count of files
        // found (5) and the count on the upload button (4) differ and cannot be mixed up
        // unnoticed.
        QSet<QUuid> chosen;
        for (const ZIPEntryItem &i : items.mid(0, 4))
            chosen.insert(i.id);
        QTest::newRow("analyzing") << ZIPSheetState{} << "analyzing" << QStringList{"Analyzing..."} << true;
        QTest::newRow("ready") << ZIPSheetState{Phase::ready(items), chosen, true, 2, "Designs/Spring"} << "ready"
                               << QStringList{"5 files found", "Preserve Folder Structure", "Designs/Spring",
                                              "2 files with unsafe names were left out."}
                               << true;
        QTest::newRow("uploading") << ZIPSheetState{Phase::uploading(2, 5), {}, true, 0, {}} << "uploading"
                                   << QStringList{"Uploading 2 of 5..."} << false;
        QTest::newRow("done") << ZIPSheetState{Phase::done(5, 2), {}, true, 0, {}} << "done"
                              << QStringList{"5 Files Sent", "2 files were renamed to avoid duplicates."} << false;
        QTest::newRow("error") << ZIPSheetState{Phase::error("The file is not a ZIP archive."), {}, true, 0, {}}
                               << "error" << QStringList{"Cannot Read Archive", "The file is not a ZIP archive."}
                               << true;
        QTest::newRow("empty") << ZIPSheetState{Phase::empty(), {}, true, 0, {}} << "empty"
                               << QStringList{"No Matching Files"} << true;
        QTest::newRow("upload error") << ZIPSheetState{Phase::uploadError(
                                                           "Upload failed. Please check the connection and try again."),
                                                       {},
                                                       true,
                                                       0,
                                                       {}}
                                      << "upload-error" << QStringList{"Upload Failed"} << false;
    }

    void phasesOnScreen()
    {
        QFETCH(ZIPSheetState, state);
        QFETCH(QString, name);
        QFETCH(QStringList, texts);
        auto view = sheet(QStringLiteral("/nonexistent.zip"));
        view->show();
        // The real reading ends in an error; the state under test is drawn after it.
        QTRY_COMPARE(view->model().phase().kind, Phase::Kind::error);
        // Draws the given state without touching the model, which stays in its error phase.
        view->showState(state);
        // Checked for each phase, so the sheet keeps one size however much or little a phase
        // shows.
        QCOMPARE(view->size(), QSize(420, 480));
        const QImage shot = saveScreenshot(view.get(), QStringLiteral("zip-sheet-") + name);
        QVERIFY(!shot.isNull());
        const QStringList shown = labelTexts(view.get());
        for (const QString &text : texts)
            QVERIFY2(shown.contains(text), qPrintable(text + " not in " + shown.join(" | ")));
        // QTEST compares with the cancel column of the current data row.
        QTEST(button(view.get(), QStringLiteral("Cancel")) != nullptr, "cancel");
        if (name == QLatin1String("ready") || name == QLatin1String("done")) {
            view->setPalette(darkPalette());
            saveScreenshot(view.get(), QStringLiteral("zip-sheet-") + name + QStringLiteral("-dark"));
        }
        // Four, not five: the button counts the chosen rows.
        if (name == QLatin1String("ready"))
            QVERIFY(button(view.get(), QStringLiteral("Upload 4 Files")));
    }

    // Every counted text follows its number: one file, two files.
    void countedTexts_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("one") << 1
                             << QStringList{"1 file found", "Upload 1 File", "1 file with an unsafe name was left out.",
                                            "1 File Sent", "1 file was renamed to avoid duplicates."};
        QTest::newRow("two") << 2
                             << QStringList{"2 files found", "Upload 2 Files",
                                            "2 files with unsafe names were left out.", "2 Files Sent",
                                            "2 files were renamed to avoid duplicates."};
    }

    // Needs no sheet, because the texts come from the state alone. The one number n serves as the
    // files found, chosen, left out, sent and renamed, so each text is tried with the same count.
    void countedTexts()
    {
        QFETCH(int, n);
        QFETCH(QStringList, texts);
        QList<ZIPEntryItem> items;
        QSet<QUuid> chosen;
        for (int i = 0; i < n; ++i) {
            items.append(entry(QStringLiteral("design%1.pes").arg(i)));
            chosen.insert(items.last().id);
        }
        const ZIPSheetState ready{Phase::ready(items), chosen, true, n, {}};
        const ZIPSheetState done{Phase::done(n, n), {}, true, 0, {}};
        // The order of these calls must follow the order of the lists in countedTexts_data. The
        // outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((QStringList{ready.countText(), ready.uploadButtonText(), ready.leftOutText(), done.sentText(),
                              done.renamedText()}),
                 texts);
    }

    void escapeClosesExceptWhileUploading()
    {
        auto view = sheet(QStringLiteral("/nonexistent.zip"));
        view->show();
        QTRY_COMPARE(view->model().phase().kind, Phase::Kind::error);
        // Only the drawn state says uploading here; the model is still in the error phase. Escape
        // must therefore follow what the sheet shows.
        view->showState({Phase::uploading(1, 3), {}, true, 0, {}});
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QVERIFY(view->isVisible());
        // Redraws from the model, which brings the error phase back, and from there Escape closes
        // the sheet as rejected.
        view->showState(ZIPSheetState::of(view->model()));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(view->result(), int(QDialog::Rejected));
    }

    // The rows from the keyboard: the sheet opens on them, Space and Return switch the current row
    // (Return never sends), and each row says whether it is on, as a check box does.
    void rowsByKeys()
    {
        QTemporaryDir dir;
        const QString zip = pythonArchive(dir, {"x/rose.pes", "tulip.pes", "a.pes"});
        if (zip.isEmpty())
            QSKIP("python3 is not available");
        auto view = sheet(zip);
        view->show();
        QTRY_COMPARE(view->model().phase().kind, Phase::Kind::ready);
        QListView *list = view->entryList();
        QCOMPARE(view->focusWidget(), list);
        QVERIFY(button(view.get(), QStringLiteral("Upload 3 Files")));
        QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(list);
        QVERIFY(rows);
        QCOMPARE(rows->text(QAccessible::Name), QStringLiteral("Files in the Archive"));
        // The accessible children of an item view are numbered cell by cell, row after row, so the
        // child index is row times column count plus column. With a single column that is just the
        // row number.
        const auto row = [&](int i) {
            const QModelIndex index = list->model()->index(i, 0);
            return rows->child(i * list->model()->columnCount() + index.column());
        };
        // Looks the row up by its text, so the test does not depend on where the model places
        // rose.pes.
        const int roseRow =
            list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, "rose.pes").value(0).row();
        QCOMPARE(row(roseRow)->text(QAccessible::Name), QStringLiteral("rose.pes, in x"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(row(i)->state().checkable && row(i)->state().checked);

        list->setFocus();
        // Down leads to row 1, which also shows that row 0 was current when the sheet opened.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 1);
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(button(view.get(), QStringLiteral("Upload 2 Files")));
        QVERIFY(row(1)->state().checkable && !row(1)->state().checked);
        QVERIFY(row(0)->state().checked && row(2)->state().checked);
        // Row 1 was switched off by Space, so Return switches it on again and the count goes from
        // 2 back to 3.
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(button(view.get(), QStringLiteral("Upload 3 Files")));
        QVERIFY(row(1)->state().checked);
        QTest::keyClick(list, Qt::Key_Up);
        // Enter is the keypad key, which Qt reports separately from Return. It switches row 0 off,
        // so the count drops to 2 again.
        QTest::keyClick(list, Qt::Key_Enter);
        QVERIFY(button(view.get(), QStringLiteral("Upload 2 Files")));
        QVERIFY(!row(0)->state().checked);
        // Still choosing: nothing was sent.
        QCOMPARE(view->model().phase().kind, Phase::Kind::ready);
        // Both upload addresses are checked, so a transfer started either way would be noticed.
        QVERIFY(m_fixture->adapter.requestsTo(QStringLiteral("/api/upload/file")).isEmpty());
        QVERIFY(m_fixture->adapter.requestsTo(QStringLiteral("/api/upload/session")).isEmpty());
        saveLightAndDark(view.get(), QStringLiteral("zip-sheet-keys"));
    }

    void chooseAndImport()
    {
        QTemporaryDir dir;
        // Five names for four rows: "../evil.pes" is left out and counted. The three rose.pes
        // differ only by folder, which sets up the name clash once folders are dropped.
        const QString zip = pythonArchive(dir, {"x/rose.pes", "y/rose.pes", "z/rose.pes", "a.pes", "../evil.pes"});
        if (zip.isEmpty())
            QSKIP("python3 is not available");
        auto view = sheet(zip);
        view->show();
        QTRY_COMPARE(view->model().phase().kind, Phase::Kind::ready);
        QCOMPARE(view->model().phase().entries.size(), 4);
        QCOMPARE(view->model().leftOutCount(), 1);
        QVERIFY2(labelTexts(view.get()).contains(QStringLiteral("1 file with an unsafe name was left out.")),
                 qPrintable(labelTexts(view.get()).join("|")));
        QVERIFY(button(view.get(), QStringLiteral("Deselect All")));

        // Tapping the far end of a row toggles it; the buttons follow at once.
        QListView *list = view->entryList();
        QVERIFY(list);
        QCOMPARE(list->model()->rowCount(), 4);
        // The click lands 3 pixels inside the right edge, far from the text, so it proves that the
        // whole width of the row reacts.
        const QRect firstRow = list->visualRect(list->model()->index(0, 0));
        QCOMPARE(firstRow.width(), list->viewport()->width()); // the row spans the list
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(firstRow.right() - 3, firstRow.center().y()));
        QCOMPARE(view->model().selectedIDs().size(), 3);
        QVERIFY(button(view.get(), QStringLiteral("Select All")));
        QVERIFY(button(view.get(), QStringLiteral("Upload 3 Files")));
        // The same control changes its caption: with 3 of 4 rows chosen it offers Select All, and
        // with all 4 it offers Deselect All. Each step therefore looks the button up again by its
        // new text. Here the selection goes from 3 to 4 and then to 0.
        button(view.get(), QStringLiteral("Select All"))->click();
        button(view.get(), QStringLiteral("Deselect All"))->click();
        QPushButton *none = button(view.get(), QStringLiteral("No Files Selected"));
        QVERIFY(none && !none->isEnabled());
        button(view.get(), QStringLiteral("Select All"))->click();

        QCheckBox *preserve = view->findChild<QCheckBox *>();
        QVERIFY(preserve && preserve->isChecked());
        // Switches the folder structure off, so x/rose.pes, y/rose.pes and z/rose.pes all aim at
        // the same name. One keeps it and the other two are renamed, which gives the 2 in the text
        // below.
        preserve->click();
        QVERIFY(!view->model().preserveFolderStructure());
        button(view.get(), QStringLiteral("Upload 4 Files"))->click();
        QTRY_COMPARE(view->model().phase().kind, Phase::Kind::done);
        QVERIFY(labelTexts(view.get()).contains(QStringLiteral("4 Files Sent")));
        QVERIFY(labelTexts(view.get()).contains(QStringLiteral("2 files were renamed to avoid duplicates.")));
        QStringList files = m_fixture->adapter.tree.paths();
        // Sorting makes the comparison independent of the order in which the adapter lists its
        // files. A space sorts before a dot, so "rose (2).pes" comes ahead of "rose.pes".
        files.sort();
        QCOMPARE(files, (QStringList{"a.pes", "rose (2).pes", "rose (3).pes", "rose.pes"}));
        // Done ends the dialog as accepted, unlike Escape, which ends it as rejected.
        button(view.get(), QStringLiteral("Done"))->click();
        QCOMPARE(view->result(), int(QDialog::Accepted));
    }
};

// Supplies main with the application object that widgets need. As the class with Q_OBJECT is
// defined in this source file, its moc output has to be included after it.
QTEST_MAIN(TestZipSheet)
#include "tst_zip_sheet.moc"
