// VP4 building blocks: value reads, section headers, thread colours, stitch runs and thread regions.
#include "VectorPaths.h"
#include "Vp4Reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace loomcast::Vp4Reader {

namespace {

constexpr Offset largestOffset = std::numeric_limits<Offset>::max();

bool inside(ByteView data, Offset offset, Offset count)
{
    return offset >= 0 && count >= 0 && offset <= static_cast<Offset>(data.size()) &&
           count <= static_cast<Offset>(data.size()) - offset;
}

std::uint8_t byteAt(ByteView data, Offset offset)
{
    return inside(data, offset, 1) ? data[static_cast<std::size_t>(offset)] : 0;
}

constexpr std::uint32_t tagValue(const Tag &t)
{
    return std::uint32_t{t[0]} | (std::uint32_t{t[1]} << 8) | (std::uint32_t{t[2]} << 16) | (std::uint32_t{t[3]} << 24);
}

constexpr Tag thrdTag = tagOf("thrd");
constexpr Tag ltrgTag = tagOf("ltrg");

// Largest absolute coordinate a stitch run may reach.
constexpr int maxRunCoordinate = 100000;
// Largest width or height of a plausible block.
constexpr float maxBlockExtent = 30000.0f;

} // namespace

std::uint16_t uint16At(ByteView data, Offset offset)
{
    if (!inside(data, offset, 2))
        return 0;
    const auto *p = data.data() + offset;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t uint32At(ByteView data, Offset offset)
{
    if (!inside(data, offset, 4))
        return 0;
    const auto *p = data.data() + offset;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

float float32At(ByteView data, Offset offset)
{
    return std::bit_cast<float>(uint32At(data, offset));
}

float int16At(ByteView data, Offset offset)
{
    return static_cast<float>(static_cast<std::int16_t>(uint16At(data, offset)));
}

Offset addOffset(Offset offset, std::int64_t length)
{
    Offset sum = 0;
    if (__builtin_add_overflow(offset, length, &sum))
        return length < 0 ? std::numeric_limits<Offset>::min() : largestOffset;
    return sum;
}

Offset sectionEnd(Offset tagOffset, std::uint32_t contentLength)
{
    return addOffset(tagOffset, 12 + static_cast<std::int64_t>(contentLength));
}

namespace {

// A constant table: built at compile time, so there is nothing to race on.
constexpr std::array<std::uint32_t, 12> knownTags = {
    tagValue(tagOf("sbds")), tagValue(tagOf("sbdn")), tagValue(thrdTag),       tagValue(ltrgTag),
    tagValue(tagOf("info")), tagValue(tagOf("edo_")), tagValue(tagOf("nttn")), tagValue(tagOf("ntes")),
    tagValue(tagOf("hoop")), tagValue(tagOf("stgs")), tagValue(tagOf("trns")), tagValue(tagOf("aplq")),
};

// The bytes a known tag can start with (its low byte): most offsets are ruled out by their first byte.
constexpr std::array<bool, 256> startsKnownTag = [] {
    std::array<bool, 256> table{};
    for (std::uint32_t tag : knownTags)
        table[tag & 0xFF] = true;
    return table;
}();

} // namespace

const std::array<std::uint32_t, 12> &knownSectionTags()
{
    return knownTags;
}

std::optional<Offset> findTag(ByteView data, const Tag &tag)
{
    const auto size = static_cast<Offset>(data.size());
    if (size <= 3)
        return std::nullopt;
    // Only the offsets holding the tag's first byte are compared.
    for (Offset i = nextOffsetOf(data, 0, size - 3, tag[0]); i < size - 3;
         i = nextOffsetOf(data, i + 1, size - 3, tag[0])) {
        if (hasTagAt(data, i, tag))
            return i;
    }
    return std::nullopt;
}

bool isSectionHeader(ByteView data, Offset p)
{
    if (!inside(data, p, 8) || !startsKnownTag[data[static_cast<std::size_t>(p)]])
        return false;
    const std::uint32_t tag = uint32At(data, p);
    const auto &known = knownSectionTags();
    if (std::find(known.begin(), known.end(), tag) == known.end())
        return false;
    if (uint32At(data, p + 4) == 0)
        return true;
    return tag == tagValue(ltrgTag) && byteAt(data, p + 4) <= 1 && byteAt(data, p + 5) == 0 &&
           byteAt(data, p + 6) == 0 && byteAt(data, p + 7) == 0;
}

std::optional<EmbColor> parseThreadColor(ByteView data, Offset s, Offset e)
{
    if (e < s + 2)
        return std::nullopt;
    const Offset t2 = s + 2 + uint16At(data, s);
    if (e < t2 + 2)
        return std::nullopt;
    const Offset t3 = t2 + 2 + uint16At(data, t2);
    if (e < t3 + 2)
        return std::nullopt;
    const Offset m = t3 + 2 + uint16At(data, t3);
    const Offset limit = std::min(m + 10, e - 3);
    for (Offset p = m; p < limit; ++p) {
        if (byteAt(data, p) == 0x28)
            return EmbColor(byteAt(data, p + 1), byteAt(data, p + 2), byteAt(data, p + 3));
    }
    if (e >= m + 5)
        return EmbColor(byteAt(data, m + 2), byteAt(data, m + 3), byteAt(data, m + 4));
    return std::nullopt;
}

namespace {

// The extent of decoded stitches, gathered while they are decoded. Run positions and block shifts
// are whole numbers far inside the range floats hold exactly, so it is the box of the stored floats.
struct RunExtent
{
    int minX = std::numeric_limits<int>::max();
    int minY = std::numeric_limits<int>::max();
    int maxX = std::numeric_limits<int>::lowest();
    int maxY = std::numeric_limits<int>::lowest();

    void add(int x, int y)
    {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // hasPlausibleExtent of the stitches (all of them ordinary or trims).
    bool isPlausible() const
    {
        return minX > maxX ||
               (static_cast<float>(maxX - minX) <= maxBlockExtent && static_cast<float>(maxY - minY) <= maxBlockExtent);
    }
};

// Decodes the stitch bytes [start, end) from (0, 0) and appends the stitches, moved by (dx, dy), to
// `out`; `extent` takes in their positions. The bytes go in windows: before each, the array grows by
// the most stitches the records starting in it can make (each takes 2 bytes or more), so that the
// loop writes through a pointer and makes no calls, and afterwards it is cut to the ones made.
void appendStitchRun(ByteView data, Offset start, Offset end, int dx, int dy, std::vector<Stitch> &out,
                     RunExtent &extent)
{
    end = std::min(end, static_cast<Offset>(data.size()));
    if (start < 0 || start >= end)
        return;
    constexpr std::ptrdiff_t window = 8192;
    Stitch *w = nullptr;

    const std::uint8_t *p = data.data() + start;
    const std::uint8_t *const stop = data.data() + end;
    // Every record starts with 2 bytes: it can start before `last`.
    const std::uint8_t *const last = stop - 1;
#if defined(LOOMCAST_EMBROIDERY_SSE2)
    // The position (x, y, 0, 0) and the extent of the moved positions, as vectors: the limit, the
    // conversion, the extent and the store take one or two instructions for both coordinates.
    __m128i position = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi32(maxRunCoordinate);
    const __m128i low = _mm_set1_epi32(-maxRunCoordinate);
    const __m128 shift = _mm_setr_ps(static_cast<float>(dx), static_cast<float>(dy), 0.0f, 0.0f);
    __m128 lowest = _mm_set1_ps(std::numeric_limits<float>::max());
    __m128 highest = _mm_set1_ps(std::numeric_limits<float>::lowest());
    // Moves by (mx, my) to a new stitch; false when the run's limit would be passed.
    const auto move = [&](int mx, int my, StitchFlags flags) {
        const __m128i next = _mm_add_epi32(position, _mm_unpacklo_epi32(_mm_cvtsi32_si128(mx), _mm_cvtsi32_si128(my)));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(next, high), _mm_cmplt_epi32(next, low))) != 0)
            return false;
        position = next;
        const __m128 moved = _mm_add_ps(_mm_cvtepi32_ps(next), shift);
        lowest = _mm_min_ps(lowest, moved);
        highest = _mm_max_ps(highest, moved);
        _mm_storel_pi(reinterpret_cast<__m64 *>(&w->x), moved);
        w->flags = flags;
        ++w;
        return true;
    };
    // Whole numbers, exact in float.
    const auto addExtent = [&] {
        const float minX = _mm_cvtss_f32(lowest);
        const float maxX = _mm_cvtss_f32(highest);
        if (minX <= maxX) {
            const float minY = _mm_cvtss_f32(_mm_shuffle_ps(lowest, lowest, 1));
            const float maxY = _mm_cvtss_f32(_mm_shuffle_ps(highest, highest, 1));
            extent.add(static_cast<int>(minX), static_cast<int>(minY));
            extent.add(static_cast<int>(maxX), static_cast<int>(maxY));
        }
    };
#else
    // Unmoved positions: the limit applies to them.
    RunExtent e;
    const auto shiftX = static_cast<float>(dx);
    const auto shiftY = static_cast<float>(dy);
    int x = 0;
    int y = 0;
    // Moves by (mx, my) to a new stitch; false when the run's limit would be passed.
    const auto move = [&](int mx, int my, StitchFlags flags) {
        const int nx = x + mx;
        const int ny = y + my;
        // |nx| and |ny| at most maxRunCoordinate, as one unsigned comparison each.
        constexpr auto span = static_cast<unsigned>(2 * maxRunCoordinate);
        if (static_cast<unsigned>(nx + maxRunCoordinate) > span || static_cast<unsigned>(ny + maxRunCoordinate) > span)
            return false;
        x = nx;
        y = ny;
        e.add(x, y);
        w->x = static_cast<float>(x) + shiftX;
        w->y = static_cast<float>(y) + shiftY;
        w->flags = flags;
        ++w;
        return true;
    };
    const auto addExtent = [&] {
        if (e.minX <= e.maxX) {
            extent.add(e.minX + dx, e.minY + dy);
            extent.add(e.maxX + dx, e.maxY + dy);
        }
    };
#endif
    while (p < last) {
        const std::uint8_t *const windowLast = last - p > window ? p + window : last;
        const std::size_t before = out.size();
        out.resize(before + static_cast<std::size_t>((windowLast - p + 1) / 2));
        w = out.data() + before;
        while (p < windowLast) {
            const std::uint8_t b0 = p[0];
            const std::uint8_t b1 = p[1];
            // Each record is a move of 2, 4 or 6 bytes to a new stitch, or a skip; most take 2 bytes.
            if (b0 != 0x80 && b1 != 0x80) {
                if (!move(static_cast<std::int8_t>(b0), static_cast<std::int8_t>(b1), {}))
                    break;
                p += 2;
            } else if (b0 != 0x80) {
                if (stop - p < 4 ||
                    !move(static_cast<std::int8_t>(b0), static_cast<std::int16_t>((p[2] << 8) | p[3]), {}))
                    break;
                p += 4;
            } else if (b1 == 0x01) {
                if (stop - p < 6 || !move(static_cast<std::int16_t>(p[2] | (p[3] << 8)),
                                          static_cast<std::int16_t>(p[4] | (p[5] << 8)), StitchFlags::trim))
                    break;
                p += 6;
            } else if (b1 == 0x03) {
                move(0, 0, StitchFlags::trim); // no move: always inside the limit
                p += 2;
            } else if (b1 == 0x00) {
                if (stop - p < 4)
                    break;
                const std::ptrdiff_t skip = p[2] | (p[3] << 8);
                if (skip == 0 || skip > stop - p - 4)
                    break;
                p += 4 + skip;
            } else {
                break;
            }
        }
        out.resize(static_cast<std::size_t>(w - out.data()));
        // A record that cannot be read ends the run.
        if (p < windowLast)
            break;
    }
    addExtent();
}

// Room for the stitches of the bytes [start, end): every record takes 2 bytes or more.
std::size_t stitchRoom(Offset start, Offset end)
{
    return start >= 0 && end > start ? static_cast<std::size_t>((end - start) / 2) : 0;
}

// The distance from i to the first offset where a known section header can start, whose bytes 5
// to 7 are 0 (isSectionHeader), looking at the next 8 offsets, or 16 when `available` (the bytes from
// i, at least 16) is 24 or more, or with SSE2 32 when it is 40 or more; the number of offsets looked
// at when none can.
Offset offsetsWithoutHeader(const std::uint8_t *data, Offset i, Offset available)
{
#if defined(LOOMCAST_EMBROIDERY_SSE2)
    if (available >= 24) {
        // Bit j is set exactly when three zero bytes start at offset from + 5 + j (j < 16).
        const auto candidates = [data](Offset from) {
            const auto at = [data, from](Offset k) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + from + k));
            };
            const __m128i v = _mm_or_si128(_mm_or_si128(at(5), at(6)), at(7));
            return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        };
        std::uint32_t found = candidates(i);
        Offset looked = 16;
        if (found == 0 && available >= 40) {
            found = candidates(i + 16) << 16;
            looked = 32;
        }
        return found == 0 ? looked : std::countr_zero(found);
    }
