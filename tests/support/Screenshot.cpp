/*
 * Renders widgets to PNG files and returns the same pixels for checks in the test. A shot shows
 * the widget if needed, lets pending events run, and only then draws it. The light and dark pair
 * takes two such shots around a temporary palette change. All of it needs a running QApplication
 * and must run on the GUI thread.
 */
#include "Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

namespace loomcast::test {

QString screensDir()
{
    // Read at run time and on every call; the macro of the same name is the folder fixed at build
    // time, used when the variable is unset or empty.
    const QByteArray env = qgetenv("LOOMCAST_SCREENS_DIR");
    return env.isEmpty() ? QStringLiteral(LOOMCAST_SCREENS_DIR) : QString::fromLocal8Bit(env);
}

QImage saveScreenshot(QWidget *widget, const QString &name)
{
    if (!widget->isVisible())
        widget->show();
    // Handling events can post new ones, such as layout requests after a show or repaints after a
    // palette change, so one round may not settle the widget.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    // `grab` renders the widget itself instead of copying the screen, so windows lying over it do
    // not appear in the image.
    const QImage image = widget->grab().toImage();
    QDir().mkpath(screensDir());
    image.save(QDir(screensDir()).filePath(name + QStringLiteral(".png")));
    return image;
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xe6, 0xe6, 0xe6);
    // Both groups get equal colours, so a shot does not depend on whether the window has the
    // focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, QColor(10, 132, 255));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x8a));
        p.setColor(group, QPalette::ToolTipBase, window);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Light, QColor(0x50, 0x50, 0x50));
        p.setColor(group, QPalette::Midlight, QColor(0x44, 0x44, 0x44));
        p.setColor(group, QPalette::Mid, QColor(0x33, 0x33, 0x33));
        p.setColor(group, QPalette::Dark, QColor(0x18, 0x18, 0x18));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    // Disabled text drops from e6 to 80 grey while the window, base and button backgrounds keep
    // their colours, so the dimmed text alone sets a disabled control apart.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    return p;
}

void saveLightAndDark(QWidget *widget, const QString &name)
{
    saveScreenshot(widget, name);
    // Taken before the change and put back at the end, so checks that follow see the widget in its
    // earlier colours. The widget does stay visible if the first shot had to show it.
    const QPalette own = widget->palette();
    widget->setPalette(darkPalette());
    saveScreenshot(widget, name + QStringLiteral("-dark"));
    widget->setPalette(own);
}

} // namespace loomcast::test
