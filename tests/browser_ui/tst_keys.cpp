// The file browser from the keyboard: several items selected as Qt's item views select, the keys
// that move through the grid and the list, where the keyboard is after each action, questions
// that destroy something answered with Return, the side panel beside the current item, and what
// the items say to a screen reader.
#include "BrowserTestSupport.h"
#include "PreviewFixtures.h"
#include "Screenshot.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/BrowserContent.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/FileCells.h"
#include "browser_ui/MovePicker.h"
#include "browser_ui/PreviewDetailPanel.h"
#include "common/Timings.h"
#include "embroidery/EmbFixtures.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/PreviewCacheExecutor.h"
#include "previews/download/AdapterDownload.h"
#include "ui_kit/Alert.h"
#include "ui_kit/DialogScript.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace loomcast;
using namespace loomcast::test;
using namespace loomcast::fixtures;

namespace {

// "f0.txt" … "f9.txt" (nothing the side panel shows) in a 600 × 520 grid of three columns.
struct TenFiles
{
    // Declared before the store and the view because members are destroyed in reverse order: the
    // view goes first, then the store it points to, then the fixture both were built on.
    BrowserFixture f;
    std::unique_ptr<FileBrowserStore> store;
    std::unique_ptr<FileBrowserView> view;

    // Returns false on any failure instead of asserting, so callers wrap it in QVERIFY and the
    // calling test stops there. The steps are ordered: adapter running, entries added, root
    // listed, and only then the view made, shown and focused.
    bool start(FileBrowserView::ViewMode mode = FileBrowserView::ViewMode::Grid, QStringList names = {})
    {
        if (!f.start())
            return false;
        // An empty list means the ten default files, so this helper cannot be used to get an empty
        // folder.
        if (names.isEmpty()) {
            for (int i = 0; i < 10; ++i)
                names.append(QStringLiteral("f%1.txt").arg(i));
        }
        for (const QString &name : names) {
            // The dot alone decides the kind: "a.txt" becomes a file holding one byte, "F" or
            // "Designs" a folder. A test that needs a file must give its name an extension.
            if (name.contains(u'.'))
                f.adapter.tree.addFile(name, "x");
            else
                f.adapter.tree.addFolder(name);
        }
        store = f.makeStore();
        if (!syncWait(store->load(QString()), browserRunLimit))
            return false;
        view = std::make_unique<FileBrowserView>(store.get(), nullptr);
        view->setViewMode(mode);
        // The width fixes the number of grid columns, and the step tables of keyboardSelection
        // count on three. Another size here means new expected rows there.
        view->resize(600, 520);
        view->show();
        list()->setFocus();
        return QTest::qWaitForWindowExposed(view.get());
    }
    QListView *list() const { return view->content()->list(); }
    // Looks the row up by the text shown, so tests need not know how the listing is sorted. It
    // gives -1 for a name that is not listed; makeCurrent passes that on unchecked, so its name
    // must be in the listing.
    int rowOf(const QString &name) const
    {
        for (int row = 0; row < list()->model()->rowCount(); ++row) {
            if (list()->model()->index(row, 0).data().toString() == name)
                return row;
        }
        return -1;
    }
    QString current() const { return list()->currentIndex().data().toString(); }
    void makeCurrent(const QString &name) { list()->setCurrentIndex(list()->model()->index(rowOf(name), 0)); }
    // The tables speak of rows while the store keeps its selection as a set of paths; this turns
    // one into the other so that the two can be compared.
    QSet<QString> selectedRows(const QList<int> &rows) const
    {
        QSet<QString> paths;
        for (int row : rows)
            paths.insert(view->content()->model()->itemAt(row).path);
        return paths;
    }
    // Counts the items whose top edge is level with the first item's. With ten files in three
    // columns, rows 0, 1 and 2 share that edge and the result is 3. Scrolling shifts all the
    // rectangles alike, so it does not change the count.
    int columns() const
    {
        int n = 0;
        const int top = list()->visualRect(list()->model()->index(0, 0)).top();
        for (int row = 0; row < list()->model()->rowCount(); ++row)
            n += list()->visualRect(list()->model()->index(row, 0)).top() == top ? 1 : 0;
        return n;
    }
};

// Presses the keys of `steps` ("S+" Shift, "C+" Ctrl; "click:N", "ctrlclick:N" and
// "shiftclick:N" click the Nth item's tile) on the files.
void press(QListView *list, const QString &steps)
{
    // A failed check in this helper leaves only the helper: a step missing from the table marks
    // the test as failed and drops the remaining steps, but the caller carries on.
    static const QHash<QString, Qt::Key> keys{
        {"Right", Qt::Key_Right}, {"Left", Qt::Key_Left}, {"Down", Qt::Key_Down},     {"Up", Qt::Key_Up},
        {"Home", Qt::Key_Home},   {"End", Qt::Key_End},   {"PgDn", Qt::Key_PageDown}, {"PgUp", Qt::Key_PageUp},
        {"Space", Qt::Key_Space}, {"A", Qt::Key_A},
    };
    for (QString step : steps.split(u' ', Qt::SkipEmptyParts)) {
        // "shiftclick:5" splits into "shiftclick" and row 5, counted from 0. A word other than the
        // two with modifiers is a plain click. The click lands on the centre of the item's
        // rectangle, so the item has to be in view.
        if (step.contains(u':')) {
            const QString how = step.section(u':', 0, 0);
            const int row = step.section(u':', 1).toInt();
            const Qt::KeyboardModifiers mods = how == u"shiftclick"  ? Qt::ShiftModifier
                                               : how == u"ctrlclick" ? Qt::ControlModifier
                                                                     : Qt::NoModifier;
            // Mouse events go to the viewport, where an item view receives them; the key events
            // below go to the list itself.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, mods,
                              list->visualRect(list->model()->index(row, 0)).center());
            continue;
        }
        Qt::KeyboardModifiers mods;
        if (step.startsWith(QLatin1String("S+")))
            mods |= Qt::ShiftModifier;
        if (step.startsWith(QLatin1String("C+")))
            mods |= Qt::ControlModifier;
        // Cuts off one prefix of two characters: "S+Right" becomes "Right" with Shift held.
        // Prefixes do not combine: "S+C+Right" would leave "C+Right", which is not in the table
        // and fails.
        if (mods)
            step = step.mid(2);
        QVERIFY2(keys.contains(step), qPrintable(step));
        QTest::keyClick(list, keys.value(step), mods);
    }
}

