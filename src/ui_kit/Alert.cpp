/*
 * Builds a question dialog from a Spec and reports how it was answered. The constructor turns the
 * Spec into labels, an optional field and a row of buttons. Button clicks and reject() both end in
 * finishWith(), which either keeps the alert open with a refusal or emits answered() and closes
 * it. The static helpers fill a Spec and pass it to show(); their callbacks read the button index,
 * so they depend on the order in which the buttons are listed.
 */
#include "Alert.h"

#include "DialogScript.h"
#include "PlainText.h"
#include "TextColor.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace loomcast {

Alert::Alert(Spec spec, QWidget *parent) : QDialog(parent), m_spec(std::move(spec))
{
    setWindowTitle(m_spec.title);
    // DialogScript::take() reads this property, so it can record the message of a dialog it knows
    // only as a QDialog.
    setProperty("loomcastMessage", m_spec.message);
    setMinimumWidth(320);
    setMaximumWidth(460);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    QLabel *title = PlainText::label(m_spec.title, this);
    title->setObjectName(QStringLiteral("alertTitle"));
    title->setFont(Theme::font(TextStyle::Headline));
    title->setWordWrap(true);
    layout->addWidget(title);

    m_message = PlainText::selectableLabel(m_spec.message, this);
    m_message->setObjectName(QStringLiteral("alertMessage"));
    m_message->setVisible(!m_spec.message.isEmpty());
    layout->addWidget(m_message);

    // Without a text field both m_field and m_refusal stay null, so later code tests m_field
    // before it uses either.
    if (m_spec.textField) {
        m_field = new QLineEdit(this);
        m_field->setPlaceholderText(m_spec.placeholder);
        m_field->setAccessibleName(m_spec.fieldName.isEmpty() ? m_spec.placeholder : m_spec.fieldName);
        m_field->setText(m_spec.initialText);
        m_field->selectAll();
        layout->addWidget(m_field);
        m_refusal = PlainText::label(QString(), this);
        m_refusal->setObjectName(QStringLiteral("alertRefusal"));
        m_refusal->setWordWrap(true);
        m_refusal->setFont(Theme::font(TextStyle::Caption));
        Theme::setForeground(m_refusal, ColorRole::Red);
        m_refusal->hide();
        layout->addWidget(m_refusal);
    }

    layout->addStretch(1); // spare height goes below the texts, not between them
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    // Return answers with the default button: the one of the Default role, else Cancel where a
    // button would destroy something (Return is what a user presses to get a question out of the
    // way). A button the user moved the focus to answers Return itself.
    const bool destroys = std::any_of(m_spec.buttons.cbegin(), m_spec.buttons.cend(),
                                      [](const Button &b) { return b.role == Destructive; });
    const Role defaultRole = destroys ? Cancel : Default;
    QPushButton *defaultButton = nullptr;
    for (qsizetype i = 0; i < m_spec.buttons.size(); ++i) {
        const Button &b = m_spec.buttons.at(i);
        auto *button = new QPushButton(b.text, this);
        button->setAutoDefault(true);
        // Only the first button of the role becomes the default; when none has it, defaultButton
        // stays null.
        if (b.role == defaultRole && !defaultButton) {
            button->setDefault(true);
            defaultButton = button;
        }
        if (b.role == Destructive)
            Theme::setForeground(button, ColorRole::Red);
        // The index is the same in m_spec.buttons, m_buttons and Answer::button, so the three must
        // be filled in one order.
        const int index = int(i);
        connect(button, &QPushButton::clicked, this, [this, index] { finishWith(index); });
        row->addWidget(button);
        m_buttons.append(button);
    }
    layout->addLayout(row);
    if (m_field)
        m_field->setFocus();
    else if (defaultButton)
        defaultButton->setFocus();
}

void Alert::setMessage(const QString &message)
{
    if (message == m_spec.message)
        return;
    m_spec.message = message;
    // Kept in step with m_spec.message. A Record that DialogScript made earlier holds a copy and
    // keeps the old message.
    setProperty("loomcastMessage", message);
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    adjustSize();
}

QPushButton *Alert::button(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons.at(index) : nullptr;
}

// Escape and closing the window arrive here and count as pressing the Cancel button, the last one
// if there are several. Without one, -1 goes to finishWith(), which treats it as cancelled.
void Alert::reject()
{
    int cancel = -1;
    for (qsizetype i = 0; i < m_spec.buttons.size(); ++i) {
        if (m_spec.buttons.at(i).role == Cancel)
            cancel = int(i);
    }
    finishWith(cancel);
}

