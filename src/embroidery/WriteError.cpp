/*
 * Gives each write error a readable sentence and tests a pattern's stitches against the coordinate
 * limit, stopping at the first one that fails.
 */
#include "WriteError.h"

#include <cmath>

namespace loomcast::PesWriter {

std::string_view describe(WriteError error)
{
    switch (error) {
    case WriteError::CoordinatesNotFinite:
        return "The design has coordinates that are not numbers.";
    case WriteError::CoordinatesOutOfRange:
        return "The design has stitches too far from its origin.";
    case WriteError::TooManyColorBlocks:
        return "The design has more colour blocks than a PES file can hold.";
    case WriteError::BlockTooLong:
        return "The design has more stitch data than a PES file can hold.";
    case WriteError::TooManyThreads:
        return "The design has more threads than a thread list can hold.";
    case WriteError::TooLarge:
        return "The converted design would be too large.";
    }
    // Reached only by a value that is none of the enumerators.
    return "The design cannot be written.";
}

Outcome<void, WriteError> checkCoordinates(const EmbPattern &pattern)
{
    for (const Stitch &s : pattern.stitches) {
        // Tested first because a NaN makes both comparisons below false and would pass as in
        // range. A coordinate of exactly maxCoordinate is accepted.
        if (!std::isfinite(s.x) || !std::isfinite(s.y))
            return WriteError::CoordinatesNotFinite;
        if (std::abs(double(s.x)) > maxCoordinate || std::abs(double(s.y)) > maxCoordinate)
            return WriteError::CoordinatesOutOfRange;
    }
    return {};
}

} // namespace loomcast::PesWriter
