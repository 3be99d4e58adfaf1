#pragma once

// The application's own icon ("loomcast" in the hicolor theme, drawn in data/icons), for windows,
// the About window and the tray:
//
//     app.setWindowIcon(AppIcon::application());
//     tray->setIcon(AppIcon::tray(tray->contextMenu()->palette()));

#include <QIcon>
#include <QPalette>

namespace loomcast::AppIcon {

// The installed icon from the desktop's theme, else the bundled drawing.
QIcon application();
// The one-colour variant for panels: the installed "loomcast-symbolic" (which the desktop colours
// to suit its panel), else the bundled drawing in the palette's window text colour.
QIcon tray(const QPalette &palette);
// The bundled drawings' resource paths.
QString applicationPath();
QString symbolicPath();

} // namespace loomcast::AppIcon