void Alert::finishWith(int button)
{
    // One answer per alert: a second click, or a reject() from code that handles answered(), ends
    // here.
    if (m_answered)
        return;
    // The sign is tested first because -1 is no valid index for at(). Cancelling skips the refusal
    // check below, so a text that is refused can't keep the user in the alert.
    const bool cancelled = button < 0 || m_spec.buttons.at(button).role == Cancel;
    if (!cancelled && m_field && m_spec.refusal) {
        const QString sentence = m_spec.refusal(m_field->text());
        if (!sentence.isEmpty()) {
            m_refusal->setText(sentence);
            m_refusal->show();
            adjustSize(); // room for the sentence below the texts above
            m_field->setFocus();
            m_field->selectAll();
            return;
        }
    }
    // Set before the signal, since a slot may close the alert and come back into this method.
    m_answered = true;
    // The callback runs while the alert is still open. The text is passed on even when cancelled,
    // and is a null string without a field.
    emit answered(button, m_field ? m_field->text() : QString());
    if (cancelled)
        QDialog::reject();
    else
        QDialog::accept();
}

// The callback is connected before the alert is presented and belongs to that connection, so it
// goes when the alert does. The alert is deleted when it closes; a caller that keeps the returned
// pointer longer needs a QPointer.
Alert *Alert::show(QWidget *parent, Spec spec, std::function<void(Answer)> onAnswer)
{
    auto *alert = new Alert(std::move(spec), parent);
    if (onAnswer) {
        connect(alert, &Alert::answered, alert, [cb = std::move(onAnswer)](int button, const QString &text) {
            cb(Answer{button, text});
        });
    }
    presentDialog(alert);
    return alert;
}

namespace {
// The default button texts ("OK", "Cancel", also when a caller passes them) are translated here.
QString okText(const QString &text)
{
    // The two tests bind before the "?": empty or "OK" gives the translation, while "Restart"
    // comes back unchanged.
    return text.isEmpty() || text == QLatin1String("OK") ? Alert::tr("OK") : text;
}

QString cancelText(const QString &text)
{
    return text.isEmpty() || text == QLatin1String("Cancel") ? Alert::tr("Cancel") : text;
}
} // namespace

// The single button has the Default role, so Escape finds no Cancel button and closes the alert
// with -1, which nobody listens to here.
Alert *Alert::message(QWidget *parent, const QString &title, const QString &message, const QString &ok)
{
    return show(parent, Spec{title, message, {{okText(ok), Default}}}, {});
}

Alert *Alert::confirm(QWidget *parent, const QString &title, const QString &message, const QString &confirm,
                      Role confirmRole, std::function<void(bool)> onAnswer, const QString &cancel)
{
    return show(parent, Spec{title, message, {{cancelText(cancel), Cancel}, {confirm, confirmRole}}},
                [cb = std::move(onAnswer)](Answer a) {
                    // Cancel is listed at 0 and the confirming button at 1, so only index 1 means
                    // yes.
                    if (cb)
                        cb(a.button == 1);
                });
}

Alert *Alert::confirm3(QWidget *parent, const QString &title, const QString &message, Button first, Button second,
                       const QString &cancel, std::function<void(int)> onAnswer)
{
    // Shown as: cancel, second, first (the first choice rightmost, where the default sits).
    return show(parent, Spec{title, message, {{cancel, Cancel}, second, first}}, [cb = std::move(onAnswer)](Answer a) {
        if (!cb)
            return;
        // Turns positions into choices: 2 (first) gives 0, 1 (second) gives 1, and 0 (cancel)
        // gives 2.
        cb(a.button == 2 ? 0 : a.button == 1 ? 1 : 2);
    });
}

Alert *Alert::askText(QWidget *parent, const QString &title, const QString &message, const QString &placeholder,
                      const QString &initialText, const QString &ok,
                      std::function<void(std::optional<QString>)> onAnswer, const QString &cancel)
{
    // The refusal is left unset, so any text is accepted, an empty one too.
    Spec spec{title, message, {{cancelText(cancel), Cancel}, {okText(ok), Default}}, true, placeholder, initialText};
    return show(parent, std::move(spec), [cb = std::move(onAnswer)](Answer a) {
        if (!cb)
            return;
        // An empty text that was confirmed arrives as an empty string, distinct from the nullopt
        // of a cancelled question.
        if (a.button == 1)
            cb(a.text);
        else
            cb(std::nullopt);
    });
}

} // namespace loomcast
