#pragma once

// Small drawing pieces the parts of the file browser share: the translucent capsule behind the
// floating controls, a layer that takes no clicks, and the rounded face.
//
//     auto *capsule = new Capsule(-1, parent);   // half the height as radius

#include "ui_kit/Theme.h"

#include <QFont>
#include <QWidget>

namespace loomcast {

// A translucent rounded background behind a group of controls (the floating capsules, the banner).
class Capsule : public QWidget
{
public:
    // radius < 0: a capsule (half the height).
    Capsule(int radius, QWidget *parent) : QWidget(parent), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_radius;
};

// A drawing over other widgets that takes no clicks; hidden until placed.
class PassiveOverlay : public QWidget
{
public:
    explicit PassiveOverlay(QWidget *parent);
};

namespace browser_chrome {
// No rounded system face on the desktop: the application font stands in.
QFont rounded(TextStyle style, QFont::Weight weight = QFont::Normal);
} // namespace browser_chrome

} // namespace loomcast
