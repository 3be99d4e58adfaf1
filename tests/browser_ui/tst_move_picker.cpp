/*
 * Tests the move sheet's folder picker: two static path rules checked from tables, then the widget
 * run over a real store and a scripted adapter. The widget tests load the store and set its
 * selection before building BrowserActions and the picker, because the picker takes its starting
 * folder from the store and what to move from the selection. Results are read from the picker's
 * labels and buttons, from the adapter's request counts and open connections, and from its file
 * tree after the move.
 */
#include "BrowserTestSupport.h"
#include "Screenshot.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/MovePicker.h"
#include "ui_kit/DialogScript.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace loomcast;
using namespace loomcast::test;

class TestMovePicker : public QObject
{
    Q_OBJECT
    BrowserTestHome m_home;

private slots:
    void pathStack_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("stack");
        QTest::newRow("root") << "" << QStringList{};
        QTest::newRow("a") << "a" << QStringList{""};
        QTest::newRow("a/b/c") << "a/b/c" << QStringList{"", "a", "a/b"};
        // Empty pieces are skipped and the last real piece is left out, because it is the current
        // folder and not a place to go back to: "a//b/" reads as a, b and gives "", "a".
        QTest::newRow("a//b/") << "a//b/" << QStringList{"", "a"};
    }
    void pathStack()
    {
        QFETCH(QString, current);
        QFETCH(QStringList, stack);
        QCOMPARE(MovePicker::initialPathStack(current), stack);
    }

    void canMoveTo_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("current folder") << "A" << false;
        QTest::newRow("root") << "" << true;
        QTest::newRow("selected folder") << "A/Sub" << false;
        QTest::newRow("inside selected") << "A/Sub/Deep" << false;
        // Guards against a bare prefix test: "A/Subway" starts with "A/Sub" but is not below it,
        // whereas "A/Sub/Deep" is.
        QTest::newRow("sibling with prefix") << "A/Subway" << true;
        QTest::newRow("other") << "B" << true;
    }
    void canMoveTo()
    {
        QFETCH(QString, destination);
        QFETCH(bool, allowed);
        QCOMPARE(MovePicker::canMoveTo(destination, "A", {"A/Sub", "A/x.pes"}), allowed);
    }

    // A listing still running when the sheet closes ends with it: its connection closes at once,
    // and the browser behind the sheet keeps its folder.
    void closingEndsTheListing_data()
    {
        QTest::addColumn<int>("how");       // 0 Cancel, 1 the sheet is deleted (its window went)
        QTest::addColumn<bool>("inFolder"); // the listing of a folder opened in the sheet
        QTest::newRow("cancel while opening") << 0 << false;
        QTest::newRow("cancel in a folder") << 0 << true;
        QTest::newRow("window gone while opening") << 1 << false;
    }
    void closingEndsTheListing()
    {
        QFETCH(int, how);
        QFETCH(bool, inFolder);
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFolder("a");
        f.adapter.tree.addFile("rose.pes", "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(""));
        store->setSelection({"rose.pes"});
        BrowserActions actions(store.get(), nullptr);
        auto *picker = new MovePicker(&actions, nullptr);
        QPointer<MovePicker> guard = picker;
        // Set only after the store has loaded, since a listing that never answers would hang that
        // load as well.
        if (!inFolder)
            f.adapter.script("GET", "/api/files", FakeResponse::never());
        picker->show();
        if (inFolder) {
            QTRY_VERIFY(!picker->isLoading());
            QCOMPARE(picker->folderRows().size(), 1);
            f.adapter.script("GET", "/api/files", FakeResponse::never());
            // Three listings by now: the store's load, the picker's root and the clicked folder.
            // Waiting for the third makes sure that closing interrupts a request the adapter has
            // already received.
            picker->folderRows().first()->click();
            // The folder's listing has reached the adapter (the root's connection may still be open).
            QTRY_COMPARE(f.count("GET", "/api/files"), 3);
        }
        QTRY_COMPARE(f.adapter.openConnections(), 1);
        QVERIFY(picker->isLoading());
        if (how == 0)
            picker->reject();
        else
            delete picker;
        QTRY_COMPARE(f.adapter.openConnections(), 0);
        // The count is unchanged after closing, so the cut connection is not taken for a failure
        // and asked again.
        QCOMPARE(f.count("GET", "/api/files"), inFolder ? 3 : 2);
        QCOMPARE(store->currentPath(), QString());
        // After reject() the picker may still exist and is freed here; after the direct delete the
        // guard is null, and deleting null does nothing.
        delete guard.data();
    }

    void browseAndMove()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        for (const char *folder : {"a", "a/b", "a/b/c", "a/b/c/cherry", "a/b/c/Banana", "a/b/c/apple", "target"})
            f.adapter.tree.addFolder(folder);
        f.adapter.tree.addFile("a/b/c/rose.pes", "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load("a/b/c"));
        store->setSelection({"a/b/c/rose.pes"});

        BrowserActions actions(store.get(), nullptr);
        auto *picker = new MovePicker(&actions, nullptr);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<MovePicker> guard = picker;
        QCOMPARE(picker->pathStack(), (QStringList{"", "a", "a/b"}));
        picker->show();
        QTRY_COMPARE(picker->browsePath(), QStringLiteral("a/b/c"));
        QTRY_VERIFY(!picker->isLoading());
        QStringList names;
        for (QPushButton *row : picker->folderRows())
            names.append(row->text());
        // The folders were added as cherry, Banana, apple. The expected order ignores case; a
        // plain code-point sort would put Banana first.
        QCOMPARE(names, (QStringList{"apple", "Banana", "cherry"}));
        // The picker opens on the folder that holds the selected file, where a move would change
        // nothing.
        QVERIFY(!picker->moveHereButton()->isEnabled());
        saveLightAndDark(picker, "browser-move-picker");

        // A failed listing keeps the list; the back stack keeps the extra entry.
        f.adapter.scriptOnce("GET", "/api/files", FakeResponse::error(500, "busy"));
        picker->folderRows().first()->click();
        QTRY_VERIFY(!picker->isLoading());
        QCOMPARE(picker->browsePath(), QStringLiteral("a/b/c"));
        // The click pushed "a/b/c" on the three entries even though the listing failed. The first
        // Back therefore only lists a/b/c again, and it takes a second one to reach a/b.
        QCOMPARE(picker->pathStack().size(), 4);
        picker->backButton()->click(); // lists a/b/c again
        QTRY_VERIFY(!picker->isLoading());
        picker->backButton()->click();
        QTRY_COMPARE(picker->browsePath(), QStringLiteral("a/b"));
        QVERIFY(picker->moveHereButton()->isEnabled());
        store->setSelection({}); // nothing to move
        QVERIFY(!picker->moveHereButton()->isEnabled());
        store->setSelection({"a/b/c/rose.pes"});
        QVERIFY(picker->moveHereButton()->isEnabled());

        // From a/b the stack is "", "a", so two clicks lead to the root. Each listing has to end
        // before the next click.
        while (!picker->pathStack().isEmpty()) {
            picker->backButton()->click();
            QTRY_VERIFY(!picker->isLoading());
        }
        QCOMPARE(picker->browsePath(), QString());
        for (QPushButton *row : picker->folderRows()) {
            if (row->text() == u"target") {
                row->click();
                break;
            }
        }
        QTRY_COMPARE(picker->browsePath(), QStringLiteral("target"));
        QCOMPARE(picker->folderRows().size(), 0);
        saveScreenshot(picker, "browser-move-picker-empty-dark");
        picker->moveHereButton()->click();
        QTRY_VERIFY(guard.isNull());
        QVERIFY(f.adapter.tree.isFile("target/rose.pes"));
        QCOMPARE(f.count("POST", "/api/move"), 1);
    }

    // A deep destination keeps its end; the footer's count follows the selection at once.
    void footerFollowsTheSelection()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        const QString deep = QStringLiteral("Embroidery projects/Spring collection 2026/Flowers and leaves/Roses");
        QString sofar;
        for (const QString &piece : deep.split(u'/')) {
            sofar += (sofar.isEmpty() ? QString() : QStringLiteral("/")) + piece;
            f.adapter.tree.addFolder(sofar);
        }
        f.adapter.tree.addFile(deep + "/rose.pes", "x");
        f.adapter.tree.addFile(deep + "/tulip.pes", "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(deep));
        store->setSelection({deep + "/rose.pes"});
        BrowserActions actions(store.get(), nullptr);
        MovePicker picker(&actions, nullptr);
        picker.show();
        QTRY_COMPARE(picker.browsePath(), deep);
        QTRY_VERIFY(!picker.isLoading());
        const QString shown = picker.destinationLabel()->text();
        // The path is cut at its start, so the folder that receives the files stays readable.
        QVERIFY2(shown.startsWith(QStringLiteral("…")) && shown.endsWith(QStringLiteral("leaves/Roses")),
                 qPrintable(shown));
        QCOMPARE(picker.countLabel()->text(), QStringLiteral("1 item(s) move to:"));
        store->setSelection({deep + "/rose.pes", deep + "/tulip.pes"});
        QCOMPARE(picker.countLabel()->text(), QStringLiteral("2 item(s) move to:"));
        saveScreenshot(&picker, "browser-move-picker-deep");
        store->setSelection({});
        QCOMPARE(picker.countLabel()->text(), QStringLiteral("0 item(s) move to:"));
        picker.setPalette(darkPalette());
        saveScreenshot(&picker, "browser-move-picker-deep-dark");
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestMovePicker)
#include "tst_move_picker.moc"
