#include "ThinRender.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr std::uint32_t alphaOf(std::uint32_t argb)
{
    return argb >> 24;
}

// c * a / 255, rounded, for 8-bit c and a.
constexpr std::uint32_t mul255(std::uint32_t c, std::uint32_t a)
{
    const std::uint32_t t = c * a;
    return (t + (t >> 8) + 0x80) >> 8;
}

// An ARGB colour premultiplied by its alpha.
constexpr std::uint32_t premultiplied(std::uint32_t argb)
{
    const std::uint32_t a = alphaOf(argb);
    return a << 24 | mul255((argb >> 16) & 0xff, a) << 16 | mul255((argb >> 8) & 0xff, a) << 8 | mul255(argb & 0xff, a);
}

// A mapped point in 16.16 fixed point, pixel centres at whole coordinates, and whether it lies
// near enough to the bitmap to be drawn (the renderer makes no others; the rest fit the
// fixed-point range with room to spare).
struct FixedPoint
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool near = false;
};

// A coordinate in 16.16 fixed point.
[[gnu::always_inline]] inline std::int32_t toFixed(double v)
{
    return std::int32_t(v * 65536.0 + (v >= 0 ? 0.5 : -0.5));
}

[[gnu::always_inline]] inline FixedPoint fixedPoint(PicturePoint p)
{
    constexpr double reach = 16384;
    const double x = p.x - 0.5, y = p.y - 0.5;
    if (!(std::abs(x) < reach && std::abs(y) < reach))
        return {};
    return {toFixed(x), toFixed(y), true};
}

// The walk of `walkRuns`, handing each segment of each run to `segment` at once, in the same
// order, each point mapped and converted once.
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
// (Wu's method) whose coverage is scaled by the line width, as a painter draws such thin lines
// itself, at a fraction of a painter's cost per segment. The walk along a line runs in 16.16
// fixed point with 8-bit coverage; lines whose pixels all lie inside the bitmap skip the bounds
// check per pixel.
class ThinLines
{
public:
    // Draws only into the rows from `top` up to `bottom` (exclusive): a band of the bitmap, each
    // pixel of which gets exactly the blends, in the same order, it gets when the whole bitmap
    // is drawn at once.
    ThinLines(PixelRows rows, int top, int bottom)
        : m_bits(reinterpret_cast<std::uint8_t *>(rows.bits)),
          m_stride(rows.stride * std::ptrdiff_t(sizeof(std::uint32_t))), m_size(rows.size), m_top(top), m_bottom(bottom)
    {
    }

    void setColor(std::uint32_t argb, double width)
    {
        // The colour premultiplied by its alpha and by the line width, as 8-bit channels.
        const double scaled = double(alphaOf(argb)) * std::min(width, 1.0);
        const std::uint32_t alpha = std::uint32_t(scaled + 0.5);
        const std::uint32_t source = premultiplied((argb & 0xffffff) | alpha << 24);
        // The colour at each coverage, and what is left of the pixel under it.
        for (std::uint32_t coverage = 0; coverage <= 256; ++coverage) {
            const std::uint32_t s = byteMul(source, coverage);
            m_over[coverage] = {s, 256 - alphaOf(s)};
        }
    }

    // One segment between two near points.
    void segment(const FixedPoint &a, const FixedPoint &b)
    {
        // A line's pixels lie within a pixel or two of its end points' rows.
        if ((std::max(a.y, b.y) >> 16) + 2 < m_top || (std::min(a.y, b.y) >> 16) - 2 >= m_bottom)
            return;
        if (std::abs(b.y - a.y) > std::abs(b.x - a.x))
            line<true>(a.y, a.x, b.y, b.x);
        else
            line<false>(a.x, a.y, b.x, b.y);
    }

private:
    // Each 8-bit channel of x times a / 256.
    static std::uint32_t byteMul(std::uint32_t x, std::uint32_t a)
    {
        const std::uint32_t rb = ((x & 0xff00ff) * a >> 8) & 0xff00ff;
        const std::uint32_t ag = (((x >> 8) & 0xff00ff) * a) & 0xff00ff00;
        return rb | ag;
    }

