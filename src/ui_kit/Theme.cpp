#include "Theme.h"

#include "TextColor.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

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

namespace {

QColor over(const QColor &foreground, const QColor &background)
{
    const float a = foreground.alphaF();
    return QColor::fromRgbF(foreground.redF() * a + background.redF() * (1 - a),
                            foreground.greenF() * a + background.greenF() * (1 - a),
                            foreground.blueF() * a + background.blueF() * (1 - a));
}

double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t), a.alphaF());
}

const char kRoleProperty[] = "loomcastForegroundRole";
const char kBackdropProperty[] = "loomcastForegroundBackdrop";

QPalette inheritedPalette(const QWidget *widget)
{
    return widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
}

// What a bound colour is judged from: the inherited palette's text and background colours.
QString paletteKey(const QPalette &p)
{
    return p.color(QPalette::WindowText).name(QColor::HexArgb) + p.color(QPalette::Window).name(QColor::HexArgb) +
           p.color(QPalette::Base).name(QColor::HexArgb) + p.color(QPalette::Highlight).name(QColor::HexArgb);
}

// The bindings of one widget (its text role, background role, own palette edits, style sheet),
// applied together and again whenever what the widget inherits changed, and the followers that
// keep colours outside the palette (tinted icons): the one place that follows palette changes.
// Followers run after the bindings, also when only the widget's own palette changed. A widget's
// own palette edits of other roles leave the bound colours alone. Ends with the widget.
class PaletteBinding : public QObject
{
public:
    explicit PaletteBinding(QWidget *widget) : QObject(widget), m_widget(widget)
    {
        setObjectName(QStringLiteral("loomcastPaletteBinding"));
        widget->installEventFilter(this);
    }

    bool hasBindings() const { return foreground || background || edit || styleSheet; }

    static PaletteBinding *of(QWidget *widget)
    {
        auto *binding =
            widget->findChild<PaletteBinding *>(QStringLiteral("loomcastPaletteBinding"), Qt::FindDirectChildrenOnly);
        return binding ? binding : new PaletteBinding(widget);
    }

    std::optional<std::pair<ColorRole, QColor>> foreground; // role, backdrop
    std::optional<ColorRole> background;
    std::function<void(QPalette &, const QPalette &)> edit;
    std::function<QString(const QPalette &)> styleSheet;
    std::vector<std::function<void()>> followers;

    void apply()
    {
        hearParent();
        // Judge against what the widget inherits, so applying again after a palette change
        // does not compound the opacity.
        const QPalette inherited = inheritedPalette(m_widget);
        m_from = paletteKey(inherited);
        QPalette p = m_widget->palette();
        if (foreground) {
            const QColor c = textColor(foreground->first, inherited, foreground->second);
            p.setColor(QPalette::WindowText, c);
            p.setColor(QPalette::Text, c);
            p.setColor(QPalette::ButtonText, c);
        }
        if (background)
            p.setColor(QPalette::Window, color(*background, inherited));
        if (edit)
            edit(p, inherited);
        if (foreground || background || edit)
            m_widget->setPalette(p);
        if (styleSheet)
            m_widget->setStyleSheet(styleSheet(inherited));
        follow();
    }

    void follow()
    {
        m_own = paletteKey(m_widget->palette());
        if (m_following)
            return; // a follower that touches the palette does not start another round
        m_following = true;
        for (const auto &follower : followers)
            follower();
        m_following = false;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool parentChanged = watched == m_widget && event->type() == QEvent::ParentChange;
        if (parentChanged)
            hearParent();
        if (event->type() != QEvent::PaletteChange && !parentChanged)
            return false;
        if (m_from != paletteKey(inheritedPalette(m_widget)))
            apply();
        else if (!followers.empty() && m_own != paletteKey(m_widget->palette()))
            follow();
        return false;
    }

private:
    // A widget with a style sheet is passed over when its parent's palette changes: hear the
    // parent too.
    void hearParent()
    {
        if (m_widget->parentWidget() == m_parent)
            return;
        if (m_parent)
            m_parent->removeEventFilter(this);
        m_parent = m_widget->parentWidget();
        if (m_parent)
            m_parent->installEventFilter(this);
    }

