#include "PngWriter.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__) && !defined(LOOMCAST_EMBROIDERY_PORTABLE)
#include <emmintrin.h>
#endif

namespace loomcast {

namespace Png {

namespace {

void putBE32(std::uint8_t *at, std::uint32_t v)
{
    at[0] = std::uint8_t(v >> 24);
    at[1] = std::uint8_t(v >> 16);
    at[2] = std::uint8_t(v >> 8);
    at[3] = std::uint8_t(v);
}

std::uint32_t crcOf(const std::uint8_t *bytes, std::size_t length)
{
    return libdeflate_crc32(0, bytes, length);
}

// Writes one chunk whose `length` data bytes are already in place after its first 8 bytes: its
// length, its type, and the CRC over type and data. Returns where the next chunk goes.
std::uint8_t *finishChunk(std::uint8_t *at, const char type[4], std::size_t length)
{
    putBE32(at, std::uint32_t(length));
    std::memcpy(at + 4, type, 4);
    putBE32(at + 8 + length, crcOf(at + 4, 4 + length));
    return at + 12 + length;
}

// The fastest level: on rendered designs the next levels took a quarter to two fifths longer for
// files no smaller.
constexpr int compressionLevel = 1;

// Memory of a size that the next picture of the same size or smaller takes again, never cleared
// first (every byte is written before it is read).
class Buffer
{
public:
    // Room for `size` bytes, or null when there is no memory for them.
    std::uint8_t *room(std::size_t size)
    {
        if (size > m_capacity) {
            m_bytes.reset(new (std::nothrow) std::uint8_t[size]);
            m_capacity = m_bytes ? size : 0;
        }
        return m_bytes.get();
    }
    void release()
    {
        m_bytes.reset();
        m_capacity = 0;
    }

private:
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_capacity = 0;
};

// What each thread keeps for its next picture: a program that encodes one picture after another
// on the same threads (the application's previews) reuses the compressor and the memory of the
// scanlines and the file, rather than have new memory handed in, and cleared by the kernel, page
// by page for every picture. The memory of a picture larger than `keptPixels` is given back after
// it (the application's pictures are of 200 and 400 pixels a side; the thumbnailer's of 512 at
// most).
struct ThreadScratch
{
    struct FreeCompressor
    {
        void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
    };
    static constexpr std::size_t keptPixels = 512 * 512;

    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor;
    Buffer scanlines;
    Buffer file;
};

ThreadScratch &threadScratch()
{
    thread_local ThreadScratch scratch;
    return scratch;
}

// The straight pixel as its four bytes R, G, B, A in memory order.
std::uint32_t rgbaWord(std::uint32_t argb)
{
    const std::uint32_t rgba = (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
    if constexpr (std::endian::native == std::endian::big)
        return std::byteswap(rgba);
    return rgba;
}

// Each byte of `a` less the byte of `b` in the same place (modulo 256), all four at once.
std::uint32_t bytewiseDifference(std::uint32_t a, std::uint32_t b)
{
    constexpr std::uint32_t high = 0x80808080u;
    return ((a | high) - (b & ~high)) ^ ((a ^ ~b) & high);
}

// Rows are filtered in parts of this many, each on its own (a part can be filtered on any thread).
constexpr int partRows = 64;

// The scanlines of rows `from` to `to` (exclusive) as PNG wants them before compression, from
// `out` on: a filter byte, then each byte of the RGBA row less the byte above it (the "up" filter;
// above the first row, zeros). `above` has room for a row of pixels.
void filterRows(const std::uint32_t *rows, int width, std::ptrdiff_t stride, bool premultiplied, int from, int to,
                std::uint8_t *out, std::uint32_t *above)
{
    auto straight = [premultiplied](std::uint32_t p) { return rgbaWord(premultiplied ? unpremultiplied(p) : p); };
    if (from == 0) {
        std::fill_n(above, width, 0u);
    } else {
        const std::uint32_t *line = rows + std::ptrdiff_t(from - 1) * stride;
        for (int x = 0; x < width; ++x)
            above[x] = straight(line[x]);
    }
    for (int y = from; y < to; ++y) {
        const std::uint32_t *line = rows + std::ptrdiff_t(y) * stride;
        *out++ = 2; // the "up" filter
        int x = 0;
#if defined(__SSE2__) && !defined(LOOMCAST_EMBROIDERY_PORTABLE)
        // Four opaque pixels at a time (most of a picture is): their bytes reordered and less the
        // bytes above them, as the steps below give them one at a time.
        const __m128i alpha = _mm_set1_epi32(int(0xFF000000u)), greenAlpha = _mm_set1_epi32(int(0xFF00FF00u)),
                      low = _mm_set1_epi32(0xFF), third = _mm_set1_epi32(0xFF0000);
        for (; x + 4 <= width; x += 4, out += 16) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(p, alpha), alpha)) != 0xFFFF) {
                for (int k = x; k < x + 4; ++k) {
                    const std::uint32_t q = straight(line[k]);
                    const std::uint32_t d = bytewiseDifference(q, above[k]);
                    above[k] = q;
                    std::memcpy(out + 4 * (k - x), &d, 4);
                }
                continue;
            }
            const __m128i rgba =
                _mm_or_si128(_mm_and_si128(p, greenAlpha), _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low),
                                                                        _mm_and_si128(_mm_slli_epi32(p, 16), third)));
            auto *up = reinterpret_cast<__m128i *>(above + x);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_sub_epi8(rgba, _mm_loadu_si128(up)));
            _mm_storeu_si128(up, rgba);
        }
#endif
        for (; x < width; ++x, out += 4) {
            const std::uint32_t p = straight(line[x]);
            const std::uint32_t d = bytewiseDifference(p, above[x]);
            above[x] = p;
            std::memcpy(out, &d, 4);
        }
    }
}

