/*
 * Exercises the small building blocks of the interface one by one: labels that show markup
 * literally, colours and fonts derived from the palette, tinted symbols, spinners, the window
 * router, the symbol menu and links. The tests share no state and can run in any order. Many of
 * them follow one pattern: build widgets, change a palette on them or on their window, then read
 * back the resulting palette or the painted pixels and compare them with what Theme computes for
 * that palette. The router tests instead count how often a factory runs, to tell a reused window
 * from a new one.
 */
#include "Screenshot.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/LinkLabel.h"
#include "ui_kit/PaletteLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/RoundedPanel.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/SymbolMenu.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/Theme.h"
#include "ui_kit/WindowRouter.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QToolButton>

using namespace loomcast;

namespace {

// The most opaque pixel's colour: the ink of a one-colour drawing.
QColor inkOf(const QImage &premultiplied)
{
    // After the conversion the channels are no longer scaled by alpha, so a half-transparent ink
    // still yields its own red, green and blue.
    const QImage image = premultiplied.convertToFormat(QImage::Format_ARGB32);
    // Starts fully transparent, so an image without ink returns transparent black. Among equally
    // opaque pixels the first one found wins.
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(best))
                best = image.pixel(x, y);
    return QColor::fromRgba(best);
}

} // namespace

class TestWidgets : public QObject
{
    Q_OBJECT
private slots:
    void plainTextLabel_data()
    {
        // Each text is markup that a rich text label would act on: styling, loading an image, or
        // offering a link.
        QTest::addColumn<QString>("text");
        QTest::newRow("bold") << QStringLiteral("<b>x</b>");
        QTest::newRow("image") << QStringLiteral("<img src=\"file:///etc/hostname\">");
        QTest::newRow("link") << QStringLiteral("<a href=\"http://127.0.0.1/\">name</a>");
    }
    void plainTextLabel()
    {
        QFETCH(QString, text);
        // The label comes back without a parent, so this test owns it and deletes it below.
        QLabel *label = PlainText::label(text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), text);
        QVERIFY(!label->openExternalLinks());
        // Shown literally: as wide as the whole markup, not as the rendered word.
        QVERIFY(qAbs(label->sizeHint().width() - label->fontMetrics().horizontalAdvance(text)) <= 2);
        delete label;