#endif
    // Byte j of the union is 0 exactly when three zero bytes start at offset at + 5 + j.
    const auto firstCandidate = [data](Offset at) {
        std::uint64_t a = 0, b = 0, c = 0;
        std::memcpy(&a, data + at + 5, 8);
        std::memcpy(&b, data + at + 6, 8);
        std::memcpy(&c, data + at + 7, 8);
        const std::uint64_t v = a | b | c;
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
        const std::uint64_t zeros = ~(((v & low7) + low7) | v | low7);
        if (zeros == 0)
            return Offset{8};
        if constexpr (std::endian::native == std::endian::little)
            return Offset{std::countr_zero(zeros) / 8};
        else
            return Offset{std::countl_zero(zeros) / 8};
    };
    const Offset near = firstCandidate(i);
    if (near < 8 || available < 24)
        return near;
    return 8 + firstCandidate(i + 8);
}
} // namespace

std::vector<Stitch> decodeStitchRun(ByteView data, Offset start, Offset end)
{
    std::vector<Stitch> out;
    out.reserve(stitchRoom(start, std::min(end, static_cast<Offset>(data.size()))));
    RunExtent extent;
    appendStitchRun(data, start, end, 0, 0, out, extent);
    return out;
}

ColoredBlock decodeStitchBlock(ByteView data, Offset start, Offset end)
{
    ColoredBlock block;
    block.stitches.reserve(stitchRoom(start, std::min(end, static_cast<Offset>(data.size()))));
    RunExtent extent;
    appendStitchRun(data, start, end, 0, 0, block.stitches, extent);
    block.plausible = extent.isPlausible();
    return block;
}

