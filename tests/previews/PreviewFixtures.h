#pragma once

// Designs for the preview tests and benchmarks, written into each of the eight formats with the
// project's own encoders.

#include "embroidery/ByteCursor.h"
#include "embroidery/EmbPattern.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loomcast::fixtures {

// A five-petal rose (red petals, yellow centre, green stem and leaf), about 80 x 120 mm, with
// jumps between its parts and an end stitch.
EmbPattern roseDesign();

// Designs as dense as real ones, for the benchmarks: stitches of 0.5 to 3 mm in whole units, a
// jump every few hundred stitches, spread over a square of `span` units (0.1 mm) and laid over
// each other until the design holds `stitchCount` stitches, then an end stitch.
// Fill areas (rows 0.4 mm apart at any angle, each area sewn in sections of a few hundred stitches
// with a jump between them), a trim between areas and a colour change every few areas.
EmbPattern denseFillDesign(std::size_t stitchCount, float span, std::uint32_t seed);
// Small motifs (short satin columns and running outlines of 40 to 400 stitches) scattered over the
// square, each reached by a jump or a trim from wherever the one before ended: many long travels.
EmbPattern travelHeavyDesign(std::size_t stitchCount, float span, std::uint32_t seed);

// An empty design whose thread list holds these colours (0xRRGGBB), in this order.
EmbPattern withThreads(std::initializer_list<std::uint32_t> colors);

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
