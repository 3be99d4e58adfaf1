#pragma once

// What the readers share to fill a pattern's stitch array in one pass. Included by the readers only.

#include "EmbPattern.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace loomcast {

#if defined(__SSE2__)
// The 8 bytes of a stitch's x and y, as one value and back, with memcpy: the compiler makes a single
// load or store of it and, unlike with the intrinsics that take a pointer, still knows what the
// pointer points to (so the stitch buffer does not count as escaped and is copied with memcpy).
inline double load8(const float *xy)
{
    double v;
    std::memcpy(&v, xy, sizeof v);
    return v;
}
inline void store8(float *xy, __m128d v)
{
    const double low = _mm_cvtsd_f64(v);
    std::memcpy(xy, &low, sizeof low);
}
#endif

// A move of the pen as the readers' tables hold it: x and y side by side and aligned, so that one
// instruction loads or adds both.
struct alignas(16) PenMove
{
    double x = 0;
    double y = 0;
};
using PenMoveTable = std::array<PenMove, 256>;

// The move each value of a byte stands for, along x or y, scaled by `scale` (-1 for the files whose
// y counts upwards).
template <typename Value> constexpr PenMoveTable byteMoves(Value value, bool alongX, int scale)
{
    PenMoveTable table{};
    for (int b = 0; b < 256; ++b) {
        const double v = static_cast<double>(scale * value(static_cast<std::uint8_t>(b)));
        table[static_cast<std::size_t>(b)] = alongX ? PenMove{v, 0} : PenMove{0, v};
    }
    return table;
}
inline constexpr auto signedByte = [](std::uint8_t b) { return int{static_cast<std::int8_t>(b)}; };
// A byte as a signed 8-bit move along x, along y, and along y counted upwards.
inline constexpr PenMoveTable signedByteX = byteMoves(signedByte, true, 1);
inline constexpr PenMoveTable signedByteY = byteMoves(signedByte, false, 1);
inline constexpr PenMoveTable signedByteUp = byteMoves(signedByte, false, -1);

// The needle position while a reader decodes.
//
// The position is a pair of doubles in one register: the readers' integer moves add up exactly (a
// file would need petabytes to pass 2^53), and converting the exact sum to float rounds as converting
// an integer position did, so the stored stitches are the same as with integer arithmetic; for the
// readers with fractional positions (VP3) the additions are the same double additions as one axis at
// a time. One instruction moves both axes, one converts both and one 8-byte store writes x and y, so
// the decoding loop stays short and makes no calls.
class Pen
{
public:
    Pen() = default;
    Pen(double x, double y) { set(x, y); }

#if defined(__SSE2__)
    double x() const { return _mm_cvtsd_f64(at); }
    double y() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(at, at)); }
    void set(double x, double y) { at = _mm_set_pd(y, x); }
    void move(const PenMove &m) { at = _mm_add_pd(at, _mm_load_pd(&m.x)); }
    // Two table moves, e.g. one per axis, added first (exact: both are small whole numbers).
    void move(const PenMove &a, const PenMove &b) { at = _mm_add_pd(at, _mm_add_pd(_mm_load_pd(&a.x), _mm_load_pd(&b.x))); }
    void move(double dx, double dy) { at = _mm_add_pd(at, _mm_set_pd(dy, dx)); }
    // Writes a stitch at the position to `w` and moves `w` on.
    void put(Stitch *&w, StitchFlags flags) const
    {
        store8(&w->x, _mm_castps_pd(_mm_cvtpd_ps(at)));
        w->flags = flags;
        ++w;
    }

private:
    __m128d at = _mm_setzero_pd();
#else
    double x() const { return px; }
    double y() const { return py; }
    void set(double x, double y) { px = x, py = y; }
    void move(const PenMove &m) { move(m.x, m.y); }
    void move(const PenMove &a, const PenMove &b) { move(a.x + b.x, a.y + b.y); }
    void move(double dx, double dy) { px += dx, py += dy; }
    void put(Stitch *&w, StitchFlags flags) const
    {
        w->x = static_cast<float>(px);
        w->y = static_cast<float>(py);
        w->flags = flags;
        ++w;
    }

private:
    double px = 0, py = 0;
#endif
};

