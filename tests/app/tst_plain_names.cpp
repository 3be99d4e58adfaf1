// Names from outside shown in alerts, questions and sheets: an adapter, a file or a folder may be
// named "<b>x</b>", "<img src=x>" or "a&amp;b", and every place that shows such a name shows it
// as it is: no label, tooltip or button reads it as markup (bold text, a picture, an entity) or
// takes its "&" for a shortcut mark. Each row builds one place with the name and reads back what
// it shows, as Qt renders it.
#include "BrowserTestSupport.h"
#include "JobWorld.h"
#include "app/QuitQuestions.h"
#include "browser/DialogFileChooser.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/BrowserContent.h"
#include "browser_ui/BrowserTopBar.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/FileCells.h"
#include "common/EnglishPlurals.h"
#include "device_ui/ShareTargetPicker.h"
#include "device_ui/UpdateSheet.h"
#include "firmware/UpdateStore.h"
#include "jobs/JobList.h"
#include "ui_kit/DialogScript.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QtTest>

#include <functional>
#include <memory>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// Each value selects one case in withPlace and has one entry in the places table of
// namesShowAsTheyAre_data. A new place needs both, or it is never run or never calls its check.
enum class Place {
    quitQuestion,
    quitWhenDone,
    quitFailure,
    replaceQuestion,
    deleteAlert,
    breadcrumb,
    fileTooltip,
    updateButton,
    sharePicker
};

// What a text in `format` shows on screen.
QString rendered(const QString &text, Qt::TextFormat format)
{
    // AutoText lets Qt guess from the content, so the format alone does not settle it: "<b>x" is
    // taken for rich text, while "a&amp;b", having no tag, stays plain.
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    // A round trip through a document drops the tags and decodes the entities, as a rich label
    // does: "<b>x</b>" comes back as "x", "a&amp;b" as "a&b".
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// What a button or menu entry shows: "&&" is one "&", any other "&" marks the shortcut and goes.
QString withoutMnemonics(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The mark is skipped and the character after it is kept unread, so the second "&" of a
        // pair survives: "a&&amp;b" gives "a&amp;b", but "a&amp;b" gives "aamp;b". A "&" at the
        // very end has nothing to mark and stays.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text[i]);
    }
    return shown;
}

// Both forms are kept because the test compares them: a name present in `raw` but gone from
// `shown` was read as markup or as a shortcut.
struct Shown
{
    QString raw;   // the text as set
    QString shown; // as it appears
};

// Every text `root` shows: its labels, buttons, tooltips and the rows of its item views.
QList<Shown> textsOf(QWidget *root)
{
    QList<Shown> texts;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren goes through all levels but leaves out the root itself, which may have a
    // tooltip of its own.
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        // A tooltip has no format setting; Qt guesses as it does for AutoText.
        if (!w->toolTip().isEmpty())
            texts.append({w->toolTip(), rendered(w->toolTip(), Qt::AutoText)});
        // A label is read by its own format, so the same text can pass in a PlainText label and
        // fail in a rich one.
        if (auto *label = qobject_cast<QLabel *>(w))
            texts.append({label->text(), rendered(label->text(), label->textFormat())});
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            texts.append({button->text(), withoutMnemonics(button->text())});
        // Rows are data and not child widgets, so findChildren does not reach their texts. Only
        // column 0 directly under the view's root index is read.
        if (auto *view = qobject_cast<QAbstractItemView *>(w); view && view->model()) {
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                const QString tip = index.data(Qt::ToolTipRole).toString();
                // The display text counts as drawn literally, hence the same string twice; the
                // row's tooltip below goes through the rich text guess.
                texts.append({index.data(Qt::DisplayRole).toString(), index.data(Qt::DisplayRole).toString()});
                texts.append({tip, rendered(tip, Qt::AutoText)});
            }
        }
    }
    return texts;
}

// Returns null while no box is up, so that a caller can poll it as the event loop runs.
QWidget *visibleMessageBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(w) && w->isVisible())
            return w;
    }
    return nullptr;
}

} // namespace

// Lets the data table hold a Place in its columns. The macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Place)

