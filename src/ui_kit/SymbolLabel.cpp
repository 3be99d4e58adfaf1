/*
 * Keeps symbol pictures in step with the palette for labels, buttons and actions. The label
 * renders its pixmap again when its name, role, size or palette changes. Buttons and actions store
 * name and role as dynamic properties, and a callback given to Theme::onPaletteChange reads them
 * each time it runs, so a later setIcon() only updates the properties and runs it.
 */
#include "SymbolLabel.h"

#include "Symbols.h"
#include "TextColor.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QPointer>

namespace loomcast {

SymbolLabel::SymbolLabel(const QString &name, int pixels, ColorRole role, QWidget *parent)
    : QLabel(parent), m_name(name), m_pixels(pixels), m_role(role)
{
    setAlignment(Qt::AlignCenter);
    tint();
}

void SymbolLabel::setSymbol(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    tint();
}

void SymbolLabel::setRole(ColorRole role)
{
    if (role == m_role)
        return;
    m_role = role;
    tint();
}

void SymbolLabel::setPixels(int pixels)
{
    if (pixels == m_pixels)
        return;
    m_pixels = pixels;
    tint();
}

void SymbolLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        tint();
}

void SymbolLabel::tint()
{
    setPixmap(Symbols::pixmap(m_name, Theme::color(m_role, palette()), m_pixels, devicePixelRatioF()));
}

namespace Symbols {

namespace {
const char kIconProperty[] = "loomcastIconSymbol";
// What the widget inherits: its own palette may carry a bound text colour (Theme::setForeground).
QPalette inherited(const QWidget *widget)
{
    // A top-level widget has no parent to inherit from, so the application's palette for its class
    // stands in.
    return widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
}
const char kIconRoleProperty[] = "loomcastIconRole";
} // namespace

void setIcon(QAbstractButton *button, const QString &name, ColorRole role)
{
    // Read before the property is written below; afterwards every button would look bound.
    const bool bound = button->property(kIconProperty).isValid();
    button->setProperty(kIconProperty, name);
    button->setProperty(kIconRoleProperty, int(role));
    // The guarded pointer lets the copy registered on the parent outlive the button and then do
    // nothing.
    auto apply = [button = QPointer<QAbstractButton>(button)] {
        if (!button)
            return;
        button->setIcon(
            tintedIcon(button->property(kIconProperty).toString(),
                       Theme::color(ColorRole(button->property(kIconRoleProperty).toInt()), inherited(button))));
    };
    // The callbacks from the first call are still registered; registering again on each call would
    // pile them up.
    if (bound) {
        apply();
        return;
    }
    Theme::onPaletteChange(button, apply);
    // A button with a style sheet is passed over when its parent's palette changes: hear the parent.
    if (QWidget *parent = button->parentWidget())
        Theme::onPaletteChange(parent, apply);
}

void setIcon(QAction *action, QWidget *owner, const QString &name, ColorRole role)
{
    const bool bound = action->property(kIconProperty).isValid();
    action->setProperty(kIconProperty, name);
    action->setProperty(kIconRoleProperty, int(role));
    auto apply = [action = QPointer<QAction>(action), owner] {
        if (action)
            action->setIcon(
                tintedIcon(action->property(kIconProperty).toString(),
                           Theme::color(ColorRole(action->property(kIconRoleProperty).toInt()), owner->palette())));
    };
    // An action has no palette, so the callback hangs on owner and takes the colour from it.
    if (bound)
        apply();
    else
        Theme::onPaletteChange(owner, apply);
}

} // namespace Symbols

} // namespace loomcast