    QWidget *m_widget;
    QPointer<QWidget> m_parent;
    QString m_from;
    QString m_own;
    bool m_following = false;
};

} // namespace

double contrast(const QColor &foreground, const QColor &background)
{
    const double a = luminance(over(foreground, background));
    const double b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor textColor(ColorRole role, const QPalette &palette, const QColor &backdrop)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::WindowText);
    const QColor under = backdrop.isValid() ? over(backdrop, window) : window;
    auto reads = [&](const QColor &c) {
        return contrast(c, window) >= kMinimumContrast && contrast(c, base) >= kMinimumContrast &&
               contrast(c, under) >= kMinimumContrast;
    };
    QColor c = color(role, palette);
    if (reads(c))
        return c;
    // A faded text colour fades less; a fixed colour takes on some of the text colour.
    for (int step = 1; step <= 20; ++step) {
        QColor candidate = c;
        if (c.alphaF() < 1)
            candidate.setAlphaF(std::min(1.0f, c.alphaF() + float(step) * (1 - c.alphaF()) / 20));
        else
            candidate = mix(c, text, step / 20.0);
        if (reads(candidate))
            return candidate;
    }
    return text;
}

void setForeground(QWidget *widget, ColorRole role)
{
    setForeground(widget, role, QColor());
}

void setForeground(QWidget *widget, ColorRole role, const QColor &backdrop)
{
    widget->setProperty(kRoleProperty, int(role));
    widget->setProperty(kBackdropProperty, backdrop);
    PaletteBinding *binding = PaletteBinding::of(widget);
    binding->foreground = std::make_pair(role, backdrop);
    binding->apply();
}

void setBackground(QWidget *widget, ColorRole role)
{
    PaletteBinding *binding = PaletteBinding::of(widget);
    binding->background = role;
    binding->apply();
}

void bindPalette(QWidget *widget, std::function<void(QPalette &own, const QPalette &inherited)> edit)
{
    PaletteBinding *binding = PaletteBinding::of(widget);
    binding->edit = std::move(edit);
    binding->apply();
}

void bindStyleSheet(QWidget *widget, std::function<QString(const QPalette &inherited)> styleSheet)
{
    PaletteBinding *binding = PaletteBinding::of(widget);
    binding->styleSheet = std::move(styleSheet);
    binding->apply();
}

void onPaletteChange(QWidget *widget, std::function<void()> apply)
{
    PaletteBinding *binding = PaletteBinding::of(widget);
    binding->followers.push_back(apply);
    if (binding->hasBindings())
        apply();
    else
        binding->apply(); // also settles what later changes are compared with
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

namespace {

// The desktop's fixed font, unless it does not report fixed pitch. Some desktops name such a font
// as their monospace one (Noto Sans Mono: fontconfig calls it dual-width for a few wide symbols);
// then a family that does report fixed pitch is taken when one is installed, so that columns of
// digits line up whatever the desktop chose.
QFont fixedFont()
{
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(system).fixedPitch())
        return system;
    const QStringList installed = QFontDatabase::families();
    QStringList candidates{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Mono"),
                           QStringLiteral("Liberation Mono")};
    candidates << installed;
    for (const QString &family : std::as_const(candidates)) {
        if (installed.contains(family) && QFontDatabase::isFixedPitch(family) &&
            !QFontDatabase::isPrivateFamily(family)) {
            QFont f(family);
            f.setStyleHint(QFont::Monospace);
            return f;
        }
    }
    return system;
}

} // namespace

QFont monospaced(TextStyle style, QFont::Weight weight)
{
    // Chosen once: the families installed do not change while the program runs.
    static const QFont fixed = fixedFont();
    QFont f = fixed;
    f.setPointSizeF(pointSize(style));
    f.setWeight(weight);
    return f;
}

} // namespace loomcast::Theme
