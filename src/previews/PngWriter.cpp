#include "PngWriter.h"

#include "RunDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && !defined(LOOMCAST_EMBROIDERY_PORTABLE)
#include <emmintrin.h>
#endif

namespace loomcast {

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

    RunDeflate::compress(raw.data(), raw.size(), last, part.data);
    return part;
}

// The zlib stream of the whole image data: a header, the parts one after the other, and the
// Adler-32 sum of all scanlines.
std::vector<std::uint8_t> deflated(const std::uint32_t *rows, int width, int height, std::ptrdiff_t stride,
                                   bool premultiplied, BandThreads *threads)
{
    const int parts = (height + partRows - 1) / partRows;
    std::vector<Part> done(static_cast<std::size_t>(parts));
    auto compress = [&](int part) {
        const int from = part * partRows;
        done[std::size_t(part)] = compressedPart(rows, width, from, std::min(from + partRows, height), stride,
                                                 premultiplied, part == parts - 1);
    };
    if (threads && threads->count() > 0 && parts > 1) {
        threads->share(parts, compress);
    } else {
        for (int part = 0; part < parts; ++part)
            compress(part);
    }
    // Deflate at its fastest level, a 32 KiB window: 0x78 0x01.
    std::vector<std::uint8_t> out{0x78, 0x01};
    uLong adler = adler32(0, nullptr, 0);
    for (const Part &part : done) {
        out.insert(out.end(), part.data.begin(), part.data.end());
        adler = adler32_combine(adler, part.adler, z_off_t(part.rawSize));
    }
    appendBE32(out, std::uint32_t(adler));
    return out;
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

std::optional<std::vector<std::uint8_t>> encode(const std::uint32_t *rows, int width, int height, std::ptrdiff_t stride,
                                                bool premultiplied, int dotsPerMeterX, int dotsPerMeterY,
                                                BandThreads *threads)
{
    if (!rows || width <= 0 || height <= 0)
        return std::nullopt;
    const std::vector<std::uint8_t> data = deflated(rows, width, height, stride, premultiplied, threads);

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.reserve(data.size() + 128);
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
    appendChunk(png, "IDAT", data);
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
