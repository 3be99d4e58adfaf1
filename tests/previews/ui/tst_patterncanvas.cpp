// Drawing of the pattern canvas: line coverage of both line drawers, stacking order, shadows that
// do not add up within one line, straight runs that stay within their line, dashes, a kept
// frame that is reused only when it shows the same view, and exact frames drawn on a worker: equal
// to the frame drawn here, stale ones dropped, a canvas that goes away while one is drawn.

#include "previews/ui/PatternCanvasView.h"
#include "previews/ui/StitchRaster.h"

#include "PreviewFixtures.h"
#include "support/embroidery/EmbFixtures.h"

#include <QPainter>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QtMath>

#include <cmath>
#include <mutex>
#include <random>
#include <span>
#include <utility>

Q_DECLARE_METATYPE(loomcast::PatternViewport)
Q_DECLARE_METATYPE(loomcast::PatternDisplayOptions)

using namespace loomcast;

namespace {

constexpr QRgb white = qRgb(255, 255, 255);

QImage drawn(const StitchLines &lines, StitchFrame frame, QSize size = QSize(120, 40))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    frame.background = white;
    StitchRaster().render(image, lines, frame);
    return image;
}

// How much of a white pixel a black line took: 0…1.
double ink(const QImage &image, int x, int y)
{
    return 1 - qRed(image.pixel(x, y)) / 255.0;
}

