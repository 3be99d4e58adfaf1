#pragma once

// Screenshots for screen tests: saves what a widget shows as build/screens/NAME.png (offscreen
// platform or Xvfb), so the screen can be looked at, and returns the image for pixel checks.
//
//     QImage shot = loomcast::test::saveScreenshot(&sheet, QStringLiteral("sdcard-sheet"));
//     widget.setPalette(loomcast::test::darkPalette());   // then a "-dark" shot
//
// A widget that is not shown yet is shown first (offscreen it never reaches a screen) and its
// pending events are processed, so layouts have run. LOOMCAST_SCREENS_DIR overrides the folder.

#include <QImage>
#include <QPalette>
#include <QString>

class QWidget;

namespace loomcast::test {

QString screensDir();
QImage saveScreenshot(QWidget *widget, const QString &name);
// A dark palette like a dark desktop theme (window #2b2b2b, text #e6e6e6, accent blue).
QPalette darkPalette();
// NAME.png, then NAME-dark.png with `darkPalette`; the widget gets its own palette back.
void saveLightAndDark(QWidget *widget, const QString &name);

} // namespace loomcast::test
