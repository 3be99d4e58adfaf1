#pragma once

// Keeps windows and sheets on the screen: a window never larger than the screen's available
// area (what the panels leave), its frame inside that area, and a new window over the window it
// was opened from, or in the middle of the screen.
//
//     ScreenFit::fit(sheet, sheet->parentWidget());   // presentDialog does this for every sheet
//     ScreenFit::fit(window, QApplication::activeWindow()); // the window router, for new windows
//
// A window whose content needs more room than the screen has must scroll inside (the sheet
// frame's body does); fit() only lowers its size limits and its size.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace loomcast::ScreenFit {

struct Placement
{
    QRect frame; // the window with its frame, inside the available area
    QSize size;  // the window's own size (without the frame)
    QSize minimum;
    QSize maximum;
};

// Where a window of `size` (limits `minimum`, `maximum`) with frame margins `frame` goes:
// centred over `over` (empty: over the middle of `available`), moved inside `available`;
// every limit and the size lowered to what `available` holds.
Placement place(QSize size, QSize minimum, QSize maximum, QMargins frame, QRect over, QRect available);

// A window placed where the user put it (a saved frame): only moved and shrunk as far as it
// takes to be inside `available`.
Placement keepInside(QRect geometry, QSize minimum, QSize maximum, QMargins frame, QRect available);

// The available area of the screen `window` shows on: that of `over`'s screen when given.
QRect availableFor(const QWidget *window, const QWidget *over = nullptr);

// Applies place() to a top-level widget before it is shown: its size comes from its size hint
// unless it was resized already. `over` may be any widget of the window to open over, or null.
void fit(QWidget *window, const QWidget *over = nullptr);

// Applies keepInside() to a window whose geometry was set from a saved frame.
void keepOnScreen(QWidget *window);

} // namespace loomcast::ScreenFit
