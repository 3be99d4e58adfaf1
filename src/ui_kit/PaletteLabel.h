#pragma once

// A label that shows a drawing made from its palette each time it paints, so a drawing in the
// palette's colours (a preview on the under-page colour, colour dots bordered for a dark palette)
// follows palette changes by itself:
//
//     auto *dots = new PaletteLabel([colors](const QPalette &palette, qreal dpr) {
//         return drawDots(colors, Theme::isDark(palette), dpr);
//     }, row);
//
// The drawing is made once at once, so the label's size hint and `pixmap()` are the drawing's.

#include <QLabel>

#include <functional>

namespace loomcast {

class PaletteLabel : public QLabel
{
    Q_OBJECT
public:
    using Drawing = std::function<QPixmap(const QPalette &palette, qreal devicePixelRatio)>;

    explicit PaletteLabel(Drawing drawing, QWidget *parent = nullptr);
    // Replaces the drawing (and the label's pixmap).
    void setDrawing(Drawing drawing);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Drawing m_drawing;
};

} // namespace loomcast
