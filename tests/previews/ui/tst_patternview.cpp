// The pure rules of the pattern canvas: fit, wheel zoom, clamps, drag, line widths, fades and
// travel runs.

#include "previews/ui/PatternViewport.h"

#include <QTest>

#include <cmath>

// Lets EmbPattern travel as a column of the travelRunsAndCounts table and be read back by QFETCH.
// The macro has to stand outside any namespace, hence the qualified type name.
Q_DECLARE_METATYPE(loomcast::EmbPattern)

using namespace loomcast;
using namespace loomcast::PatternView;

namespace {

// Two sewn stitches at opposite corners give a design whose bounds run from (0, 0) to (w, h).
// Either extent may be 0, which makes a straight line.
EmbPattern box(float w, float h)
{
    EmbPattern p;
    p.addStitch(0, 0);
    p.addStitch(w, h);
    // The layout tests read minX to maxY, so the bounds are refreshed once the last stitch is in.
    p.updateBounds();
    return p;
}

// Two sewn stitches with the given travel stitches between them.
EmbPattern travel(std::initializer_list<Stitch> between, float endX)
{
    EmbPattern p;
    p.addStitch(0, 0);
    p.addStitch(10, 0);
    // The travel stitches go in unchanged, with their own positions and flags. They follow the
    // sewn stitch at x = 10, so the gap that sewing has to bridge is endX - 10.
    for (const Stitch &s : between)
        p.stitches.push_back(s);
    p.addStitch(endX, 0);
    p.addStitch(endX + 10, 0);
    p.updateBounds();
    return p;
}

} // namespace

// Each _data slot fills a table, and QTest runs the slot of the same name once per row. The
// functions under test work on plain values, so no window or canvas is needed. Layout, zoom and
// travel rules are checked separately, and the designs are built by the helpers above or in place.
class TestPatternView : public QObject
{
    Q_OBJECT
private slots:
    void fitKeepsMargins_data()
    {
        QTest::addColumn<float>("w");
        QTest::addColumn<float>("h");
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<double>("fit");
        // The margin is 24 on each side, so a 548 x 448 view leaves 500 x 400. The width allows
        // 500 / 1000 = 0.5 and the height 400 / 200 = 2, and the smaller wins. In the next row the
        // height decides: 400 / 400 = 1 against 1000 / 100 = 10.
        QTest::newRow("wide") << 1000.f << 200.f << QSizeF(548, 448) << 0.5;
        QTest::newRow("tall") << 100.f << 400.f << QSizeF(1048, 448) << 1.0;
        QTest::newRow("line along x") << 500.f << 0.f << QSizeF(548, 448) << 1.0;
    }
    void fitKeepsMargins()
    {
        QFETCH(float, w);
        QFETCH(float, h);
        QFETCH(QSizeF, view);
        QFETCH(double, fit);
        const EmbPattern p = box(w, h);
        const CanvasLayout l = computeLayout(p, view, {});
        QCOMPARE(l.fitScale, fit);
        const QPointF a = l.map(p.minX, p.minY), b = l.map(p.maxX, p.maxY);
        // The slack of 1e-9 absorbs rounding, since the tighter side lands right on the margin.
        QVERIFY(a.x() >= 24 - 1e-9 && a.y() >= 24 - 1e-9);
        QVERIFY(b.x() <= view.width() - 24 + 1e-9 && b.y() <= view.height() - 24 + 1e-9);
        // The design is centred in the view. A height of 0 is laid out as if it were 1 unit, so
        // the line itself lies half a unit, scaled by the fit, above the middle.
        QCOMPARE((a + b) / 2, QPointF(view.width() / 2, view.height() / 2 + (h == 0 ? -0.5 * fit : 0)));
    }

    void wheelZoomKeepsThePointUnderThePointer_data()
    {
        QTest::addColumn<double>("delta");
        QTest::addColumn<bool>("precise");
        QTest::addColumn<double>("factor");
        // A wheel notch multiplies the zoom by exp(0.15 * delta), a precise pixel delta by
        // exp(0.012 * delta). The exponent makes steps reversible: the two notches out below give
        // exp(-0.3), which two notches in would undo.
        QTest::newRow("notch") << 1.0 << false << std::exp(0.15);
        QTest::newRow("pixels") << 1.0 << true << std::exp(0.012);
        QTest::newRow("out") << -2.0 << false << std::exp(-0.3);
    }
    void wheelZoomKeepsThePointUnderThePointer()
    {
        QFETCH(double, delta);
        QFETCH(bool, precise);
        QFETCH(double, factor);
        const EmbPattern p = box(1000, 800);
        const QSizeF view(800, 600);
        // Starting with a zoom other than 1 and a pan other than zero shows that the step builds
        // on the current viewport.
        PatternViewport v{1.5, QSizeF(30, -20)};
        const QPointF pointer(620, 140);
        const CanvasLayout before = computeLayout(p, view, v);
        // The design point under the pointer before the step.
        const double dx = (pointer.x() - before.offset.width()) / before.scale + p.minX;
        // This inverts the layout's mapping, which is offset + (point - min) * scale on each axis.
        const double dy = (pointer.y() - before.offset.height()) / before.scale + p.minY;
        // The step needs the view size but not the pattern. It returns true because the viewport
        // changed, and it has to move the pan along with the zoom to hold the point still.
        QVERIFY(zoomAtPoint(v, delta, precise, pointer, view));
        QCOMPARE(v.zoom, 1.5 * factor);
        const QPointF after = computeLayout(p, view, v).map(float(dx), float(dy));
        // The tolerance is wider here because map() takes floats, so the design point loses
        // precision on the way in.
        QVERIFY(std::abs(after.x() - pointer.x()) < 1e-3);
        QVERIFY(std::abs(after.y() - pointer.y()) < 1e-3);
    }

