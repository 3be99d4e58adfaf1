// Names that rewrite themselves on screen: a right-to-left override that turns "rtl\u202Egnp.pes" into
// what reads as "rtlsep.png", zero-width characters and a byte order mark that hide, a line break
// and an escape character. Every screen of the browser shows such a name with those characters as
// visible marks ("⟨U+202E⟩"), on one line, with its real extension; requests keep the adapter's
// own name. Screenshots: build/screens/names-*.png (light and dark).
#include "BrowserTestSupport.h"
#include "Screenshot.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/BrowserContent.h"
#include "browser_ui/BrowserTopBar.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/FileCells.h"
#include "browser_ui/MovePicker.h"
#include "browser_ui/PreviewDetailPanel.h"
#include "common/VisibleName.h"
#include "ui_kit/DialogScript.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// A character the screens must never show as it is: a control, a format character (direction
// controls, zero-width characters, the byte order mark) or a line or paragraph separator. The
// isolation around a right-to-left name is the one exception.
bool hasRawInvisibles(const QString &text)
{
    const QList<uint> codePoints = text.toUcs4();
    for (qsizetype i = 0; i < codePoints.size(); ++i) {
        const char32_t c = codePoints.at(i);
        const bool isolation = (c == 0x2068 && i == 0) || (c == 0x2069 && i == codePoints.size() - 1);
        if (!isolation && c != 0x27E8 && isMarkedInNames(c))
            return true;
    }
    return false;
}

void shoot(QWidget *widget, const QString &name)
{
    saveLightAndDark(widget, QStringLiteral("names-") + name);
}

QString destinationOf(const FakeRequest &request)
{
    return QJsonDocument::fromJson(request.body).object().value("destination").toString();
}

const QString kFolder = QStringLiteral("dir\nwith\u202ERTL");

} // namespace

class TestHostileNames : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;

