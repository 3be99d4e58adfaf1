#pragma once

// Alerts: a title, a plain-text message, an optional text field and up to three buttons.
// All are window-modal over `parent`'s window and non-blocking (presentDialog); the callback
// runs once when the user answers, and never if `parent` is destroyed first.
//
//     Alert::confirm(this, tr("Restart Device?"), tr("..."), tr("Restart"), Alert::Destructive,
//                    [store = m_store, host](bool yes) { if (yes && store) store->restart(host); });
//     Alert::askText(this, tr("Rename"), {}, tr("Name"), current, tr("Rename"),
//                    [](std::optional<QString> name) { ... });
//     Alert::message(this, tr("Error"), error.message);   // adapter text shown literally
//
// Escape answers with the cancel button; Return with the default button: the Default role's,
// or the cancel button in a question with a Destructive button (so Return never destroys), or
// the button the focus was moved to. In tests, answer them with DialogScript (DialogScript.h).

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace loomcast {

class Alert : public QDialog
{
    Q_OBJECT
public:
    enum Role { Default, Cancel, Destructive, Normal };

    struct Button
    {
        QString text;
        Role role = Normal;
    };

    struct Spec
    {
        QString title;
        QString message;
        QList<Button> buttons; // shown left to right in this order
        bool textField = false;
        QString placeholder = {};
        QString initialText = {};
        // With a text field: asked when a button other than the cancel one is pressed; a sentence
        // it gives says why the text cannot be taken, below the field, and the alert stays open.
        std::function<QString(const QString &)> refusal = {};
        // What a screen reader calls the text field (its placeholder when empty: the placeholder
        // leaves the field as soon as the user types).
        QString fieldName = {};
    };

    // The button the user chose (its index in Spec::buttons) and the field's text.
    struct Answer
    {
        int button = -1; // -1: closed without a button and no cancel button exists
        QString text;
    };

    explicit Alert(Spec spec, QWidget *parent);

    QLineEdit *textField() const { return m_field; }
    // The sentence of the last refusal (hidden until there is one).
    QLabel *refusalLabel() const { return m_refusal; }
    QPushButton *button(int index) const;
    const Spec &spec() const { return m_spec; }
    // Changes the message of an open alert (what it tells changed while it was open).
    void setMessage(const QString &message);

    static Alert *show(QWidget *parent, Spec spec, std::function<void(Answer)> onAnswer);
    static Alert *message(QWidget *parent, const QString &title, const QString &message,
                          const QString &ok = QStringLiteral("OK"));
    // Two buttons: `confirm` (Default, or Destructive) and "Cancel"; true when confirmed.
    static Alert *confirm(QWidget *parent, const QString &title, const QString &message, const QString &confirm,
                          Role confirmRole, std::function<void(bool)> onAnswer,
                          const QString &cancel = QStringLiteral("Cancel"));
    // A confirmation with a third button: answers 0 (first), 1 (second) or 2 (cancel).
    static Alert *confirm3(QWidget *parent, const QString &title, const QString &message, Button first, Button second,
                           const QString &cancel, std::function<void(int)> onAnswer);
    // A text field with OK/Cancel: the text, or nothing when cancelled.
    static Alert *askText(QWidget *parent, const QString &title, const QString &message, const QString &placeholder,
                          const QString &initialText, const QString &ok,
                          std::function<void(std::optional<QString>)> onAnswer,
                          const QString &cancel = QStringLiteral("Cancel"));

signals:
    void answered(int button, const QString &text);

protected:
    void reject() override;

private:
    void finishWith(int button);

    Spec m_spec;
    QLineEdit *m_field = nullptr;
    QLabel *m_refusal = nullptr;
    QLabel *m_message = nullptr;
    QList<QPushButton *> m_buttons;
    bool m_answered = false;
};

} // namespace loomcast