    void zoomClamps_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("delta");
        // Both rows start at a limit and push further out of range; 0.25 and 40 are themselves
        // allowed zooms.
        QTest::newRow("at 40 in") << 40.0 << 1.0;
        QTest::newRow("at 0.25 out") << 0.25 << -1.0;
    }
    void zoomClamps()
    {
        QFETCH(double, zoom);
        QFETCH(double, delta);
        PatternViewport v{zoom, QSizeF(12, 7)};
        const PatternViewport before = v;
        // A step that cannot change the zoom returns false and must leave the pan alone too, or
        // the design would creep while the wheel turns at the limit.
        QVERIFY(!zoomAtPoint(v, delta, false, QPointF(10, 10), QSizeF(400, 300)));
        QCOMPARE(v, before);
        // A pinch is clamped after multiplying: 40 * 3 = 120 goes back to 40, and 0.25 * 0.1 =
        // 0.025 goes back to 0.25.
        commitMagnification(v, delta > 0 ? 3 : 0.1);
        QCOMPARE(v, before);
        QCOMPARE(clampZoom(100), 40.0);
        QCOMPARE(clampZoom(0.01), 0.25);
    }

    void dragAndPinchCommit()
    {
        PatternViewport v{2, QSizeF(5, 5)};
        // A drag adds to the existing pan: 5 + 30 = 35 and 5 - 12 = -7.
        commitDrag(v, QSizeF(30, -12));
        QCOMPARE(v.pan, QSizeF(35, -7));
        // Unlike a wheel step, a pinch commit only multiplies the zoom, 2 * 1.5 = 3, and keeps the
        // pan.
        commitMagnification(v, 1.5);
        QCOMPARE(v.zoom, 3.0);
        QCOMPARE(v.pan, QSizeF(35, -7));
        // The live pinch is not clamped; only the commit is.
        const EmbPattern p = box(100, 100);
        // A 148 view less its margins fits 100 units at scale 1, so the result is 1 * 40 * 2 = 80,
        // past the zoom limit of 40.
        QCOMPARE(computeLayout(p, QSizeF(148, 148), {40, {}}, 2).scale, 80.0);
    }

    void lineWidthsAndFades_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("shadow");
        QTest::addColumn<double>("travel");
        QTest::addColumn<double>("marker");
        // The width is 6.5 * scale held between 0.6 and 2.5: 0.05 gives 0.325, raised to 0.6, and
        // 0.4 gives 2.6, cut to 2.5.
        QTest::newRow("0.05") << 0.05 << 0.6 << false << 0.0 << 0.0;
        QTest::newRow("0.2") << 0.2 << 1.3 << true << 0.0 << 0.0;
        // Travel lines fade in along a slope of 2.25 from scale 0.2, so 0.1 * 2.25 = 0.225 here,
        // and stay at 0.9 from 0.6 on. The marker values fit a later slope of 2 from scale 0.3:
        // 0.4 gives 0.2 and 0.6 gives 0.6.
        QTest::newRow("0.3") << 0.3 << 1.95 << true << 0.225 << 0.0;
        QTest::newRow("0.4") << 0.4 << 2.5 << true << 0.45 << 0.2;
        QTest::newRow("0.55") << 0.55 << 2.5 << true << 0.7875 << 0.5;
        QTest::newRow("0.6") << 0.6 << 2.5 << true << 0.9 << 0.6;
        QTest::newRow("1") << 1.0 << 2.5 << true << 0.9 << 1.0;
        // The shadow depends on the line width, not directly on the scale, and a width of 0.9
        // already has one.
        QTest::newRow("shadow from 0.9") << 0.9 / 6.5 << 0.9 << true << 0.0 << 0.0;
        QTest::newRow("just under 0.9") << 0.89 / 6.5 << 0.89 << false << 0.0 << 0.0;
    }
    void lineWidthsAndFades()
    {
        QFETCH(double, scale);
        QFETCH(double, width);
        QFETCH(bool, shadow);
        QFETCH(double, travel);
        QFETCH(double, marker);
        // The tolerance is absolute because QCOMPARE's is relative, which is of no use around the
        // expected zeros.
        QVERIFY(std::abs(lineWidth(scale) - width) < 1e-9);
        QCOMPARE(drawsShadow(scale), shadow);
        QVERIFY(std::abs(travelOpacity(scale) - travel) < 1e-9);
        QVERIFY(std::abs(markerOpacity(scale) - marker) < 1e-9);
    }

    void travelRunsAndCounts_data()
    {
        QTest::addColumn<EmbPattern>("pattern");
        QTest::addColumn<qint64>("trims");
        QTest::addColumn<qint64>("jumps");
        QTest::addColumn<QPointF>("marker");
        // Sewn at 10, sewing resumes 69 / 70 units on.
        QTest::newRow("jump 69") << travel({Stitch{50, 0, StitchFlags::jump}}, 79) << qint64(0) << qint64(1)
                                 << QPointF();
        QTest::newRow("jump 70") << travel({Stitch{50, 0, StitchFlags::jump}}, 80) << qint64(1) << qint64(1)
                                 << QPointF(80, 0);
        // An explicit trim counts at any length, here a gap of only 5 units. A colour change
        // between sewn stitches does the same in the next row. Both also count as a jump.
        QTest::newRow("trim short") << travel({Stitch{12, 0, StitchFlags::trim}}, 15) << qint64(1) << qint64(1)
                                    << QPointF(15, 0);
        QTest::newRow("colour change") << travel({Stitch{10, 0, StitchFlags::colorChange}}, 12) << qint64(1)
                                       << qint64(1) << QPointF(12, 0);
        // Neighbouring travel stitches merge into one run, so two jump stitches count once.
        QTest::newRow("jumps in one run")
            << travel({Stitch{30, 0, StitchFlags::jump}, Stitch{40, 0, StitchFlags::jump}}, 20) << qint64(0)
            << qint64(1) << QPointF();
        EmbPattern startsWithJump;
        // With no sewn stitch before it, a leading jump is measured from the low corner of the
        // bounds. The last stitch, at (0, 0), fixes that corner, and the distance passes the limit
        // of 70.
        startsWithJump.addStitch(100, 100, StitchFlags::jump);
        startsWithJump.addStitch(50, 50);
        startsWithJump.addStitch(0, 0);
        startsWithJump.updateBounds(); // corner (0, 0): 70.7 units from the first sewn stitch
        QTest::newRow("starts with a jump") << startsWithJump << qint64(1) << qint64(1) << QPointF(50, 50);
        EmbPattern startsWithColour;
        // A colour change before any sewing is no travel run, even though the first sewn stitch
        // lies far from the corner.
        startsWithColour.addStitch(0, 0, StitchFlags::colorChange);
        startsWithColour.addStitch(100, 100);
        startsWithColour.addStitch(110, 100);
        startsWithColour.updateBounds();
        QTest::newRow("colour change first") << startsWithColour << qint64(0) << qint64(0) << QPointF();
        // The end flag stops the scan, so neither the trim after it nor the resumed sewing counts.
        EmbPattern ended = travel({Stitch{10, 0, StitchFlags::end}, Stitch{10, 0, StitchFlags::trim}}, 12);
        QTest::newRow("after end") << ended << qint64(0) << qint64(0) << QPointF();
        EmbPattern openAtEnd;
        openAtEnd.addStitch(0, 0);
        // No stitch is sewn after this trim, so the run is closed at its own last point.
        openAtEnd.addStitch(5, 0, StitchFlags::trim);
        QTest::newRow("open at the end") << openAtEnd << qint64(1) << qint64(1) << QPointF(5, 0);
    }
    void travelRunsAndCounts()
    {
        QFETCH(EmbPattern, pattern);
        QFETCH(qint64, trims);
        QFETCH(qint64, jumps);
        QFETCH(QPointF, marker);
        const TravelCounts counts = countTravelRuns(&pattern);
        QCOMPARE(counts.trims, trims);
        QCOMPARE(counts.jumps, jumps);
        // A marked run carries its marker where sewing resumes, such as (80, 0) for the jump of
        // 70, or at the last travel stitch if sewing never does.
        for (const TravelRun &run : travelRuns(pattern))
            if (run.marked)
                QCOMPARE(run.end, marker);
        // The count takes a pointer so that having no pattern is a valid input, with zero for both
        // counts.
        QCOMPARE(countTravelRuns(nullptr), TravelCounts{});
    }

    void actualSize_data()
    {
        QTest::addColumn<double>("fit");
        QTest::addColumn<double>("zoom");
        // The zoom is a fixed scale divided by the fit, then clamped. A fit of 20 would give about
        // 0.014 and is raised to 0.25; a fit of 0.001 would give about 283 and is cut to 40.
        QTest::newRow("fit 0.5") << 0.5 << 0.1 / 0.3528 / 0.5;
        QTest::newRow("fit 20") << 20.0 << 0.25;
        QTest::newRow("fit 0.001") << 0.001 << 40.0;
    }
    void actualSize()
    {
        QFETCH(double, fit);
        QFETCH(double, zoom);
        QCOMPARE(*actualSizeZoom(fit), zoom);
        QVERIFY(std::abs(*actualSizeZoom(0.5) - 0.567) < 0.001);
        // A fit of 0 would divide by zero, so the result is an empty optional, and callers must
        // check before using it.
        QVERIFY(!actualSizeZoom(0));
    }
};

// Nothing here touches a widget or paints, so a core application without a GUI is enough. The moc
// include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPatternView)
#include "tst_patternview.moc"