    // Source-over of the colour at `coverage` (0...256) onto one pixel.
    void blend(std::uint32_t &d, std::uint32_t coverage) const
    {
        const Over &over = m_over[coverage];
        d = over.source + byteMul(d, over.left);
    }

    void plotChecked(int x, int y, std::uint32_t coverage)
    {
        if (unsigned(x) < unsigned(m_size) && unsigned(y - m_top) < unsigned(m_bottom - m_top) && coverage != 0)
            blend(pixel(x, y), coverage);
    }

    std::uint32_t &pixel(int x, int y)
    {
        return reinterpret_cast<std::uint32_t *>(m_bits + std::ptrdiff_t(y) * m_stride)[x];
    }

    // The inner pixels of a line along its major axis, from `from` to `to` (exclusive), with the
    // minor coordinate `y` in 16.16 fixed point advancing by `step`. Each major step covers two
    // pixels across the minor axis, split by the fraction of y.
    template <bool Steep> void span(int from, int to, std::int32_t y, std::int32_t step)
    {
        // Along the major axis one pixel is 4 bytes (x) or a row (steep); across it the other.
        const std::ptrdiff_t major = Steep ? m_stride : 4;
        const std::ptrdiff_t minor = Steep ? 4 : m_stride;
        for (int m = from; m < to; ++m, y += step) {
            const int iy = y >> 16;
            const std::uint32_t f = std::uint32_t(y >> 8) & 0xff;
            std::uint8_t *p = m_bits + std::ptrdiff_t(m) * major + std::ptrdiff_t(iy) * minor;
            blend(*reinterpret_cast<std::uint32_t *>(p), 256 - f);
            if (f)
                blend(*reinterpret_cast<std::uint32_t *>(p + minor), f);
        }
    }

    // Blends one pixel given along the line's major and minor axes, known to lie in the band.
    template <bool Steep> void at(int major, int minor, std::uint32_t coverage)
    {
        if (Steep)
            blend(pixel(minor, major), coverage);
        else
            blend(pixel(major, minor), coverage);
    }

    // Plots one pixel given along the line's major and minor axes.
    template <bool Steep> void put(int major, int minor, std::uint32_t coverage)
    {
        if (Steep)
            plotChecked(minor, major, coverage);
        else
            plotChecked(major, minor, coverage);
    }

