#pragma once

// What the readers share to fill a pattern's stitch array in one pass. Included by the readers only.

#include "EmbPattern.h"
#include "VectorPaths.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace loomcast {

// A move of the pen as the readers' tables hold it: x and y side by side and aligned, so that one
// instruction loads or adds both.
struct alignas(16) PenMove
{
    double x = 0;
    double y = 0;
};
using PenMoveTable = std::array<PenMove, 256>;

// The move each value of a byte stands for along x, along y and along y counted upwards (the files
// whose y grows upwards), in one object so that a decoding loop needs one register for all three.
struct ByteMoves
{
    PenMoveTable x;
    PenMoveTable y;
    PenMoveTable up;
};
template <typename Value> constexpr ByteMoves byteMoves(Value value)
{
    ByteMoves moves{};
    for (int b = 0; b < 256; ++b) {
        const auto v = static_cast<double>(value(static_cast<std::uint8_t>(b)));
        const auto i = static_cast<std::size_t>(b);
        moves.x[i] = PenMove{v, 0};
        moves.y[i] = PenMove{0, v};
        moves.up[i] = PenMove{0, -v};
    }
    return moves;
}
// A byte as a signed 8-bit move.
inline constexpr ByteMoves signedByte = byteMoves([](std::uint8_t b) { return int{static_cast<std::int8_t>(b)}; });

// The needle position while a reader decodes, and the bounds of the stitches it has put down.
//
// The position is a pair of doubles in one register: the readers' integer moves add up exactly (a
// file would need petabytes to pass 2^53), and converting the exact sum to float rounds as converting
// an integer position did, so the stored stitches are the same as with integer arithmetic; for the
// readers with fractional positions (VP3) the additions are the same double additions as one axis at
// a time. One instruction moves both axes, one converts both, one store writes the stitch, and one
// minimum and one maximum keep the bounds, so the decoding loop stays short and makes no calls.
// The bounds are those of the doubles: rounding to float keeps the order, so they round to the
// bounds of the stored floats. The positions are finite and never a negative zero, so the order of
// the comparisons does not matter either.
class Pen
{
public:
    Pen() = default;
    Pen(double x, double y) { set(x, y); }

#if defined(LOOMCAST_EMBROIDERY_SSE2)
    double x() const
    {
        return _mm_cvtsd_f64(at);
    }
    double y() const
    {
        return _mm_cvtsd_f64(_mm_unpackhi_pd(at, at));
    }
    void set(double x, double y)
    {
        at = _mm_set_pd(y, x);
    }
    void move(const PenMove &m)
    {
        at = _mm_add_pd(at, _mm_load_pd(&m.x));
    }
    // Two table moves, e.g. one per axis, added first (exact: both are small whole numbers).
    void move(const PenMove &a, const PenMove &b)
    {
        at = _mm_add_pd(at, _mm_add_pd(_mm_load_pd(&a.x), _mm_load_pd(&b.x)));
    }
    void move(double dx, double dy)
    {
        at = _mm_add_pd(at, _mm_set_pd(dy, dx));
    }
    // Takes the position into the bounds without putting a stitch there.
    void include()
    {
        low = _mm_min_pd(low, at);
        high = _mm_max_pd(high, at);
    }
    // Writes a stitch at the position to `w`, moves `w` on and takes the position into the bounds.
    // `w` is in a StitchChunks buffer, which has room for a 16-byte store at its last stitch: one
    // store writes x, y and empty flags (and zeros over the next stitch's x, written later). With
    // memcpy, not an intrinsic that takes a pointer: the compiler then still knows where `w` points,
    // which it needs to copy a chunk with memcpy.
    void put(Stitch *&w)
    {
        const __m128 xy = _mm_cvtpd_ps(at); // x, y, 0, 0
        std::memcpy(static_cast<void *>(w), &xy, sizeof xy);
        ++w;
        include();
    }
    void put(Stitch *&w, StitchFlags flags)
    {
        Stitch *const s = w;
        put(w);
        s->flags = flags;
    }
    // The stitch at the position (not taken into the bounds), as a value: for a reader whose
    // stitches are constructed in their places in the design's own array.
    Stitch stitch(StitchFlags flags) const
    {
        const __m128 xy = _mm_cvtpd_ps(at);
        Stitch s;
        std::memcpy(static_cast<void *>(&s), &xy, 2 * sizeof(float));
        s.flags = flags;
        return s;
    }
#else
    double x() const
    {
        return px;
    }
    double y() const
    {
        return py;
    }
    void set(double x, double y)
    {
        px = x, py = y;
    }
    void move(const PenMove &m)
    {
        move(m.x, m.y);
    }
    void move(const PenMove &a, const PenMove &b)
    {
        move(a.x + b.x, a.y + b.y);
    }
    void move(double dx, double dy)
    {
        px += dx, py += dy;
    }
    void include()
    {
        lowX = std::min(lowX, px), lowY = std::min(lowY, py);
        highX = std::max(highX, px), highY = std::max(highY, py);
    }
    void put(Stitch *&w, StitchFlags flags = {})
    {
        w->x = static_cast<float>(px);
        w->y = static_cast<float>(py);
        w->flags = flags;
        ++w;
        include();
    }
    Stitch stitch(StitchFlags flags) const
    {
        return Stitch{static_cast<float>(px), static_cast<float>(py), flags};
    }
#endif

