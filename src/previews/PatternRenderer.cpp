#include "PatternRenderer.h"

#include "PngEncoder.h"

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

// Walks the stitches once, in runs of ordinary stitches: `point` gets each stitch of a run, and
// whether it goes on from the stitch before; `breakRun` is called where a run ends. A run ends at a
// jump or trim (which starts the next run at its point), a colour change (`nextColor` is called
// after the break), a gap longer than the limit, or the end.
template <typename Point, typename BreakRun, typename NextColor>
void walkRuns(std::span<const Stitch> stitches, float limitSquared, Point point, BreakRun breakRun, NextColor nextColor)
{
    const Stitch *previous = nullptr;
    for (const Stitch &s : stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        if (s.flags.contains(StitchFlags::colorChange)) {
            breakRun();
            previous = nullptr;
            nextColor();
            continue;
        }
        bool joined = previous != nullptr;
        if (s.flags.intersects(StitchFlags::jump | StitchFlags::trim)) {
            joined = false;
        } else if (previous) {
            const float dx = s.x - previous->x;
            const float dy = s.y - previous->y;
            joined = dx * dx + dy * dy <= limitSquared;
        }
        if (!joined)
            breakRun();
        point(s, joined);
        previous = &s;
    }
    breakRun();
}

// Hands each run to `stroke` as one polyline.
template <typename Stroke, typename NextColor>
void strokeRuns(std::span<const Stitch> stitches, const Fit &fit, double shift, float limitSquared, Stroke stroke,
                NextColor nextColor)
{
    std::vector<QPointF> run;
    run.reserve(256);
    walkRuns(
        stitches, limitSquared, [&](const Stitch &s, bool) { run.push_back(fit.map(s, shift)); },
        [&] {
            if (run.size() >= 2)
                stroke(run);
            run.clear();
        },
        nextColor);
}

// A mapped point in 16.16 fixed point, pixel centres at whole coordinates, and whether it lies
// near enough to the bitmap to be drawn (the renderer makes no others; the rest fit the
// fixed-point range with room to spare).
struct FixedPoint
{
    qint32 x = 0;
    qint32 y = 0;
    bool near = false;
};

// A coordinate in 16.16 fixed point.
[[gnu::always_inline]] inline qint32 toFixed(double v)
{
    return qint32(v * 65536.0 + (v >= 0 ? 0.5 : -0.5));
}

[[gnu::always_inline]] inline FixedPoint fixedPoint(QPointF p)
{
    constexpr double reach = 16384;
    const double x = p.x() - 0.5, y = p.y() - 0.5;
    if (!(std::abs(x) < reach && std::abs(y) < reach))
        return {};
    return {toFixed(x), toFixed(y), true};
}

// The same walk, handing each segment of each run to `segment` at once, in the same order, each
// point mapped and converted once.
template <typename Segment, typename NextColor>
void walkSegments(std::span<const Stitch> stitches, const Fit &fit, double shift, float limitSquared, Segment segment,
                  NextColor nextColor)
{
    FixedPoint last;
    walkRuns(
        stitches, limitSquared,
        [&](const Stitch &s, bool joined) {
            const FixedPoint p = fixedPoint(fit.map(s, shift));
            if (joined && last.near && p.near)
                segment(last, p);
            last = p;
        },
        [] {}, nextColor);
}

// Lines no wider than a pixel, drawn straight into the bitmap: anti-aliased one-pixel lines
// (Wu's method) whose coverage is scaled by the line width, as the painter draws such thin lines
// itself, at a fraction of the painter's cost per segment. The walk along a line runs in 16.16
// fixed point with 8-bit coverage; lines whose pixels all lie inside the bitmap skip the bounds
// check per pixel.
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

    // One segment between two near points.
    void segment(const FixedPoint &a, const FixedPoint &b)
    {
        if (std::abs(b.y - a.y) > std::abs(b.x - a.x))
            line<true>(a.y, a.x, b.y, b.x);
        else
            line<false>(a.x, a.y, b.x, b.y);
    }

