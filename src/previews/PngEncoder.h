#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace loomcast {

// Encodes a picture as an 8-bit RGBA PNG, quickly: every row with the "up" filter, compressed by
// the run-length encoder of the thin-line PNG writer (PngWriter.h). On rendered designs this is
// more than three times as fast as Qt's PNG writer at its fastest level, with output no larger.
// The resolution is written as the picture's own (dots per metre). Nothing for a null picture.
std::optional<QByteArray> encodePNG(const QImage &image);

// Whether `png` is a whole PNG file of a `size` picture, checked without inflating it: the
// signature, a header chunk with that size, every chunk's length and CRC, image data, and the end
// chunk last.
bool isWholePNG(const QByteArray &png, QSize size);

} // namespace loomcast
