/*
 * Fits a design into a view, updates the zoom and pan that a caller keeps in its viewport, and
 * derives stroke and overlay strength from the resulting scale. Layout adds the live pinch and
 * drag to the stored viewport without changing it; the commit functions write them in. Separately,
 * one pass over the stitches groups travel into runs, from which the counts are taken.
 */
#include "PatternViewport.h"

#include <algorithm>
#include <cmath>

namespace loomcast::PatternView {

double clampZoom(double zoom)
{
    return std::min(std::max(zoom, minZoom), maxZoom);
}

CanvasLayout computeLayout(const EmbPattern &pattern, QSizeF size, const PatternViewport &viewport, double magnify,
                           QSizeF drag)
{
    // At least one unit, so an empty or single-point design cannot divide by zero in the fit.
    const double dw = std::max(double(pattern.maxX - pattern.minX), 1.0);
    const double dh = std::max(double(pattern.maxY - pattern.minY), 1.0);
    const double aw = std::max(size.width() - 2 * margin, 1.0);
    const double ah = std::max(size.height() - 2 * margin, 1.0);
    CanvasLayout layout;
    layout.fitScale = std::min(aw / dw, ah / dh);
    layout.scale = viewport.zoom * magnify * layout.fitScale;
    layout.offset = QSizeF((size.width() - layout.scale * dw) * 0.5 + viewport.pan.width() + drag.width(),
                           (size.height() - layout.scale * dh) * 0.5 + viewport.pan.height() + drag.height());
    layout.minX = pattern.minX;
    layout.minY = pattern.minY;
    return layout;
}

bool zoomAtPoint(PatternViewport &viewport, double delta, bool precise, QPointF location, QSizeF size)
{
    const double factor = std::exp(delta * (precise ? 0.012 : 0.15));
    const double newZoom = clampZoom(viewport.zoom * factor);
    // The ratio after clamping, so at a zoom limit it is 1 and the pan stays put.
    const double r = newZoom / viewport.zoom;
    if (!std::isfinite(r) || std::abs(r - 1) <= 0.0001)
        return false;
    viewport.zoom = newZoom;
    const QPointF fromCentre = location - QPointF(size.width() / 2, size.height() / 2);
    // Keeps the design point under the pointer still: doubling the zoom 100 pixels right of centre
    // with no pan gives a pan of -100.
    viewport.pan = QSizeF((1 - r) * fromCentre.x() + r * viewport.pan.width(),
                          (1 - r) * fromCentre.y() + r * viewport.pan.height());
    return true;
}

void commitDrag(PatternViewport &viewport, QSizeF translation)
{
    viewport.pan += translation;
}

void commitMagnification(PatternViewport &viewport, double factor)
{
    // Pan is untouched, as with the live factor in computeLayout, so the design grows about its
    // own centre.
    viewport.zoom = clampZoom(viewport.zoom * factor);
}

std::optional<double> actualSizeZoom(double fitScale)
{
    // Written as a negation so that NaN is rejected too.
    if (!(fitScale > 0))
        return std::nullopt;
    return clampZoom(actualSizeScale / fitScale);
}

double lineWidth(double scale)
{
    return std::min(std::max(scale * 6.5, 0.6), 2.5);
}

bool drawsShadow(double scale)
{
    return lineWidth(scale) >= 0.9;
}

double travelOpacity(double scale)
{
    // Fades in from scale 0.2 to 0.6: at 0.4, t is 0.5 and the opacity 0.45.
    const double t = (scale - 0.2) / 0.4;
    if (t < 0)
        return 0;
    const double a = t >= 1 ? 0.9 : 0.9 * t;
    return a > 0.01 ? a : 0;
}

double markerOpacity(double scale)
{
    const double a = std::min(std::max((scale - 0.3) * 2, 0.0), 1.0);
    return a > 0.01 ? a : 0;
}

std::vector<TravelRun> travelRuns(const EmbPattern &pattern)
{
    constexpr StitchFlags travel{StitchFlags::jump, StitchFlags::trim, StitchFlags::colorChange};
    std::vector<TravelRun> runs;
    // Travel before any sewn stitch starts from the design's minimum corner.
    QPointF lastSewn(pattern.minX, pattern.minY);
    bool sawSewn = false;
    std::optional<TravelRun> open;
    QPointF lastInRun;
    auto close = [&](QPointF end) {
        open->end = end;
        const QPointF d = open->end - open->start;
        // Uncut runs are marked from 70 units (7 mm) end to end, compared squared.
        open->marked = open->cut || d.x() * d.x() + d.y() * d.y() >= 4900;
        runs.push_back(*open);
        open.reset();
    };
    for (const Stitch &s : pattern.stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        const QPointF p(s.x, s.y);
        if (s.flags.intersects(travel)) {
            const bool colour = s.flags.contains(StitchFlags::colorChange);
            if (!open) {
                // A bare colour change before the first sewn stitch opens no run.
                if (colour && !s.flags.intersects(StitchFlags{StitchFlags::jump, StitchFlags::trim}) && !sawSewn)
                    continue;
                open = TravelRun{lastSewn, {}, false, false};
            }
            if (colour || s.flags.contains(StitchFlags::trim))
                open->cut = true;
            lastInRun = p;
            continue;
        }
        if (open)
            close(p);
        lastSewn = p;
        sawSewn = true;
    }
    // Travel with no sewn stitch after it ends at its own last point.
    if (open)
        close(lastInRun);
    return runs;
}

TravelCounts countTravelRuns(const EmbPattern *pattern)
{
    if (!pattern)
        return {};
    TravelCounts counts;
    for (const TravelRun &run : travelRuns(*pattern)) {
        ++counts.jumps;
        if (run.marked)
            ++counts.trims;
    }
    return counts;
}

} // namespace loomcast::PatternView