    // Wu's line from (x0, y0) to (x1, y1) in (major, minor) coordinates, 16.16 fixed point: (y, x)
    // when steep.
    template <bool Steep> void line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
    {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        constexpr std::int32_t one = 0x10000;
        constexpr std::int32_t half = 0x8000;
        const std::int32_t dx = x1 - x0;
        // A floating-point division: a good deal cheaper than a 64-bit integer one.
        const std::int32_t gradient = dx < 1 ? 0 : std::int32_t(double(y1 - y0) * 65536.0 / double(dx));
        // Coverage 0...256 of two 0...1 fixed-point factors.
        auto times = [](std::int64_t a, std::int64_t b) { return std::uint32_t((a * b) >> 24); };
        // End points: coverage weighted by how much of their pixel the line spans.
        const std::int32_t xEnd0 = (x0 + half) & ~(one - 1);
        const std::int32_t yEnd0 = y0 + std::int32_t((std::int64_t(gradient) * (xEnd0 - x0)) >> 16);
        const std::int32_t gap0 = one - ((x0 + half) & (one - 1));
        const int px0 = xEnd0 >> 16;
        const std::int32_t xEnd1 = (x1 + half) & ~(one - 1);
        const int px1 = xEnd1 >> 16;
        // The second end point is drawn when it lies in another pixel of the major axis; the
        // pixels between them when there are any (most stitches of a thumbnail are a pixel or two
        // long: end points only).
        const bool secondEnd = px1 != px0;
        const bool between = px1 - px0 >= 2;
        const std::int32_t yEnd1 = secondEnd ? y1 + std::int32_t((std::int64_t(gradient) * (xEnd1 - x1)) >> 16) : yEnd0;
        const std::int32_t gap1 = (x1 + half) & (one - 1);
        const std::int32_t yStart = yEnd0 + gradient;
        const std::int32_t yLast = yStart + gradient * (px1 - px0 - 2);
        // Whether every pixel the line touches lies in the band: along the major axis from px0 to
        // px1, across it over two pixels from the smallest minor coordinate to the largest.
        std::int32_t low = std::min(yEnd0, yEnd1), high = std::max(yEnd0, yEnd1);
        if (between) {
            low = std::min({low, yStart, yLast});
            high = std::max({high, yStart, yLast});
        }
        const int majorFirst = Steep ? m_top : 0, majorEnd = Steep ? m_bottom : m_size;
        const int minorFirst = Steep ? 0 : m_top, minorEnd = Steep ? m_size : m_bottom;
        const bool inside =
            px0 >= majorFirst && px1 < majorEnd && (low >> 16) >= minorFirst && (high >> 16) + 1 < minorEnd;
        if (inside) {
            // No check per pixel; a blend at coverage 0 leaves its pixel as it was.
            at<Steep>(px0, yEnd0 >> 16, times(one - (yEnd0 & (one - 1)), gap0));
            at<Steep>(px0, (yEnd0 >> 16) + 1, times(yEnd0 & (one - 1), gap0));
            if (secondEnd) {
                at<Steep>(px1, yEnd1 >> 16, times(one - (yEnd1 & (one - 1)), gap1));
                at<Steep>(px1, (yEnd1 >> 16) + 1, times(yEnd1 & (one - 1), gap1));
            }
            if (between)
                span<Steep>(px0 + 1, px1, yStart, gradient);
            return;
        }
        // Partly outside the band: pixel by pixel, each checked.
        put<Steep>(px0, yEnd0 >> 16, times(one - (yEnd0 & (one - 1)), gap0));
        put<Steep>(px0, (yEnd0 >> 16) + 1, times(yEnd0 & (one - 1), gap0));
        if (secondEnd) {
            put<Steep>(px1, yEnd1 >> 16, times(one - (yEnd1 & (one - 1)), gap1));
            put<Steep>(px1, (yEnd1 >> 16) + 1, times(yEnd1 & (one - 1), gap1));
        }
        std::int32_t y = yStart;
        for (int x = px0 + 1; x < px1; ++x, y += gradient) {
            const std::uint32_t f = std::uint32_t(y >> 8) & 0xff;
            put<Steep>(x, y >> 16, 256 - f);
            put<Steep>(x, (y >> 16) + 1, f);
        }
    }

    struct Over
    {
        std::uint32_t source = 0;
        std::uint32_t left = 256;
    };

    std::uint8_t *m_bits;
    std::ptrdiff_t m_stride;
    int m_size;
    int m_top;
    int m_bottom;
    std::array<Over, 257> m_over{};
};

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

bool hasThinLines(int pixelSize)
{
    return shadowLineWidth(pixelSize) <= 1.0;
}

bool isDrawable(const EmbPattern &pattern, int pixelSize)
{
    // The negated comparisons also refuse NaN bounds.
    return pattern.stitches.size() >= 2 && pattern.maxX > pattern.minX && pattern.maxY > pattern.minY && pixelSize > 0;
}

} // namespace PatternRendering

Fit Fit::of(const EmbPattern &pattern, int pixelSize)
{
    const double size = pixelSize;
    const double w = double(pattern.maxX - pattern.minX);
    const double h = double(pattern.maxY - pattern.minY);
    Fit fit;
    fit.minX = pattern.minX;
    fit.minY = pattern.minY;
    fit.scale = 0.85 * std::min(size / h, size / w);
    fit.ox = (size - w * fit.scale) / 2;
    fit.oy = (size - h * fit.scale) / 2;
    return fit;
}

ThreadColors::ThreadColors(const EmbPattern &pattern)
    : m_palette(pattern.threadColors.empty() ? std::span<const EmbColor>(builtInPalette)
                                             : std::span<const EmbColor>(pattern.threadColors))
{
}

std::uint32_t ThreadColors::current() const
{
    const EmbColor c = m_palette[m_index];
    return 0xff000000u | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | std::uint32_t(c.b);
}

