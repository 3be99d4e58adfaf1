#pragma once

// Colour roles and text styles by name, as the screens describe them ("secondary colour",
// "caption", "title3"). Screens never pick RGB values or point sizes themselves:
//
//     label->setFont(Theme::font(TextStyle::Caption));
//     Theme::setForeground(label, ColorRole::Secondary);
//     painter.setPen(Theme::color(ColorRole::Green));
//
// Colours derive from the widget's palette (pass widget->palette() where a widget may carry
// its own, e.g. a dark test palette); fonts derive from the application font.

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace loomcast {

enum class ColorRole {
    Accent,            // the palette's Highlight
    Primary,           // WindowText
    Secondary,         // WindowText at 55 %
    Tertiary,          // WindowText at 30 %
    Quaternary,        // WindowText at 18 %
    ControlBackground, // Base
    TextBackground,    // Base
    WindowBackground,  // Window
    UnderPageBackground,
    Material, // translucent "regular material" fill over content
    Separator,
    Green,
    Orange,
    Red,
    Yellow,
    Blue,
};

enum class TextStyle {
    Caption2,
    Caption,
    Footnote,
    Subheadline,
    Callout,
    Body,
    Headline,
    Title3,
    Title2,
    Title,
    LargeTitle,
};

namespace Theme {

// True when the palette's window background is darker than its text (Qt 6.4 has no
// colour-scheme query, so the palette decides).
bool isDark(const QPalette &palette);
bool isDark();

QColor color(ColorRole role, const QPalette &palette);
QColor color(ColorRole role); // from the application palette

// Binds the widget's WindowText/Text/ButtonText to the role's text colour (TextColor.h) judged
// against the palette it inherits (its parent's); the binding re-applies itself when that
// palette changes or the widget moves to another parent.
void setForeground(QWidget *widget, ColorRole role);
// Binds the widget's Window to the role's colour judged against the palette it inherits, like
// setForeground (a panel on the control background, a page on the under-page background).
void setBackground(QWidget *widget, ColorRole role);

// The style's point size for the current application font (body = application font size).
qreal pointSize(TextStyle style);
// Headline is semibold unless a weight is given.
QFont font(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight);
// A font for a size given against a 13-point body ("system font of size 10"), scaled like the styles.
QFont systemFont(qreal pointSize, QFont::Weight weight = QFont::Normal);
// The desktop's fixed font, or an installed family that reports fixed pitch when the desktop's
// does not: its digits (and all its letters) have equal advances.
QFont monospaced(TextStyle style = TextStyle::Body, QFont::Weight weight = QFont::Normal);

} // namespace Theme

} // namespace loomcast
