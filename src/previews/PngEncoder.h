#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace loomcast {

// Encodes a picture as an 8-bit RGBA PNG, quickly: every row with the "up" filter and zlib's
// run-length strategy at its fastest level. On rendered designs this is about three times as
// fast as Qt's PNG writer at its fastest level, with output no larger. The resolution is written
// as the picture's own (dots per metre). Nothing for a null picture or when zlib fails.
std::optional<QByteArray> encodePNG(const QImage &image);

} // namespace loomcast
