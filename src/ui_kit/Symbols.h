#pragma once

// Symbols by name. View models keep symbol names as plain strings ("folder.fill",
// "checkmark.seal.fill"); only the widget turns a name into pixels:
//
//     button->setIcon(Symbols::icon("arrow.clockwise"));                 // desktop theme, else ours
//     label->setPixmap(Symbols::pixmap("checkmark.circle.fill",
//                                      Theme::color(ColorRole::Green), 16, label->devicePixelRatioF()));
//     new SymbolLabel("xmark.circle.fill", Symbols::pixelSize(TextStyle::Title3), ColorRole::Secondary);
//
// `icon` prefers the desktop's icon theme (freedesktop names) and falls back to the project's
// own drawing; the tinted forms always use the project's one-colour drawing, so a colour role
// means the same on every desktop. Unknown names give a null icon (and a warning once).

#include "Theme.h"

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;

namespace loomcast::Symbols {

// Every symbol name the table knows, sorted.
QStringList names();
bool contains(const QString &name);
// The freedesktop icon name for a symbol ("" when unknown).
QString themeName(const QString &name);
// The bundled drawing's resource path (":/loomcast/symbols/<name>.svg").
QString fallbackPath(const QString &name);

// The desktop theme's icon, else the bundled drawing in the application's text colour.
QIcon icon(const QString &name);
// The bundled drawing in one colour (its knock-outs transparent), `pixels` logical pixels square.
QPixmap pixmap(const QString &name, const QColor &color, int pixels, qreal devicePixelRatio = 1.0);
QIcon tintedIcon(const QString &name, const QColor &color);
// The bundled drawing in the colour `color` gives each time the icon is drawn, the same in every
// mode: an icon that follows its widget's palette and state without being set again.
//
//     setIcon(Symbols::liveIcon("trash", [this] { return Theme::color(ColorRole::Red, palette()); }));
QIcon liveIcon(const QString &name, std::function<QColor()> color);
// Pixel size of a symbol set in a text style (the style's line height, as the desktop does).
int pixelSize(TextStyle style);
// Pixel size of a symbol in the system font of `points` ("size 32"), scaled like Theme::systemFont.
int pixelSizeForPoints(qreal points);

} // namespace loomcast::Symbols