// Filters every row into `out`, in parts on `threads` when given.
bool filterAll(const std::uint32_t *rows, int width, int height, std::ptrdiff_t stride, bool premultiplied,
               std::uint8_t *out, BandThreads *threads)
{
    const std::size_t scanline = std::size_t(width) * 4 + 1;
    const int parts = (height + partRows - 1) / partRows;
    if (!threads || threads->count() == 0 || parts < 2) {
        const std::unique_ptr<std::uint32_t[]> above(new (std::nothrow) std::uint32_t[std::size_t(width)]);
        if (!above)
            return false;
        filterRows(rows, width, stride, premultiplied, 0, height, out, above.get());
        return true;
    }
    // A row above each part: its first row's filter needs the row before the part unfiltered.
    const std::unique_ptr<std::uint32_t[]> above(new (std::nothrow) std::uint32_t[std::size_t(width) * parts]);
    if (!above)
        return false;
    threads->share(parts, [&](int part) {
        const int from = part * partRows;
        filterRows(rows, width, stride, premultiplied, from, std::min(from + partRows, height),
                   out + std::size_t(from) * scanline, above.get() + std::size_t(width) * std::size_t(part));
    });
    return true;
}

} // namespace

std::uint32_t unpremultiplied(std::uint32_t pixel)
{
    const std::uint32_t a = pixel >> 24;
    if (a == 255)
        return pixel;
    if (a == 0)
        return 0;
#if defined(__SSE2__) && !defined(LOOMCAST_EMBROIDERY_PORTABLE)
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
    // Each channel times 255 / alpha, rounded half up: what Qt's own portable conversion
    // (qUnpremultiply) gives, which it uses where it has no vector code. The SSE2 steps above may
    // round a half either way, so a pixel exactly between two levels can differ by one.
    auto channel = [a](std::uint32_t c) { return (c * 255 + a / 2) / a; };
    return a << 24 | channel((pixel >> 16) & 0xff) << 16 | channel((pixel >> 8) & 0xff) << 8 | channel(pixel & 0xff);
#endif
}

bool encode(const std::uint32_t *rows, int width, int height, std::ptrdiff_t stride, bool premultiplied,
            int dotsPerMeterX, int dotsPerMeterY, const std::function<void(std::span<const std::uint8_t>)> &take,
            BandThreads *threads)
{
    if (!rows || width <= 0 || height <= 0)
        return false;
    ThreadScratch &scratch = threadScratch();
    if (!scratch.compressor)
        scratch.compressor.reset(libdeflate_alloc_compressor(compressionLevel));
    libdeflate_compressor *const compressor = scratch.compressor.get();
    if (!compressor)
        return false;
    const std::size_t scanlinesSize = std::size_t(height) * (std::size_t(width) * 4 + 1);
    const bool physical = dotsPerMeterX > 0 && dotsPerMeterY > 0;
    // The file: the signature, the header chunk, the resolution chunk, the image data in one chunk,
    // the end chunk. The image data is compressed straight into its place.
    constexpr std::size_t signatureSize = 8, headerChunk = 12 + 13, physicalChunk = 12 + 9, chunkFrame = 12;
    const std::size_t dataAt = signatureSize + headerChunk + (physical ? physicalChunk : 0) + 8;
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, scanlinesSize);
    std::uint8_t *const scanlines = scratch.scanlines.room(scanlinesSize);
    std::uint8_t *const file = scratch.file.room(dataAt + bound + 4 + chunkFrame);
    bool encoded = scanlines && file && filterAll(rows, width, height, stride, premultiplied, scanlines, threads);
    const std::size_t compressed =
        encoded ? libdeflate_zlib_compress(compressor, scanlines, scanlinesSize, file + dataAt, bound) : 0;
    // A chunk holds less than 2 GiB.
    encoded = encoded && compressed > 0 && compressed <= 0x7FFFFFFF;
    if (encoded) {
        std::memcpy(file, "\x89PNG\r\n\x1a\n", signatureSize);
        std::uint8_t *at = file + signatureSize;
        std::uint8_t *header = at + 8;
        putBE32(header, std::uint32_t(width));
        putBE32(header + 4, std::uint32_t(height));
        // 8 bits per channel, RGBA, deflate, adaptive filtering, not interlaced.
        const std::uint8_t format[] = {8, 6, 0, 0, 0};
        std::memcpy(header + 8, format, sizeof format);
        at = finishChunk(at, "IHDR", 13);
        if (physical) {
            putBE32(at + 8, std::uint32_t(dotsPerMeterX));
            putBE32(at + 12, std::uint32_t(dotsPerMeterY));
            at[16] = 1; // the unit is the metre
            at = finishChunk(at, "pHYs", 9);
        }
        at = finishChunk(at, "IDAT", compressed);
        at = finishChunk(at, "IEND", 0);
        take(std::span<const std::uint8_t>(file, std::size_t(at - file)));
    }
    if (std::size_t(width) * std::size_t(height) > ThreadScratch::keptPixels) {
        scratch.scanlines.release();
        scratch.file.release();
    }
    return encoded;
}

std::optional<std::vector<std::uint8_t>> encode(const std::uint32_t *rows, int width, int height, std::ptrdiff_t stride,
                                                bool premultiplied, int dotsPerMeterX, int dotsPerMeterY,
                                                BandThreads *threads)
{
    std::optional<std::vector<std::uint8_t>> png;
    encode(
        rows, width, height, stride, premultiplied, dotsPerMeterX, dotsPerMeterY,
        [&](std::span<const std::uint8_t> file) { png.emplace(file.begin(), file.end()); }, threads);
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
