#pragma once

// Steps the PES and EXP writers share. Included only by the writers' own sources.

#include <algorithm>
#include <cmath>

namespace loomcast::PesWriter::steps {

// Positions are rounded on their own (halves away from zero) and moves are the differences of the
// rounded positions, so fractional coordinates never drift however many stitches there are.
inline long roundCoordinate(float v)
{
    return std::lround(double(v));
}

// Splits a move into records of at most `low`...`high` per axis, calling `write` for each.
template <typename Write> void splitMove(long dx, long dy, long low, long high, Write write)
{
    while (dx != 0 || dy != 0) {
        const long sx = std::clamp(dx, low, high), sy = std::clamp(dy, low, high);
        write(sx, sy);
        dx -= sx;
        dy -= sy;
    }
}

} // namespace loomcast::PesWriter::steps