// The bounds of the stitches a reader adds, gathered a chunk at a time after the chunk is decoded, in
// a short loop of vector minima and maxima that keeps the decoding loop free of them. applyTo()
// leaves a pattern as updateBounds() would. The readers' positions are finite and never a negative
// zero, so the order in which the comparisons are made does not change the result.
class StitchBounds
{
public:
    void add(float x, float y)
    {
#if defined(__SSE2__)
        const __m128 v = _mm_setr_ps(x, y, x, y);
        low = _mm_min_ps(low, v);
        high = _mm_max_ps(high, v);
#else
        lowX = std::min(lowX, x), lowY = std::min(lowY, y);
        highX = std::max(highX, x), highY = std::max(highY, y);
#endif
    }
    void add(const Stitch *s, const Stitch *end)
    {
#if defined(__SSE2__)
        // Two stitches' x and y in one register.
        const auto pair = [](const Stitch *s) { return _mm_castpd_ps(_mm_set_pd(load8(&s[1].x), load8(&s[0].x))); };
        __m128 low0 = low, high0 = high, low1 = low, high1 = high;
        if (end - s >= 4) {
            for (const Stitch *const last = end - 4; s <= last; s += 4) {
                const __m128 a = pair(s), b = pair(s + 2);
                low0 = _mm_min_ps(low0, a);
                high0 = _mm_max_ps(high0, a);
                low1 = _mm_min_ps(low1, b);
                high1 = _mm_max_ps(high1, b);
            }
        }
        for (; s != end; ++s) {
            const __m128 a = _mm_castpd_ps(_mm_set1_pd(load8(&s->x)));
            low0 = _mm_min_ps(low0, a);
            high0 = _mm_max_ps(high0, a);
        }
        low = _mm_min_ps(low0, low1);
        high = _mm_max_ps(high0, high1);
#else
        for (; s != end; ++s)
            add(s->x, s->y);
#endif
    }
    void applyTo(EmbPattern &pattern) const
    {
        if (pattern.stitches.empty())
            return;
#if defined(__SSE2__)
        float lowXY[4], highXY[4];
        _mm_storeu_ps(lowXY, _mm_min_ps(low, _mm_movehl_ps(low, low)));
        _mm_storeu_ps(highXY, _mm_max_ps(high, _mm_movehl_ps(high, high)));
        const float lowX = lowXY[0], lowY = lowXY[1], highX = highXY[0], highY = highXY[1];
#endif
        pattern.minX = lowX;
        pattern.maxX = highX;
        pattern.minY = lowY;
        pattern.maxY = highY;
        pattern.validate();
    }

private:
    static constexpr float largest = std::numeric_limits<float>::max();
#if defined(__SSE2__)
    __m128 low = _mm_set1_ps(largest);
    __m128 high = _mm_set1_ps(-largest);
#else
    float lowX = largest, lowY = largest, highX = -largest, highY = -largest;
#endif
};

// Appends [first, last) to `stitches` with one memcpy. std::vector copies element by element a type
// that, like Stitch, is not trivial, and the compiler turns that loop into memcpy only when it sees
// that source and destination do not overlap: so the insertion is expanded here in full (flatten),
// with pointers that promise not to overlap anything else (__restrict), wherever it is called from.
[[gnu::flatten, gnu::noinline]] inline void appendStitches(std::vector<Stitch> &stitches,
                                                            const Stitch *__restrict first,
                                                            const Stitch *__restrict last)
{
    stitches.insert(stitches.end(), first, last);
}

// Collects a reader's stitches a chunk at a time in a small buffer, takes each chunk into the bounds
// and appends it to the stitch array with one copy, so that the reader's decoding loop writes through
// a plain pointer and makes no calls (a call in the loop would push its state out of registers):
//
//     Stitch *w = chunks.begin();
//     ... at most `size` times: pen.put(w, flags);
//     chunks.append(w);
//
// (Writing straight into the array would need it sized first, and std::vector constructs every
// element it grows by, one at a time: dearer than this copy of a chunk that is still in the cache.)
class StitchChunks
{
public:
    explicit StitchChunks(std::vector<Stitch> &stitches) : stitches(stitches) {}

    static constexpr std::int64_t size = 512;

    Stitch *begin() { return buffer.data(); }
    // Appends the buffer's stitches up to `w`, the first one not written.
    void append(const Stitch *w)
    {
        bounds.add(buffer.data(), w);
        appendStitches(stitches, buffer.data(), w);
    }

    StitchBounds bounds;

private:
    std::vector<Stitch> &stitches;
    std::array<Stitch, size> buffer;
};

// Makes the compiler hold `value` in memory here (and read it again afterwards).
template <typename T> void keepInMemory(T &value)
{
#if defined(__GNUC__)
    asm("" : "+m"(value));
#endif
}

// Decodes records of `RecordSize` bytes or more from `at` to `end`, at most `limit` of them when
// `Limited` (the decoder then counts the records that add no stitch, for takeSilent()). `decoder(at, w)` is called with `RecordSize` bytes present at `at`; it checks any further
// bytes it needs, moves `at` past the record, writes at most one stitch at `w` (moving `w` on), and
// returns false to stop. The decoder holds the reader's state (its pen). Returns where decoding
// stopped.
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
