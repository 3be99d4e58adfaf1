// VP4 building blocks: value reads, section headers, thread colours, stitch runs and thread regions.
#include "Vp4Reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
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
    if (data.size() <= 3)
        return std::nullopt;
    const auto hit = std::search(data.begin(), data.end(), tag.begin(), tag.end());
    if (hit == data.end())
        return std::nullopt;
    return static_cast<Offset>(hit - data.begin());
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

std::vector<Stitch> decodeStitchRun(ByteView data, Offset start, Offset end)
{
    std::vector<Stitch> out;
    end = std::min(end, static_cast<Offset>(data.size()));
    if (start < 0 || start >= end)
        return out;
    // Every record takes 2 bytes or more and adds at most one stitch.
    out.reserve(static_cast<std::size_t>((end - start) / 2));
    int x = 0;
    int y = 0;
    // Moves to (x + dx, y + dy) and appends a stitch there; false when the limit would be passed.
    const auto move = [&](int dx, int dy, StitchFlags flags) {
        const int nx = x + dx;
        const int ny = y + dy;
        if (std::abs(nx) > maxRunCoordinate || std::abs(ny) > maxRunCoordinate)
            return false;
        x = nx;
        y = ny;
        out.push_back(Stitch{static_cast<float>(x), static_cast<float>(y), flags});
        return true;
    };
    const auto s8 = [&](Offset at) { return static_cast<int>(static_cast<std::int8_t>(data[at])); };
    Offset b = start;
    while (b < end) {
        if (end - b < 2)
            break;
        const std::uint8_t b0 = data[b];
        const std::uint8_t b1 = data[b + 1];
        // Each record is a move (dx, dy) of `length` bytes, made by one call of `move` below.
        int dx = 0, dy = 0;
        StitchFlags flags;
        Offset length = 2;
        if (b0 != 0x80) {
            dx = s8(b);
            if (b1 != 0x80) {
                dy = s8(b + 1);
            } else {
                if (end - b < 4)
                    break;
                dy = static_cast<std::int16_t>((data[b + 2] << 8) | data[b + 3]);
                length = 4;
            }
        } else if (b1 == 0x01) {
            if (end - b < 6)
                break;
            dx = static_cast<std::int16_t>(data[b + 2] | (data[b + 3] << 8));
            dy = static_cast<std::int16_t>(data[b + 4] | (data[b + 5] << 8));
            flags = StitchFlags::trim;
            length = 6;
        } else if (b1 == 0x03) {
            flags = StitchFlags::trim; // no move: always inside the limit
        } else if (b1 == 0x00) {
            if (end - b < 4)
                break;
            const Offset skip = data[b + 2] | (data[b + 3] << 8);
            if (skip == 0 || skip > end - b - 4)
                break;
            b += 4 + skip;
            continue;
        } else {
            break;
        }
        if (!move(dx, dy, flags))
            break;
        b += length;
    }
    return out;
}

std::vector<ColoredBlock> decodeThreadBlocks(ByteView data, Offset K, Offset E)
{
    std::vector<ColoredBlock> blocks;
    std::vector<PostThrd> threads;
    std::vector<EmbeddedSection> embedded;
    E = std::min(E, static_cast<Offset>(data.size()));
    bool sawThread = false;
    for (Offset i = K; i < E - 11;) {
        // The first byte rules out most offsets without a call.
        if (!startsKnownTag[data[static_cast<std::size_t>(i)]] || !isSectionHeader(data, i)) {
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
    std::vector<Point> offsets;
    offsets.push_back(countChecked ? Point{int16At(data, f - 4), int16At(data, f - 2)} : Point{0.0f, 0.0f});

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

        // Embedded sections are sorted and disjoint; only those wholly inside [first, last) cut it.
        std::vector<Stitch> stitches;
        const auto decodeSegment = [&](Offset from, Offset to) {
            if (from >= to)
                return;
            std::vector<Stitch> segment = decodeStitchRun(data, from, to);
            if (stitches.empty())
                stitches = std::move(segment);
            else
                stitches.insert(stitches.end(), segment.begin(), segment.end());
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

        if (k < static_cast<Offset>(offsets.size())) {
            const Point shift = offsets[static_cast<std::size_t>(k)];
            if (shift.first != 0.0f || shift.second != 0.0f) {
                for (Stitch &s : stitches) {
                    s.x += shift.first;
                    s.y += shift.second;
                }
            }
        }
        if (!stitches.empty())
            blocks.push_back(ColoredBlock{std::move(stitches), thread.color});

        if (countChecked) {
            const Offset c = static_cast<Offset>(uint32At(data, r)) + 4;
            if ((q - r) - c >= 4 && k + 1 < N)
                offsets.emplace_back(int16At(data, r + c), int16At(data, r + c + 2));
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
