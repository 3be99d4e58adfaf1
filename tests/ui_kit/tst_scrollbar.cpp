// Scroll bars: the handle is the block that stands out from the window, where the view is (at the
// top of the track while the view is at the top), in the light and the dark palette; the rest of
// the track stays close to the window's colour. Pictures: build/screens/scrollbar-*.png.
#include "Screenshot.h"
#include "ui_kit/ScrollBarStyle.h"

#include <QScrollBar>
#include <QTest>

using namespace loomcast;

namespace {
// How far a pixel is from the window's colour (sum of the channel differences).
int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}
} // namespace

class TestScrollBar : public QObject
{
    Q_OBJECT

private slots:
    void handleIsTheBlock_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("atTop");
        QTest::addColumn<bool>("horizontal");
        QTest::newRow("light, view at the top") << false << true << false;
        QTest::newRow("light, view at the bottom") << false << false << false;
        QTest::newRow("dark, view at the top") << true << true << false;
        QTest::newRow("dark, view at the bottom") << true << false << false;
        QTest::newRow("light, horizontal, at the start") << false << true << true;
    }
    void handleIsTheBlock()
    {
        QFETCH(bool, dark);
        QFETCH(bool, atTop);
        QFETCH(bool, horizontal);
        ScrollBarStyle style(QStringLiteral("Fusion"));
        QScrollBar bar(horizontal ? Qt::Horizontal : Qt::Vertical);
        bar.setStyle(&style);
        const QPalette palette = dark ? test::darkPalette() : QPalette(QColor(0xec, 0xec, 0xec));
        bar.setPalette(palette);
        // The view shows a third of its content: the handle takes a third of the track.
        bar.setRange(0, 200);
        bar.setPageStep(100);
        bar.setValue(atTop ? 0 : 200);
        bar.resize(horizontal ? QSize(300, 14) : QSize(14, 300));
        const QImage image = test::saveScreenshot(
            &bar, QStringLiteral("scrollbar-%1-%2%3")
                      .arg(dark ? "dark" : "light", atTop ? "top" : "bottom", horizontal ? "-horizontal" : ""));
        const QColor window = palette.color(QPalette::Window);
        // Along the middle of the track, a sixth in from either end (inside the handle at one end
        // and inside the free track at the other, past the arrows).
        auto at = [&](qreal along) {
            const QPoint p = horizontal ? QPoint(int(image.width() * along), image.height() / 2)
                                        : QPoint(image.width() / 2, int(image.height() * along));
            return image.pixelColor(p * image.devicePixelRatio());
        };
        const QColor start = at(0.2);
        const QColor end = at(0.8);
        const QColor handle = atTop ? start : end;
        const QColor track = atTop ? end : start;
        QVERIFY2(distance(handle, window) > distance(track, window) + 60,
                 qPrintable(
                     QStringLiteral("handle %1, track %2, window %3").arg(handle.name(), track.name(), window.name())));
        QVERIFY2(distance(track, window) < 60, qPrintable(track.name()));
    }
};

QTEST_MAIN(TestScrollBar)
#include "tst_scrollbar.moc"