class TestPlainNames : public QObject
{
    Q_OBJECT
    BrowserTestHome m_home;

    // Builds the place of `place` showing `name`; `check` reads it while it is open.
    void withPlace(Place place, const QString &name, const std::function<void(QWidget *)> &check)
    {
        // Declared first so that it outlives the dialogs and views that get it as parent. The
        // QVERIFY and QTRY macros below return from withPlace when they fail, so `check` may not
        // have been called when it returns.
        QWidget window;
        window.resize(900, 620);
        window.show();
        DialogScript script;
        switch (place) {
        case Place::quitQuestion:
        case Place::quitWhenDone:
        case Place::quitFailure: {
            JobList jobs;
            // A bare object is enough to stand for the work: its address is what add and finish
            // are both given.
            QObject work;
            const JobKind kind = place == Place::quitQuestion ? JobKind::upload : JobKind::firmwareUpdate;
            jobs.add(&work, {kind, QStringLiteral("host"), name, {}});
            QuitQuestions questions(jobs, {}, [&window] { return &window; });
            // The answer is queued before ask(), so that it is ready for the first question. The
            // upload case queues none and reads that first question itself.
            if (place != Place::quitQuestion)
                script.push({QStringLiteral("Quit When Done")});
            questions.ask();
            // The job may fail only once the second dialog is up. The failure text carries the
            // name, and the third dialog is the one to be read.
            if (place == Place::quitFailure) {
                QTRY_COMPARE(script.presented().size(), 2); // the quit waits for the work
                jobs.finish(&work,
                            TransferOutcome::failure(QStringLiteral("Firmware update of “%1”: gone.").arg(name)));
            }
            // Number of dialogs presented by then: 1 for the question, 2 once "Quit When Done" is
            // chosen, 3 after the failure. The last one is checked.
            const int shown = place == Place::quitQuestion ? 1 : place == Place::quitWhenDone ? 2 : 3;
            QTRY_COMPARE(script.presented().size(), shown);
            QTRY_VERIFY(script.presented().last().dialog && script.presented().last().dialog->isVisible());
            check(script.presented().last().dialog);
            return;
        }
        case Place::replaceQuestion: {
            DialogFileChooser chooser(&window);
            auto asking = chooser.confirmReplace(name, {name});
            QWidget *box = nullptr;
            // The assignment inside the macro is repeated on each try, until the box appears.
            QTRY_VERIFY((box = visibleMessageBox()));
            check(box);
            // The box is closed before the wait below, since the question needs an answer to
            // complete. The cast holds because visibleMessageBox returns nothing but a
            // QMessageBox.
            static_cast<QDialog *>(box)->reject();
            QVERIFY(syncWait(std::move(asking)).has_value());
            return;
        }
        case Place::deleteAlert:
        case Place::breadcrumb:
        case Place::fileTooltip: {
            BrowserFixture f;
            QVERIFY(f.start());
            const QJsonArray listing{
                QJsonObject{{"name", name}, {"path", name}, {"is_dir", place == Place::breadcrumb}},
                QJsonObject{{"name", "z.pes"}, {"path", "z.pes"}, {"size", 1}}};
            // The answer must be in place before load() asks for the listing.
            f.adapter.script("GET", QStringLiteral("/api/files"), FakeResponse::json(QJsonObject{{"items", listing}}));
            auto store = f.makeStore();
            BROWSER_RUN(store->load(QString()));
            FileBrowserView view(store.get(), nullptr, &window);
            view.resize(900, 620);
            view.show();
            if (place == Place::fileTooltip) {
                check(&view);
            } else if (place == Place::deleteAlert) {
                view.actions()->confirmDeleteItem(fileItem(name));
                QTRY_COMPARE(script.presented().size(), 1);
                check(script.presented().last().dialog);
            } else {
                BROWSER_RUN(store->open(fileItem(name, true)));
                // Opening one folder from the root gives two crumbs; waiting for both keeps the
                // check from reading the bar too early.
                QTRY_COMPARE(view.topBar()->breadcrumbButtons().size(), 2);
                check(view.topBar());
            }
            return;
        }
        case Place::updateButton: {
            FakeAdapter adapter;
            QVERIFY(adapter.listenOnFreeAddress());
            // The name travels as the version on offer, which the sheet puts on its button.
            adapter.updateCheck = QJsonObject{{"success", true},
                                              {"update_available", true},
                                              {"current_version", "1.0.0"},
                                              {"available_version", name}};
            LoomAPIClient client(QStringLiteral("linux-names-test"));
            JobWorld work;
            auto *store =
                new UpdateStore(adapter.host(), adapter.host(), QStringLiteral("Studio"), &client, work.services());
            UpdateSheet sheet(store, &window);
            sheet.show();
            // The offer depends on a reply from the adapter, so the sheet is polled for it.
            // Matching on `shown` ignores any shortcut mark in the button text.
            const auto offered = [&sheet] {
                const QList<Shown> texts = textsOf(&sheet);
                return std::any_of(texts.cbegin(), texts.cend(),
                                   [](const Shown &t) { return t.shown.startsWith(QStringLiteral("Update to ")); });
            };
            QTRY_VERIFY(offered());
            check(&sheet);
            return;
        }
        case Place::sharePicker: {
            PendingShareSelection selection{
                QUuid::createUuid(), {DiscoveredDevice{QStringLiteral("a.local"), {}, {}}}, 1};
            // The lookup returns the tested name for whatever it is asked, so the single device is
            // listed under it.
            auto *picker = new ShareTargetPicker(
                selection, [name](const QString &) { return name; }, [](const DiscoveredDevice &) {}, [] {}, &window);
            presentDialog(picker);
            check(picker);
            picker->reject();
            return;
        }
        }
    }

private slots:
    // Runs once before all rows, so the plural forms are installed when the first text is built.
    void initTestCase() { EnglishPlurals::install(); }

