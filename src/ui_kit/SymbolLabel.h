#pragma once

// A symbol shown as a label, tinted by a colour role from the label's own palette, so it
// follows a palette change of any ancestor by itself:
//
//     auto *icon = new SymbolLabel(QStringLiteral("wifi"), Symbols::pixelSize(TextStyle::Caption),
//                                  ColorRole::Secondary);
//     icon->setRole(selected ? ColorRole::Accent : ColorRole::Secondary);
//
// Buttons and actions take the same binding through `Symbols::setIcon`.

#include "Theme.h"

#include <QLabel>

class QAbstractButton;
class QAction;

namespace loomcast {

class SymbolLabel : public QLabel
{
    Q_OBJECT
public:
    SymbolLabel(const QString &name, int pixels, ColorRole role, QWidget *parent = nullptr);

    QString symbol() const { return m_name; }
    ColorRole role() const { return m_role; }
    int pixels() const { return m_pixels; }
    void setSymbol(const QString &name);
    void setRole(ColorRole role);
    void setPixels(int pixels);

protected:
    void changeEvent(QEvent *event) override;

private:
    void tint();

    QString m_name;
    int m_pixels;
    ColorRole m_role;
};

namespace Symbols {
// The button's (or the action's, judged by `owner`'s palette) icon: the symbol tinted by the
// role, again whenever the palette changes. Calling it again replaces the symbol or role.
void setIcon(QAbstractButton *button, const QString &name, ColorRole role);
void setIcon(QAction *action, QWidget *owner, const QString &name, ColorRole role);
} // namespace Symbols

} // namespace loomcast