void ThreadColors::advance()
{
    m_index = (m_index + 1) % m_palette.size();
}

namespace {

// The stitches drawn into one band of rows.
void drawBand(const EmbPattern &pattern, PixelRows rows, int top, int bottom)
{
    const Fit fit = Fit::of(pattern, rows.size);
    const float limit = PatternRendering::longStitchLimit(pattern);
    const float limitSquared = limit * limit;
    const double lineWidth = PatternRendering::lineWidth(rows.size);
    ThinLines lines(rows, top, bottom);
    auto segment = [&](const FixedPoint &a, const FixedPoint &b) { lines.segment(a, b); };
    lines.setColor(shadowColor, PatternRendering::shadowLineWidth(rows.size));
    walkSegments(pattern.stitches, fit, PatternRendering::shadowOffset(rows.size), limitSquared, segment, [] {});
    ThreadColors colors(pattern);
    lines.setColor(colors.current(), lineWidth);
    walkSegments(pattern.stitches, fit, 0, limitSquared, segment, [&] {
        colors.advance();
        lines.setColor(colors.current(), lineWidth);
    });
}

} // namespace

// The first row of band `band` of `bands` over `size` rows.
static int bandTop(int size, int bands, int band)
{
    return int(std::int64_t(size) * band / bands);
}

struct BandThreads::Shared
{
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable done;
    const std::function<void(int)> *band = nullptr;
    unsigned round = 0;
    int running = 0;
    bool quit = false;
    std::vector<std::thread> threads;
};

BandThreads::BandThreads(int count) : m_shared(std::make_unique<Shared>())
{
    Shared &shared = *m_shared;
    for (int i = 1; i <= count; ++i) {
        try {
            shared.threads.emplace_back([&shared, i] {
                unsigned seen = 0;
                for (;;) {
                    std::unique_lock lock(shared.mutex);
                    shared.start.wait(lock, [&] { return shared.quit || shared.round != seen; });
                    if (shared.quit)
                        return;
                    seen = shared.round;
                    const std::function<void(int)> &band = *shared.band;
                    lock.unlock();
                    band(i);
                    lock.lock();
                    if (--shared.running == 0)
                        shared.done.notify_one();
                }
            });
        } catch (const std::system_error &) {
            break;
        }
    }
}

BandThreads::~BandThreads()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->quit = true;
    }
    m_shared->start.notify_all();
    for (std::thread &thread : m_shared->threads)
        thread.join();
}

int BandThreads::count() const
{
    return int(m_shared->threads.size());
}

void BandThreads::start(const std::function<void(int)> &band)
{
    Shared &shared = *m_shared;
    {
        const std::lock_guard lock(shared.mutex);
        shared.band = &band;
        shared.running = count();
        ++shared.round;
    }
    shared.start.notify_all();
}

void BandThreads::wait()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->done.wait(lock, [&] { return m_shared->running == 0; });
}

void BandThreads::run(const std::function<void(int)> &band)
{
    start(band);
    band(0);
    wait();
}

void drawThinStitches(const EmbPattern &pattern, PixelRows rows, BandThreads &threads)
{
    // Every band walks all the stitches and draws only its own rows.
    const int bands = std::min(threads.count() + 1, std::max(rows.size / 16, 1));
    if (bands == 1) {
        drawBand(pattern, rows, 0, rows.size);
        return;
    }
    threads.run([&](int band) {
        if (band < bands)
            drawBand(pattern, rows, bandTop(rows.size, bands, band), bandTop(rows.size, bands, band + 1));
    });
}

void drawThinStitches(const EmbPattern &pattern, PixelRows rows, int bands)
{
    bands = std::clamp(bands, 1, std::max(rows.size / 16, 1));
    if (bands == 1) {
        drawBand(pattern, rows, 0, rows.size);
        return;
    }
    BandThreads threads(bands - 1);
    drawThinStitches(pattern, rows, threads);
}

