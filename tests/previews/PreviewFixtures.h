#pragma once

// Designs for the preview tests and benchmarks, written into each of the eight formats with the
// project's own encoders.

#include "embroidery/ByteCursor.h"
#include "embroidery/EmbPattern.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loomcast::fixtures {

// A five-petal rose (red petals, yellow centre, green stem and leaf), about 80 x 120 mm, with
// jumps between its parts and an end stitch.
EmbPattern roseDesign();

// The design as a file of `format` (one of the eight format names).
Bytes designFile(std::string_view format, const EmbPattern &pattern);
QByteArray designBytes(std::string_view format, const EmbPattern &pattern);

// The bytes as a QByteArray.
QByteArray qbytes(const Bytes &bytes);
// An INF thread list of (colour, description) records.
QByteArray infOf(const std::vector<std::pair<EmbColor, std::string>> &threads);

// Small file helpers: write (creating the folder) and read a whole file.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// The eight format names.
inline constexpr std::string_view previewFormats[] = {"dst", "pes", "jef", "exp", "hus", "sew", "vp3", "vp4"};

} // namespace loomcast::fixtures
