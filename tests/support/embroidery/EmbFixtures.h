#pragma once

// Builders of embroidery files for tests, fuzz seeds and benchmarks. Every fixture is made here from
// the byte layouts of the formats; no file is taken from elsewhere.

#include "embroidery/ByteCursor.h"
#include "embroidery/EmbPattern.h"

#include <cstdint>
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
void appendUInt16LE(Bytes &out, std::uint32_t v);
void appendUInt32LE(Bytes &out, std::uint32_t v);
void appendUInt16BE(Bytes &out, std::uint32_t v);
void appendUInt32BE(Bytes &out, std::uint32_t v);
// Pads (or cuts) to exactly `size` bytes with `fill`.
Bytes padded(Bytes bytes, std::size_t size, std::uint8_t fill = 0);

// A DST file: the header text padded with spaces to 512 bytes, then the records.
Bytes dstFile(const Bytes &records, std::string_view header = "LA:Fixture\r");

// A design of `stitchCount` stitches (a seeded random walk within +-1000 units, with jumps, trims and
// `colorBlocks` colour blocks) ending with an end stitch; moves stay within +-60 units.
EmbPattern generatedDesign(std::size_t stitchCount, int colorBlocks, std::uint32_t seed);

// Encoders of a design into each format, used to make large inputs and seeds. Integral coordinates
// are kept exactly; colours are matched to the format's palette where it has one.
Bytes encodeDst(const EmbPattern &pattern);

// Seeded random bytes.
Bytes randomBytes(std::size_t size, std::uint32_t seed);

} // namespace loomcast::fixtures
