/*
 * Draws a decoded design on a rounded tile, as an image or as PNG bytes. `renderPatternImage`
 * takes one of two paths after the tile: small sizes go to `drawThinStitches`, which writes pixels
 * directly, and larger ones are stroked with QPainter, first the shadow and then the threads. Both
 * QPainter passes go through `strokeRuns`, so they break the stitches into the same polylines.
 */
#include "PatternRenderer.h"

#include "PngEncoder.h"

#include <QPainter>
#include <QPainterPath>

#include <span>
#include <vector>

namespace loomcast {

namespace {

// Hands each run to `stroke` as one polyline.
template <typename Stroke, typename NextColor>
void strokeRuns(std::span<const Stitch> stitches, const Fit &fit, double shift, float limitSquared, Stroke stroke,
                NextColor nextColor)
{
    // One buffer serves all runs: `clear` empties it but keeps its memory. A run of a single point
    // has no line to draw and is dropped.
    std::vector<QPointF> run;
    run.reserve(256);
    walkRuns(
        stitches, limitSquared,
        [&](const Stitch &s, bool) {
            const PicturePoint p = fit.map(s, shift);
            run.emplace_back(p.x, p.y);
        },
        [&] {
            if (run.size() >= 2)
                stroke(run);
            run.clear();
        },
        nextColor);
}

QPen pen(QColor color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

void drawTile(QPainter &painter, int pixelSize)
{
    // Strokes stay inside the fitted 85 %, so they never reach the rounded corners and need no clip.
    const double size = pixelSize;
    // Antialiasing stays on for the strokes later drawn with the same painter.
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    // The corner radius is 6 % of the side: 12 pixels on a 200-pixel tile.
    tile.addRoundedRect(QRectF(0, 0, size, size), 0.06 * size, 0.06 * size);
    painter.fillPath(tile, QColor::fromRgb(PatternRendering::background));
}

QImage renderPatternImage(const EmbPattern &pattern, int pixelSize)
{
    if (!PatternRendering::isDrawable(pattern, pixelSize))
        return {};
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    // A fixed resolution (96 dpi), so that the PNG is the same with or without a screen.
    image.setDotsPerMeterX(PatternRendering::dotsPerMeter);
    image.setDotsPerMeterY(PatternRendering::dotsPerMeter);
    QPainter painter(&image);
    drawTile(painter, pixelSize);

    if (PatternRendering::hasThinLines(pixelSize)) {
        // Thumbnail sizes: every line is thinner than a pixel.
        painter.end();
        // The painter has to be finished before the pixels are written directly. The row step is
        // counted in 32-bit pixels, hence the division by 4.
        drawThinStitches(
            pattern, PixelRows{reinterpret_cast<std::uint32_t *>(image.bits()), image.bytesPerLine() / 4, pixelSize});
        return image;
    }

    const Fit fit = Fit::of(pattern, pixelSize);
    const float limit = PatternRendering::longStitchLimit(pattern);
    const float limitSquared = limit * limit;
    const double lineWidth = PatternRendering::lineWidth(pixelSize);
    ThreadColors colors(pattern);
    auto stroke = [&](const std::vector<QPointF> &run) { painter.drawPolyline(run.data(), int(run.size())); };
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(QColor::fromRgba(shadowColor), PatternRendering::shadowLineWidth(pixelSize)));
    // The whole shadow is drawn before any thread, so it never darkens a thread already laid down.
    // It has one colour, so colour changes do nothing here.
    strokeRuns(pattern.stitches, fit, PatternRendering::shadowOffset(pixelSize), limitSquared, stroke, [] {});
    painter.setPen(pen(QColor::fromRgb(colors.current()), lineWidth));
    // The pen starts with the first colour, set above, and moves on at each colour change.
    strokeRuns(pattern.stitches, fit, 0, limitSquared, stroke, [&] {
        colors.advance();
        painter.setPen(pen(QColor::fromRgb(colors.current()), lineWidth));
    });
    painter.end();
    return image;
}

std::optional<QByteArray> renderPatternPNG(const EmbPattern &pattern, int pixelSize)
{
    const QImage image = renderPatternImage(pattern, pixelSize);
    // Covers both a design that cannot be drawn and an image that could not be allocated.
    if (image.isNull())
        return std::nullopt;
    return encodePNG(image);
}

} // namespace loomcast
