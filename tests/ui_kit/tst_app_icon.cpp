// The application icon and its one-colour panel variant: both drawings load, keep a transparent
// background, show something at every size the desktop asks for, and the panel variant takes
// the palette's text colour. Screenshots of each size on light and dark backgrounds.
#include "Screenshot.h"
#include "ui_kit/AppIcon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSvgRenderer>
#include <QTest>

using namespace loomcast;

namespace {

// Share of pixels that are not transparent.
double coverage(const QImage &image)
{
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 32;
    return double(opaque) / (image.width() * image.height());
}

// One row of the icon at each size on the palette's window colour.
QWidget *sheet(const QIcon &icon, const QList<int> &sizes, const QPalette &palette)
{
    auto *w = new QWidget;
    w->setPalette(palette);
    w->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);
    for (const int size : sizes) {
        auto *label = new QLabel(w);
        label->setPixmap(icon.pixmap(size, size));
        row->addWidget(label, 0, Qt::AlignBottom);
    }
    return w;
}

QPalette lightPalette()
{
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, QColor(0xf6, 0xf5, 0xf4));
    p.setColor(QPalette::WindowText, QColor(0x2e, 0x34, 0x36));
    return p;
}

} // namespace

class TestAppIcon : public QObject
{
    Q_OBJECT

private slots:
    void drawingsLoad_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("application") << AppIcon::applicationPath();
        QTest::newRow("symbolic") << AppIcon::symbolicPath();
    }
    void drawingsLoad()
    {
        QFETCH(QString, path);
        QSvgRenderer renderer(path);
        QVERIFY(renderer.isValid());
        QCOMPARE(renderer.defaultSize().width(), renderer.defaultSize().height());
    }

    void everySizeShowsTheIcon_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::addRow("%d px", size) << size;
    }
    void everySizeShowsTheIcon()
    {
        QFETCH(int, size);
        const QImage image = QIcon(AppIcon::applicationPath()).pixmap(size, size).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // A round hoop: the corners stay transparent, most of the square is drawn.
        QCOMPARE(qAlpha(image.pixel(0, image.height() - 1)), 0);
        QVERIFY2(coverage(image) > 0.5, qPrintable(QString::number(coverage(image))));
        const QImage symbolic = QIcon(AppIcon::symbolicPath()).pixmap(size, size).toImage();
        QVERIFY2(coverage(symbolic) > 0.2, qPrintable(QString::number(coverage(symbolic))));
    }

    void trayFollowsThePanelColour_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light panel") << false;
        QTest::newRow("dark panel") << true;
    }
    void trayFollowsThePanelColour()
    {
        QFETCH(bool, dark);
        const QPalette palette = dark ? test::darkPalette() : lightPalette();
        // No icon theme here knows "loomcast-symbolic": the bundled drawing in the text colour.
        const QImage image = AppIcon::tray(palette).pixmap(32, 32).toImage();
        const QColor text = palette.color(QPalette::WindowText);
        int matching = 0, drawn = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() < 200)
                    continue;
                ++drawn;
                matching += qAbs(c.red() - text.red()) < 8 && qAbs(c.green() - text.green()) < 8 &&
                            qAbs(c.blue() - text.blue()) < 8;
            }
        }
        QVERIFY(drawn > 50);
        QCOMPARE(matching, drawn);
    }

    void screenshots()
    {
        const QList<int> sizes{16, 32, 48, 256};
        for (const bool dark : {false, true}) {
            const QPalette palette = dark ? test::darkPalette() : lightPalette();
            const QString suffix = dark ? QStringLiteral("-dark") : QString();
            std::unique_ptr<QWidget> app(sheet(QIcon(AppIcon::applicationPath()), sizes, palette));
            test::saveScreenshot(app.get(), QStringLiteral("app-icon") + suffix);
            std::unique_ptr<QWidget> tray(sheet(AppIcon::tray(palette), {16, 22, 32, 48}, palette));
            test::saveScreenshot(tray.get(), QStringLiteral("app-icon-symbolic") + suffix);
        }
    }
};

QTEST_MAIN(TestAppIcon)
#include "tst_app_icon.moc"
