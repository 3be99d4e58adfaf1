#include "PatternRenderer.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace loomcast {

namespace {

// Used when a design carries no thread colours.
constexpr std::array<EmbColor, 8> builtInPalette{{
    {26, 26, 46},
    {231, 76, 60},
    {39, 174, 96},
    {41, 128, 185},
    {243, 156, 18},
    {142, 68, 173},
    {26, 188, 156},
    {211, 84, 0},
}};

constexpr QRgb shadowColor = qRgba(0, 0, 0, 30);

// Maps design units to pixels: fitted to 85 % of the limiting side and centred.
struct Fit
{
    float minX = 0;
    float minY = 0;
    double scale = 1;
    double ox = 0;
    double oy = 0;

    QPointF map(const Stitch &s, double shift) const
    {
        return {double(s.x - minX) * scale + ox + shift, double(s.y - minY) * scale + oy + shift};
    }
};

// Walks the stitches once, stroking each run of ordinary stitches as one polyline. A run ends at
// a jump or trim (which starts the next run at its point), a colour change (`nextColor` is
// called), a gap longer than the limit, or the end.
template <typename NextColor>
void strokeRuns(QPainter &painter, std::span<const Stitch> stitches, const Fit &fit, double shift, float limitSquared,
                NextColor nextColor)
{
    std::vector<QPointF> run;
    run.reserve(256);
    const Stitch *previous = nullptr;
    auto strokeRun = [&] {
        if (run.size() >= 2)
            painter.drawPolyline(run.data(), int(run.size()));
        run.clear();
    };
    for (const Stitch &s : stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        if (s.flags.contains(StitchFlags::colorChange)) {
            strokeRun();
            previous = nullptr;
            nextColor();
            continue;
        }
        if (s.flags.intersects(StitchFlags::jump | StitchFlags::trim)) {
            strokeRun();
            run.push_back(fit.map(s, shift));
            previous = &s;
            continue;
        }
        if (previous) {
            const float dx = s.x - previous->x;
            const float dy = s.y - previous->y;
            if (dx * dx + dy * dy > limitSquared)
                strokeRun();
        }
        run.push_back(fit.map(s, shift));
        previous = &s;
    }
    strokeRun();
}

QPen pen(QColor color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

namespace PatternRendering {

double lineWidth(int pixelSize)
{
    return std::max(pixelSize / 800.0, 0.4);
}

double shadowLineWidth(int pixelSize)
{
    return lineWidth(pixelSize) + 0.3;
}

double shadowOffset(int pixelSize)
{
    return 0.8 * lineWidth(pixelSize);
}

float longStitchLimit(const EmbPattern &pattern)
{
    return std::max(0.5f * std::min(pattern.maxX - pattern.minX, pattern.maxY - pattern.minY), 200.0f);
}

} // namespace PatternRendering

QImage renderPatternImage(const EmbPattern &pattern, int pixelSize)
{
    // The negated comparisons also refuse NaN bounds.
    if (pattern.stitches.size() < 2 || !(pattern.maxX > pattern.minX) || !(pattern.maxY > pattern.minY) ||
        pixelSize <= 0)
        return {};
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    // A fixed resolution (96 dpi), so that the PNG is the same with or without a screen.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);

    const std::span<const EmbColor> palette = pattern.threadColors.empty()
                                                  ? std::span<const EmbColor>(builtInPalette)
                                                  : std::span<const EmbColor>(pattern.threadColors);
    const double size = pixelSize;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // The tile. Strokes stay inside the fitted 85 %, so they never reach the rounded corners and
    // need no clip.
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, size, size), 0.06 * size, 0.06 * size);
    painter.fillPath(tile, QColor::fromRgb(PatternRendering::background));

    const double w = double(pattern.maxX - pattern.minX);
    const double h = double(pattern.maxY - pattern.minY);
    Fit fit;
    fit.minX = pattern.minX;
    fit.minY = pattern.minY;
    fit.scale = 0.85 * std::min(size / h, size / w);
    fit.ox = (size - w * fit.scale) / 2;
    fit.oy = (size - h * fit.scale) / 2;
    const float limit = PatternRendering::longStitchLimit(pattern);
    const float limitSquared = limit * limit;
    const double lineWidth = PatternRendering::lineWidth(pixelSize);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(QColor::fromRgba(shadowColor), PatternRendering::shadowLineWidth(pixelSize)));
    strokeRuns(painter, pattern.stitches, fit, PatternRendering::shadowOffset(pixelSize), limitSquared, [] {});

    std::size_t colorIndex = 0;
    auto threadPen = [&] {
        const EmbColor c = palette[colorIndex];
        return pen(QColor(c.r, c.g, c.b), lineWidth);
    };
    painter.setPen(threadPen());
    strokeRuns(painter, pattern.stitches, fit, 0, limitSquared, [&] {
        colorIndex = (colorIndex + 1) % palette.size();
        painter.setPen(threadPen());
    });
    painter.end();
    return image;
}

std::optional<QByteArray> renderPatternPNG(const EmbPattern &pattern, int pixelSize)
{
    const QImage image = renderPatternImage(pattern, pixelSize);
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || png.isEmpty())
        return std::nullopt;
    return png;
}

} // namespace loomcast
