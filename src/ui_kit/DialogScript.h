#pragma once

// Presenting dialogs, and the test hook that answers them.
//
// Screens open every sheet and alert with presentDialog(): window-modal, open() (never exec(),
// never a nested event loop), deleted when it closes. The result arrives through the dialog's
// finished signal (or the callback of Alert's helpers).
//
// Tests queue answers before the action that presents a dialog; each presented dialog takes
// the next answer right after it opened:
//
//     DialogScript script;                       // active until it goes out of scope
//     script.push({QStringLiteral("Restart")});  // press the button titled "Restart"
//     script.push({QStringLiteral("OK"), QStringLiteral("new name")}); // type, then press
//     sidebar.requestRestart(host);
//     QTRY_COMPARE(script.presented().size(), 1);
//     QCOMPARE(script.presented().first().title, "Restart Device?");
//
// A button is found by its text (mnemonic "&" ignored); DialogScript::Accept / Reject call the
// dialog's accept() / reject() instead. For a QFileDialog the text is the chosen path.
// A handler can drive a custom sheet in any other way.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

namespace loomcast {

// Opens `dialog` window-modal over its parent's window (fitted to the screen) without blocking,
// deletes it when it closes, and hands it to an active DialogScript.
void presentDialog(QDialog *dialog);
// When `dialog` finishes, its parent's window gets the keyboard back, to the control that had it
// (without a window manager nothing would). presentDialog does this; dialogs opened otherwise
// (Qt's file dialogs) call it before they open.
void returnFocusWhenDone(QDialog *dialog);

class DialogScript
{
public:
    static inline const QString Accept = QStringLiteral("[accept]");
    static inline const QString Reject = QStringLiteral("[reject]");

    struct Answer
    {
        QString button;                              // button text, Accept or Reject
        QString text = {};                           // typed into the dialog's first line edit first
        std::function<void(QDialog *)> handler = {}; // runs instead of the two above
    };

    struct Record
    {
        QString title;   // the dialog's window title
        QString message; // an Alert's message ("" for other dialogs)
        QPointer<QDialog> dialog;
    };

    DialogScript();
    ~DialogScript();
    DialogScript(const DialogScript &) = delete;
    DialogScript &operator=(const DialogScript &) = delete;

    void push(Answer answer);
    // When no answer is queued, presented dialogs stay open (the test may answer them itself).
    int pending() const;
    const QList<Record> &presented() const;

    // The script in force, or nullptr (production).
    static DialogScript *active();
    // Called by presentDialog.
    void take(QDialog *dialog);
    // Answers an open dialog now (used by the queue; tests may call it on a Record's dialog).
    static void answer(QDialog *dialog, const Answer &answer);

private:
    QList<Answer> m_answers;
    QList<Record> m_presented;
};

} // namespace loomcast