    // Leaves the pattern as updateBounds() would (nothing without stitches), bounded by the positions
    // taken in.
    void applyBoundsTo(EmbPattern &pattern) const
    {
        if (pattern.stitches.empty())
            return;
#if defined(LOOMCAST_EMBROIDERY_SSE2)
        const double lowX = _mm_cvtsd_f64(low), lowY = _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
        const double highX = _mm_cvtsd_f64(high), highY = _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
#endif
        pattern.minX = static_cast<float>(lowX);
        pattern.maxX = static_cast<float>(highX);
        pattern.minY = static_cast<float>(lowY);
        pattern.maxY = static_cast<float>(highY);
        pattern.validate();
    }

private:
    static constexpr double largest = std::numeric_limits<double>::max();
#if defined(LOOMCAST_EMBROIDERY_SSE2)
    __m128d at = _mm_setzero_pd();
    __m128d low = _mm_set1_pd(largest);
    __m128d high = _mm_set1_pd(-largest);
#else
    double px = 0, py = 0;
    double lowX = largest, lowY = largest, highX = -largest, highY = -largest;
#endif
};

// Appends [first, last) to `stitches` with one memcpy. std::vector copies element by element a type
// that, like Stitch, is not trivial, and the compiler turns that loop into memcpy only when it sees
// that source and destination do not overlap: so the insertion is expanded here in full (flatten),
// with pointers that promise not to overlap anything else (__restrict), wherever it is called from.
[[gnu::flatten, gnu::noinline]] inline void
appendStitches(std::vector<Stitch> &stitches, const Stitch *__restrict first, const Stitch *__restrict last)
{
    stitches.insert(stitches.end(), first, last);
}

// Collects a reader's stitches a chunk at a time in a small buffer and appends each chunk to the
// stitch array with one copy, so that the reader's decoding loop writes through a plain pointer and
// makes no calls (a call in the loop would push its state out of registers):
//
//     Stitch *w = chunks.begin();
//     ... at most `size` times: pen.put(w) or pen.put(w, flags);
//     chunks.append(w);
//
// (Writing straight into the array would need it sized first, and std::vector constructs every
// element it grows by, one at a time: dearer than this copy of a chunk that is still in the cache.)
class StitchChunks
{
public:
    explicit StitchChunks(std::vector<Stitch> &stitches) : stitches(stitches) {}

    static constexpr std::int64_t size = 512;

    Stitch *begin() { return first(); }
    // Appends the buffer's stitches up to `w`, the first one not written.
    void append(const Stitch *w) { appendStitches(stitches, first(), w); }

private:
    Stitch *first() { return std::launder(reinterpret_cast<Stitch *>(buffer)); }

    std::vector<Stitch> &stitches;
    // One more than a chunk: the room Pen::put's 16-byte store needs at the last stitch. Bytes, not
    // stitches: an array of Stitch would be cleared (its member initialisers) for every file, 6 KB
    // that the reader writes again before reading; a byte array holds stitches as they are written.
    alignas(Stitch) std::byte buffer[sizeof(Stitch) * (size + 1)];
};

// Makes the compiler hold `value` in memory here (and read it again afterwards).
template <typename T> void keepInMemory(T &value)
{
#if defined(__GNUC__)
    asm("" : "+m"(value));
#endif
}

// Decodes records of `RecordSize` bytes or more from `at` to `end`, at most `limit` of them when
// `Limited` (the decoder then counts the records that add no stitch, for takeSilent()).
// `decoder(at, w)` is called with `RecordSize` bytes present at `at`; it checks any further bytes it
// needs, moves `at` past the record, writes at most one stitch at `w` (moving `w` on), and returns
// false to stop. The decoder holds the reader's state (its pen). Returns where decoding stopped.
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
        if constexpr (Limited)
            records = std::min(records, limit);
        const std::uint8_t *const stop = std::min(at + RecordSize * records, end - (RecordSize - 1));
        // The decoder stays in memory between chunks and each chunk works on a copy of it: the copy
        // of a chunk calls memcpy, which may change every vector register, so a position held across
        // the calls would be kept on the stack and stored at every stitch.
        keepInMemory(decoder);
        Decoder local = decoder;
        Stitch *w = chunks.begin();
        while (at < stop) {
            if (!local(at, w)) {
                going = false;
                break;
            }
        }
        decoder = local;
        if constexpr (Limited)
            limit -= (w - chunks.begin()) + decoder.takeSilent(); // the records read
        chunks.append(w);
    }
    return at;
}

} // namespace loomcast
