#pragma once

// Designs for the preview tests and benchmarks, written into each of the eight formats with the
// project's own encoders.

#include "embroidery/ByteCursor.h"
#include "embroidery/EmbPattern.h"

#include <QByteArray>
#include <QString>

#include <string_view>

namespace loomcast::fixtures {

// A five-petal rose (red petals, yellow centre, green stem and leaf), about 80 x 120 mm, with
// jumps between its parts and an end stitch.
EmbPattern roseDesign();

// The design as a file of `format` (one of the eight format names).
Bytes designFile(std::string_view format, const EmbPattern &pattern);
QByteArray designBytes(std::string_view format, const EmbPattern &pattern);

// The eight format names.
inline constexpr std::string_view previewFormats[] = {"dst", "pes", "jef", "exp", "hus", "sew", "vp3", "vp4"};

} // namespace loomcast::fixtures
