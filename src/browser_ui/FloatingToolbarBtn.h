#pragma once

// The icon button of the browser's floating toolbar: a symbol in the system font of size 14
// (medium), 30 × 30, tertiary while disabled, red when destructive, else primary.
//
// The top bar drives each button by one of the browser's actions: the action's "symbol" and
// "destructive" properties, enabled state and tooltip show on the button, which is named after it
// ("delete" → "deleteButton"), and a click triggers it.
//
//     auto *trash = new FloatingToolbarBtn(actions->action(BrowserActions::Delete), tools);
//
// A button of a symbol alone (its tooltip, enabled state and click are the caller's):
//
//     auto *trash = new FloatingToolbarBtn(QStringLiteral("trash"), /*destructive*/ true, tools);

#include <QAction>
#include <QPointer>
#include <QToolButton>

namespace loomcast {

class FloatingToolbarBtn : public QToolButton
{
    Q_OBJECT
public:
    FloatingToolbarBtn(QString symbol, bool destructive, QWidget *parent = nullptr);
    FloatingToolbarBtn(QAction *action, QWidget *parent);

    QAction *action() const { return m_action; }

    const QString &symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    bool isDestructive() const { return m_destructive; }

private:
    void renderIcon();
    void followAction();

    QString m_symbol;
    bool m_destructive;
    QPointer<QAction> m_action;
};

} // namespace loomcast