void press(TenFiles &t, const QString &steps)
{
    press(t.list(), steps);
}

} // namespace

// Tests share no browser: each data row builds its own adapter, store and view, so a row can run
// alone and leaves no selection or focus behind for the next.
class TestKeys : public QObject
{
    Q_OBJECT
    BrowserTestHome m_home;

private slots:
    // Qt Test runs this once before the first test. Settings are cleared so that nothing stored
    // earlier changes how a view starts.
    void initTestCase()
    {
        Timings::setScale(0.02);
        QSettings().clear();
    }

    // Several items from the keyboard (and Shift with a click), as Qt's item views select; the
    // store's selection follows. Three columns: Down moves three items on.
    void keyboardSelection_data()
    {
        // Many rows begin with "End Home" because the keyboard already starts on the first item
        // without having selected it. Home alone would move nothing and so select nothing; coming
        // back from the end makes item 0 both current and selected.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("current");
        QTest::newRow("Home") << "End Home" << QList<int>{0} << 0;
        QTest::newRow("Shift+Right") << "End Home S+Right" << QList<int>{0, 1} << 1;
        QTest::newRow("Shift+Right twice") << "End Home S+Right S+Right" << QList<int>{0, 1, 2} << 2;
        // The range follows the order of the items and is not a rectangle: one line down from item
        // 0 is item 3, and items 1 and 2 between them are selected too.
        QTest::newRow("Shift+Down") << "End Home S+Down" << QList<int>{0, 1, 2, 3} << 3;
        QTest::newRow("Shift+Down, Shift+Up") << "End Home S+Down S+Up" << QList<int>{0} << 0;
        // Right moves from item 0 to item 1, which becomes the fixed end of the range, so item 0
        // stays out of it.
        QTest::newRow("Shift+End") << "Right S+End" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9} << 9;
        QTest::newRow("arrow alone starts again") << "End Home S+Right Right" << QList<int>{2} << 2;
        QTest::newRow("Ctrl+A") << "End Home C+A" << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 0;
        // Ctrl with an arrow moves the current item and leaves the selection alone: two steps from
        // 0 reach 2, which Ctrl+Space adds while 0 stays selected.
        QTest::newRow("Ctrl+Space adds") << "End Home C+Right C+Right C+Space" << QList<int>{0, 2} << 2;
        // Ctrl+Down goes from item 0 to item 3 with all ten still selected; Ctrl+Space then takes
        // out item 3 alone, which leaves nine.
        QTest::newRow("Ctrl+Space removes") << "C+A C+Down C+Space" << QList<int>{0, 1, 2, 4, 5, 6, 7, 8, 9} << 3;
        QTest::newRow("Shift+click") << "click:1 shiftclick:5" << QList<int>{1, 2, 3, 4, 5} << 5;
        QTest::newRow("Ctrl+click") << "click:1 ctrlclick:5" << QList<int>{1, 5} << 5;
        // A second plain click on the only selected item empties the selection, yet the item stays
        // current, so the keyboard keeps its place.
        QTest::newRow("click again unselects") << "click:4 click:4" << QList<int>{} << 4;
    }
    void keyboardSelection()
    {
        QFETCH(QString, steps);
        QFETCH(QList<int>, selected);
        QFETCH(int, current);
        TenFiles t;
        QVERIFY(t.start());
        QCOMPARE(t.columns(), 3);
        press(t, steps);
        // The selection is checked in two places: the store's paths, which the actions work from,
        // and below the model's own flag for each row. Going through all ten rows also catches an
        // item still marked after it left the selection.
        QCOMPARE(t.store->selection(), t.selectedRows(selected));
        QCOMPARE(t.list()->currentIndex().row(), current);
        for (int row = 0; row < 10; ++row)
            QCOMPARE(t.view->content()->model()->isSelected(row), selected.contains(row));
    }

    // With two files selected by keys, Download asks for the folder that takes them, and Delete
    // asks about both.
    void severalFilesByKeys()
    {
        TenFiles t;
        QVERIFY(t.start());
        press(t, QStringLiteral("End Home S+Right"));
        QCOMPARE(t.store->selection(), (QSet<QString>{"f0.txt", "f1.txt"}));
        QAction *download = t.view->actions()->action(BrowserActions::Download);
        QVERIFY(download->isEnabled());
        download->trigger();
        // Two files need a folder to go into, so exactly one folder question is expected and,
        // checked next, no question for a single file name.
        QTRY_COMPARE(t.f.chooser.folderRequests.size(), 1);
        QCOMPARE(t.f.chooser.saveRequests.size(), 0);

        DialogScript script;
        // The answer is queued before the key is pressed, so it is ready when the question
        // appears. Cancel must leave both items selected, as the last check shows.
        script.push({QStringLiteral("Cancel")});
        QTest::keyClick(t.list(), Qt::Key_Delete);
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, QStringLiteral("Delete 2 items?"));
        QCOMPARE(t.store->selection().size(), 2);
    }

    // Where the keyboard is after each action: on the renamed or new item (selected, so Delete
    // then asks about it), on the neighbour of what was deleted. Return on "Delete …?" keeps the
    // item: the focused default is Cancel.
    void focusAfterAction_data()
    {
        QTest::addColumn<QString>("start"); // made current (and selected), then `steps`
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("command"); // a key, or an action's object name
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("answer"); // a button, "[Return]" or "[Escape]" pressed where the focus is
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QStringList>("names");
        const QStringList all{"F", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
        QTest::newRow("rename") << "b.txt"
                                << ""
                                << "F2"
                                << "z.txt"
                                << "Rename"
                                << "z.txt" << true << QStringList{"F", "a.txt", "c.txt", "d.txt", "e.txt", "z.txt"};
        // Folders are listed before files, so "New" lands between "F" and "a.txt", far from
        // "c.txt" where the keyboard was. The current item has to follow the new name and not the
        // old row.
        QTest::newRow("new folder") << "c.txt"
                                    << ""
                                    << "newFolder"
                                    << "New"
                                    << "Create"
                                    << "New" << true
                                    << QStringList{"F", "New", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
        QTest::newRow("delete") << "b.txt"
                                << ""
                                << "Delete"
                                << ""
                                << "Delete"
                                << "c.txt" << false << QStringList{"F", "a.txt", "c.txt", "d.txt", "e.txt"};
        // Nothing comes after the last item, so the keyboard falls back to the one before it.
        QTest::newRow("delete the last") << "e.txt"
                                         << ""
                                         << "Delete"
                                         << ""
                                         << "Delete"
                                         << "d.txt" << false << QStringList{"F", "a.txt", "b.txt", "c.txt", "d.txt"};
        // Shift+Right extends the selection from "b.txt" to "c.txt". With both gone, the next item
        // that remains is "d.txt".
        QTest::newRow("delete two") << "b.txt"
                                    << "S+Right"
                                    << "Delete"
                                    << ""
                                    << "Delete"
                                    << "d.txt" << false << QStringList{"F", "a.txt", "d.txt", "e.txt"};
        QTest::newRow("Return keeps") << "b.txt"
                                      << ""
                                      << "Delete"
                                      << ""
                                      << "[Return]"
                                      << "b.txt" << true << all;
        QTest::newRow("Escape keeps") << "b.txt"
                                      << ""
                                      << "Delete"
                                      << ""
                                      << "[Escape]"
                                      << "b.txt" << true << all;
    }
    void focusAfterAction()
    {
        QFETCH(QString, start);
        QFETCH(QString, steps);
        QFETCH(QString, command);
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        QFETCH(QString, current);
        QFETCH(bool, selected);
        QFETCH(QStringList, names);
        TenFiles t;
        QVERIFY(t.start(FileBrowserView::ViewMode::Grid, {"F", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
        t.makeCurrent(start);
        press(t, steps);
        DialogScript script;
        QString focusedButton;
        // A bracketed answer sends the key to whatever the dialog has focused, without naming a
        // button, so the test learns which button is the default. The button's text is read before
        // the key, because the key may close the dialog.
        if (answer.startsWith(u'[')) {
            const Qt::Key key = answer == u"[Return]" ? Qt::Key_Return : Qt::Key_Escape;
            script.push({{}, {}, [&focusedButton, key](QDialog *dialog) {
                             QWidget *focus = dialog->focusWidget();
                             if (auto *b = qobject_cast<QPushButton *>(focus))
                                 focusedButton = b->text();
                             // With nothing focused the key goes to the dialog itself; the
                             // recorded text then stays empty and the check for "Cancel" below
                             // fails.
                             QTest::keyClick(focus ? focus : dialog, key);
                         }});
        } else {
            script.push({answer, typed});
        }
        // Only these two commands are keys, sent to the file list. Other values must be the object
        // name of an existing action, since the result of the lookup is used without a check for
        // null.
        if (command == u"F2" || command == u"Delete")
            QTest::keyClick(t.list(), command == u"F2" ? Qt::Key_F2 : Qt::Key_Delete);
        else
            t.view->actions()->findChild<QAction *>(command)->trigger();
        QTRY_COMPARE(script.presented().size(), 1);
        // Either state counts as closed: the dialog object already destroyed, or still there but
        // hidden.
        QTRY_VERIFY(!script.presented().first().dialog || !script.presented().first().dialog->isVisible());
        if (answer.startsWith(u'['))
            QCOMPARE(focusedButton, QStringLiteral("Cancel"));
        QTRY_COMPARE(namesOf(t.store->items()), names);
        QTRY_COMPARE(t.current(), current);
        QTRY_VERIFY(!t.store->isLoading());
        // Compared a second time on purpose: the list may be loaded again after the action, and
        // the current item has to survive that as well as the action itself.
        QCOMPARE(t.current(), current);
        QCOMPARE(t.view->focusWidget(), t.list());
        QCOMPARE(t.store->selection().contains(current), selected);
        // After a deletion the neighbour is current but not selected, so the question about a
        // selected item below does not apply to those rows.
        if (!selected)
            return;
        // The item the keyboard is on is the one Delete asks about.
        script.push({QStringLiteral("Cancel")});
        QTest::keyClick(t.list(), Qt::Key_Delete);
        // The dialogs presented are counted over the whole test, so this second question brings
        // the count to 2.
        QTRY_COMPARE(script.presented().size(), 2);
        QCOMPARE(script.presented().last().title, QStringLiteral("Delete \"%1\"?").arg(current));
    }

    // The side panel of a selected design never covers the item the keyboard is on: the grid
    // makes room for it and keeps that item in view, at the smallest window and larger ones.
    void sidePanelBesideTheCurrentItem_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("last"); // the last item, else the first row's last
        QTest::newRow("800x600, first row's last") << QSize(800, 600) << false;
        QTest::newRow("800x600, last") << QSize(800, 600) << true;
        QTest::newRow("1280x800, first row's last") << QSize(1280, 800) << false;
        QTest::newRow("1920x1200, last") << QSize(1920, 1200) << true;
    }
    void sidePanelBesideTheCurrentItem()
    {
        QFETCH(QSize, size);
        QFETCH(bool, last);
        BrowserFixture f;
        QVERIFY(f.start());
        // Numbers are padded to two digits so that order by name is order by number: "design
        // 00.dst" to "design 13.dst" are rows 0 to 13. The changing arguments make the designs
        // differ from each other.
        for (int i = 0; i < 14; ++i)
            f.adapter.tree.addFile(QStringLiteral("design %1.dst").arg(i, 2, 10, QLatin1Char('0')),
                                   qbytes(encodeDst(generatedDesign(300 + 40 * i, 1 + i % 4, std::uint32_t(i + 1)))));
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        // The order of these locals matters: the view uses the service and the service's cache
        // lives in this folder, so they must be destroyed as view, service, folder.
        QTemporaryDir cache;
        EmbroideryPreviewService previews(
            adapterDownload(f.client), [] { return true; },
            std::make_shared<PreviewCacheExecutor>(cache.filePath("previews")));
        FileBrowserView view(store.get(), nullptr);
        view.setPreviewService(&previews);
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QListView *list = view.content()->list();
        list->setFocus();
        // Works from the layout at the moment of the call, so it can give another answer once the
        // panel has taken its room. Four items on the first line give 3, the row of the last of
        // them.
        const auto rowEnd = [&] {
            // The first row's last column, as the grid is before the panel shows.
            int last = 0;
            const int top = list->visualRect(list->model()->index(0, 0)).top();
            while (last + 1 < list->model()->rowCount() &&
                   list->visualRect(list->model()->index(last + 1, 0)).top() == top)
                ++last;
            return last;
        };
        // Fixed before anything is selected, because selecting an item brings up the panel and the
        // grid may then have fewer columns. Row 13 is the last of the 14 designs.
        const int target = last ? 13 : rowEnd();
        QVERIFY(target > 0);
        press(list, QStringLiteral("End Home"));
        // Reads the current row afresh on each pass, since the grid can be laid out again as the
        // panel appears. For the last item, Right has to carry on from the end of one line to the
        // start of the next, or the loop would not end.
        while (list->currentIndex().row() < target)
            press(list, QStringLiteral("Right"));
        QCOMPARE(list->currentIndex().row(), target);
        QTRY_VERIFY(view.detailPanel() && view.detailPanel()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!view.detailPanel()->isLoading(), 20000);
        // The tile is measured in the viewport's coordinates and the panel in the view's, so the
        // tile is mapped before the two are compared. A tile not wholly inside the viewport also
        // counts as covered; otherwise an item scrolled out of sight would pass.
        const auto covered = [&] {
            const QRect cell = file_cells::tileRect(list->visualRect(list->currentIndex()));
            const QRect onView(list->viewport()->mapTo(&view, cell.topLeft()), cell.size());
            return onView.intersects(view.detailPanel()->geometry()) || !list->viewport()->rect().contains(cell);
        };
        QTRY_VERIFY(!covered());
        // The grid fills the width it has: no column's room is left empty beside the last one.
        const int extent = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list->verticalScrollBar());
        // The width left beside the columns must be less than one more column plus a scroll bar.
        // With a viewport of 500, columns of 160 and a bar of 16, three columns leave 20 and pass;
        // two would leave 180, which is not below 176, and fail.
        QVERIFY2(list->viewport()->width() - (rowEnd() + 1) * list->gridSize().width() <
                     list->gridSize().width() + extent,
                 qPrintable(QStringLiteral("%1 columns of %2 in %3")
                                .arg(rowEnd() + 1)
                                .arg(list->gridSize().width())
                                .arg(list->viewport()->width())));
        // Waits for several thumbnails so that the screenshots show drawn designs and not
        // placeholders alone.
        QTRY_VERIFY_WITH_TIMEOUT(view.content()->thumbnailCount() >= 4, 20000);
        const QString name = QStringLiteral("browser-side-panel-%1x%2%3")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(last ? QStringLiteral("-last") : QString());
        saveLightAndDark(&view, name);
        // Unselected, the grid has its whole width again.
        QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
        QTRY_VERIFY(!view.detailPanel()->isVisible());
        QTRY_COMPARE(view.content()->contentsMargins().right(), 0);
    }

    // What the browser's own controls say to a screen reader: each item whether it is a folder or
    // a file and the file's size, the files view, the fields of New Folder and Rename, and the
    // move sheet's back button.
    void accessibleNames()
    {
        TenFiles t;
        QVERIFY(t.start(FileBrowserView::ViewMode::Grid, {"Designs", "b.txt"}));
        QAccessibleInterface *files = QAccessible::queryAccessibleInterface(t.list());
        QVERIFY(files);
        QCOMPARE(files->text(QAccessible::Name), QStringLiteral("Files"));
        // A child of the list's accessible interface is addressed by its row, which is looked up
        // by name because the folder is sorted ahead of the file.
        QCOMPARE(files->child(t.rowOf("Designs"))->text(QAccessible::Name), QStringLiteral("Designs, folder"));
        // The file holds a single byte, and the spoken size is still 1 KB, not 0.
        QCOMPARE(files->child(t.rowOf("b.txt"))->text(QAccessible::Name), QStringLiteral("b.txt, file, 1 KB"));
        RemoteFileItem unknown = fileItem("c.txt");
        QCOMPARE(FileContentModel::accessibleText(unknown), QStringLiteral("c.txt, file"));

        DialogScript script;
        QStringList fields;
        // Notes what the field is called and rejects the dialog at once, so neither a folder nor a
        // new name comes of it and "b.txt" is still there for the move sheet.
        const auto nameField = [&fields](QDialog *dialog) {
            fields.append(dialog->findChild<QLineEdit *>()->accessibleName());
            dialog->reject();
        };
        // One entry for each of the two dialogs opened below. The names are collected in the order
        // of opening, and the comparison checks that order too.
        script.push({{}, {}, nameField});
        script.push({{}, {}, nameField});
        t.view->actions()->action(BrowserActions::NewFolder)->trigger();
        t.makeCurrent(QStringLiteral("b.txt"));
        QTest::keyClick(t.list(), Qt::Key_F2);
        QTRY_COMPARE(fields, (QStringList{"Name of the New Folder", "New Name for “b.txt”"}));

        t.view->actions()->action(BrowserActions::Move)->trigger();
        MovePicker *picker = nullptr;
        // The search is part of the condition, so it is repeated on each try until the sheet
        // exists.
        QTRY_VERIFY((picker = t.view->findChild<MovePicker *>()) != nullptr);
        QCOMPARE(picker->backButton()->accessibleName(), QStringLiteral("Back"));
        picker->reject();
    }

    // Home, End and the page keys move the current item in the grid and in the list; a page is
    // what the view shows.
    void homeEndAndPages_data()
    {
        QTest::addColumn<bool>("grid");
        QTest::newRow("grid") << true;
        QTest::newRow("list") << false;
    }
    void homeEndAndPages()
    {
        QFETCH(bool, grid);
        QStringList names;
        // Padded to two digits so that "f09.txt" comes before "f10.txt" and the row equals the
        // number. Sixty entries are more than the view can show in either mode, which the page
        // keys need.
        for (int i = 0; i < 60; ++i)
            names.append(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        TenFiles t;
        QVERIFY(t.start(grid ? FileBrowserView::ViewMode::Grid : FileBrowserView::ViewMode::List, names));
        const QRect viewport = t.list()->viewport()->rect();
        press(t, QStringLiteral("End"));
        QCOMPARE(t.list()->currentIndex().row(), 59);
        QVERIFY(viewport.intersects(t.list()->visualRect(t.list()->currentIndex())));
        QCOMPARE(t.store->selection(), QSet<QString>{"f59.txt"});
        press(t, QStringLiteral("Home"));
        QCOMPARE(t.list()->currentIndex().row(), 0);
        QCOMPARE(t.list()->verticalScrollBar()->value(), 0);
        press(t, QStringLiteral("PgDn"));
        const int page = t.list()->currentIndex().row();
        // On by a page: in the grid by whole rows, in the same column.
        QVERIFY2(page > 0 && page < 59 && (!grid || page % t.columns() == 0), qPrintable(QString::number(page)));
        QVERIFY(viewport.intersects(t.list()->visualRect(t.list()->currentIndex())));
        press(t, QStringLiteral("PgDn"));
        QVERIFY(t.list()->currentIndex().row() > page);
        press(t, QStringLiteral("PgUp PgUp"));
        QCOMPARE(t.list()->currentIndex().row(), 0);
        press(t, QStringLiteral("S+PgDn"));
        // From row 0 the range takes in both of its ends, so a page of 9 rows selects 10 items.
        QCOMPARE(t.store->selection().size(), page + 1);
    }
};

// Supplies main() with the application object that widgets need. The include after it brings in
// the generated meta-object code, which a Q_OBJECT class defined in a .cpp file needs in order to
// link.
QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