int largestDifference(const QImage &a, const QImage &b)
{
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max(
                {most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

QImage frameOf(PatternCanvasView &canvas)
{
    QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    canvas.drawCanvas(painter, QSizeF(canvas.size()), canvas.layoutNow());
    return image;
}

// A grid of the lines, as the canvas makes one of its travel lines.
LineGrid gridOf(const std::vector<QLineF> &lines)
{
    std::vector<LineGrid::Line> given;
    for (const QLineF &l : lines)
        given.push_back({float(l.x1()), float(l.y1()), float(l.x2()), float(l.y2()), 0});
    return LineGrid(std::move(given));
}

// Whether the line passes through the rectangle (edges included).
bool crosses(const QLineF &l, const QRectF &r)
{
    double t0 = 0, t1 = 1;
    const double p[2] = {l.x1(), l.y1()}, d[2] = {l.dx(), l.dy()};
    const double lo[2] = {r.left(), r.top()}, hi[2] = {r.right(), r.bottom()};
    for (int k = 0; k < 2; ++k) {
        if (d[k] == 0) {
            if (p[k] < lo[k] || p[k] > hi[k])
                return false;
            continue;
        }
        double u = (lo[k] - p[k]) / d[k], v = (hi[k] - p[k]) / d[k];
        if (u > v)
            std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
    }
    return t0 <= t1;
}

// "wandering": stitches with a few jumps. "travel-heavy": motifs each reached by a jump or trim,
// every move cut to at most 3 mm. "piled": the wandering stitches clamped to a box, so that many
// lie on its corners, and 200 stitches on one point.
std::shared_ptr<const EmbPattern> designNamed(const QString &name)
{
    EmbPattern p = fixtures::generatedDesign(4000, 3, 7);
    if (name == "travel-heavy") {
        const EmbPattern motifs = fixtures::travelHeavyDesign(3000, 600, 4);
        p = EmbPattern();
        for (const Stitch &s : motifs.stitches) {
            if (!p.stitches.empty() && s.flags.intersects(StitchFlags{StitchFlags::jump, StitchFlags::trim})) {
                const Stitch last = p.stitches.back();
                const int pieces = int(std::ceil(std::hypot(s.x - last.x, s.y - last.y) / 30));
                for (int i = 1; i < pieces; ++i)
                    p.addStitch(last.x + (s.x - last.x) * float(i) / float(pieces),
                                last.y + (s.y - last.y) * float(i) / float(pieces), s.flags);
            }
            p.addStitch(s.x, s.y, s.flags);
        }
    } else if (name == "piled") {
        p.updateBounds();
        const float x0 = p.minX + (p.maxX - p.minX) * 0.3f, x1 = p.maxX - (p.maxX - p.minX) * 0.3f;
        const float y0 = p.minY + (p.maxY - p.minY) * 0.3f, y1 = p.maxY - (p.maxY - p.minY) * 0.3f;
        for (Stitch &s : p.stitches) {
            s.x = std::clamp(s.x, x0, x1);
            s.y = std::clamp(s.y, y0, y1);
        }
        // Before the end stitch.
        const Stitch end = p.stitches.back();
        p.stitches.pop_back();
        for (int i = 0; i < 200; ++i)
            p.addStitch(x0, y1);
        p.stitches.push_back(end);
    }
    p.updateBounds();
    return std::make_shared<const EmbPattern>(std::move(p));
}

// Shows the canvas until the frame drawn on the worker is shown, and hides it again.
bool drawnOnTheWorker(PatternCanvasView &canvas)
{
    canvas.show();
    const bool drawn =
        QTest::qWaitForWindowExposed(&canvas) && QTest::qWaitFor([&] { return canvas.frameIsExact(); }, 10'000);
    canvas.hide();
    return drawn;
}

auto smallDesign()
{
    return std::make_shared<const EmbPattern>(fixtures::generatedDesign(4000, 3, 7));
}

// Holds every frame drawn on the worker until released, and records the scales drawn.
struct Gate
{
    QSemaphore open;
    std::mutex mutex;
    std::vector<double> scales;
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return scales.size();
    }
    static std::function<void(double)> on(const std::shared_ptr<Gate> &gate)
    {
        return [gate](double scale) {
            {
                std::lock_guard lock(gate->mutex);
                gate->scales.push_back(scale);
            }
            gate->open.acquire();
        };
    }
};

} // namespace

class TestPatternCanvas : public QObject
{
    Q_OBJECT
private slots:
    // A line of width w puts w of ink into every pixel column it crosses, at any slope, for thin
    // lines (drawn by columns) and wide ones (drawn by distance).
    void lineWidthIsTheInkPerColumn_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("rise");
        for (double width : {0.6, 1.3, 2.5})
            for (double rise : {0.0, 9.0}) {
                const QByteArray name = QByteArray::number(width) + (rise == 0 ? " flat" : " sloped");
                QTest::newRow(name.constData()) << width << rise;
            }
    }
    void lineWidthIsTheInkPerColumn()
    {
        QFETCH(double, width);
        QFETCH(double, rise);
        StitchLines lines;
        const std::vector<QPointF> points{{10, 15.3}, {110, 15.3 + rise}};
        lines.addLine(points, qRgb(0, 0, 0));
        StitchFrame frame;
        frame.width = width;
        const QImage image = drawn(lines, frame);
        for (int x : {30, 60, 90}) {
            double sum = 0;
            for (int y = 0; y < image.height(); ++y)
                sum += ink(image, x, y);
            // Along a sloped line a column holds width / cos of ink.
            const double expected = width * std::hypot(100.0, rise) / 100.0;
            QVERIFY2(std::abs(sum - expected) < 0.08, qPrintable(QString("column %1: %2").arg(x).arg(sum)));
        }
    }

    // Drawn front to back, the later line still lies on top, and ends of lines are kept apart.
    void laterLinesLieOnTop()
    {
        StitchLines lines;
        const std::vector<QPointF> across{{10, 20}, {110, 20}}, down{{60, 2}, {60, 38}};
        const std::vector<QPointF> red{{10, 5}, {60, 5}}, blue{{60, 5}, {110, 5}};
        lines.addLine(across, qRgb(255, 0, 0));
        lines.addLine(down, qRgb(0, 0, 255));
        lines.addLine(red, qRgb(255, 0, 0));
        lines.addLine(blue, qRgb(0, 0, 255));
        StitchFrame frame;
        frame.width = 2.5;
        const QImage image = drawn(lines, frame);
        QCOMPARE(image.pixel(60, 20), qRgb(0, 0, 255));
        QCOMPARE(image.pixel(30, 20), qRgb(255, 0, 0));
        // Two runs on one straight line keep their own colours.
        QCOMPARE(image.pixel(40, 5), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(80, 5), qRgb(0, 0, 255));
    }

    // Points on one straight line are joined, but a line that turns back on itself is not cut short.
    void straightRunsKeepTurns()
    {
        StitchLines lines;
        const std::vector<QPointF> points{{10, 20}, {40, 20}, {100, 20}, {70, 20}};
        lines.addLine(points, qRgb(0, 0, 0));
        StitchFrame frame;
        frame.width = 2;
        const QImage image = drawn(lines, frame);
        for (int x : {12, 40, 70, 98})
            QCOMPARE(image.pixel(x, 19), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(104, 19), white);
    }

    // Where one line's shadow overlaps itself it stays as dark as once; two lines' shadows add up.
    void shadowsOfOneLineDoNotAddUp()
    {
        StitchFrame frame;
        frame.width = 1;
        frame.shadowWidth = 6;
        frame.shadowOffset = 4;
        frame.shadowColor = qRgba(0, 0, 0, 36);
        const std::vector<QPointF> there{{10, 10}, {100, 10}, {20, 10}}, back{{20, 10}, {100, 10}};
        StitchLines one, two;
        one.addLine(there, qRgb(0, 0, 0));
        two.addLine(there, qRgb(0, 0, 0));
        two.addLine(back, qRgb(0, 0, 0));
        const double single = ink(drawn(one, frame), 50, 15), twice = ink(drawn(two, frame), 50, 15);
        QVERIFY2(std::abs(single - 36 / 255.0) < 0.01, qPrintable(QString::number(single)));
        QVERIFY2(std::abs(twice - (1 - std::pow(1 - 36 / 255.0, 2))) < 0.01, qPrintable(QString::number(twice)));
    }

    // Dashes are counted from the start of their line, also when it starts far outside the image.
    void dashesKeepTheirPlace()
    {
        QImage image(120, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(white);
        const std::vector<QLineF> lines{QLineF(-997, 10.5, 110, 10.5)};
        StitchRaster().strokeDashed(image, gridOf(lines), qRgb(0, 0, 0), 1, 3, 3);
        for (int x = 0; x < 108; x += 6) {
            QVERIFY2(ink(image, x, 10) > 0.9, qPrintable(QString::number(x)));
            QVERIFY2(ink(image, x + 3, 10) < 0.1, qPrintable(QString::number(x + 3)));
        }
    }

    // A line of absurd length through the image (as a file of wild coordinates holds) ends: far from
    // its start, a period added to a dash's place no longer moves it.
    void absurdLineEnds()
    {
        QImage image(120, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(white);
        const std::vector<QLineF> lines{QLineF(-1e20, 10.5, 1e20, 10.5)};
        const QList<QRect> strip{QRect(40, 0, 12, 20)};
        StitchRaster().strokeDashed(image, gridOf(lines), qRgb(0, 0, 0), 1, 3, 3,
                                    std::vector<QRect>(strip.begin(), strip.end()));
        QCOMPARE(image.pixel(20, 10), white);
    }

    // Travel lines cut to the strips a pan exposes are dashed exactly as the whole line is: every
    // dash in its place from the line's start, whatever the angle at which the line crosses the
    // strips, where along it they lie, its width and the scale of the design. The lines lie inside
    // the image, so that drawn whole nothing of them is cut. And many travel lines (short ones in
    // layers and long ones across, which the grid keeps in cells of different sizes), found through
    // the grid for each strip, give exactly the pixels of all of them drawn at once; taken from a
    // layer of all of them, drawn before a pan by whole pixels, those of the image the layer was
    // drawn for, moved by the pan. After a pan by a fraction of a pixel, which the layer does not
    // hold, the lines are drawn instead.
    void dashesInStripsAsOnTheWholeLine_data()
    {
        QTest::addColumn<QList<QLineF>>("lines"); // in the image's pixels
        QTest::addColumn<double>("unit");         // the canvas's dash unit: 0.8 wide, 3 on, 3 off
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("layered");
        QTest::addColumn<QPointF>("pan"); // since the layer was drawn
        for (int degrees : {0, 7, 30, 45, 60, 90, 100, 135, 172}) {
            const double a = qDegreesToRadians(double(degrees));
            const QPointF along(std::cos(a), std::sin(a));
            // Through the corner where the two strips meet, and through the vertical strip alone.
            for (auto [through, phase] :
                 {std::pair{QPointF(155.5, 104.3), 0.0}, std::pair{QPointF(157.2, 40.6), 1.3}}) {
                const QList<QLineF> line{QLineF(through - along * (31 + phase), through + along * 29)};
                QTest::addRow("%d degrees, thin, phase %.1f", degrees, phase)
                    << line << 1.0 << 1.0 << false << QPointF();
                QTest::addRow("%d degrees, wide, scaled, phase %.1f", degrees, phase)
                    << line << 3.0 << 1.7 << false << QPointF();
            }
            const QList<QLineF> across{QLineF(QPointF(155.5, 104.3) - along * 95, QPointF(155.5, 104.3) + along * 90)};
            QTest::addRow("%d degrees, long, thin", degrees) << across << 1.0 << 0.3 << false << QPointF();
            QTest::addRow("%d degrees, long, from a layer, moved", degrees)
                << across << 1.0 << 0.3 << true << QPointF(-7, 9);
        }
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> at(-40, 360), step(-25, 25), unit(0, 1);
        QList<QLineF> many;
        for (int i = 0; i < 3000; ++i) {
            const QPointF a(at(rng), at(rng) * 0.75);
            many.append(QLineF(
                a, a + (unit(rng) < 0.03 ? QPointF(step(rng) * 20, step(rng) * 16) : QPointF(step(rng), step(rng)))));
        }
        for (bool layered : {false, true}) {
            const char *how = layered ? "from a layer" : "through the grid";
            QTest::addRow("many lines, thin, %s", how) << many << 1.0 << 0.7 << layered << QPointF();
            QTest::addRow("many lines, wide, scaled, %s", how) << many << 2.0 << 2.3 << layered << QPointF();
        }
        QTest::newRow("many lines, from a layer, moved") << many << 1.0 << 0.7 << true << QPointF(37, -21);
        QTest::newRow("many lines, wide, scaled, from a layer, moved") << many << 2.0 << 2.3 << true << QPointF(-9, 14);
        QTest::newRow("many lines, from a layer, moved by a fraction")
            << many << 1.0 << 0.7 << true << QPointF(37.5, -21);
    }
    void dashesInStripsAsOnTheWholeLine()
    {
        QFETCH(QList<QLineF>, lines);
        QFETCH(double, unit);
        QFETCH(double, scale);
        QFETCH(bool, layered);
        QFETCH(QPointF, pan);
        const QList<QRect> strips{QRect(150, 0, 12, 240), QRect(0, 100, 150, 9), QRect(170, 200, 140, 7)};
        // Given in design units, drawn at `scale` from an origin off the image's corner.
        const QPointF origin(-13.3, 5.1);
        std::vector<QLineF> design;
        for (const QLineF &l : lines)
            design.emplace_back((l.p1() - origin) / scale, (l.p2() - origin) / scale);
        const LineGrid grid = gridOf(design);
        const double width = 0.8 * unit, on = 3 * unit, off = 3 * unit;
        auto draw = [&](QPointF at, std::span<const QRect> only, const DashLayer *layer) {
            QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
            image.fill(white);
            StitchRaster().strokeDashed(image, grid, qRgba(40, 40, 40, 220), width, on, off, only, scale, at, layer);
            return image;
        };
        std::shared_ptr<DashLayer> layer;
        if (layered) {
            layer = DashLayer::forLines(grid, width, on, off, scale, origin, 1 << 24);
            QVERIFY(layer);
            QVERIFY(!DashLayer::forLines(grid, width, on, off, scale, origin, layer->rect().width()));
            // In bands, as threads draw it.
            const QRect held = layer->rect();
            StitchRaster raster;
            for (int y = held.top(); y <= held.bottom(); y += 50)
                raster.drawLayer(*layer, grid, QRect(held.left(), y, held.width(), 50));
        }
        const QImage whole = draw(origin, {}, nullptr);
        const QImage parts = draw(origin + pan, std::vector<QRect>(strips.begin(), strips.end()), layer.get());
        // Moved by a fraction: as the lines are drawn there.
        const bool fraction = pan != pan.toPoint();
        const QImage expected = fraction ? draw(origin + pan, {}, nullptr) : whole;
        const QPoint moved = fraction ? QPoint() : pan.toPoint();
        int inked = 0;
        for (const QRect &strip : strips)
            for (int y = strip.top(); y <= strip.bottom(); ++y)
                for (int x = strip.left(); x <= strip.right(); ++x) {
                    if (!expected.rect().contains(x - moved.x(), y - moved.y()))
                        continue;
                    const QRgb want = expected.pixel(x - moved.x(), y - moved.y());
                    inked += want != white;
                    if (parts.pixel(x, y) != want)
                        QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) differs").arg(x).arg(y)));
                }
        QVERIFY(inked > 0);
        if (layered && pan.isNull())
            QCOMPARE(draw(origin, {}, layer.get()), whole);
    }

    // Strips drawn anew over a finished frame, with the index of the frame's scale or without,
    // give exactly the pixels the whole frame has there: the index leaves out only segments that
    // cannot reach the strips, and cutting a long segment to a strip changes none of its pixels.
    // Piled: the points clamped to a box inside the image, as a design's edge clamps stitches, so
    // that many stitches lie on one point (the box's corners) and many segments repeat the one
    // before them along its sides; lines of one point repeated are there too. Crossing: straight
    // lines across the whole image and beyond it as well, over and under the wandering ones, so
    // that the index holds segments of every length.
    void partsEqualTheWholeFrame_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("shadow");
        QTest::addColumn<bool>("indexed");
        QTest::addColumn<bool>("piled");
        QTest::addColumn<QList<QRect>>("parts");
        QTest::addColumn<bool>("crossing");
        const QList<QRect> strips{QRect(0, 0, 7, 240), QRect(7, 237, 313, 3)};
        const QList<QRect> middle{QRect(150, 0, 12, 240), QRect(0, 100, 150, 9)};
        // Strips through the box's corners and along its sides (disjoint, as the parts of a frame are).
        const QList<QRect> pile{QRect(60, 0, 9, 240), QRect(0, 80, 60, 6), QRect(69, 80, 160, 6),
                                QRect(229, 0, 12, 240), QRect(241, 80, 79, 6)};
        for (bool indexed : {false, true}) {
            const char *how = indexed ? "indexed" : "unindexed";
            QTest::addRow("thin lines, edge strips, %s", how) << 0.8 << 0.0 << indexed << false << strips << false;
            QTest::addRow("thin lines with shadows, strips inside, %s", how)
                << 1.3 << 1.6 << indexed << false << middle << false;
            QTest::addRow("wide lines with shadows, edge strips, %s", how)
                << 4.0 << 4.3 << indexed << false << strips << false;
            QTest::addRow("wide lines, strips inside, %s", how) << 3.0 << 0.0 << indexed << false << middle << false;
            QTest::addRow("pile of stitches on one point, thin lines, %s", how)
                << 0.8 << 0.0 << indexed << true << pile << false;
            QTest::addRow("pile of stitches on one point, thin lines with shadows, %s", how)
                << 1.3 << 1.6 << indexed << true << pile << false;
            QTest::addRow("pile of stitches on one point, wide lines with shadows, %s", how)
                << 4.0 << 4.3 << indexed << true << pile << false;
            QTest::addRow("lines crossing the image, thin lines with shadows, strips crossing, %s", how)
                << 1.3 << 1.6 << indexed << false << pile << true;
            QTest::addRow("lines crossing the image, wide lines with shadows, edge strips, %s", how)
                << 4.0 << 4.3 << indexed << false << strips << true;
        }
    }
    void partsEqualTheWholeFrame()
    {
        QFETCH(double, width);
        QFETCH(double, shadow);
        QFETCH(bool, indexed);
        QFETCH(bool, piled);
        QFETCH(QList<QRect>, parts);
        QFETCH(bool, crossing);
        // Wandering lines, long and short, many layers deep, partly outside the image.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> at(-20, 260), step(-40, 40);
        auto place = [&](QPointF p) {
            return piled ? QPointF(std::clamp(p.x(), 60.0, 160.0), std::clamp(p.y(), 60.0, 120.0)) : p;
        };
        StitchLines lines;
        for (int l = 0; l < 300; ++l) {
            QPointF last{at(rng), at(rng) * 0.8};
            std::vector<QPointF> points{place(last)};
            for (int i = 0; i < 80; ++i) {
                last += QPointF(step(rng), step(rng) / (i % 7 == 0 ? 8 : 1));
                points.push_back(place(last));
            }
            if (piled && l % 10 == 0)
                points.assign(40, points.front());
            if (crossing && l % 15 == 0)
                points = {QPointF(-300 + l, at(rng)), QPointF(at(rng), 500 - l), QPointF(600, at(rng))};
            lines.addLine(points, qRgb(40 * (l % 6), 255 - 30 * (l % 8), 90));
        }
        StitchFrame frame;
        frame.scale = 1.37;
        frame.origin = QPointF(-13.25, 9.5);
        frame.width = width;
        frame.background = white;
        frame.shadowWidth = shadow;
        frame.shadowOffset = shadow * 0.55;
        frame.shadowColor = qRgba(0, 0, 0, 36);
        QImage whole(320, 240, QImage::Format_ARGB32_Premultiplied);
        StitchRaster raster;
        raster.render(whole, lines, frame);
        QImage again = whole.copy();
        for (const QRect &r : parts)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    again.setPixel(x, y, qRgb(255, 0, 255));
        const StitchIndex index(lines, frame);
        QVERIFY(index.segmentCount() > 1000);
        const std::vector<QRect> only(parts.begin(), parts.end());
        raster.render(again, lines, frame, only, indexed ? &index : nullptr);
        QCOMPARE(largestDifference(again, whole), 0);
        QCOMPARE(again, whole);
    }

    // A kept frame is reused, moved or drawn anew so that it always equals a frame drawn from
    // scratch for the same view.
    // Designs: wandering stitches with a few jumps; motifs reached by jumps and trims, cut into
    // short moves (travel lines and markers everywhere); and the wandering stitches piled on the
    // corners and sides of a box, as a design's edge clamps them.
    void keptFrameMatchesAFreshOne_data()
    {
        QTest::addColumn<QString>("design");
        QTest::addColumn<PatternViewport>("viewport");
        QTest::addColumn<PatternDisplayOptions>("options");
        QTest::addColumn<QSize>("size");
        const PatternViewport start{6, QSizeF(0, 0)};
        const PatternDisplayOptions both;
        const QSize size(320, 240);
        QTest::newRow("unchanged") << "wandering" << start << both << size;
        QTest::newRow("pan by whole pixels") << "wandering" << PatternViewport{6, QSizeF(37, -21)} << both << size;
        QTest::newRow("pan by a fraction") << "wandering" << PatternViewport{6, QSizeF(0.5, 0)} << both << size;
        QTest::newRow("pan further than the view") << "wandering" << PatternViewport{6, QSizeF(400, 0)} << both << size;
        QTest::newRow("zoom") << "wandering" << PatternViewport{8, QSizeF(0, 0)} << both << size;
        QTest::newRow("travel paths off") << "wandering" << start << PatternDisplayOptions{false, true} << size;
        QTest::newRow("markers off") << "wandering" << start << PatternDisplayOptions{true, false} << size;
        QTest::newRow("size") << "wandering" << start << both << QSize(300, 260);
        for (const char *design : {"travel-heavy", "piled"}) {
            QTest::addRow("%s, pan by whole pixels", design)
                << design << PatternViewport{6, QSizeF(37, -21)} << both << size;
            QTest::addRow("%s, pan by whole pixels at zoom 2", design)
                << design << PatternViewport{2, QSizeF(-11, 9)} << both << size;
            QTest::addRow("%s, travel paths only", design)
                << design << PatternViewport{3, QSizeF(5, -3)} << PatternDisplayOptions{true, false} << size;
        }
    }
    void keptFrameMatchesAFreshOne()
    {
        QFETCH(QString, design);
        QFETCH(PatternViewport, viewport);
        QFETCH(PatternDisplayOptions, options);
        QFETCH(QSize, size);
        PatternCanvasView kept(designNamed(design)), fresh(designNamed(design));
        kept.resize(320, 240);
        // The other designs start at the zoom and options of the view, so that it is reached by a pan.
        const bool wandering = design == "wandering";
        kept.setViewport({wandering ? 6 : viewport.zoom, QSizeF(0, 0)});
        if (!wandering)
            kept.setOptions(options);
        const QImage first = frameOf(kept);
        kept.setViewport(viewport);
        kept.setOptions(options);
        kept.resize(size);
        fresh.resize(size);
        fresh.setViewport(viewport);
        fresh.setOptions(options);
        const QImage again = frameOf(kept), expected = frameOf(fresh);
        QCOMPARE(again.size(), expected.size());
        // Rounding of positions moved by whole pixels can change a pixel by a few levels where it
        // just reaches the covered mark; a stale or misplaced frame differs by far more.
        const int difference = largestDifference(again, expected);
        QVERIFY2(difference <= 6, qPrintable(QString::number(difference)));
        if (QByteArray(QTest::currentDataTag()) != "unchanged")
            QVERIFY(again.size() != first.size() || largestDifference(again, first) > 20);
    }

    // The marker pictures a canvas keeps between frames are drawn anew when the zoom changes their
    // opacity: the frame after the zoom, and a pan after it, equal those of a fresh canvas.
    void keptMarkersFollowTheZoom()
    {
        PatternCanvasView kept(designNamed("travel-heavy")), fresh(designNamed("travel-heavy"));
        kept.resize(320, 240);
        fresh.resize(320, 240);
        kept.setViewport({1, QSizeF(0, 0)});
        const double fainter = PatternView::markerOpacity(kept.layoutNow().scale);
        frameOf(kept);
        for (const PatternViewport &v : {PatternViewport{1.5, QSizeF(0, 0)}, PatternViewport{1.5, QSizeF(-9, 14)}}) {
            kept.setViewport(v);
            fresh.setViewport(v);
            const double opacity = PatternView::markerOpacity(kept.layoutNow().scale);
            QVERIFY2(fainter > 0 && opacity > fainter + 0.2, qPrintable(QString("%1, %2").arg(fainter).arg(opacity)));
            const QImage again = frameOf(kept), expected = frameOf(fresh);
            const int difference = largestDifference(again, expected);
            QVERIFY2(difference <= 6, qPrintable(QString::number(difference)));
        }
    }

    // Pans by whole pixels take their travel lines from the layer a whole frame made of them: every
    // frame, the whole one and each after a pan, is byte for byte that of a canvas drawing the
    // lines into the strips instead. Made here, and on the worker, with pool threads drawing bands
    // of the layer or none free to (the worker draws them all itself); after a pan by a fraction
    // of a pixel, the whole frame drawn anew makes a layer again.
    void panFromTheTravelLayerEqualsDrawnLines_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("worker");
        QTest::addColumn<int>("threads"); // of the pool, 0: as it is
        QTest::newRow("at fit") << 1.0 << false << 0;
        QTest::newRow("at zoom 3") << 3.0 << false << 0;
        QTest::newRow("at zoom 3, made on the worker") << 3.0 << true << 0;
        QTest::newRow("at zoom 3, made on the worker, no pool thread free") << 3.0 << true << 1;
    }
    void panFromTheTravelLayerEqualsDrawnLines()
    {
        QFETCH(double, zoom);
        QFETCH(bool, worker);
        QFETCH(int, threads);
        QThreadPool *pool = QThreadPool::globalInstance();
        const int before = pool->maxThreadCount();
        auto restore = qScopeGuard([&] { pool->setMaxThreadCount(before); });
        if (threads > 0)
            pool->setMaxThreadCount(threads);
        const auto design = designNamed("travel-heavy");
        PatternCanvasView layered(design), plain(design);
        plain.setTravelLayersForTesting(false);
        PatternViewport at{zoom, QSizeF(0, 0)};
        for (PatternCanvasView *canvas : {&layered, &plain}) {
            // (At fit, the strips would come from the picture of the design.)
            canvas->setFramePicturesForTesting(false);
            canvas->resize(320, 240);
            canvas->setViewport(at);
        }
        if (worker)
            QVERIFY(drawnOnTheWorker(layered));
        QCOMPARE(frameOf(layered), frameOf(plain));
        QVERIFY(layered.holdsTravelLayerForTesting());
        QVERIFY(!plain.holdsTravelLayerForTesting());
        for (const QSizeF pan : {QSizeF(7, -3), QSizeF(-12, 5), QSizeF(0.5, 0), QSizeF(0, 9), QSizeF(11, -11)}) {
            at.pan += pan;
            layered.setViewport(at);
            plain.setViewport(at);
            QCOMPARE(frameOf(layered), frameOf(plain));
            QVERIFY(layered.holdsTravelLayerForTesting());
        }
    }

    // At a low zoom, a whole frame is drawn with the rest of the design around it, and pans by whole
    // pixels take what they expose from there: each frame equals a fresh one (as a kept frame moved
    // does), and back where it started, byte for byte the first one. Pans past the design's edges,
    // and further than the picture reaches (the rest is drawn); made here and on the worker; at a
    // zoom where the picture would be large, there is none.
    void panFromThePictureOfTheDesign_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("worker");
        QTest::addColumn<bool>("pictured");
        QTest::newRow("at fit") << 1.0 << false << true;
        QTest::newRow("at zoom 1.5, made on the worker") << 1.5 << true << true;
        QTest::newRow("at zoom 3, none") << 3.0 << false << false;
    }
    void panFromThePictureOfTheDesign()
    {
        QFETCH(double, zoom);
        QFETCH(bool, worker);
        QFETCH(bool, pictured);
        const auto design = designNamed("travel-heavy");
        PatternCanvasView canvas(design), fresh(design);
        PatternViewport at{zoom, QSizeF(0, 0)};
        for (PatternCanvasView *c : {&canvas, &fresh}) {
            c->resize(320, 240);
            c->setViewport(at);
        }
        if (worker)
            QVERIFY(drawnOnTheWorker(canvas));
        const QImage first = frameOf(canvas);
        QCOMPARE(canvas.holdsFramePictureForTesting(), pictured);
        for (const QSizeF pan :
             {QSizeF(0, 60), QSizeF(-45, -35), QSizeF(11, -11), QSizeF(34, -14), QSizeF(-150, 0), QSizeF(150, 0)}) {
            at.pan += pan;
            canvas.setViewport(at);
            fresh.setViewport(at);
            const int difference = largestDifference(frameOf(canvas), frameOf(fresh));
            QVERIFY2(difference <= 6, qPrintable(QString::number(difference)));
            QCOMPARE(canvas.holdsFramePictureForTesting(), pictured);
        }
        if (pictured)
            QCOMPARE(frameOf(canvas), first);
    }

    // The grid of travel lines and markers finds every line that passes through an area, once,
    // whatever the area and the lines: short and long (alone and mixed, so that they lie in grids
    // of different cells), level, upright, of no length, far outside; and lines of coordinates that
    // are not finite always.
    void lineGridFindsEveryLineThroughAnArea_data()
    {
        QTest::addColumn<double>("longest");
        QTest::addColumn<double>("shortShare"); // lines a hundredth as long
        QTest::addColumn<int>("count");
        QTest::newRow("short travel lines") << 30.0 << 0.0 << 4000;
        QTest::newRow("long travel lines") << 3000.0 << 0.0 << 500;
        QTest::newRow("short and long travel lines") << 3000.0 << 0.9 << 4000;
        QTest::newRow("points") << 0.0 << 0.0 << 2000;
        QTest::newRow("one line") << 800.0 << 0.0 << 1;
    }
    void lineGridFindsEveryLineThroughAnArea()
    {
        QFETCH(double, longest);
        QFETCH(double, shortShare);
        QFETCH(int, count);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> at(0, 3000), step(-longest, longest), unit(0, 1);
        std::vector<QLineF> lines;
        for (int i = 0; i < count; ++i) {
            const QPointF a(at(rng), at(rng));
            const double kind = unit(rng);
            QPointF d(kind < 0.1 ? 0 : step(rng), kind > 0.9 ? 0 : step(rng));
            if (unit(rng) < shortShare)
                d /= 100;
            // As the grid keeps them.
            lines.emplace_back(QPointF(float(a.x()), float(a.y())),
                               QPointF(float(a.x() + d.x()), float(a.y() + d.y())));
        }
        const std::size_t finite = lines.size();
        if (count > 1)
            lines.emplace_back(QPointF(qQNaN(), 5), QPointF(7, 9));
        const LineGrid grid = gridOf(lines);
        std::uniform_real_distribution<double> corner(-200, 3200), side(0, 400);
        std::vector<int> visits;
        for (int k = 0; k < 300; ++k) {
            const QRectF area(corner(rng), corner(rng), k % 3 == 0 ? 4 : side(rng), k % 3 == 1 ? 4 : side(rng));
            visits.assign(lines.size(), 0);
            grid.forEachNear(area, [&](const LineGrid::Line &l) { ++visits[l.index]; });
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (visits[i] > 1)
                    QFAIL(qPrintable(QStringLiteral("line %1 visited %2 times").arg(i).arg(visits[i])));
                if (visits[i] == 0 && (i >= finite || crosses(lines[i], area)))
                    QFAIL(qPrintable(QStringLiteral("line %1 through area %2 not found").arg(i).arg(k)));
            }
        }
    }

    // The frame a shown canvas settles on, drawn on the worker, equals the frame drawn here, for the
    // first frame and after a change the kept frame cannot follow by moving.
    void exactFrameEqualsTheOneDrawnHere_data()
    {
        QTest::addColumn<PatternViewport>("viewport");
        QTest::addColumn<QSize>("size");
        QTest::newRow("first frame") << PatternViewport{6, QSizeF(0, 0)} << QSize(320, 240);
        QTest::newRow("zoom") << PatternViewport{6 * std::exp(0.15), QSizeF(-30, 12)} << QSize(320, 240);
        QTest::newRow("pan by a fraction") << PatternViewport{6, QSizeF(0.5, 0.25)} << QSize(320, 240);
        QTest::newRow("size") << PatternViewport{6, QSizeF(0, 0)} << QSize(300, 260);
    }
    void exactFrameEqualsTheOneDrawnHere()
    {
        QFETCH(PatternViewport, viewport);
        QFETCH(QSize, size);
        auto design = smallDesign();
        PatternCanvasView canvas(design), fresh(design);
        canvas.resize(320, 240);
        canvas.setViewport({6, QSizeF(0, 0)});
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QTRY_VERIFY(canvas.frameIsExact());
        canvas.setViewport(viewport);
        canvas.resize(size);
        if (QByteArray(QTest::currentDataTag()) != "first frame") {
            canvas.repaint();
            QVERIFY(!canvas.frameIsExact());
        }
        QTRY_VERIFY(canvas.frameIsExact());
        fresh.resize(size);
        fresh.setViewport(viewport);
        const QImage shown = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage expected = frameOf(fresh);
        QCOMPARE(shown.size(), expected.size());
        const int difference = largestDifference(shown, expected);
        QVERIFY2(difference <= 6, qPrintable(QString::number(difference)));
    }

    // While a frame is drawn, newer views wait as one; a frame finished after the view moved on is
    // not shown, and the frame of the latest view follows.
    void staleFramesAreDropped()
    {
        PatternCanvasView canvas(smallDesign());
        canvas.resize(320, 240);
        canvas.setViewport({6, QSizeF(0, 0)});
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QTRY_VERIFY(canvas.frameIsExact());
        const QImage before = canvas.grab().toImage();
        auto gate = std::make_shared<Gate>();
        canvas.setRenderGateForTesting(Gate::on(gate));
        std::vector<double> scales;
        for (double zoom : {7.0, 8.0, 9.0, 10.0}) {
            canvas.setViewport({zoom, QSizeF(0, 0)});
            canvas.repaint();
            scales.push_back(canvas.layoutNow().scale);
        }
        QTRY_COMPARE(gate->count(), std::size_t(1));
        gate->open.release();
        // The frame for 7 ends while 10 is wanted: dropped, and only 10 is drawn next.
        QTRY_COMPARE(gate->count(), std::size_t(2));
        QVERIFY(!canvas.frameIsExact());
        canvas.setViewport({6, QSizeF(0, 0)});
        QCOMPARE(canvas.grab().toImage(), before);
        canvas.setViewport({10, QSizeF(0, 0)});
        gate->open.release();
        QTRY_VERIFY(canvas.frameIsExact());
        QCOMPARE(gate->scales, (std::vector<double>{scales.front(), scales.back()}));
    }

    // The worker owns what it draws from: the canvas may go away while it draws.
    void destroyedWhileDrawing()
    {
        auto gate = std::make_shared<Gate>();
        {
            PatternCanvasView canvas(smallDesign());
            canvas.resize(320, 240);
            canvas.setRenderGateForTesting(Gate::on(gate));
            canvas.show();
            QVERIFY(QTest::qWaitForWindowExposed(&canvas));
            QTRY_COMPARE(gate->count(), std::size_t(1));
        }
        gate->open.release();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10'000));
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestPatternCanvas)
#include "tst_patterncanvas.moc"
