#include "browser_ui/FloatingToolbarBtn.h"

#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QPointer>

namespace loomcast {

FloatingToolbarBtn::FloatingToolbarBtn(QString symbol, bool destructive, QWidget *parent)
    : QToolButton(parent), m_symbol(std::move(symbol)), m_destructive(destructive)
{
    setAutoRaise(true);
    setFixedSize(30, 30);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    renderIcon();
}

FloatingToolbarBtn::FloatingToolbarBtn(QAction *action, QWidget *parent)
    : FloatingToolbarBtn(action->property("symbol").toString(), action->property("destructive").toBool(), parent)
{
    m_action = action;
    setObjectName(action->objectName() + QLatin1String("Button"));
    connect(this, &QToolButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::changed, this, &FloatingToolbarBtn::followAction);
    followAction();
}

void FloatingToolbarBtn::followAction()
{
    if (!m_action)
        return;
    setToolTip(m_action->toolTip());
    // A symbol alone: a screen reader says the command's name.
    setAccessibleName(m_action->text());
    setEnabled(m_action->isEnabled());
    setSymbol(m_action->property("symbol").toString());
}

void FloatingToolbarBtn::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    renderIcon();
}

void FloatingToolbarBtn::renderIcon()
{
    // Drawn in the colour of the moment: tertiary while disabled, and the palette's (the same
    // drawing for every mode: the colour already says whether the button is usable).
    setIcon(Symbols::liveIcon(m_symbol, [button = QPointer<FloatingToolbarBtn>(this)] {
        if (!button)
            return QColor();
        const ColorRole role = !button->isEnabled()    ? ColorRole::Tertiary
                               : button->m_destructive ? ColorRole::Red
                                                       : ColorRole::Primary;
        return Theme::color(role, button->palette());
    }));
    const int pixels = Symbols::pixelSizeForPoints(14);
    setIconSize(QSize(pixels, pixels));
}

} // namespace loomcast