namespace Png {

namespace {

void appendBE32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

std::uint32_t crcOf(const std::uint8_t *bytes, std::size_t length)
{
    return std::uint32_t(crc32(crc32(0, nullptr, 0), bytes, uInt(length)));
}

// One chunk: length, type, data, and the CRC over type and data.
void appendChunk(std::vector<std::uint8_t> &out, const char type[4], std::span<const std::uint8_t> data)
{
    appendBE32(out, std::uint32_t(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    appendBE32(out, crcOf(out.data() + typeAt, 4 + data.size()));
}

// Rows are compressed in parts of this many, each on its own (a part can be compressed on any
// thread, and the file is the same whichever did it).
constexpr int partRows = 64;

// One part of the image data: the scanlines of rows `from` to `to` (exclusive) as PNG wants them
// before compression (a filter byte, then each byte of the RGBA row less the byte above it, the
// "up" filter), compressed as raw deflate data that ends on a byte boundary (or the stream's end
// for the last part), with the Adler-32 sum of the scanlines.
struct Part
{
    std::vector<std::uint8_t> data;
    std::uint32_t adler = 1;
    std::size_t rawSize = 0;
    bool ok = false;
};

Part compressedPart(const std::uint32_t *rows, int width, int from, int to, std::ptrdiff_t stride, bool premultiplied,
                    bool last)
{
    Part part;
    const std::size_t rowBytes = std::size_t(width) * 4;
    std::vector<std::uint8_t> raw(std::size_t(to - from) * (rowBytes + 1));
    std::vector<std::uint8_t> above(rowBytes, 0);
    std::vector<std::uint8_t> current(rowBytes);
    auto bytesOf = [&](int y, std::vector<std::uint8_t> &out) {
        const std::uint32_t *line = rows + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = premultiplied ? unpremultiplied(line[x]) : line[x];
            std::uint8_t *c = out.data() + std::size_t(x) * 4;
            c[0] = std::uint8_t(p >> 16);
            c[1] = std::uint8_t(p >> 8);
            c[2] = std::uint8_t(p);
            c[3] = std::uint8_t(p >> 24);
        }
    };
    // The row above the part, as the filter of its first row needs it.
    if (from > 0)
        bytesOf(from - 1, above);
    std::uint8_t *o = raw.data();
    for (int y = from; y < to; ++y) {
        bytesOf(y, current);
        *o++ = 2; // the "up" filter
        for (std::size_t i = 0; i < rowBytes; ++i)
            *o++ = std::uint8_t(current[i] - above[i]);
        std::swap(above, current);
    }
    part.rawSize = raw.size();
    part.adler = std::uint32_t(adler32(adler32(0, nullptr, 0), raw.data(), uInt(raw.size())));

    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK)
        return part;
    // Room for the worst case and the few bytes that end a part on a byte boundary.
    part.data.resize(deflateBound(&z, uLong(raw.size())) + 64);
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = part.data.data();
    z.avail_out = uInt(part.data.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    part.ok = z.avail_in == 0 && (last ? result == Z_STREAM_END : result == Z_OK && z.avail_out > 0);
    part.data.resize(std::size_t(z.total_out));
    deflateEnd(&z);
    return part;
}

// The zlib stream of the whole image data: a header, the parts one after the other, and the
// Adler-32 sum of all scanlines.
std::optional<std::vector<std::uint8_t>> deflated(const std::uint32_t *rows, int width, int height,
                                                  std::ptrdiff_t stride, bool premultiplied, BandThreads *threads)
{
    const int parts = (height + partRows - 1) / partRows;
    std::vector<Part> done(static_cast<std::size_t>(parts));
    auto compress = [&](int part) {
        const int from = part * partRows;
        done[std::size_t(part)] = compressedPart(rows, width, from, std::min(from + partRows, height), stride,
                                                 premultiplied, part == parts - 1);
    };
    if (threads && threads->count() > 0 && parts > 1) {
        const int workers = threads->count() + 1;
        threads->run([&](int worker) {
            for (int part = worker; part < parts; part += workers)
                compress(part);
        });
    } else {
        for (int part = 0; part < parts; ++part)
            compress(part);
    }
    // Deflate at its fastest level, a 32 KiB window: 0x78 0x01.
    std::vector<std::uint8_t> out{0x78, 0x01};
    uLong adler = adler32(0, nullptr, 0);
    for (const Part &part : done) {
        if (!part.ok)
            return std::nullopt;
        out.insert(out.end(), part.data.begin(), part.data.end());
        adler = adler32_combine(adler, part.adler, z_off_t(part.rawSize));
    }
    appendBE32(out, std::uint32_t(adler));
    return out;
}

} // namespace

std::uint32_t unpremultiplied(std::uint32_t pixel)
{
    const std::uint32_t a = alphaOf(pixel);
    if (a == 255)
        return pixel;
    if (a == 0)
        return 0;
#if defined(__SSE2__)
    // The steps of Qt's own conversion on x86: the hardware's reciprocal estimate of the alpha,
    // one Newton step, times 255, then each channel times that, rounded to nearest even. The
    // estimate is the processor's, so the same steps give Qt's result on every processor.
    const __m128 alpha = _mm_set1_ps(float(a));
    __m128 inverse = _mm_rcp_ps(alpha);
    inverse = _mm_sub_ps(_mm_add_ps(inverse, inverse), _mm_mul_ps(inverse, _mm_mul_ps(inverse, alpha)));
    inverse = _mm_mul_ps(inverse, _mm_set1_ps(255.0f));
    const __m128 channels =
        _mm_setr_ps(float(pixel & 0xff), float((pixel >> 8) & 0xff), float((pixel >> 16) & 0xff), 0.0f);
    alignas(16) std::int32_t c[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(c), _mm_cvtps_epi32(_mm_mul_ps(channels, inverse)));
    return a << 24 | std::uint32_t(c[2]) << 16 | std::uint32_t(c[1]) << 8 | std::uint32_t(c[0]);
#else
    auto channel = [a](std::uint32_t c) { return (c * 255 + a / 2) / a; };
    return a << 24 | channel((pixel >> 16) & 0xff) << 16 | channel((pixel >> 8) & 0xff) << 8 | channel(pixel & 0xff);
#endif
}

std::optional<std::vector<std::uint8_t>> encode(const std::uint32_t *rows, int width, int height, std::ptrdiff_t stride,
                                                bool premultiplied, int dotsPerMeterX, int dotsPerMeterY,
                                                BandThreads *threads)
{
    if (!rows || width <= 0 || height <= 0)
        return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> data = deflated(rows, width, height, stride, premultiplied, threads);
    if (!data)
        return std::nullopt;

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.reserve(data->size() + 128);
    std::vector<std::uint8_t> header;
    appendBE32(header, std::uint32_t(width));
    appendBE32(header, std::uint32_t(height));
    // 8 bits per channel, RGBA, deflate, adaptive filtering, not interlaced.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    appendChunk(png, "IHDR", header);
    if (dotsPerMeterX > 0 && dotsPerMeterY > 0) {
        std::vector<std::uint8_t> physical;
        appendBE32(physical, std::uint32_t(dotsPerMeterX));
        appendBE32(physical, std::uint32_t(dotsPerMeterY));
        physical.push_back(1); // the unit is the metre
        appendChunk(png, "pHYs", physical);
    }
    appendChunk(png, "IDAT", *data);
    appendChunk(png, "IEND", {});
    return png;
}

bool isWhole(std::span<const std::uint8_t> png, int width, int height)
{
    const std::uint8_t *bytes = png.data();
    const std::size_t total = png.size();
    if (total < 8 || std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) != 0)
        return false;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
               std::uint32_t(bytes[at + 3]);
    };
    bool header = false, data = false;
    for (std::size_t at = 8; at + 12 <= total;) {
        const std::uint32_t length = be32(at);
        if (length > total - at - 12)
            return false;
        const std::uint8_t *type = bytes + at + 4;
        if (be32(at + 8 + length) != crcOf(type, 4 + std::size_t(length)))
            return false;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            header = at == 8 && length == 13 && be32(at + 8) == std::uint32_t(width) &&
                     be32(at + 12) == std::uint32_t(height);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            data = data || length > 0;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return header && data && at + 12 + length == total;
        }
        at += 12 + std::size_t(length);
    }
    return false;
}

} // namespace Png

} // namespace loomcast