private slots:
    // The display function itself: the names table.
    void visibleName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("right-to-left override")
            << QStringLiteral("rtl\u202Egnp.pes") << QStringLiteral("rtl⟨U+202E⟩gnp.pes");
        QTest::newRow("left-to-right override")
            << QStringLiteral("lro\u202Dabc.pes") << QStringLiteral("lro⟨U+202D⟩abc.pes");
        QTest::newRow("zero-width space and joiner")
            << QStringLiteral("zw\u200B\u200D.pes") << QStringLiteral("zw⟨U+200B⟩⟨U+200D⟩.pes");
        QTest::newRow("byte order mark") << QStringLiteral("bom\uFEFF.pes") << QStringLiteral("bom⟨U+FEFF⟩.pes");
        QTest::newRow("newline") << QStringLiteral("line\nbreak.pes") << QStringLiteral("line⟨U+000A⟩break.pes");
        QTest::newRow("escape") << QStringLiteral("esc\x1b[31m.pes") << QStringLiteral("esc⟨U+001B⟩[31m.pes");
        QTest::newRow("isolates and separators")
            << QStringLiteral("a\u2066\u2069\u2028b.pes") << QStringLiteral("a⟨U+2066⟩⟨U+2069⟩⟨U+2028⟩b.pes");
        QTest::newRow("a mark's own bracket")
            << QStringLiteral("a⟨U+0041⟩.pes") << QStringLiteral("a⟨U+27E8⟩U+0041⟩.pes");
        QTest::newRow("lone surrogate") << QStringLiteral("x") + QChar(0xD800) + QStringLiteral(".pes")
                                        << QStringLiteral("x⟨U+D800⟩.pes");
        QTest::newRow("right-to-left letters, isolated")
            << QStringLiteral("وردة.pes") << QStringLiteral("\u2068وردة.pes\u2069");
        QTest::newRow("emoji kept") << QStringLiteral("rose 🌹.pes") << QStringLiteral("rose 🌹.pes");
        QTest::newRow("plain") << QStringLiteral("rose.pes") << QStringLiteral("rose.pes");
    }
    void visibleName()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(loomcast::visibleName(name), shown);
        QVERIFY(!hasRawInvisibles(loomcast::visibleName(name)));
        // The field of a rename shows the marks; unchanged, it stands for the name itself.
        QVERIFY(!editableName(name).contains(QChar(0x2068)));
        QCOMPARE(nameFromEdited(editableName(name)), name);
    }

    // What a user types that only looks like a mark stays as typed.
    void editedMarks_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::newRow("a mark left in place")
            << QStringLiteral("rtl⟨U+202E⟩gnq.pes") << QStringLiteral("rtl\u202Egnq.pes");
        QTest::newRow("a mark deleted") << QStringLiteral("rtlgnp.pes") << QStringLiteral("rtlgnp.pes");
        QTest::newRow("a letter in a mark") << QStringLiteral("a⟨U+0041⟩") << QStringLiteral("a⟨U+0041⟩");
        QTest::newRow("lower-case digits") << QStringLiteral("a⟨U+202e⟩") << QStringLiteral("a⟨U+202e⟩");
        QTest::newRow("unclosed") << QStringLiteral("a⟨U+202E") << QStringLiteral("a⟨U+202E");
    }
    void editedMarks()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QCOMPARE(nameFromEdited(typed), name);
    }

    // Every browser screen of a folder full of such names.
    // Entries a request could not name safely are not shown; the browser says how many, once,
    // above the content, and says nothing for a listing without them.
    void leftOutEntriesSaidOnce()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        const QJsonArray listing{QJsonObject{{"name", ".."}, {"path", "A/.."}, {"is_dir", true}},
                                 QJsonObject{{"name", "etc"}, {"path", "../../etc"}, {"is_dir", true}},
                                 QJsonObject{{"name", "Roses"}, {"path", "A/Roses"}, {"is_dir", true}},
                                 QJsonObject{{"name", "rose.pes"}, {"path", "A/rose.pes"}, {"size", 1}}};
        f.adapter.script("GET", QStringLiteral("/api/files"), FakeResponse::json(QJsonObject{{"items", listing}}));
        auto store = f.makeStore();
        FileBrowserView view(store.get(), nullptr);
        view.resize(700, 420);
        view.show();
        auto *note = view.findChild<QLabel *>(QStringLiteral("leftOutNote"));
        QVERIFY(note);
        QVERIFY(!note->isVisible());
        BROWSER_RUN(store->load(QStringLiteral("A")));
        QTRY_VERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("2 entries with unusable names are not shown."));
        QCOMPARE(view.content()->model()->rowCount(), 2);
        shoot(&view, QStringLiteral("left-out"));
        f.adapter.script("GET", QStringLiteral("/api/files"),
                         FakeResponse::json(QJsonObject{{"items", QJsonArray{listing.last()}}}));
        BROWSER_RUN(store->refresh());
        QTRY_VERIFY(!note->isVisible());
    }

    void browserScreens()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        const QStringList names{QStringLiteral("rtl\u202Egnp.pes"),   QStringLiteral("lro\u202Dabc.pes"),
                                QStringLiteral("zw\u200B\u200D.pes"), QStringLiteral("bom\uFEFF.pes"),
                                QStringLiteral("line\nbreak.pes"),    QStringLiteral("esc\x1b[31m.pes")};
        // The fake adapter's own storage takes no control characters in names: the listing is
        // the hostile adapter's, and the renamed file is one its storage holds.
        QJsonArray listing{QJsonObject{{"name", kFolder}, {"path", kFolder}, {"is_dir", true}}};
        for (const QString &name : names)
            listing.append(QJsonObject{{"name", name}, {"path", name}, {"size", 1}});
        f.adapter.script("GET", QStringLiteral("/api/files"), FakeResponse::json(QJsonObject{{"items", listing}}));
        QVERIFY(f.adapter.tree.addFile(names.first(), "x"));
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        QCOMPARE(store->items().size(), names.size() + 1);
        DialogScript script;
        FileBrowserView view(store.get(), nullptr);
        view.resize(900, 620);
        view.show();

        // Grid and list: each name as the display function shows it.
        FileContentModel *model = view.content()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const RemoteFileItem &item = model->itemAt(row);
            const QString shown = model->index(row).data(Qt::DisplayRole).toString();
            QCOMPARE(shown, loomcast::visibleName(item.name));
            QVERIFY2(!hasRawInvisibles(shown), qPrintable(shown));
            if (!item.isDirectory)
                QVERIFY2(shown.endsWith(QStringLiteral(".pes")), qPrintable(shown)); // the real extension
        }
        shoot(&view, QStringLiteral("grid"));
        view.setViewMode(FileBrowserView::ViewMode::List);
        shoot(&view, QStringLiteral("list"));
        view.setViewMode(FileBrowserView::ViewMode::Grid);

        const RemoteFileItem rtl = fileItem(names.first());
        // The detail panel's title.
        {
            PreviewDetailPanel panel(store.get(), nullptr);
            panel.resize(300, 420);
            panel.setItem(rtl, store->items());
            panel.show();
            const auto labels = panel.findChildren<QLabel *>();
            QVERIFY(std::any_of(labels.begin(), labels.end(),
                                [](const QLabel *l) { return l->text() == QStringLiteral("rtl⟨U+202E⟩gnp.pes"); }));
            for (const QLabel *label : labels)
                QVERIFY2(!hasRawInvisibles(label->text()), qPrintable(label->text()));
            shoot(&panel, QStringLiteral("detail-panel"));
        }

        // The delete alert names the item visibly.
        view.actions()->confirmDeleteItem(rtl);
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().last().title, QStringLiteral("Delete \"rtl⟨U+202E⟩gnp.pes\"?"));
        shoot(script.presented().last().dialog, QStringLiteral("delete-alert"));
        DialogScript::answer(script.presented().last().dialog, {DialogScript::Reject});

        // The rename sheet: the field shows the marks; unchanged, nothing is renamed; a change
        // that keeps a mark renames to the name with that character, as the adapter spells it.
        for (const bool change : {false, true}) {
            view.actions()->showRenameDialog(rtl);
            QTRY_VERIFY(script.presented().last().title == QStringLiteral("Rename") &&
                        script.presented().last().dialog && script.presented().last().dialog->isVisible());
            QDialog *sheet = script.presented().last().dialog;
            auto *field = sheet->findChild<QLineEdit *>();
            QVERIFY(field);
            QCOMPARE(field->text(), QStringLiteral("rtl⟨U+202E⟩gnp.pes"));
            if (!change)
                shoot(sheet, QStringLiteral("rename-sheet"));
            QString typed = field->text();
            if (change)
                typed.replace(QStringLiteral("gnp"), QStringLiteral("gnq"));
            const QPointer<QDialog> answered(sheet);
            DialogScript::answer(sheet, {QStringLiteral("Rename"), typed});
            if (change)
                QTRY_COMPARE(f.count("POST", "/api/move"), 1);
            else
                QTRY_VERIFY(!answered || !answered->isVisible());
            QCOMPARE(f.count("POST", "/api/move"), change ? 1 : 0);
        }
        QCOMPARE(destinationOf(f.adapter.requestsTo(QStringLiteral("/api/move")).first()),
                 QStringLiteral("rtl\u202Egnq.pes"));
        QTRY_VERIFY(!store->isLoading());

        // The move sheet lists the folder visibly, on one line.
        store->setSelection({QStringLiteral("bom\uFEFF.pes")});
        view.actions()->showMoveSheet();
        MovePicker *picker = nullptr;
        QTRY_VERIFY((picker = view.findChild<MovePicker *>()) && !picker->isLoading() &&
                    picker->folderRows().size() == 1);
        QCOMPARE(picker->folderRows().first()->text(), QStringLiteral("dir⟨U+000A⟩with⟨U+202E⟩RTL"));
        shoot(picker->window(), QStringLiteral("move-sheet"));
        picker->window()->close();

        // The folder opened: its breadcrumb is one line, with the marks.
        BROWSER_RUN(store->open(fileItem(kFolder, true)));
        const auto crumbs = view.topBar()->breadcrumbButtons();
        QCOMPARE(crumbs.size(), 2);
        QCOMPARE(crumbs.last()->toolTip(), QStringLiteral("dir⟨U+000A⟩with⟨U+202E⟩RTL"));
        QCOMPARE(crumbs.last()->height(), crumbs.first()->height());
        shoot(&view, QStringLiteral("breadcrumbs"));

        // A message about the folder (a refused delete) names it visibly.
        BROWSER_RUN(store->goBack());
        f.adapter.scriptOnce(
            "DELETE", QStringLiteral("/api/files"),
            FakeResponse::json(QJsonObject{{"success", true},
                                           {"deleted_count", 0},
                                           {"failed_count", 1},
                                           {"deleted", QJsonArray()},
                                           {"failed", QJsonArray{QJsonObject{{"path", kFolder}, {"error", "busy"}}}}}));
        const int before = int(script.presented().size());
        BROWSER_RUN(store->deleteItem(fileItem(kFolder, true)));
        QTRY_VERIFY(script.presented().size() > before);
        QCOMPARE(script.presented().last().message, QStringLiteral("Could not delete \"dir⟨U+000A⟩with⟨U+202E⟩RTL\"."));
        shoot(script.presented().last().dialog, QStringLiteral("failure-alert"));
    }
};

QTEST_MAIN(TestHostileNames)
#include "tst_hostile_names.moc"
