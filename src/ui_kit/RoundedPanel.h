#pragma once

// A frame filled with a colour role in a rounded rectangle, taken from its palette each time it
// paints, so it follows palette changes by itself (a style sheet's colour would stay behind):
//
//     auto *box = new RoundedPanel(ColorRole::Secondary, 0.07, 8);   // the role's colour at 7 %, radius 8
//     auto *layout = new QVBoxLayout(box);

#include "Theme.h"

#include <QFrame>

namespace loomcast {

class RoundedPanel : public QFrame
{
    Q_OBJECT
public:
    RoundedPanel(ColorRole role, qreal opacity, int radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorRole m_role;
    qreal m_opacity;
    int m_radius;
};

} // namespace loomcast
