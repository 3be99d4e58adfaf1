#pragma once

// Builders of embroidery files for tests, fuzz seeds and benchmarks. Every fixture is made here from
// the byte layouts of the formats; no file is taken from elsewhere.

#include "embroidery/ByteCursor.h"
#include "embroidery/EmbPattern.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace loomcast::fixtures {

// "0A 05 80 01" -> {0x0A, 0x05, 0x80, 0x01}; spaces are optional between pairs.
Bytes hex(std::string_view text);
// The bytes of an ASCII text.
Bytes ascii(std::string_view text);
// a + b + ...
Bytes concat(std::initializer_list<Bytes> parts);
// Pads (or cuts) to exactly `size` bytes with `fill`.
Bytes padded(Bytes bytes, std::size_t size, std::uint8_t fill = 0);

// A DST file: the header text padded with spaces to 512 bytes, then the records.
Bytes dstFile(const Bytes &records, std::string_view header = "LA:Fixture\r");

// A PEC section: label and thumbnail sizes, the colour indices (at least one), padding up to the
// stitch section header, then `stitches` (the raw stitch bytes).
Bytes pecSection(const Bytes &colorIndices, const Bytes &stitches);
// A PES string: length byte and text.
Bytes pesString(std::string_view text);
// The version-dependent header part of a PES file (from offset 12) for `magic`, with the design name
// as the first description string and, for versions that have one, a thread list of `threads` whose
// three leading counts are `counts`.
Bytes pesHeaderBody(std::string_view magic, std::string_view name, const std::vector<EmbColor> &threads,
                    std::array<std::uint16_t, 3> counts = {0, 0, 0});
// A PES file: magic, the PEC offset (right after `headerBody`), `headerBody`, then `pec`.
Bytes pesFile(std::string_view magic, const Bytes &headerBody, const Bytes &pec);

// A JEF file: header with the given counts and date text, colour indices, then the stitch bytes at
// `stitchOffset` (0: right after the indices).
Bytes jefFile(const std::vector<std::int32_t> &colorIndices, std::int32_t stitchCount, const Bytes &stitches,
              std::int32_t stitchOffset = 0, std::string_view date = "20240315143000",
              std::optional<std::int32_t> colorCount = std::nullopt);
// A SEW file: colour count and indices, padding up to 7544, then the stitch bytes.
Bytes sewFile(const std::vector<std::int16_t> &colorIndices, const Bytes &stitches,
              std::optional<std::uint16_t> colorCount = std::nullopt);
// An INF record of length `length` (rgb at 4, description bytes from 9, zero padded).
Bytes infRecord(std::uint16_t length, EmbColor color, const Bytes &description);
// An INF file: 12 header bytes, the record count, then the records.
Bytes infFile(std::uint32_t count, const Bytes &records);

// A design of `stitchCount` stitches (a seeded random walk within +-1000 units, with jumps, trims and
// `colorBlocks` colour blocks) ending with an end stitch; moves stay within +-60 units.
EmbPattern generatedDesign(std::size_t stitchCount, int colorBlocks, std::uint32_t seed);

// Encoders of a design into each format, used to make large inputs and seeds. Integral coordinates
// are kept exactly; colours are matched to the format's palette where it has one.
Bytes encodeDst(const EmbPattern &pattern);
Bytes encodeExp(const EmbPattern &pattern);
Bytes encodeJef(const EmbPattern &pattern);
Bytes encodeSew(const EmbPattern &pattern);
// The same design with each colour replaced by the nearest entry of `palette`.
std::vector<EmbColor> nearestColors(const std::vector<EmbColor> &colors, std::span<const EmbColor> palette);

// The stitches as text, for comparisons in tables: "10,-5 12,-8C 12,-8E" (x,y then J, T, C, E for
// jump, trim, colour change and end); fractional coordinates keep up to two decimals.
std::string describeStitches(const EmbPattern &pattern);
// The thread colours as "rrggbb rrggbb ...".
std::string describeColors(const std::vector<EmbColor> &colors);

// Seeded random bytes.
Bytes randomBytes(std::size_t size, std::uint32_t seed);

} // namespace loomcast::fixtures