private:
    // Each 8-bit channel of x times a / 256.
    static QRgb byteMul(QRgb x, uint a)
    {
        const uint rb = ((x & 0xff00ff) * a >> 8) & 0xff00ff;
        const uint ag = (((x >> 8) & 0xff00ff) * a) & 0xff00ff00;
        return rb | ag;
    }

    // Source-over of the colour at `coverage` (0...256) onto one pixel.
    void blend(QRgb &d, uint coverage) const
    {
        const QRgb s = byteMul(m_source, coverage);
        d = s + byteMul(d, 256 - qAlpha(s));
    }

    void plotChecked(int x, int y, uint coverage)
    {
        if (uint(x) < uint(m_size) && uint(y) < uint(m_size) && coverage != 0)
            blend(pixel(x, y), coverage);
    }

    QRgb &pixel(int x, int y) { return reinterpret_cast<QRgb *>(m_bits + qsizetype(y) * m_stride)[x]; }

    // The inner pixels of a line along its major axis, from `from` to `to` (exclusive), with the
    // minor coordinate `y` in 16.16 fixed point advancing by `step`. Each major step covers two
    // pixels across the minor axis, split by the fraction of y.
    template <bool Steep> void span(int from, int to, qint32 y, qint32 step)
    {
        // Along the major axis one pixel is 4 bytes (x) or a row (steep); across it the other.
        const qsizetype major = Steep ? m_stride : 4;
        const qsizetype minor = Steep ? 4 : m_stride;
        for (int m = from; m < to; ++m, y += step) {
            const int iy = y >> 16;
            const uint f = uint(y >> 8) & 0xff;
            uchar *p = m_bits + qsizetype(m) * major + qsizetype(iy) * minor;
            blend(*reinterpret_cast<QRgb *>(p), 256 - f);
            if (f)
                blend(*reinterpret_cast<QRgb *>(p + minor), f);
        }
    }

    // Plots one pixel given along the line's major and minor axes.
    template <bool Steep> void put(int major, int minor, uint coverage)
    {
        if (Steep)
            plotChecked(minor, major, coverage);
        else
            plotChecked(major, minor, coverage);
    }

    // Wu's line from (x0, y0) to (x1, y1) in (major, minor) coordinates, 16.16 fixed point: (y, x)
    // when steep.
    template <bool Steep> void line(qint32 x0, qint32 y0, qint32 x1, qint32 y1)
    {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        constexpr qint32 one = 0x10000;
        constexpr qint32 half = 0x8000;
        const qint32 dx = x1 - x0;
        // A floating-point division: a good deal cheaper than a 64-bit integer one.
        const qint32 gradient = dx < 1 ? 0 : qint32(double(y1 - y0) * 65536.0 / double(dx));
        // Coverage 0...256 of two 0...1 fixed-point factors.
        auto times = [](qint64 a, qint64 b) { return uint((a * b) >> 24); };
        // End points: coverage weighted by how much of their pixel the line spans.
        const qint32 xEnd0 = (x0 + half) & ~(one - 1);
        const qint32 yEnd0 = y0 + qint32((qint64(gradient) * (xEnd0 - x0)) >> 16);
        const qint32 gap0 = one - ((x0 + half) & (one - 1));
        const int px0 = xEnd0 >> 16;
        put<Steep>(px0, yEnd0 >> 16, times(one - (yEnd0 & (one - 1)), gap0));
        put<Steep>(px0, (yEnd0 >> 16) + 1, times(yEnd0 & (one - 1), gap0));
        const qint32 xEnd1 = (x1 + half) & ~(one - 1);
        const int px1 = xEnd1 >> 16;
        if (px1 != px0) {
            const qint32 yEnd1 = y1 + qint32((qint64(gradient) * (xEnd1 - x1)) >> 16);
            const qint32 gap1 = (x1 + half) & (one - 1);
            put<Steep>(px1, yEnd1 >> 16, times(one - (yEnd1 & (one - 1)), gap1));
            put<Steep>(px1, (yEnd1 >> 16) + 1, times(yEnd1 & (one - 1), gap1));
        }
        // Most stitches of a thumbnail are a pixel or two long: end points only.
        if (px1 - px0 < 2)
            return;
        const qint32 yStart = yEnd0 + gradient;
        const qint32 yLast = yStart + gradient * (px1 - px0 - 2);
        const bool inside = px0 >= 0 && px1 < m_size && (std::min(yStart, yLast) >> 16) >= 0 &&
                            (std::max(yStart, yLast) >> 16) + 1 < m_size;
        if (!inside) {
            // Partly outside the bitmap: pixel by pixel, each checked.
            qint32 y = yStart;
            for (int x = px0 + 1; x < px1; ++x, y += gradient) {
                const uint f = uint(y >> 8) & 0xff;
                put<Steep>(x, y >> 16, 256 - f);
                put<Steep>(x, (y >> 16) + 1, f);
            }
            return;
        }
        span<Steep>(px0 + 1, px1, yStart, gradient);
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
        auto segment = [&](const FixedPoint &a, const FixedPoint &b) { lines.segment(a, b); };
        lines.setColor(shadowColor, shadowWidth);
        walkSegments(pattern.stitches, fit, shadowShift, limitSquared, segment, [] {});
        lines.setColor(threadColor(0), lineWidth);
        walkSegments(pattern.stitches, fit, 0, limitSquared, segment, [&] {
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
    return encodePNG(image);
}

} // namespace loomcast
