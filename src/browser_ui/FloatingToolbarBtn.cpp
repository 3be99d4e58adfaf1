#include "browser_ui/FloatingToolbarBtn.h"

#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QEvent>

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

void FloatingToolbarBtn::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        renderIcon();
}

void FloatingToolbarBtn::renderIcon()
{
    const ColorRole role = !isEnabled() ? ColorRole::Tertiary : m_destructive ? ColorRole::Red : ColorRole::Primary;
    const int pixels = Symbols::pixelSizeForPoints(14);
    const QPixmap pix = Symbols::pixmap(m_symbol, Theme::color(role, palette()), pixels, devicePixelRatioF());
    QIcon icon;
    // The same drawing for every mode: the colour already says whether the button is usable.
    icon.addPixmap(pix, QIcon::Normal);
    icon.addPixmap(pix, QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(pixels, pixels));
}

} // namespace loomcast
