#pragma once

// Zoom and pan of a shown design and the pure rules of the pattern canvas: the fitted layout,
// wheel zoom about the pointer, drag and pinch commits, line widths, overlay fades and the
// travel-run rule that places trim markers and gives the window's trim and jump counts.
// Scale is view pixels per design unit (0.1 mm).

#include "embroidery/EmbPattern.h"

#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace loomcast {

struct PatternViewport
{
    double zoom = 1;
    QSizeF pan{0, 0};

    friend bool operator==(const PatternViewport &, const PatternViewport &) = default;
};

struct PatternDisplayOptions
{
    bool showTravelPaths = true;
    bool showTrimMarkers = true;

    friend bool operator==(const PatternDisplayOptions &, const PatternDisplayOptions &) = default;
};

struct CanvasLayout
{
    double fitScale = 1;
    double scale = 1;
    QSizeF offset;
    float minX = 0;
    float minY = 0;

    QPointF map(float x, float y) const
    {
        return {double(x - minX) * scale + offset.width(), double(y - minY) * scale + offset.height()};
    }
};

struct TravelRun
{
    QPointF start;
    QPointF end;
    bool cut = false;
    bool marked = false;
};

namespace PatternView {

inline constexpr double minZoom = 0.25;
inline constexpr double maxZoom = 40;
inline constexpr double margin = 24;
inline constexpr double dragThreshold = 10;
// One design unit (0.1 mm) in points, a point taken as 0.3528 mm: the scale of "1:1".
inline constexpr double actualSizeScale = 0.1 / 0.3528;

double clampZoom(double zoom);
// `magnify` and `drag` are the live pinch factor and drag translation.
CanvasLayout computeLayout(const EmbPattern &pattern, QSizeF size, const PatternViewport &viewport, double magnify = 1,
                           QSizeF drag = QSizeF(0, 0));
// Wheel zoom about `location`; `precise` for pixel deltas. Returns whether the viewport changed.
bool zoomAtPoint(PatternViewport &viewport, double delta, bool precise, QPointF location, QSizeF size);
void commitDrag(PatternViewport &viewport, QSizeF translation);
void commitMagnification(PatternViewport &viewport, double factor);
// The zoom that shows the design at its physical size, or nothing without a fit scale.
std::optional<double> actualSizeZoom(double fitScale);

double lineWidth(double scale);
bool drawsShadow(double scale);
// 0 when nothing is drawn.
double travelOpacity(double scale);
double markerOpacity(double scale);

// Runs of jump, trim and colour-change stitches up to the first end stitch.
std::vector<TravelRun> travelRuns(const EmbPattern &pattern);

struct TravelCounts
{
    qint64 trims = 0;
    qint64 jumps = 0;
    friend bool operator==(const TravelCounts &, const TravelCounts &) = default;
};
TravelCounts countTravelRuns(const EmbPattern *pattern);

} // namespace PatternView

} // namespace loomcast
