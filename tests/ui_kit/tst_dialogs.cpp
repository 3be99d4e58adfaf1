/*
 * Drives the dialog classes with real widgets and checks what comes back through callbacks and
 * finished signals. Dialogs are answered in two ways: a DialogScript loaded before the dialog
 * opens, or clicks and key presses sent straight to the widget. Scripted answers are awaited with
 * the QTRY macros, which keep the event loop running, while direct input is checked on the next
 * line. The host widget is created before the dialogs that hang on it and outlives the presenters,
 * except in the test that deletes it on purpose. Some tests also save screenshots of the dialog
 * they have just checked.
 */
#include "Screenshot.h"
#include "ui_kit/Alert.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/SheetFrame.h"
#include "ui_kit/SheetPresenter.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/TextFileSaver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>

using namespace loomcast;

namespace {
// The kind of sheet a screen presents for a value (here: a host).
QDialog *hostSheet(const QString &host, QWidget *parent)
{
    // The host text serves as both title and object name: the presenter tests tell sheets apart by
    // object name, and the scripted test reads the title from the script's record.
    auto *sheet = new SheetFrame(host, QSize(300, 200), parent);
    sheet->setObjectName(host);
    sheet->addFooterStretch();
    QPushButton *done = sheet->addFooterButton(QStringLiteral("Done"), SheetFrame::Default);
    // The footer button has no effect of its own here; this connection is what turns a press on
    // Done into an Accepted result.
    QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    return sheet;
}
} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row and reads it with QFETCH.
class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void presenterOpensReplacesAndClears()
    {
        QWidget host;
        host.show();
        std::optional<QString> trigger;
        int clears = 0;
        int finishedHandlersOfA = 0;
        // The callback captures trigger and clears by reference, so both are declared before the
        // presenter. The presenter in turn comes after its host and is destroyed first; a host
        // that went first would take a stack object with it.
        SheetPresenter<QString> presenter(&host, hostSheet, [&] {
            ++clears;
            // Emptying the trigger is the caller's half of the contract: the value that opened the
            // sheet must be gone once the user closes it, or the next update would ask for the
            // sheet again.
            trigger.reset();
        });

        trigger = QStringLiteral("a.local");
        presenter.update(trigger);
        // QPointer turns null when the dialog is destroyed, which lets the test observe the
        // deletion without touching a dangling pointer.
        QPointer<QDialog> a = presenter.current();
        QVERIFY(a);
        QCOMPARE(a->objectName(), QStringLiteral("a.local"));
        QVERIFY(a->isVisible());
        QCOMPARE(a->windowModality(), Qt::WindowModal);
        connect(a, &QDialog::finished, this, [&] { ++finishedHandlersOfA; });

        presenter.update(trigger); // the same value: the same sheet stays
        QCOMPARE(presenter.current(), a.data());

        trigger = QStringLiteral("b.local"); // a new value replaces the open sheet
        presenter.update(trigger);
        QPointer<QDialog> b = presenter.current();
        QVERIFY(b && b != a);
        QCOMPARE(b->objectName(), QStringLiteral("b.local"));
        // The old sheet may be deleted later from the event loop, so this waits for it instead of
        // checking at once.
        QTRY_VERIFY(a.isNull());
        // Replacement is not an answer. Neither a handler on the old sheet's finished signal nor
        // the clear callback may run, because clearing here would wipe the new value b.local that
        // has just been set.
        QCOMPARE(finishedHandlersOfA, 0);
        QCOMPARE(clears, 0);
        QCOMPARE(trigger, std::optional<QString>(QStringLiteral("b.local")));

        b->reject(); // the user closes it: the trigger is cleared once
        // Checked without waiting: the clear callback has to run inside reject(), so the trigger
        // is already empty when control returns to the code that closed the sheet.
        QCOMPARE(clears, 1);
        QVERIFY(!trigger);
        QVERIFY(!presenter.isPresented());
        // The callback emptied the trigger, so this update sees no value and no open sheet. The
        // count must stay at 1, which shows that an update following a user's close does not
        // report it twice.
        presenter.update(trigger);
        QCOMPARE(clears, 1);
        QTRY_VERIFY(b.isNull());
    }

    void presenterClosesWhenTriggerEmpties()
    {
        QWidget host;
        int clears = 0;
        // A plain on/off trigger carries no value, so std::monostate stands in as the value type
        // and updateFlag takes a bool in place of an optional.
        SheetPresenter<std::monostate> presenter(
            &host, [](std::monostate, QWidget *parent) { return hostSheet(QStringLiteral("flag"), parent); },
            [&] { ++clears; });
        presenter.updateFlag(true);
        QPointer<QDialog> sheet = presenter.current();
        QVERIFY(sheet);
        presenter.updateFlag(false);
        QVERIFY(!presenter.isPresented());
        QTRY_VERIFY(sheet.isNull());
        // The caller switched the flag off itself, so there is nothing left to clear. Only a close
        // that starts in the sheet reaches the callback.
        QCOMPARE(clears, 0);
    }

    void presenterAnsweredByScript()
    {
        QWidget host;
        DialogScript script;
        // The answer is queued before update() opens the sheet, so that it is waiting when the
        // dialog appears.
        script.push({QStringLiteral("Done")});
        std::optional<QString> trigger = QStringLiteral("c.local");
        SheetPresenter<QString> presenter(&host, hostSheet, [&] { trigger.reset(); });
        // The spy listens to the presenter's own finished signal, not the sheet's, so it is
        // attached before any sheet exists and does not depend on the sheet's lifetime.
        QSignalSpy finished(&presenter, &SheetPresenterBase::finished);
        presenter.update(trigger);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QVERIFY(!trigger);
        QCOMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, QStringLiteral("c.local"));
    }

    void hostGoneWithOpenSheet()
    {
        // Host and presenter live on the heap so that the host can be deleted while the sheet is
        // still open. The clear callback does nothing, since no local state may be touched during
        // that teardown.
        auto *host = new QWidget;
        auto *presenter = new SheetPresenter<QString>(host, hostSheet, [] {});
        presenter->update(QStringLiteral("d.local"));
        QPointer<QDialog> sheet = presenter->current();
        delete host; // takes presenter and sheet with it
        // No waiting here: the sheet must be gone as soon as the delete returns, not at some later
        // turn of the event loop.
        QVERIFY(sheet.isNull());
    }

    void alerts_data()
    {
        QTest::addColumn<int>("kind"); // 0 confirm, 1 confirm3, 2 askText
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("confirm yes") << 0 << "Restart" << QString() << "true";
        QTest::newRow("confirm cancel") << 0 << "Cancel" << QString() << "false";
        QTest::newRow("confirm escape") << 0 << DialogScript::Reject << QString() << "false";
        // For three-way questions the answer is the position of the button in the argument list: 0
        // for the first action, 1 for the second and 2 for cancel. Escape has to give the same 2
        // as the Cancel button.
        QTest::newRow("three: first") << 1 << "Sync Now" << QString() << "0";
        QTest::newRow("three: second") << 1 << "Open Help" << QString() << "1";
        QTest::newRow("three: cancel") << 1 << "Cancel" << QString() << "2";
        QTest::newRow("three: escape") << 1 << DialogScript::Reject << QString() << "2";
        QTest::newRow("text typed") << 2 << "OK"
                                    << "192.168.1.20"
                                    << "192.168.1.20";
        // Text is typed before Cancel is pressed, to show that it is dropped: the callback gets an
        // empty optional, which the test writes as "none".
        QTest::newRow("text cancelled") << 2 << "Cancel"
                                        << "ignored"
                                        << "none";
    }
    void alerts()
    {
        QFETCH(int, kind);
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QWidget host;
        DialogScript script;
        script.push({button, typed});
        // Every kind of answer is turned into text so that one column can hold the expected
        // result. An empty string means no answer yet, which works because the rows all expect
        // non-empty text.
        QString answer;
        if (kind == 0) {
            Alert::confirm(&host, QStringLiteral("Restart Device?"), QStringLiteral("It restarts."),
                           QStringLiteral("Restart"), Alert::Destructive,
                           [&](bool yes) { answer = yes ? QStringLiteral("true") : QStringLiteral("false"); });
        } else if (kind == 1) {
            Alert::confirm3(&host, QStringLiteral("Sync USB?"), {}, {QStringLiteral("Sync Now"), Alert::Default},
                            {QStringLiteral("Open Help")}, QStringLiteral("Cancel"),
                            [&](int choice) { answer = QString::number(choice); });
        } else {
            Alert::askText(&host, QStringLiteral("Add Device"), QStringLiteral("Address"), QStringLiteral("host"), {},
                           QStringLiteral("OK"),
                           [&](std::optional<QString> text) { answer = text ? *text : QStringLiteral("none"); });
        }
        QTRY_VERIFY(!answer.isEmpty());
        QCOMPARE(answer, expected);
        // One question must open exactly one dialog; a second one would show up in the script's
        // record.
        QCOMPARE(script.presented().size(), 1);
    }

    // Return answers with the default button, which a question that destroys something never
    // makes its destructive one: there the focused default is Cancel. A button the focus was
    // moved to answers Return itself; Escape cancels.
    void alertKeys_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("tabs"); // Tab presses before the key
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("Return: default") << int(Alert::Default) << 0 << int(Qt::Key_Return) << true;
        QTest::newRow("Return: destructive keeps") << int(Alert::Destructive) << 0 << int(Qt::Key_Return) << false;
        QTest::newRow("Enter: destructive keeps") << int(Alert::Destructive) << 0 << int(Qt::Key_Enter) << false;
        // Focus starts on Cancel, so one Tab moves it to the destructive button, and Return then
        // presses the focused button instead of the default.
        QTest::newRow("Tab, Return: destructive") << int(Alert::Destructive) << 1 << int(Qt::Key_Return) << true;
        QTest::newRow("Escape: default") << int(Alert::Default) << 0 << int(Qt::Key_Escape) << false;
        // Focus is on the destructive button here, yet Escape still cancels; it does not depend on
        // where the focus is.
        QTest::newRow("Escape: destructive") << int(Alert::Destructive) << 1 << int(Qt::Key_Escape) << false;
    }
    void alertKeys()
    {
        QFETCH(int, role);
        QFETCH(int, tabs);
        QFETCH(int, key);
        QFETCH(bool, confirmed);
        QWidget host;
        std::optional<bool> answer;
        int calls = 0;
        // No script is used: confirm() returns the open alert, and the keys are sent to it
        // directly.
        Alert *alert = Alert::confirm(&host, QStringLiteral("Delete “rose.pes”?"), {}, QStringLiteral("Delete"),
                                      Alert::Role(role), [&](bool yes) {
                                          answer = yes;
                                          ++calls;
                                      });
        // Index 0 is the cancelling button and index 1 the confirming one; later tests rely on the
        // same order.
        QPushButton *cancel = alert->button(0);
        QPushButton *confirm = alert->button(1);
        QCOMPARE(cancel->isDefault(), role == Alert::Destructive);
        QCOMPARE(confirm->isDefault(), role == Alert::Default);
        QCOMPARE(alert->focusWidget(), role == Alert::Destructive ? cancel : confirm);
        // The focus widget is looked up again on each pass, because every Tab moves the focus and
        // the next key must go to the new holder.
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(alert->focusWidget(), Qt::Key_Tab);
        QTest::keyClick(alert->focusWidget(), Qt::Key(key));
        // This comes before the dereference below. A failed QCOMPARE leaves the function, so the
        // optional is read only after the callback has filled it, and a double answer is caught as
        // well.
        QCOMPARE(calls, 1);
        QCOMPARE(*answer, confirmed);
    }

    // Adapter text in a message box shows literally.
    // The default "OK" and "Cancel" go through the translator like every other text.
    void defaultButtonsTranslated()
    {
        class German : public QTranslator
        {
        public:
            QString translate(const char *context, const char *source, const char *, int) const override
            {
                // A null string tells Qt that this translator has no entry, so texts from other
                // contexts fall through to their source text.
                if (QByteArray(context) != "loomcast::Alert")
                    return {};
                return QByteArray(source) == "OK"       ? QStringLiteral("Gut")
                       : QByteArray(source) == "Cancel" ? QStringLiteral("Abbrechen")
                                                        : QString();
            }
            // A QTranslator with no file loaded reports itself as empty, and installTranslator()
            // returns false for an empty one. Without this override the check after the
            // installation would fail.
            bool isEmpty() const override { return false; }
        } german;
        QWidget host;
        QVERIFY(QCoreApplication::installTranslator(&german));
        Alert *message = Alert::message(&host, QStringLiteral("Error"), QStringLiteral("Gone."));
        Alert *confirm =
            Alert::confirm(&host, QStringLiteral("Delete?"), {}, QStringLiteral("Delete"), Alert::Destructive, {});
        // No label is passed for the confirming button, so askText falls back to its default,
        // expected below as the translated OK.
        Alert *ask = Alert::askText(&host, QStringLiteral("Rename"), {}, {}, {}, {}, {});
        // Removed before the first comparison, so a failing check cannot leave it installed for
        // later tests. The labels were picked when the alerts were built and must keep the German
        // text.
        QCoreApplication::removeTranslator(&german);
        QCOMPARE(message->button(0)->text(), QStringLiteral("Gut"));
        QCOMPARE(confirm->button(0)->text(), QStringLiteral("Abbrechen"));
        QCOMPARE(confirm->button(1)->text(), QStringLiteral("Delete"));
        QCOMPARE(ask->button(0)->text(), QStringLiteral("Abbrechen"));
        QCOMPARE(ask->button(1)->text(), QStringLiteral("Gut"));
        // With the translator gone, a newly built alert shows the source text again, which proves
        // that the lookup happens per alert and is not cached.
        QCOMPARE(Alert::message(&host, QStringLiteral("Error"), {})->button(0)->text(), QStringLiteral("OK"));
    }

    void messageIsPlainText()
    {
        QWidget host;
        const QString hostile =
            QStringLiteral("<b>x</b> <img src=\"file:///etc/hostname\"> <a href=\"http://127.0.0.1/\">l</a>");
        Alert *alert = Alert::message(&host, QStringLiteral("<i>Error</i>"), hostile);
        auto *message = alert->findChild<QLabel *>(QStringLiteral("alertMessage"));
        auto *title = alert->findChild<QLabel *>(QStringLiteral("alertTitle"));
        QVERIFY(message && title);
        // QLabel guesses the format by default and would render text like this as rich text, image
        // and link included. Plain text has to be set explicitly on both labels.
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(message->text(), hostile);
        QVERIFY(!message->openExternalLinks());
        const int plainWidth = message->fontMetrics().horizontalAdvance(QStringLiteral("<b>x</b>"));
        QVERIFY(plainWidth > 3 * message->fontMetrics().horizontalAdvance(QStringLiteral("x")));
        test::saveLightAndDark(alert, QStringLiteral("alert-plaintext"));
    }

    // The longest save failure a download shows: it wraps inside the alert.
    void saveFailureWraps()
    {
        QWidget host;
        const QString text = QStringLiteral("2 of 3 files could not be downloaded. \"Rosenranke Herbst Bordüre groß "
                                            "(Rahmen 2).pes\" could not be saved: the disk is full.");
        Alert *alert = Alert::message(&host, QStringLiteral("Error"), text);
        auto *message = alert->findChild<QLabel *>(QStringLiteral("alertMessage"));
        QVERIFY(message);
        QVERIFY(message->wordWrap());
        // The alert has to take the size its layout asks for before its width says anything about
        // wrapping.
        alert->adjustSize();
        QVERIFY(alert->width() < 700);
        test::saveLightAndDark(alert, QStringLiteral("alert-save-failed"));
    }

    // The destructive button's red follows the palette the alert is given, as every other text
    // colour does: after a switch to a dark palette it takes the dark shade, and back again.
    void destructiveButtonFollowsPalette()
    {
        QWidget host;
        Alert *alert =
            Alert::confirm(&host, QStringLiteral("Delete?"), {}, QStringLiteral("Delete"), Alert::Destructive, {});
        QPushButton *destructive = alert->button(1);
        QPushButton *cancel = alert->button(0);
        QVERIFY(destructive && cancel);
        // A copy, not a reference: the alert's palette is replaced below, and the original is
        // needed to switch back and to compare.
        const QPalette light = alert->palette();
        auto red = [](const QPalette &p) { return Theme::textColor(ColorRole::Red, p); };
        QCOMPARE(destructive->palette().color(QPalette::ButtonText), red(light));
        alert->setPalette(test::darkPalette());
        // The button is read right after setPalette(), so the new colour must be applied while the
        // change is delivered, not on a later repaint.
        QCOMPARE(destructive->palette().color(QPalette::ButtonText), red(test::darkPalette()));
        // Guards the comparisons around it: if both palettes gave the same red, a button that
        // ignored the change would pass too.
        QVERIFY(red(test::darkPalette()) != red(light));
        QCOMPARE(cancel->palette().color(QPalette::ButtonText),
                 test::darkPalette().color(QPalette::ButtonText)); // only the destructive one is red
        test::saveScreenshot(alert, QStringLiteral("alert-destructive-dark"));
        alert->setPalette(light);
        QCOMPARE(destructive->palette().color(QPalette::ButtonText), red(light));
    }

    void sheetFrame()
    {
        QWidget host;
        auto *sheet = new SheetFrame(QStringLiteral("SD Card Status"), QSize(420, 300), &host);
        auto *body = new QVBoxLayout(sheet->body());
        for (int i = 0; i < 12; ++i)
            body->addWidget(new QLabel(QStringLiteral("Row %1 of a scrolling body").arg(i)));
        sheet->addFooterStretch();
        QPushButton *done = sheet->addFooterButton(QStringLiteral("Done"), SheetFrame::Default);
        QPushButton *cancel = sheet->addFooterButton(QStringLiteral("Cancel"), SheetFrame::Cancel);
        QSignalSpy finished(sheet, &QDialog::finished);
        connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
        presentDialog(sheet);
        QCOMPARE(sheet->size(), QSize(420, 300));
        // Equal minimum and maximum sizes mean that the user cannot resize the sheet, and the
        // twelve rows in the body must not enlarge it.
        QCOMPARE(sheet->minimumSize(), sheet->maximumSize());
        QVERIFY(done->isDefault());
        QVERIFY(!cancel->isDefault());
        QVERIFY(!sheet->closeButton()->icon().isNull());
        test::saveLightAndDark(sheet, QStringLiteral("sheet-frame"));

        // The key goes to the sheet itself and must end it with Rejected, though the test connects
        // nothing to do so.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
    }

    void sheetFrameButtons_data()
    {
        QTest::addColumn<int>("action"); // 0 close button, 1 cancel, 2 Return
        QTest::addColumn<int>("result");
        QTest::newRow("close button") << 0 << int(QDialog::Rejected);
        QTest::newRow("cancel") << 1 << int(QDialog::Rejected);
        QTest::newRow("return presses default") << 2 << int(QDialog::Accepted);
    }
    void sheetFrameButtons()
    {
        QFETCH(int, action);
        QFETCH(int, result);
        QWidget host;
        auto *sheet = new SheetFrame(QStringLiteral("Details"), QSize(300, 200), &host);
        sheet->addFooterStretch();
        // Cancel and the close button are left unconnected, so their Rejected result has to come
        // from SheetFrame. Save is wired by hand, as the meaning of a default button is up to the
        // caller.
        QPushButton *cancel = sheet->addFooterButton(QStringLiteral("Cancel"), SheetFrame::Cancel);
        QPushButton *save = sheet->addFooterButton(QStringLiteral("Save"), SheetFrame::Default);
        connect(save, &QPushButton::clicked, sheet, &QDialog::accept);
        QSignalSpy finished(sheet, &QDialog::finished);
        presentDialog(sheet);
        if (action == 0)
            sheet->closeButton()->click();
        else if (action == 1)
            cancel->click();
        else
            QTest::keyClick(sheet, Qt::Key_Return);
        // Exactly one signal: a button handled both by the frame and by the dialog would finish
        // twice.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), result);
    }

    void textFileWrite()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Loomcast-Update-2024-05-25.log"));
        // The ä takes two bytes in UTF-8, so the comparison below would fail if the text were
        // written in another encoding.
        QVERIFY(TextFileSaver::write(path, QStringLiteral("line ä\n")).has_value());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("line ä\n"));

        // The directory "missing" was never created, so the file cannot be opened. The failure
        // must come back as a result of kind Io.
        const VoidResult failed =
            TextFileSaver::write(dir.filePath(QStringLiteral("missing/x.log")), QStringLiteral("x"));
        QVERIFY(!failed.has_value());
        QCOMPARE(failed.error().kind, Error::Kind::Io);
        QVERIFY(failed.error().message.startsWith(QStringLiteral("Could not save the file")));
    }

    void textFileSaveThroughDialog_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void textFileSaveThroughDialog()
    {
        QFETCH(bool, choose);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.log"));
        QWidget host;
        DialogScript script;
        // The script entry holds the button first and the typed text second. For a save dialog the
        // text is the path to choose; the cancelled row rejects the dialog instead.
        script.push({choose ? QString() : DialogScript::Reject, choose ? path : QString()});
        bool called = false;
        // Two layers: the outer optional is empty when the user cancelled, and the inner result
        // tells whether the write worked. As it is also empty before the callback runs, the
        // separate called flag is what the test waits on.
        std::optional<VoidResult> outcome;
        TextFileSaver::save(&host, QStringLiteral("Save Log"), QStringLiteral("export.log"), QStringLiteral("log"),
                            [&](std::optional<VoidResult> r) {
                                called = true;
                                outcome = std::move(r);
                            });
        QTRY_VERIFY(called);
        QCOMPARE(outcome.has_value(), choose);
        if (choose) {
            QVERIFY(outcome->has_value());
            QVERIFY(QFile::exists(path));
        }
    }
};

// Widgets need a full application object, which QTEST_MAIN creates. The moc output is included at
// the end because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
