#include "Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

namespace loomcast::Theme {

namespace {

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

struct Fixed
{
    QColor light;
    QColor dark;
};

// The system colours as the desktop shows them in light and dark appearance.
Fixed fixedColor(ColorRole role)
{
    switch (role) {
    case ColorRole::Green:
        return {QColor(52, 199, 89), QColor(48, 209, 88)};
    case ColorRole::Orange:
        return {QColor(255, 149, 0), QColor(255, 159, 10)};
    case ColorRole::Red:
        return {QColor(255, 59, 48), QColor(255, 69, 58)};
    case ColorRole::Yellow:
        return {QColor(255, 204, 0), QColor(255, 214, 10)};
    default:
        return {QColor(0, 122, 255), QColor(10, 132, 255)};
    }
}

} // namespace

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool isDark()
{
    return isDark(QGuiApplication::palette());
}

QColor color(ColorRole role, const QPalette &palette)
{
    const QColor text = palette.color(QPalette::WindowText);
    const bool dark = isDark(palette);
    switch (role) {
    case ColorRole::Accent:
        return palette.color(QPalette::Highlight);
    case ColorRole::Primary:
        return text;
    case ColorRole::Secondary:
        return withAlpha(text, 0.55);
    case ColorRole::Tertiary:
        return withAlpha(text, 0.30);
    case ColorRole::Quaternary:
        return withAlpha(text, 0.18);
    case ColorRole::ControlBackground:
    case ColorRole::TextBackground:
        return palette.color(QPalette::Base);
    case ColorRole::WindowBackground:
        return palette.color(QPalette::Window);
    case ColorRole::UnderPageBackground:
        return dark ? palette.color(QPalette::Window).darker(130) : palette.color(QPalette::Window).darker(112);
    case ColorRole::Material:
        return withAlpha(palette.color(QPalette::Window), 0.82);
    case ColorRole::Separator:
        return withAlpha(text, 0.15);
    case ColorRole::Green:
    case ColorRole::Orange:
    case ColorRole::Red:
    case ColorRole::Yellow:
    case ColorRole::Blue: {
        const Fixed f = fixedColor(role);
        return dark ? f.dark : f.light;
    }
    }
    return text;
}

QColor color(ColorRole role)
{
    return color(role, QGuiApplication::palette());
}

void setForeground(QWidget *widget, ColorRole role)
{
    // Judge the role against what the widget inherits, so calling this again after a palette
    // change does not compound the opacity.
    const QPalette inherited =
        widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
    QPalette p = widget->palette();
    const QColor c = color(role, inherited);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    widget->setPalette(p);
}

namespace {
// The screens give sizes for a 13-point body text; the application font takes its place.
qreal scale()
{
    qreal app = QApplication::font().pointSizeF();
    if (app <= 0)
        app = 10;
    return app / 13.0;
}
} // namespace

qreal pointSize(TextStyle style)
{
    // Sizes of the desktop's text styles for a 13-point body, scaled to the application font.
    qreal base = 13;
    switch (style) {
    case TextStyle::Caption2:
    case TextStyle::Caption:
    case TextStyle::Footnote:
        base = 10;
        break;
    case TextStyle::Subheadline:
        base = 11;
        break;
    case TextStyle::Callout:
        base = 12;
        break;
    case TextStyle::Body:
    case TextStyle::Headline:
        base = 13;
        break;
    case TextStyle::Title3:
        base = 15;
        break;
    case TextStyle::Title2:
        base = 17;
        break;
    case TextStyle::Title:
        base = 22;
        break;
    case TextStyle::LargeTitle:
        base = 26;
        break;
    }
    return base * scale();
}

QFont font(TextStyle style)
{
    return font(style, style == TextStyle::Headline ? QFont::DemiBold : QFont::Normal);
}

QFont font(TextStyle style, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPointSizeF(pointSize(style));
    f.setWeight(weight);
    return f;
}

QFont systemFont(qreal points, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPointSizeF(points * scale());
    f.setWeight(weight);
    return f;
}

QFont monospaced(TextStyle style, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(pointSize(style));
    f.setWeight(weight);
    return f;
}

} // namespace loomcast::Theme
