#pragma once

// What the readers share to fill a pattern's stitch array in one pass. Included by the readers only.

#include "EmbPattern.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace loomcast {

// The bounds of the stitches a reader adds, gathered while it adds them, so that no second pass
// over the decoded array is needed. applyTo() leaves a pattern as updateBounds() would. With integer
// positions (`Position` = std::int64_t) the bounds are the same as those of the stored floats, since
// converting to float keeps the order; integer registers also keep a reader's loop free of the
// vector shuffles a compiler makes of four float minima and maxima.
template <typename Position> class StitchBounds
{
public:
    void add(Position x, Position y)
    {
        // As in updateBounds: a coordinate that is not a number changes nothing.
        lowX = x < lowX ? x : lowX;
        highX = x > highX ? x : highX;
        lowY = y < lowY ? y : lowY;
        highY = y > highY ? y : highY;
    }
    void applyTo(EmbPattern &pattern) const
    {
        if (pattern.stitches.empty())
            return;
        pattern.minX = static_cast<float>(lowX);
        pattern.maxX = static_cast<float>(highX);
        pattern.minY = static_cast<float>(lowY);
        pattern.maxY = static_cast<float>(highY);
        pattern.validate();
    }

private:
    Position lowX = std::numeric_limits<Position>::max();
    Position lowY = std::numeric_limits<Position>::max();
    Position highX = std::numeric_limits<Position>::lowest();
    Position highY = std::numeric_limits<Position>::lowest();
};

// Writes one stitch at `w` and moves `w` on. Member by member: an aggregate temporary can end up on
// the stack in a hot loop.
inline void putStitch(Stitch *&w, float x, float y, StitchFlags flags)
{
    w->x = x;
    w->y = y;
    w->flags = flags;
    ++w;
}

// Collects a reader's stitches a chunk at a time in a small buffer and appends each chunk to the
// stitch array with one copy, so that the reader's decoding loop writes through a plain pointer and
// makes no calls (a call in the loop would push its state out of registers):
//
//     Stitch *w = chunks.begin();
//     ... at most `size` times: *w++ = Stitch{...};
//     chunks.append(w);
class StitchChunks
{
public:
    explicit StitchChunks(std::vector<Stitch> &stitches) : stitches(stitches) {}

    static constexpr std::int64_t size = 512;

    Stitch *begin() { return buffer.data(); }
    // Appends the buffer's stitches up to `w`, the first one not written.
    void append(const Stitch *w) { stitches.insert(stitches.end(), static_cast<const Stitch *>(buffer.data()), w); }

private:
    std::vector<Stitch> &stitches;
    std::array<Stitch, size> buffer;
};

// Decodes records of `RecordSize` bytes or more from `at` to `end`, at most `limit` of them when
// `Limited`. `decoder(at, w)` is called with `RecordSize` bytes present at `at`; it checks any further
// bytes it needs, moves `at` past the record, writes at most one stitch at `w` (moving `w` on), and
// returns false to stop. The decoder holds the reader's state (position, bounds); each chunk works on
// a local copy of it, so that the state stays in registers. Returns where decoding stopped.
template <std::int64_t RecordSize, bool Limited = false, typename Decoder>
const std::uint8_t *decodeRecords(const std::uint8_t *at, const std::uint8_t *end, StitchChunks &chunks,
                                  Decoder &decoder, std::int64_t limit = 0)
{
    bool going = true;
    while (going && (!Limited || limit > 0) && end - at >= RecordSize) {
        // Every record start before `stop` has its first `RecordSize` bytes (records may be longer,
        // so a start can fall anywhere), and as each record takes `RecordSize` bytes or more there
        // are at most as many starts before it as the chunk (and the limit) allow.
        std::int64_t records = std::min(StitchChunks::size, (end - at) / RecordSize);
        if constexpr (Limited) {
            records = std::min(records, limit);
            limit -= records; // given back below for records not read
        }
        const std::uint8_t *const stop = std::min(at + RecordSize * records, end - (RecordSize - 1));
        Decoder local = decoder;
        Stitch *w = chunks.begin();
        while (at < stop) {
            if constexpr (Limited)
                --records;
            if (!local(at, w)) {
                going = false;
                break;
            }
        }
        if constexpr (Limited)
            limit += records;
        decoder = local;
        chunks.append(w);
    }
    return at;
}

} // namespace loomcast
