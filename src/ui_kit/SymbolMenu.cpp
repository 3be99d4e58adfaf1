/*
 * Builds menu entries and marks the destructive ones with a property on the action, which
 * initStyleOption() reads later to write their text in red.
 */
#include "SymbolMenu.h"

#include "Symbols.h"
#include "Theme.h"

#include <QStyleOptionMenuItem>

namespace loomcast {

QAction *SymbolMenu::addEntry(const QString &title, const QString &symbol, std::function<void()> action, Kind kind)
{
    const bool destructive = kind == Destructive;
    QAction *entry = addAction(destructive ? Symbols::tintedIcon(symbol, Theme::color(ColorRole::Red, palette()))
                                           : Symbols::icon(symbol),
                               title);
    entry->setProperty("destructive", destructive);
    entry->setProperty("symbol", symbol);
    // An empty function is allowed: the entry is then added with no handler connected.
    if (action)
        connect(entry, &QAction::triggered, this, std::move(action));
    return entry;
}

bool SymbolMenu::isDestructive(const QAction *action)
{
    return action && action->property("destructive").toBool();
}

void SymbolMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    QMenu::initStyleOption(option, action);
    if (isDestructive(action)) {
        const QColor red = Theme::color(ColorRole::Red, palette());
        // Styles differ in which role they take menu text from, so all three are set, on this
        // option only.
        option->palette.setColor(QPalette::Text, red);
        option->palette.setColor(QPalette::WindowText, red);
        option->palette.setColor(QPalette::ButtonText, red);
    }
}

} // namespace loomcast
