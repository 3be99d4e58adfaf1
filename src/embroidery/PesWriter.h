#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"
#include "Outcome.h"

#include <array>
#include <string_view>
#include <vector>

namespace loomcast {

// Writers of the formats designs are converted to: PES (version 1 header and a full PEC block), EXP
// and its companion INF thread list. Stateless; safe on any thread.
namespace PesWriter {

// Why a design cannot be written. Designs from the readers are always finite; these guard against
// designs a format cannot hold, so that no corrupt file is ever produced.
enum class WriteError {
    CoordinatesNotFinite,  // a coordinate is infinite or not a number
    CoordinatesOutOfRange, // a coordinate lies further than maxCoordinate from the origin
    TooManyColorBlocks,    // PEC colour table holds at most 256 blocks
    BlockTooLong,          // PEC block longer than its 24-bit length field
    TooManyThreads,        // INF lists at most 256 threads (what the reader accepts)
    TooLarge,              // EXP output would exceed maxOutputSize
};
std::string_view describe(WriteError error);

// Farthest a coordinate may lie from the origin (10 m in 0.1 mm), and the largest file written.
inline constexpr double maxCoordinate = 2.0 * EmbPattern::maxExtent;
inline constexpr std::size_t maxOutputSize = std::size_t{32} << 20;
// Most colour blocks a PEC colour table can describe.
inline constexpr std::size_t maxColorBlocks = 256;

struct ColorSegment
{
    EmbColor color;
    friend bool operator==(const ColorSegment &, const ColorSegment &) = default;
};

using Icon = std::array<std::uint8_t, 228>; // 48 x 38 pixels, 6 bytes a row, top row first

Outcome<Bytes, WriteError> writePes(const EmbPattern &pattern);
Outcome<Bytes, WriteError> writeExp(const EmbPattern &pattern);
Outcome<Bytes, WriteError> writeInf(const EmbPattern &pattern);

// Steps of the PES writer, exposed for tests.
std::vector<ColorSegment> colorSegments(const EmbPattern &pattern);
std::uint8_t pecColorIndex(const EmbColor &color);
// False when the stream grows past what a PEC block's 24-bit length can describe.
bool encodePecStitches(const EmbPattern &pattern, Bytes &out);
void writePecValue(Bytes &out, long v, std::uint8_t flagBits);
void writePecStitchMove(Bytes &out, long dx, long dy);
void writePecJump(Bytes &out, long dx, long dy);
void writePecTrim(Bytes &out, long dx, long dy);
// The thumbnail of colour block `block`, or of the whole design when `wholeDesign` is set.
Icon renderPecIcon(const EmbPattern &pattern, std::size_t block, bool wholeDesign);
Outcome<Bytes, WriteError> writePecBlock(const EmbPattern &pattern);
void writeExpJumpMove(Bytes &out, long dx, long dy);

// Checks that every coordinate is finite and within maxCoordinate.
Outcome<void, WriteError> checkCoordinates(const EmbPattern &pattern);

} // namespace PesWriter

} // namespace loomcast
