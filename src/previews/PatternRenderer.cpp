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

// Walks the stitches once, handing each run of ordinary stitches to `stroke` as one polyline. A
// run ends at a jump or trim (which starts the next run at its point), a colour change
// (`nextColor` is called), a gap longer than the limit, or the end.
template <typename Stroke, typename NextColor>
void strokeRuns(std::span<const Stitch> stitches, const Fit &fit, double shift, float limitSquared, Stroke stroke,
                NextColor nextColor)
{
    std::vector<QPointF> run;
    run.reserve(256);
    const Stitch *previous = nullptr;
    auto strokeRun = [&] {
        if (run.size() >= 2)
            stroke(run);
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

// Lines no wider than a pixel, drawn straight into the bitmap: anti-aliased one-pixel lines
// (Wu's method) whose coverage is scaled by the line width, as the painter draws such thin lines
// itself, at a fraction of the painter's cost per segment.
class ThinLines
{
public:
    explicit ThinLines(QImage &image) : m_bits(image.bits()), m_stride(image.bytesPerLine()), m_size(image.width()) {}

    void setColor(QRgb color, double width)
    {
        // The colour premultiplied by its alpha and by the line width, as 8-bit channels.
        const int alpha = qRound(qAlpha(color) * std::min(width, 1.0));
        m_source = qPremultiply(qRgba(qRed(color), qGreen(color), qBlue(color), alpha));
    }

    void polyline(const std::vector<QPointF> &points)
    {
        for (std::size_t i = 1; i < points.size(); ++i)
            line(points[i - 1].x() - 0.5, points[i - 1].y() - 0.5, points[i].x() - 0.5, points[i].y() - 0.5);
    }

private:
    // Each 8-bit channel of x times a / 256.
    static QRgb byteMul(QRgb x, uint a)
    {
        const uint rb = ((x & 0xff00ff) * a >> 8) & 0xff00ff;
        const uint ag = (((x >> 8) & 0xff00ff) * a) & 0xff00ff00;
        return rb | ag;
    }

    // Source-over of the colour at `coverage` (0...1) onto one pixel.
    void plot(int x, int y, float coverage)
    {
        if (uint(x) >= uint(m_size) || uint(y) >= uint(m_size))
            return;
        const uint c = uint(coverage * 256.0f);
        if (c == 0)
            return;
        QRgb &d = reinterpret_cast<QRgb *>(m_bits + qsizetype(y) * m_stride)[x];
        const QRgb s = byteMul(m_source, c);
        d = s + byteMul(d, 256 - qAlpha(s));
    }

    void line(double x0, double y0, double x1, double y1)
    {
        const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
        if (steep) {
            std::swap(x0, y0);
            std::swap(x1, y1);
        }
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const double dx = x1 - x0;
        const double gradient = dx < 1e-9 ? 0 : (y1 - y0) / dx;
        auto put = [&](int major, int minor, double coverage) {
            if (steep)
                plot(minor, major, float(coverage));
            else
                plot(major, minor, float(coverage));
        };
        auto fpart = [](double v) { return v - std::floor(v); };
        // End points: coverage weighted by how much of their pixel the line spans.
        const double xEnd0 = std::round(x0);
        const double yEnd0 = y0 + gradient * (xEnd0 - x0);
        const double gap0 = 1 - fpart(x0 + 0.5);
        const int px0 = int(xEnd0);
        put(px0, int(std::floor(yEnd0)), (1 - fpart(yEnd0)) * gap0);
        put(px0, int(std::floor(yEnd0)) + 1, fpart(yEnd0) * gap0);
        const double xEnd1 = std::round(x1);
        const double yEnd1 = y1 + gradient * (xEnd1 - x1);
        const double gap1 = fpart(x1 + 0.5);
        const int px1 = int(xEnd1);
        if (px1 != px0) {
            put(px1, int(std::floor(yEnd1)), (1 - fpart(yEnd1)) * gap1);
            put(px1, int(std::floor(yEnd1)) + 1, fpart(yEnd1) * gap1);
        }
        float y = float(yEnd0 + gradient);
        const float step = float(gradient);
        for (int x = px0 + 1; x < px1; ++x, y += step) {
            const int iy = int(std::floor(y));
            const float f = y - float(iy);
            put(x, iy, 1 - f);
            put(x, iy + 1, f);
        }
    }

    uchar *m_bits;
    qsizetype m_stride;
    int m_size;
    QRgb m_source = 0;
};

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

    const double shadowWidth = PatternRendering::shadowLineWidth(pixelSize);
    const double shadowShift = PatternRendering::shadowOffset(pixelSize);
    auto threadColor = [&](std::size_t index) {
        const EmbColor c = palette[index];
        return qRgb(c.r, c.g, c.b);
    };
    std::size_t colorIndex = 0;
    auto advance = [&] { colorIndex = (colorIndex + 1) % palette.size(); };

    if (shadowWidth <= 1.0) {
        // Thumbnail sizes: every line is thinner than a pixel.
        painter.end();
        ThinLines lines(image);
        auto stroke = [&](const std::vector<QPointF> &run) { lines.polyline(run); };
        lines.setColor(shadowColor, shadowWidth);
        strokeRuns(pattern.stitches, fit, shadowShift, limitSquared, stroke, [] {});
        lines.setColor(threadColor(0), lineWidth);
        strokeRuns(pattern.stitches, fit, 0, limitSquared, stroke, [&] {
            advance();
            lines.setColor(threadColor(colorIndex), lineWidth);
        });
        return image;
    }

    auto stroke = [&](const std::vector<QPointF> &run) { painter.drawPolyline(run.data(), int(run.size())); };
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(QColor::fromRgba(shadowColor), shadowWidth));
    strokeRuns(pattern.stitches, fit, shadowShift, limitSquared, stroke, [] {});
    painter.setPen(pen(QColor::fromRgb(threadColor(0)), lineWidth));
    strokeRuns(pattern.stitches, fit, 0, limitSquared, stroke, [&] {
        advance();
        painter.setPen(pen(QColor::fromRgb(threadColor(colorIndex)), lineWidth));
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
    // A fast zlib level: about a third less time than the default for 5 % more bytes.
    writer.setQuality(80);
    if (!writer.write(image) || png.isEmpty())
        return std::nullopt;
    return png;
}

} // namespace loomcast
