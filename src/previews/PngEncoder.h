#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace loomcast {

// Encodes a picture as an 8-bit RGBA PNG, quickly, with the thin-line PNG writer (PngWriter.h):
// every row with the "up" filter, compressed by libdeflate at its fastest level. The resolution is
// written as the picture's own (dots per metre). Nothing for a null picture. The only memory it
// takes per picture is the file's own: the rest is kept by the calling thread for its next picture.
std::optional<QByteArray> encodePNG(const QImage &image);

// Whether `png` is a whole PNG file of a `size` picture, checked without inflating it: the
// signature, a header chunk with that size, every chunk's length and CRC, image data, and the end
// chunk last.
bool isWholePNG(const QByteArray &png, QSize size);

} // namespace loomcast