        QLabel existing;
        // Starts from rich text to show that set() changes the format as well as the text.
        existing.setTextFormat(Qt::RichText);
        PlainText::set(&existing, text);
        QCOMPARE(existing.textFormat(), Qt::PlainText);
    }

    void elidedLabel()
    {
        PlainText::ElidedLabel label(QStringLiteral("<b>a rather long adapter name</b>"));
        // A hidden widget gets its resize event only once it is shown, so showing the label first
        // lets the resizes below take effect at once.
        label.show();
        QCOMPARE(label.textFormat(), Qt::PlainText);
        label.resize(label.sizeHint());
        // At its preferred width nothing is cut, so the shown text and the full text are the same.
        QCOMPARE(label.text(), label.fullText());
        label.resize(label.sizeHint().width() / 2, label.height());
        // At half the width the end is replaced by an ellipsis (U+2026). The start keeps its
        // literal "<b>", and fullText() still returns the whole string.
        QVERIFY(label.text().endsWith(QChar(0x2026)));
        QVERIFY(label.text().startsWith(QStringLiteral("<b>")));
        QCOMPARE(label.fullText(), QStringLiteral("<b>a rather long adapter name</b>"));
    }

    // Foreground roles follow a palette change of the parent without compounding.
    void foregroundAfterPaletteChange()
    {
        QWidget parent;
        auto *label = new QLabel(&parent);
        Theme::setForeground(label, ColorRole::Secondary);
        // The second call must start again from the inherited text colour. Fading the already
        // faded one would give 0.55 * 0.55, about 30 percent, in place of the 55 expected below.
        Theme::setForeground(label, ColorRole::Secondary);
        QCOMPARE(qRound(label->palette().color(QPalette::WindowText).alphaF() * 100), 55);
        parent.setPalette(test::darkPalette());
        Theme::setForeground(label, ColorRole::Secondary);
        // rgb() leaves the alpha out, so this compares the base colour only.
        QCOMPARE(label->palette().color(QPalette::WindowText).rgb(), QColor(0xe6, 0xe6, 0xe6).rgb());
    }

    // A bound role follows its parent's palette by itself, also when the label got its role
    // before it had a parent; the widget's own palette edits leave the bound colour alone.
    void foregroundFollowsPalette()
    {
        QWidget window;
        auto *label = new QLabel(QStringLiteral("text"));
        // The label has no parent yet, so at this point the role can only be worked out from the
        // label's own palette.
        Theme::setForeground(label, ColorRole::Secondary);
        window.setPalette(test::darkPalette());
        auto *layout = new QHBoxLayout(&window);
        // Adding it to the window's layout makes the window its parent, and the colour must then
        // follow the window's dark palette without a second setForeground call.
        layout->addWidget(label);
        QCOMPARE(label->palette().color(QPalette::WindowText),
                 Theme::textColor(ColorRole::Secondary, window.palette()));
        // Going back to the application palette shows that the binding keeps working after the
        // first change.
        window.setPalette(QApplication::palette());
        QCOMPARE(label->palette().color(QPalette::WindowText),
                 Theme::textColor(ColorRole::Secondary, window.palette()));
        // Edits a copy of the label's palette and sets it again: the new Base colour has to stay,
        // while the bound text colour must come out unchanged.
        QPalette own = label->palette();
        own.setColor(QPalette::Base, Qt::red);
        label->setPalette(own);
        QCOMPARE(label->palette().color(QPalette::WindowText),
                 Theme::textColor(ColorRole::Secondary, window.palette()));
        QCOMPARE(label->palette().color(QPalette::Base), QColor(Qt::red));
    }

    // Every colour role used for text reads at least 4.5:1 (WCAG AA) on the window and the control
    // background, in the light and the dark palette and at every text style's size.
    void textContrast_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<int>("role");
        // On white, the highlight set below reaches only about 3.7:1, so the accent row passes
        // only if textColor returns something stronger than the plain accent.
        QPalette white;
        white.setColor(QPalette::Window, Qt::white);
        white.setColor(QPalette::Base, Qt::white);
        white.setColor(QPalette::WindowText, Qt::black);
        white.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
        const QList<QPair<const char *, QPalette>> palettes{{"light", QApplication::style()->standardPalette()},
                                                            {"application", QApplication::palette()},
                                                            {"dark", test::darkPalette()},
                                                            {"white", white}};
        const QList<QPair<const char *, ColorRole>> roles{
            {"primary", ColorRole::Primary},   {"secondary", ColorRole::Secondary},
            {"tertiary", ColorRole::Tertiary}, {"quaternary", ColorRole::Quaternary},
            {"accent", ColorRole::Accent},     {"green", ColorRole::Green},
            {"orange", ColorRole::Orange},     {"red", ColorRole::Red},
            {"yellow", ColorRole::Yellow},     {"blue", ColorRole::Blue}};
        // Crosses 4 palettes with 10 roles into 40 rows, named like "dark green".
        for (const auto &[paletteName, palette] : palettes)
            for (const auto &[roleName, role] : roles)
                QTest::addRow("%s %s", paletteName, roleName) << palette << int(role);
    }
    void textContrast()
    {
        QFETCH(QPalette, palette);
        QFETCH(int, role);
        // One colour has to serve both backgrounds, since textColor is given the palette and not
        // the surface the text will lie on.
        const QColor text = Theme::textColor(ColorRole(role), palette);
        for (QPalette::ColorRole background : {QPalette::Window, QPalette::Base}) {
            const double ratio = Theme::contrast(text, palette.color(background));
            QVERIFY2(ratio >= Theme::kMinimumContrast, qPrintable(QString::number(ratio)));
        }
        // Small and large styles alike: no style relies on the lower bar of large text.
        for (TextStyle style : {TextStyle::Caption2, TextStyle::Caption, TextStyle::Footnote, TextStyle::Subheadline,
                                TextStyle::Callout, TextStyle::Body, TextStyle::Headline, TextStyle::Title3,
                                TextStyle::Title2, TextStyle::Title, TextStyle::LargeTitle}) {
            QLabel label(QStringLiteral("Aa"));
            label.setFont(Theme::font(style));
            // The palette goes on the outer label and the role on its child, so the child's colour
            // comes from an inherited palette, as in a real window.
            label.setPalette(palette);
            auto *inner = new QLabel(QStringLiteral("Aa"), &label);
            Theme::setForeground(inner, ColorRole(role));
            QVERIFY(Theme::contrast(inner->palette().color(QPalette::WindowText), palette.color(QPalette::Window)) >=
                    Theme::kMinimumContrast);
        }
        // A role that already reads well keeps its colour.
        if (Theme::contrast(Theme::color(ColorRole(role), palette), palette.color(QPalette::Window)) >= 4.5 &&
            Theme::contrast(Theme::color(ColorRole(role), palette), palette.color(QPalette::Base)) >= 4.5)
            QCOMPARE(text, Theme::color(ColorRole(role), palette));
    }

    void contrastRatio()
    {
        // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance: black and white
        // give 1.05 / 0.05 = 21, compared here in tenths.
        QCOMPARE(qRound(Theme::contrast(Qt::black, Qt::white) * 10), 210);
        QCOMPARE(Theme::contrast(Qt::white, Qt::white), 1.0);
        // This grey has a luminance of about 0.181, so the ratio is 1.05 / 0.231, about 4.54, just
        // above the 4.5 limit.
        QCOMPARE(qRound(Theme::contrast(QColor(0x76, 0x76, 0x76), Qt::white) * 100), 454);
    }

    // Symbols, fills and icons take their colour from the palette they have when they paint.
    void tintsFollowPalette()
    {
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        auto *symbol = new SymbolLabel(QStringLiteral("wifi"), 16, ColorRole::Secondary);
        auto *panel = new RoundedPanel(ColorRole::ControlBackground, 1.0, 8);
        panel->setFixedSize(20, 20);
        auto *button = new QPushButton(QStringLiteral("Back"));
        // The same button gets a tinted icon and a text role, and both have to follow the palette
        // side by side.
        Symbols::setIcon(button, QStringLiteral("chevron.backward"), ColorRole::Secondary);
        Theme::setForeground(button, ColorRole::Secondary);
        // The bindings screens use instead of palette-change handlers of their own.
        auto *label = new SymbolLabel(QStringLiteral("wifi"), 16, ColorRole::Secondary);
        auto *live = new QToolButton;
        // The lambda reads the button's palette each time it is asked for a colour. It holds a
        // bare pointer to the button, which in turn holds the icon.
        live->setIcon(Symbols::liveIcon(QStringLiteral("wifi"),
                                        [live] { return Theme::color(ColorRole::Secondary, live->palette()); }));
        // The function is given the palette to draw with; its second argument is not needed for a
        // flat fill.
        auto *drawn = new PaletteLabel([](const QPalette &palette, qreal) {
            QPixmap pixmap(4, 4);
            pixmap.fill(Theme::color(ColorRole::Accent, palette));
            return pixmap;
        });
        drawn->setFixedSize(4, 4);
        auto *surface = new QWidget;
        Theme::setBackground(surface, ColorRole::ControlBackground);
        auto *sheet = new QLabel(QStringLiteral("x"));
        // The sheet is built again from the palette passed in, so the highlight colour written
        // into the text changes with the window.
        Theme::bindStyleSheet(sheet, [](const QPalette &inherited) {
            return QStringLiteral("QLabel { background: %1; }").arg(inherited.color(QPalette::Highlight).name());
        });
        for (QWidget *w : std::initializer_list<QWidget *>{symbol, panel, button, label, live, drawn, surface, sheet})
            layout->addWidget(w);
        const QPalette light = QApplication::palette();
        const QPalette dark = test::darkPalette();
        // Dark comes first and light second, so a widget that keeps its first colour fails in the
        // second round.
        for (const QPalette &palette : {dark, light}) {
            window.setPalette(palette);
            const QColor expected = Theme::color(ColorRole::Secondary, palette);
            const QColor ink = inkOf(symbol->pixmap().toImage());
            // Partly transparent colours lose a little precision when stored premultiplied, hence
            // the tolerance of 3 steps.
            QVERIFY2(qAbs(ink.red() - expected.red()) <= 3, qPrintable(ink.name()));
            const QImage icon = button->icon().pixmap(16).toImage();
            QVERIFY2(qAbs(inkOf(icon).red() - expected.red()) <= 3, qPrintable(inkOf(icon).name()));
            const QImage fill = panel->grab().toImage();
            // The centre of the 20-pixel panel is well away from its rounded corners. The control
            // background role is expected to equal the palette's Base.
            QCOMPARE(QColor(fill.pixel(10, 10)).rgb(), palette.color(QPalette::Base).rgb());
            QVERIFY(qAbs(inkOf(label->pixmap().toImage()).red() - expected.red()) <= 3);
            QVERIFY(qAbs(inkOf(live->icon().pixmap(16).toImage()).red() - expected.red()) <= 3);
            QCOMPARE(QColor(drawn->grab().toImage().pixel(2, 2)).rgb(), palette.color(QPalette::Highlight).rgb());
            // setBackground works through the widget's own palette: the role's colour ends up in
            // its Window entry.
            QCOMPARE(surface->palette().color(QPalette::Window), palette.color(QPalette::Base));
            QVERIFY(sheet->styleSheet().contains(palette.color(QPalette::Highlight).name()));
        }
        // The loop ended with the light palette, so the new role is compared against that one.
        // Changing the role must redraw the symbol without a palette change.
        symbol->setRole(ColorRole::Red);
        QVERIFY(qAbs(inkOf(symbol->pixmap().toImage()).green() - Theme::color(ColorRole::Red, light).green()) <= 3);
    }

    // Pixels: the plain label of "<b>x</b>" paints the angle brackets, a rich one would not.
    void plainTextPixels()
    {
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        QLabel *plain = PlainText::label(QStringLiteral("<b>x</b>"));
        auto *rich = new QLabel(QStringLiteral("<b>x</b>"));
        rich->setTextFormat(Qt::RichText);
        layout->addWidget(plain);
        layout->addWidget(rich);
        test::saveScreenshot(&row, QStringLiteral("plaintext"));
        // Seven literal characters against a single rendered letter: the plain label must be more
        // than one and a half times as wide.
        QVERIFY(plain->grab().width() > 3 * rich->grab().width() / 2);
    }

    void themeRoles()
    {
        // Built by hand so that the expected values do not depend on the desktop's colours.
        QPalette light;
        light.setColor(QPalette::Window, Qt::white);
        light.setColor(QPalette::WindowText, Qt::black);
        light.setColor(QPalette::Highlight, QColor(0, 100, 200));
        QVERIFY(!Theme::isDark(light));
        QVERIFY(Theme::isDark(test::darkPalette()));
        QCOMPARE(Theme::color(ColorRole::Accent, light), QColor(0, 100, 200));
        QCOMPARE(Theme::color(ColorRole::Primary, light).alphaF(), 1.0f);
        // The lesser text roles are the text colour at a lower opacity: 55, 30 and 18 percent.
        // Rounding to whole percents absorbs the limited precision of the stored alpha.
        QCOMPARE(qRound(Theme::color(ColorRole::Secondary, light).alphaF() * 100), 55);
        QCOMPARE(qRound(Theme::color(ColorRole::Tertiary, light).alphaF() * 100), 30);
        QCOMPARE(qRound(Theme::color(ColorRole::Quaternary, light).alphaF() * 100), 18);
        QVERIFY(Theme::color(ColorRole::Material, light).alphaF() < 1.0f);
        // Green does not come from the palette's entries; it is one of two fixed shades, chosen by
        // whether the palette is light or dark.
        QCOMPARE(Theme::color(ColorRole::Green, light), QColor(52, 199, 89));
        QCOMPARE(Theme::color(ColorRole::Green, test::darkPalette()), QColor(48, 209, 88));
    }

    void textStyles()
    {
        QVERIFY(Theme::pointSize(TextStyle::Caption) < Theme::pointSize(TextStyle::Body));
        QVERIFY(Theme::pointSize(TextStyle::Body) < Theme::pointSize(TextStyle::Title3));
        QVERIFY(Theme::pointSize(TextStyle::Title3) < Theme::pointSize(TextStyle::LargeTitle));
        // Body is the anchor of the scale: it equals the application's font size, and the other
        // styles are only checked for their order around it.
        QCOMPARE(Theme::pointSize(TextStyle::Body), QApplication::font().pointSizeF());
        QCOMPARE(Theme::font(TextStyle::Headline).weight(), QFont::DemiBold);
    }

    // What the program relies on: digits (sizes, versions, paths) and letters line up in columns,
    // also on a desktop whose monospace font does not report fixed pitch (the test's fontconfig
    // file makes Noto Sans Mono the desktop's choice, as Debian's fonts-noto-mono does).
    void monospacedDigitsLineUp_data()
    {
        QTest::addColumn<int>("style");
        QTest::newRow("body") << int(TextStyle::Body);
        QTest::newRow("caption2") << int(TextStyle::Caption2);
        QTest::newRow("title") << int(TextStyle::Title2);
    }

    void monospacedDigitsLineUp()
    {
        QFETCH(int, style);
        const QFont font = Theme::monospaced(TextStyle(style));
        const QFontMetricsF metrics(font);
        const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
        // Without this, a font that measures everything as zero would pass all the equalities
        // below.
        QVERIFY(zero > 0);
        for (char digit = '1'; digit <= '9'; ++digit)
            QCOMPARE(metrics.horizontalAdvance(QLatin1Char(digit)), zero);
        // These two letters differ most clearly in a proportional font, so equal widths show that
        // letters share one advance as well.
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
        // Both strings have six characters but different digits, as two version numbers in a
        // column would.
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("1.10.0")),
                 metrics.horizontalAdvance(QStringLiteral("8.88.8")));
        // A family that reports fixed pitch is preferred whenever one is installed.
        const QStringList families = QFontDatabase::families();
        // Private families are left out because they are meant for the system's own use and not
        // for applications to choose.
        const bool anyFixed = std::any_of(families.cbegin(), families.cend(), [](const QString &family) {
            return QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family);
        });
        // Where no such family is installed the check is skipped. QFontInfo describes the font
        // that was actually matched, which may differ from the one requested.
        if (anyFixed)
            QVERIFY2(QFontInfo(font).fixedPitch(), qPrintable(QFontInfo(font).family()));
    }

    void spinner()
    {
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        QList<Spinner *> spinners;
        for (Spinner::Size s : {Spinner::Mini, Spinner::Small, Spinner::Regular, Spinner::Large}) {
            spinners << new Spinner(s);
            layout->addWidget(spinners.last());
        }
        QCOMPARE(spinners[0]->sizeHint(), QSize(10, 10));
        QCOMPARE(spinners[1]->sizeHint(), QSize(16, 16));
        QCOMPARE(spinners[2]->sizeHint(), QSize(32, 32));
        // The animation is tied to visibility: off before the row is first shown, on once it has
        // been shown for the screenshot, and off again after hide().
        QVERIFY(!spinners[2]->isAnimating());
        const QImage shot = test::saveScreenshot(&row, QStringLiteral("spinners"));
        QVERIFY(spinners[2]->isAnimating());
        QVERIFY(!shot.isNull());
        row.hide();
        QVERIFY(!spinners[2]->isAnimating());
    }

    void router()
    {
        // No router exists yet, so the static call has nothing to forward to and must return
        // false.
        QVERIFY(!WindowRouter::openWindow(QStringLiteral("file-browser"), QStringLiteral("a.local")));
        int made = 0;
        {
            // The router makes itself the shared instance for as long as it lives. The inner scope
            // ends its life before the last check, which expects the instance to be null again.
            WindowRouter router;
            QCOMPARE(WindowRouter::instance(), &router);
            // The factory runs only when no window for this name and value is open. It captures
            // the counter by reference, and the counter outlives the router.
            router.registerWindow(QStringLiteral("file-browser"), [&](const QVariant &host) {
                ++made;
                auto *w = new QWidget;
                w->setWindowTitle(host.toString());
                return w;
            });
            router.registerWindow(QStringLiteral("about-window"), [&](const QVariant &) {
                ++made;
                return new QWidget;
            });

            QWidget *a = router.open(QStringLiteral("file-browser"), QStringLiteral("a.local"));
            QVERIFY(a && a->isVisible());
            QCOMPARE(a->windowTitle(), QStringLiteral("a.local"));
            // The static form goes through the shared instance and finds the window opened above
            // by the same name and value.
            QVERIFY(WindowRouter::openWindow(QStringLiteral("file-browser"), QStringLiteral("a.local")));
            QCOMPARE(made, 1); // raised, not made again
            QWidget *b = router.open(QStringLiteral("file-browser"), QStringLiteral("b.local"));
            QVERIFY(b && b != a);
            QCOMPARE(router.windowCount(QStringLiteral("file-browser")), 2);
            QVERIFY(router.open(QStringLiteral("about-window")));
            // Opened without a value, this kind has a single window, so the second call returns
            // the one already there.
            QCOMPARE(router.open(QStringLiteral("about-window")), router.window(QStringLiteral("about-window")));
            // Three windows so far: one for each of the two hosts, and the about window.
            QCOMPARE(made, 3);

            // A QPointer turns null when its widget is destroyed, which makes the deletion visible
            // without touching a dangling pointer.
            QPointer<QWidget> closing = a;
            a->close(); // deleted on close; the next open makes a new window
            // Deletion on close is carried out by the event loop, so the check is repeated until
            // it has happened.
            QTRY_VERIFY(closing.isNull());
            QCOMPARE(router.windowCount(QStringLiteral("file-browser")), 1);
            QVERIFY(router.open(QStringLiteral("file-browser"), QStringLiteral("a.local")));
            QCOMPARE(made, 4);

            // The warning is expected as well as the null result, and it has to be announced
            // before the call that causes it.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown window")));
            QVERIFY(!router.open(QStringLiteral("no-such-window")));
        }
        QCOMPARE(WindowRouter::instance(), nullptr);
    }

    void routerCustomKey()
    {
        WindowRouter router;
        int made = 0;
        // Values of one identity (the same design) share one window, whatever else they carry.
        router.registerWindow(
            QStringLiteral("stitch-preview"),
            [&](const QVariant &) {
                ++made;
                return new QWidget;
            },
            [](const QVariant &v) { return v.toStringList().value(0); });
        // The optional third argument of registerWindow maps a value to its identity, here the
        // first string of the list; value(0) gives an empty string for an empty list. This value
        // and the next differ only in their second string, so they share a window.
        router.open(QStringLiteral("stitch-preview"), QStringList{QStringLiteral("host/a.pes"), QStringLiteral("1")});
        router.open(QStringLiteral("stitch-preview"), QStringList{QStringLiteral("host/a.pes"), QStringLiteral("2")});
        QCOMPARE(made, 1);
        // A different first string is a different identity, so the factory runs a second time.
        router.open(QStringLiteral("stitch-preview"), QStringList{QStringLiteral("host/b.pes")});
        QCOMPARE(made, 2);
    }

    void symbolMenu()
    {
        SymbolMenu menu;
        int renamed = 0;
        QAction *rename = menu.addEntry(QStringLiteral("Rename"), QStringLiteral("pencil"), [&] { ++renamed; });
        // An entry may be added with an empty callback; this one is never triggered here. The
        // destructive mark can be read back from the action alone.
        QAction *remove = menu.addEntry(QStringLiteral("Delete"), QStringLiteral("trash"), {}, SymbolMenu::Destructive);
        QVERIFY(!SymbolMenu::isDestructive(rename));
        QVERIFY(SymbolMenu::isDestructive(remove));
        QVERIFY(!rename->icon().isNull());
        // Runs the callback without opening the menu.
        rename->trigger();
        QCOMPARE(renamed, 1);
    }

    // Tinted icons and symbols follow a palette given to their own window as well as one their
    // parent passes on, with one palette binding per widget.
    void tintsFollowTheirOwnPalette()
    {
        auto inkRed = [](const QImage &image) { return inkOf(image).red(); };
        SymbolLabel label(QStringLiteral("wifi"), 16, ColorRole::Secondary);
        QToolButton button;
        Symbols::setIcon(&button, QStringLiteral("wifi"), ColorRole::Secondary);
        QAction action;
        // A QAction has no palette of its own, so the button is passed along as the widget whose
        // palette tints the icon.
        Symbols::setIcon(&action, &button, QStringLiteral("trash"), ColorRole::Red);
        for (const QPalette &palette : {test::darkPalette(), QApplication::palette()}) {
            // The palettes are set directly on the widgets, which have no parent to inherit from.
            // The action's icon must change along with the button's palette.
            label.setPalette(palette);
            button.setPalette(palette);
            const int secondary = Theme::color(ColorRole::Secondary, palette).red();
            QVERIFY(qAbs(inkRed(label.pixmap().toImage()) - secondary) <= 3);
            QVERIFY(qAbs(inkRed(action.icon().pixmap(16).toImage()) - Theme::color(ColorRole::Red, palette).red()) <=
                    3);
        }
        // Two icons were tied to the button, its own and the action's, yet they must share one
        // binding object, found here by its object name.
        QCOMPARE(button.findChildren<QObject *>(QStringLiteral("loomcastPaletteBinding")).size(), 1);
    }

    void symbolLabel()
    {
        SymbolLabel label(QStringLiteral("xmark.circle.fill"), Symbols::pixelSize(TextStyle::Title3),
                          ColorRole::Secondary);
        QVERIFY(!label.pixmap().isNull());
        // The pixmap may hold more device pixels on a dense screen, so its size is compared after
        // division by the device pixel ratio.
        QCOMPARE(label.pixmap().deviceIndependentSize().width(), Symbols::pixelSize(TextStyle::Title3));
        QVERIFY(Symbols::pixelSizeForPoints(32) > Symbols::pixelSizeForPoints(13));
        // A size given as 13 points maps to the same number of pixels as the Body style.
        QCOMPARE(Symbols::pixelSizeForPoints(13), Symbols::pixelSize(TextStyle::Body));
    }

    // A link in a label takes the keyboard: Tab (or Shift+Tab) lands on the link itself, so Return
    // follows it; it is underlined and named by its text.
    void linkLabel_data()
    {
        QTest::addColumn<bool>("backwards");
        QTest::newRow("Tab") << false;
        QTest::newRow("Shift+Tab") << true;
    }
    void linkLabel()
    {
        QFETCH(bool, backwards);
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *before = new QPushButton(QStringLiteral("Before"), &window);
        // Placed between two buttons, so the Tab order can be tested on the way in and on the way
        // out.
        auto *link = new LinkLabel(QStringLiteral("Privacy Policy"), QColor(90, 100, 170), &window);
        auto *after = new QPushButton(QStringLiteral("After"), &window);
        for (QWidget *w : {static_cast<QWidget *>(before), static_cast<QWidget *>(link), static_cast<QWidget *>(after)})
            row->addWidget(w);
        int followed = 0;
        // Counts how often the link is followed, to show that Return activates it exactly once.
        connect(link, &QLabel::linkActivated, this, [&] { ++followed; });
        window.show();
        // Keyboard focus needs an active window, and activation is granted by the window system in
        // its own time. The comma expression asks again on every retry until it succeeds.
        QTRY_VERIFY((window.activateWindow(), QApplication::activeWindow() == &window));
        // Going backwards starts from the button after the link, so in both directions the link is
        // one step away.
        QWidget *from = backwards ? after : before;
        from->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(from, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(QApplication::focusWidget(), link);
        QTest::keyClick(link, Qt::Key_Return);
        QCOMPARE(followed, 1);
        QCOMPARE(link->accessibleName(), QStringLiteral("Privacy Policy"));
        QVERIFY(link->text().contains(QStringLiteral("text-decoration:underline")));
        // The next Tab goes on past it.
        QTest::keyClick(link, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        // The link must not hold on to the focus: one more step in the same direction reaches the
        // button on its far side.
        QCOMPARE(QApplication::focusWidget(), backwards ? before : after);
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