std::vector<ColoredBlock> decodeThreadBlocks(ByteView data, Offset K, Offset E)
{
    std::vector<ColoredBlock> blocks;
    std::vector<PostThrd> threads;
    std::vector<EmbeddedSection> embedded;
    E = std::min(E, static_cast<Offset>(data.size()));
    const std::uint8_t *const bytes = data.data();
    bool sawThread = false;
    for (Offset i = K; i < E - 11;) {
        // Many offsets at a time where no header can start; then the first byte rules out most.
        if (i + 16 <= E) {
            if (const Offset skip = offsetsWithoutHeader(bytes, i, E - i); skip > 0) {
                i += skip;
                continue;
            }
        }
        if (!startsKnownTag[bytes[i]] || !isSectionHeader(data, i)) {
            ++i;
            continue;
        }
        const std::uint32_t L = uint32At(data, i + 8);
        const Offset h = sectionEnd(i, L);
        if (h > E) {
            ++i;
            continue;
        }
        if (hasTagAt(data, i, thrdTag)) {
            if (L >= 5) {
                threads.push_back(PostThrd{i, h, parseThreadColor(data, i + 12, h)});
                sawThread = true;
            }
        } else if (sawThread) {
            embedded.push_back(EmbeddedSection{i, h});
        }
        i = h;
    }
    if (threads.empty())
        return blocks;

    const auto N = static_cast<Offset>(threads.size());
    const Offset f = threads.front().offset;
    const bool countChecked = f >= K + 8 && uint32At(data, f - 8) == N;
    // The shift of each thread's stitches, in order.
    const auto shiftAt = [&](Offset at) {
        return std::pair<int, int>{static_cast<std::int16_t>(uint16At(data, at)),
                                   static_cast<std::int16_t>(uint16At(data, at + 2))};
    };
    std::vector<std::pair<int, int>> shifts;
    shifts.push_back(countChecked ? shiftAt(f - 4) : std::pair<int, int>{0, 0});

    for (Offset k = 0; k < N; ++k) {
        const PostThrd &thread = threads[static_cast<std::size_t>(k)];
        const Offset r = thread.end;
        const Offset q = k + 1 < N ? threads[static_cast<std::size_t>(k + 1)].offset : E;
        if (q - r < 8)
            continue;
        Offset first = r;
        Offset last = q;
        if (countChecked) {
            first = r + 4;
            last = std::min(q, addOffset(first, uint32At(data, r)));
        }
        const std::pair<int, int> shift =
            k < static_cast<Offset>(shifts.size()) ? shifts[static_cast<std::size_t>(k)] : std::pair<int, int>{0, 0};

        // Embedded sections are sorted and disjoint; only those wholly inside [first, last) cut it,
        // and each piece is decoded from (0, 0).
        std::vector<Stitch> stitches;
        stitches.reserve(stitchRoom(first, last));
        RunExtent extent;
        const auto decodeSegment = [&](Offset from, Offset to) {
            if (from < to)
                appendStitchRun(data, from, to, shift.first, shift.second, stitches, extent);
        };
        auto it = std::lower_bound(embedded.begin(), embedded.end(), first,
                                   [](const EmbeddedSection &s, Offset at) { return s.offset < at; });
        Offset segmentStart = first;
        for (; it != embedded.end() && it->offset < last; ++it) {
            if (it->end > last)
                continue;
            decodeSegment(segmentStart, it->offset);
            segmentStart = it->end;
        }
        decodeSegment(segmentStart, last);

        if (!stitches.empty())
            blocks.push_back(ColoredBlock{std::move(stitches), thread.color, extent.isPlausible()});

        if (countChecked) {
            const Offset c = static_cast<Offset>(uint32At(data, r)) + 4;
            if ((q - r) - c >= 4 && k + 1 < N)
                shifts.push_back(shiftAt(r + c));
        }
    }
    return blocks;
}

