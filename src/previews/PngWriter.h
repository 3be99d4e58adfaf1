#pragma once

// PNG files of 32-bit pixels, written without Qt (the thumbnailer's), and checked without decoding.

#include "BandThreads.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace loomcast {

namespace Png {

// Encodes a bitmap as an 8-bit RGBA PNG, quickly: every row with the "up" filter, compressed by
// libdeflate at its fastest level. `rows` holds `height` rows of `width` ARGB pixels,
// premultiplied or not as `premultiplied` says (premultiplied ones are unpremultiplied exactly as
// Qt's own conversion does it). The resolution (dots per metre across and down) is written when
// both are positive. The rows are filtered in parts of 64, on `threads` when given; the file is
// the same either way.
//
// The file is made in memory that the calling thread keeps for its next picture (with its
// compressor), and handed to `take`, which copies what it needs: the memory is reused by the next
// picture. False, without calling `take`, when there is no picture or no memory for it.
bool encode(const std::uint32_t *rows, int width, int height, std::ptrdiff_t stride, bool premultiplied,
            int dotsPerMeterX, int dotsPerMeterY, const std::function<void(std::span<const std::uint8_t>)> &take,
            BandThreads *threads = nullptr);
// The same, the file copied into a vector of its size.
std::optional<std::vector<std::uint8_t>> encode(const std::uint32_t *rows, int width, int height, std::ptrdiff_t stride,
                                                bool premultiplied, int dotsPerMeterX, int dotsPerMeterY,
                                                BandThreads *threads = nullptr);

// Whether `png` is a whole PNG file of a `width` x `height` picture, checked without inflating
// it: the signature, a header chunk with that size, every chunk's length and CRC, image data, and
// the end chunk last.
bool isWhole(std::span<const std::uint8_t> png, int width, int height);

// The straight (not premultiplied) ARGB of a premultiplied pixel, as Qt converts it: with Qt's
// SSE2 steps on x86, else (and in a build with LOOMCAST_EMBROIDERY_PORTABLE) as Qt's own portable
// conversion, qUnpremultiply, does.
std::uint32_t unpremultiplied(std::uint32_t pixel);
#if defined(__SSE2__) && !defined(LOOMCAST_EMBROIDERY_PORTABLE)
inline constexpr bool portableUnpremultiplied = false;
#else
inline constexpr bool portableUnpremultiplied = true;
#endif

} // namespace Png

} // namespace loomcast
