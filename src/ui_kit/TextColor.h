#pragma once

// Text colours that stay readable and follow the palette by themselves:
//
//     Theme::setForeground(label, ColorRole::Secondary);           // Theme.h: bound, re-applied
//     Theme::setForeground(badge, ColorRole::Secondary, capsule);  // also readable on a fill
//     const QColor ink = Theme::textColor(ColorRole::Orange, palette);
//
// `Theme::setForeground` binds the role: it re-applies itself when the palette the widget
// inherits changes or the widget moves to another parent, so screens keep no palette-change
// handlers for their texts. `setBackground`, `bindPalette` and `bindStyleSheet` bind the same
// way; symbols follow through SymbolLabel and `Symbols::setIcon`.

#include "Theme.h"

#include <functional>

namespace loomcast::Theme {

inline constexpr double kMinimumContrast = 4.5; // WCAG AA for text

// The role's colour for text: the role's colour where it reads at least `kMinimumContrast`
// against both the window and the control background, else moved toward the palette's text
// colour (more opaque, or mixed with it) until it does. Symbols and fills use `color`. A valid
// `backdrop` (a fill the text sits on, perhaps translucent over the window) must read too.
QColor textColor(ColorRole role, const QPalette &palette, const QColor &backdrop = QColor());
// WCAG contrast ratio of `foreground` laid over the opaque `background` (1 to 21).
double contrast(const QColor &foreground, const QColor &background);

// setForeground for text that sits on `backdrop` (see textColor).
void setForeground(QWidget *widget, ColorRole role, const QColor &backdrop);

// Binds an edit of the widget's own palette made from the palette it inherits; like the role
// bindings it is made again whenever what the widget inherits changes. Calling it again
// replaces the edit.
//
//     Theme::bindPalette(bar, [](QPalette &own, const QPalette &inherited) {
//         own.setColor(QPalette::Highlight, Theme::color(ColorRole::Orange, inherited));
//     });
void bindPalette(QWidget *widget, std::function<void(QPalette &own, const QPalette &inherited)> edit);
// Binds the widget's style sheet, made from the palette it inherits, the same way.
void bindStyleSheet(QWidget *widget, std::function<QString(const QPalette &inherited)> styleSheet);

// Calls `apply` now and again whenever `widget`'s palette changes (for colours a widget keeps
// outside its palette, such as a tinted icon). Ends with the widget. Only ui_kit's own widgets
// use it; screens bind roles, palettes and style sheets above.
void onPaletteChange(QWidget *widget, std::function<void()> apply);

} // namespace loomcast::Theme