Offset skipKnownSections(ByteView data, Offset K, Offset E)
{
    static constexpr std::array<Tag, 7> skipped = {tagOf("thrd"), tagOf("nttn"), tagOf("ntes"), tagOf("ltrg"),
                                                   tagOf("info"), tagOf("hoop"), tagOf("edo_")};
    E = std::min(E, static_cast<Offset>(data.size()));
    Offset result = K;
    for (Offset a = K; a < E - 11;) {
        const bool known =
            std::any_of(skipped.begin(), skipped.end(), [&](const Tag &t) { return hasTagAt(data, a, t); });
        if (known) {
            const std::uint32_t L = uint32At(data, a + 8);
            const Offset n = sectionEnd(a, L);
            if (L > 0 && n <= E && static_cast<Offset>(L) < E - K) {
                result = n;
                a = n;
                continue;
            }
        }
        ++a;
    }
    return result;
}

bool hasPlausibleExtent(const std::vector<Stitch> &stitches)
{
    Box box;
    for (const Stitch &s : stitches) {
        if (s.flags.isEmpty() || s.flags.contains(StitchFlags::trim))
            box.add(s.x, s.y);
    }
    if (box.isEmpty())
        return true;
    // Written so that a width or height that is not a number is not plausible either.
    return box.width() <= maxBlockExtent && box.height() <= maxBlockExtent;
}

} // namespace loomcast::Vp4Reader
