#pragma once

// The desktop's style with scroll bars whose handle reads as the handle: a solid rounded block in
// the text colour on a faint track, in light and dark palettes alike. (The plain Fusion style
// draws the handle lighter than its groove, so on a light window the shaded rest of the groove
// looks like the handle: at the bottom while the view is at the top.) Arrows, sizes and hit areas
// stay the base style's.
//
//     QApplication::setStyle(new ScrollBarStyle);   // once, after the application object

#include <QProxyStyle>

namespace loomcast {

class ScrollBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
};

} // namespace loomcast
