#pragma once

// Context menus whose entries carry a symbol and may be destructive (written in red):
//
//     auto *menu = new SymbolMenu(this);
//     menu->addEntry(tr("Rename"), "pencil", [this] { rename(); });
//     menu->addEntry(tr("Delete"), "trash", [this] { remove(); }, SymbolMenu::Destructive);
//     menu->popup(event->globalPos());
//
// `menuLabel` of the screens (a localized title with a symbol) is addEntry's title and symbol.

#include <QMenu>

#include <functional>

namespace loomcast {

class SymbolMenu : public QMenu
{
    Q_OBJECT
public:
    enum Kind { Normal, Destructive };

    using QMenu::QMenu;

    QAction *addEntry(const QString &title, const QString &symbol, std::function<void()> action, Kind kind = Normal);
    static bool isDestructive(const QAction *action);

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;
};

} // namespace loomcast