    // Crosses 9 places with 3 names into 27 rows, each titled with both, such as "breadcrumb, <img
    // src=x>".
    void namesShowAsTheyAre_data()
    {
        QTest::addColumn<Place>("place");
        QTest::addColumn<QString>("name");
        const std::pair<Place, const char *> places[] = {
            {Place::quitQuestion, "quit question"},       {Place::quitWhenDone, "quit when done"},
            {Place::quitFailure, "quit after a failure"}, {Place::replaceQuestion, "replace question"},
            {Place::deleteAlert, "delete alert"},         {Place::breadcrumb, "breadcrumb"},
            {Place::fileTooltip, "file tooltip"},         {Place::updateButton, "update button"},
            {Place::sharePicker, "share target picker"}};
        for (const auto &[place, placeName] : places) {
            // A remote name holds no "/": file and folder names open the tag only.
            const bool remote =
                place == Place::deleteAlert || place == Place::breadcrumb || place == Place::fileTooltip;
            for (const char *name : {remote ? "<b>x" : "<b>x</b>", "<img src=x>", "a&amp;b"})
                QTest::addRow("%s, %s", placeName, name) << place << QString::fromLatin1(name);
        }
    }
    void namesShowAsTheyAre()
    {
        QFETCH(Place, place);
        QFETCH(QString, name);
        bool checked = false;
        // The checks sit in a callback because the place lives only as long as withPlace runs.
        withPlace(place, name, [&](QWidget *root) {
            QVERIFY(root);
            int holding = 0;
            for (const Shown &t : textsOf(root)) {
                // Wherever the name is set or shows, it shows whole.
                if (!t.raw.contains(name) && !t.shown.contains(name))
                    continue;
                QVERIFY2(t.shown.contains(name), qPrintable(QStringLiteral("set: %1\nshown: %2").arg(t.raw, t.shown)));
                ++holding;
            }
            // Without this, a place that dropped or altered the name everywhere would skip every
            // text and pass.
            QVERIFY2(holding > 0, "the name is shown nowhere");
            checked = true;
        });
        // A failed macro leaves only the function or lambda it stands in, and the flag is set
        // last, so it is true only if the whole check ran through.
        QVERIFY(checked);
    }
};

// Creates the application object before the tests run, which widgets require.
QTEST_MAIN(TestPlainNames)
#include "tst_plain_names.moc"
