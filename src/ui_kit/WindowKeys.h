#pragma once

// The keys a secondary window answers as desktop windows do: the platform's Close (Ctrl+W) and
// Escape close it the way its title bar's close button does (its closeEvent may still refuse).
//
//     WindowKeys::addCloseKeys(window);   // the window router does this for every window it opens
//     WindowKeys::addCloseKeys(main, WindowKeys::Escape::Ignored); // a main window: Ctrl+W only
//
// Escape closes only when nothing inside the window took it (an item editor or a field's
// completer keeps its own Escape); a dialog keeps its own Escape, which rejects it.

class QWidget;

namespace loomcast::WindowKeys {

enum class Escape { Closes, Ignored };

void addCloseKeys(QWidget *window, Escape escape = Escape::Closes);

} // namespace loomcast::WindowKeys
