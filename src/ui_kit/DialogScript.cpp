/*
 * Opens dialogs without blocking and, in tests, answers them from a queue. presentDialog() sets up
 * deletion, modality, size and the return of focus, opens the dialog, then hands it to the script
 * in g_active if there is one. That script's take() records the dialog and schedules the next
 * answer, which answer() applies through a handler, a file path, or a text and a button.
 */
#include "DialogScript.h"

#include "ScreenFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTimer>

namespace loomcast {

Q_LOGGING_CATEGORY(lcDialogs, "loomcast.Dialogs")

namespace {
// Not owned: a script enters itself when constructed and leaves when destroyed.
DialogScript *g_active = nullptr;

QString withoutMnemonic(QString text)
{
    text.remove(QLatin1Char('&'));
    return text;
}
} // namespace

void returnFocusWhenDone(QDialog *dialog)
{
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] {
        QWidget *window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        QWidget *active = QApplication::activeWindow();
        // Focus is left alone when the parent window is gone or hidden, or when the user is
        // already in some third window.
        if (!window || !window->isVisible() || (active && active != dialog && active != window))
            return;
        // A pop-up the dialog left open (the completion list of a file dialog's name field, when
        // Return took the typed path) would keep the keyboard from the window.
        for (int i = 0; i < 4 && QApplication::activePopupWidget(); ++i)
            QApplication::activePopupWidget()->close();
        if (active != window)
            window->activateWindow();
        else if (!QApplication::focusWidget() && window->focusWidget())
            window->focusWidget()->setFocus(Qt::ActiveWindowFocusReason);
    });
}

void presentDialog(QDialog *dialog)
{
    // The dialog is gone some time after closing, which is why a Record holds it in a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    // Over its window and inside the screen, however small the screen is.
    ScreenFit::fit(dialog, dialog->parentWidget());
    returnFocusWhenDone(dialog);
    dialog->open();
    if (DialogScript *script = DialogScript::active())
        script->take(dialog);
}

DialogScript::DialogScript()
{
    if (g_active)
        qCWarning(lcDialogs) << "a dialog script replaces another one";
    g_active = this;
}

DialogScript::~DialogScript()
{
    // A script that was replaced must not remove its successor: with A, then B, destroying A
    // leaves B active.
    if (g_active == this)
        g_active = nullptr;
}

DialogScript *DialogScript::active()
{
    return g_active;
}

void DialogScript::push(Answer answer)
{
    m_answers.append(std::move(answer));
}

int DialogScript::pending() const
{
    return int(m_answers.size());
}

const QList<DialogScript::Record> &DialogScript::presented() const
{
    return m_presented;
}

void DialogScript::take(QDialog *dialog)
{
    m_presented.append({dialog->windowTitle(), dialog->property("loomcastMessage").toString(), dialog});
    if (m_answers.isEmpty())
        return;
    // The answer leaves the queue at once, but the timer has the dialog as its context, so it is
    // dropped if the dialog is deleted first.
    Answer next = m_answers.takeFirst();
    // Answer from the event loop, after the code that presented the dialog has returned.
    QTimer::singleShot(0, dialog, [dialog, next] { DialogScript::answer(dialog, next); });
}

void DialogScript::answer(QDialog *dialog, const Answer &answer)
{
    if (!dialog)
        return;
    if (answer.handler) {
        answer.handler(dialog);
        return;
    }
    if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
        if (answer.button == Reject || answer.text.isEmpty()) {
            files->reject();
        } else {
            files->selectFile(answer.text);
            // accept() is protected in QFileDialog but public in QDialog; the virtual call still
            // reaches the file dialog's own version.
            static_cast<QDialog *>(files)->accept();
        }
        return;
    }
    // Null means "leave the field alone", while an empty but non-null text clears it.
    if (!answer.text.isNull()) {
        if (auto *edit = dialog->findChild<QLineEdit *>())
            edit->setText(answer.text);
    }
    if (answer.button == Accept) {
        dialog->accept();
        return;
    }
    if (answer.button == Reject) {
        dialog->reject();
        return;
    }
    const auto buttons = dialog->findChildren<QAbstractButton *>();
    for (QAbstractButton *b : buttons) {
        // "&Restart" matches "Restart". The first enabled match is clicked; with none, the dialog
        // stays open and a warning is logged.
        if (withoutMnemonic(b->text()) == answer.button && b->isEnabled()) {
            b->click();
            return;
        }
    }
    qCWarning(lcDialogs) << "no enabled button" << answer.button << "in dialog" << dialog->windowTitle();
}

} // namespace loomcast
