#pragma once

#include "EmbPattern.h"
#include "Outcome.h"

#include <cstddef>
#include <string_view>

namespace loomcast {

// What the writers (PesWriter.h, ExpWriter.h, InfWriter.h) share: why a design cannot be written and
// the limits they check. Stateless; safe on any thread.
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

// Checks that every coordinate is finite and within maxCoordinate.
Outcome<void, WriteError> checkCoordinates(const EmbPattern &pattern);

} // namespace PesWriter

} // namespace loomcast
