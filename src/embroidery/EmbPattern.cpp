#include "EmbPattern.h"
#include "VectorPaths.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace loomcast {

namespace {

struct Bounds
{
    float lowX, highX, lowY, highY;
};

// The bounds as one comparison after another: a coordinate that is not a number changes nothing
// (comparisons with NaN are false), and of equal values the first one stays.
[[maybe_unused]] Bounds boundsInOrder(const Stitch *s, const Stitch *end)
{
    constexpr float largest = std::numeric_limits<float>::max();
    Bounds b{largest, -largest, largest, -largest};
    for (; s != end; ++s) {
        if (s->x < b.lowX)
            b.lowX = s->x;
        if (s->x > b.highX)
            b.highX = s->x;
        if (s->y < b.lowY)
            b.lowY = s->y;
        if (s->y > b.highY)
            b.highY = s->y;
    }
    return b;
}

#if defined(LOOMCAST_EMBROIDERY_SSE2)
// The same bounds with x and y side by side in one register: per stitch one load, one vector minimum
// and one maximum, which compare exactly as boundsInOrder() does (the new value is taken only when
// it is smaller, or greater: never a value that is not a number, never a later equal one).
Bounds boundsVectorised(const Stitch *s, const Stitch *end)
{
    constexpr float largest = std::numeric_limits<float>::max();
    __m128 low = _mm_set1_ps(largest), high = _mm_set1_ps(-largest);
    const auto take = [&](const Stitch &t) {
        double xy;
        std::memcpy(&xy, &t.x, sizeof xy);
        const __m128 v = _mm_castpd_ps(_mm_set_sd(xy)); // x, y, 0, 0
        low = _mm_min_ps(v, low);
        high = _mm_max_ps(v, high);
    };
    for (auto fours = (end - s) / 4; fours > 0; --fours, s += 4) {
        take(s[0]);
        take(s[1]);
        take(s[2]);
        take(s[3]);
    }
    for (; s != end; ++s)
        take(*s);
    return Bounds{_mm_cvtss_f32(low), _mm_cvtss_f32(high), _mm_cvtss_f32(_mm_shuffle_ps(low, low, 1)),
                  _mm_cvtss_f32(_mm_shuffle_ps(high, high, 1))};
}
#endif

} // namespace

void EmbPattern::updateBounds()
{
    if (stitches.empty())
        return;
    const Stitch *const first = stitches.data(), *const end = first + stitches.size();
#if defined(LOOMCAST_EMBROIDERY_SSE2)
    const Bounds b = boundsVectorised(first, end);
#else
    const Bounds b = boundsInOrder(first, end);
#endif
    minX = b.lowX;
    maxX = b.highX;
    minY = b.lowY;
    maxY = b.highY;
    validate();
}

void EmbPattern::validate()
{
    const float w = maxX - minX;
    const float h = maxY - minY;
    const auto unusable = [](float v) { return !std::isfinite(v) || v <= 0 || v > maxExtent; };
    if (unusable(w) || unusable(h) || stitches.size() < 2)
        isValid = false;
}

} // namespace loomcast
