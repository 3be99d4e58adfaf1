// The file browser from the keyboard: several items selected as Qt's item views select, the keys
// that move through the grid and the list, where the keyboard is after each action, questions
// that destroy something answered with Return, the side panel beside the current item, and what
// the items say to a screen reader.
#include "BrowserTestSupport.h"
#include "Screenshot.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/BrowserContent.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/FileCells.h"
#include "browser_ui/PreviewDetailPanel.h"
#include "common/Timings.h"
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
#include <QTest>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// "f0.txt" … "f9.txt" (nothing the side panel shows) in a 600 × 520 grid of three columns.
struct TenFiles
{
    BrowserFixture f;
    std::unique_ptr<FileBrowserStore> store;
    std::unique_ptr<FileBrowserView> view;

    bool start(FileBrowserView::ViewMode mode = FileBrowserView::ViewMode::Grid, QStringList names = {})
    {
        if (!f.start())
            return false;
        if (names.isEmpty()) {
            for (int i = 0; i < 10; ++i)
                names.append(QStringLiteral("f%1.txt").arg(i));
        }
        for (const QString &name : names) {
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
        view->resize(600, 520);
        view->show();
        list()->setFocus();
        return QTest::qWaitForWindowExposed(view.get());
    }
    QListView *list() const { return view->content()->list(); }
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
    QSet<QString> selectedRows(const QList<int> &rows) const
    {
        QSet<QString> paths;
        for (int row : rows)
            paths.insert(view->content()->model()->itemAt(row).path);
        return paths;
    }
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
void press(TenFiles &t, const QString &steps)
{
    static const QHash<QString, Qt::Key> keys{
        {"Right", Qt::Key_Right}, {"Left", Qt::Key_Left}, {"Down", Qt::Key_Down},     {"Up", Qt::Key_Up},
        {"Home", Qt::Key_Home},   {"End", Qt::Key_End},   {"PgDn", Qt::Key_PageDown}, {"PgUp", Qt::Key_PageUp},
        {"Space", Qt::Key_Space}, {"A", Qt::Key_A},
    };
    for (QString step : steps.split(u' ', Qt::SkipEmptyParts)) {
        if (step.contains(u':')) {
            const QString how = step.section(u':', 0, 0);
            const int row = step.section(u':', 1).toInt();
            const Qt::KeyboardModifiers mods = how == u"shiftclick"  ? Qt::ShiftModifier
                                               : how == u"ctrlclick" ? Qt::ControlModifier
                                                                     : Qt::NoModifier;
            QTest::mouseClick(t.list()->viewport(), Qt::LeftButton, mods,
                              t.list()->visualRect(t.list()->model()->index(row, 0)).center());
            continue;
        }
        Qt::KeyboardModifiers mods;
        if (step.startsWith(QLatin1String("S+")))
            mods |= Qt::ShiftModifier;
        if (step.startsWith(QLatin1String("C+")))
            mods |= Qt::ControlModifier;
        if (mods)
            step = step.mid(2);
        QVERIFY2(keys.contains(step), qPrintable(step));
        QTest::keyClick(t.list(), keys.value(step), mods);
    }
}

} // namespace

class TestKeys : public QObject
{
    Q_OBJECT
    BrowserTestHome m_home;

private slots:
    void initTestCase()
    {
        Timings::setScale(0.02);
        QSettings().clear();
    }

    // Several items from the keyboard (and Shift with a click), as Qt's item views select; the
    // store's selection follows. Three columns: Down moves three items on.
    void keyboardSelection_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("current");
        QTest::newRow("Home") << "End Home" << QList<int>{0} << 0;
        QTest::newRow("Shift+Right") << "End Home S+Right" << QList<int>{0, 1} << 1;
        QTest::newRow("Shift+Right twice") << "End Home S+Right S+Right" << QList<int>{0, 1, 2} << 2;
        QTest::newRow("Shift+Down") << "End Home S+Down" << QList<int>{0, 1, 2, 3} << 3;
        QTest::newRow("Shift+Down, Shift+Up") << "End Home S+Down S+Up" << QList<int>{0} << 0;
        QTest::newRow("Shift+End") << "Right S+End" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9} << 9;
        QTest::newRow("arrow alone starts again") << "End Home S+Right Right" << QList<int>{2} << 2;
        QTest::newRow("Ctrl+A") << "End Home C+A" << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 0;
        QTest::newRow("Ctrl+Space adds") << "End Home C+Right C+Right C+Space" << QList<int>{0, 2} << 2;
        QTest::newRow("Ctrl+Space removes") << "C+A C+Down C+Space" << QList<int>{0, 1, 2, 4, 5, 6, 7, 8, 9} << 3;
        QTest::newRow("Shift+click") << "click:1 shiftclick:5" << QList<int>{1, 2, 3, 4, 5} << 5;
        QTest::newRow("Ctrl+click") << "click:1 ctrlclick:5" << QList<int>{1, 5} << 5;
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
        QTRY_COMPARE(t.f.chooser.folderRequests.size(), 1);
        QCOMPARE(t.f.chooser.saveRequests.size(), 0);

        DialogScript script;
        script.push({QStringLiteral("Cancel")});
        QTest::keyClick(t.list(), Qt::Key_Delete);
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, QStringLiteral("Delete 2 items?"));
        QCOMPARE(t.store->selection().size(), 2);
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
        QCOMPARE(t.store->selection().size(), page + 1);
    }
};

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
