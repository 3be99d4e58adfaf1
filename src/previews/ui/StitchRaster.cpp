// A frame of stitches: lines front to back, then their shadows where the lines left pixels open,
// then the background under what is still open; whole, or only some rectangles of the image.

#include "StitchSegments.h"

namespace loomcast {

void StitchRaster::render(QImage &image, const StitchLines &lines, const StitchFrame &frame,
                          std::span<const QRect> only, const StitchIndex *index)
{
    const QRect whole = image.rect();
    const std::span<const QRect> parts = only.empty() ? std::span<const QRect>(&whole, 1) : only;
    for (const QRect &r : parts) {
        const QRect c = r & whole;
        for (int y = c.top(); y <= c.bottom() && !c.isEmpty(); ++y)
            std::fill_n(reinterpret_cast<std::uint32_t *>(image.scanLine(y)) + c.left(), c.width(), 0u);
    }
    reset(image, only);
    if (m_w == 0 || m_h == 0)
        return;
    // Parts of the image: the segments near them, from the index, when it fits.
    const StitchIndex *near = !only.empty() && index && index->fits(frame) ? index : nullptr;
    if (near)
        findNear(*near, only, float(frame.origin.x()), float(frame.origin.y()));
    drawLines(lines, frame, only, near);
    // Shadows, under all lines: only where the lines left something open.
    const bool shadows = frame.shadowWidth > 0 && qAlpha(frame.shadowColor) > 0 && m_open > 0;
    if (shadows)
        drawShadows(lines, frame, only, near);
    paintOpen(frame, parts, shadows);
}

// Calls visit(segment) for the segments of `index` found near what is drawn, in its order or the
// reverse, until it returns false.
template <typename Visit> void StitchRaster::eachNear(bool forward, Visit &&visit) const
{
    const std::size_t count = m_near.size();
    for (std::size_t n = 0; n < count; ++n)
        if (!visit(m_near[forward ? n : count - 1 - n]))
            return;
}

// Calls draw() once for each rectangle of `rects` near the segment from (ax, ay) to (bx, by), with
// the pixels to look at cut to the part of the rectangle along the segment: a long segment that
// crosses a narrow strip costs what it draws there.
template <typename Draw>
void StitchRaster::nearParts(float ax, float ay, float bx, float by, float radius, std::span<const QRect> rects,
                             Draw &&draw)
{
    const float reach = pixelReach(radius) + 1;
    const float left = std::min(ax, bx) - reach, right = std::max(ax, bx) + reach;
    const float top = std::min(ay, by) - reach, bottom = std::max(ay, by) + reach;
    for (const QRect &r : rects) {
        if (right < float(r.left()) || left > float(r.right() + 1) || bottom < float(r.top()) ||
            top > float(r.bottom() + 1))
            continue;
        // The part of the segment within the rectangle widened by the reach (pixel centres at
        // whole coordinates, as segment() takes them).
        const float lo[2] = {float(r.left()) - reach + 0.5f, float(r.top()) - reach + 0.5f};
        const float hi[2] = {float(r.right()) + reach + 0.5f, float(r.bottom()) + reach + 0.5f};
        const float p[2] = {ax, ay}, q[2] = {bx, by}, d[2] = {bx - ax, by - ay};
        float t0 = 0, t1 = 1;
        for (int k = 0; k < 2 && t0 <= t1; ++k) {
            // Wholly within on this axis: the division below would leave t0 and t1 as they are.
            if (std::min(p[k], q[k]) >= lo[k] && std::max(p[k], q[k]) <= hi[k])
                continue;
            if (std::abs(d[k]) < 1e-9f) {
                if (p[k] < lo[k] || p[k] > hi[k])
                    t1 = -1;
                continue;
            }
            float u = (lo[k] - p[k]) / d[k], v = (hi[k] - p[k]) / d[k];
            if (u > v)
                std::swap(u, v);
            t0 = std::max(t0, u);
            t1 = std::min(t1, v);
        }
        if (t0 > t1)
            continue;
        const float x0 = ax + d[0] * t0, x1 = ax + d[0] * t1, y0 = ay + d[1] * t0, y1 = ay + d[1] * t1;
        // (Cut to the rectangle here rather than with QRect's & : this runs for every segment
        // near what is drawn.)
        const int partLeft = std::max(floorInt(std::min(x0, x1) - reach), r.left());
        const int partRight = std::min(ceilInt(std::max(x0, x1) + reach), r.right());
        const int partTop = std::max(floorInt(std::min(y0, y1) - reach), r.top());
        const int partBottom = std::min(ceilInt(std::max(y0, y1) + reach), r.bottom());
        if (partLeft > partRight || partTop > partBottom)
            continue;
        m_clip = QRect(QPoint(partLeft, partTop), QPoint(partRight, partBottom));
        draw();
    }
    m_clip = QRect(0, 0, m_w, m_h);
}

// Whether a block drawn with the given reach and shift is out of view or under covered pixels
// (pixels whose centre is within `reach` of the block's bounds).
bool StitchRaster::hidden(const StitchLines::Block &b, const StitchFrame &frame, float reach, float shift) const
{
    const float s = float(frame.scale), ox = float(frame.origin.x()), oy = float(frame.origin.y());
    const int x0 = std::max(ceilInt(b.x0 * s + ox + shift - 0.5f - reach), 0);
    const int x1 = std::min(floorInt(b.x1 * s + ox + shift - 0.5f + reach), m_w - 1);
    const int y0 = std::max(ceilInt(b.y0 * s + oy + shift - 0.5f - reach), 0);
    const int y1 = std::min(floorInt(b.y1 * s + oy + shift - 0.5f + reach), m_h - 1);
    return x0 > x1 || y0 > y1 || covered(x0, y0, x1, y1);
}

// The lines, last first, each under the ones drawn before; once every pixel is covered, nothing
// behind can show. With `index`, only its segments near `only`.
void StitchRaster::drawLines(const StitchLines &lines, const StitchFrame &frame, std::span<const QRect> only,
                             const StitchIndex *index)
{
    const float radius = float(frame.width / 2);
    const float *xy = lines.m_xy.data();
    const Place at{xy, float(frame.scale), float(frame.origin.x()), float(frame.origin.y())};
    std::uint32_t source = 0;
    auto under = [&](std::uint32_t *p, int x, int y, int coverage) {
        const std::uint32_t d = *p;
        const std::uint32_t open = 255 - (d >> 24);
        const std::uint32_t k = (std::uint32_t(coverage) * open + 128) >> 8;
        *p = d + byteMul(source, k);
        if (open - k <= kCoveredBelow)
            markCovered(x, y);
    };
    if (!index) {
        auto draw = [&](std::uint32_t i, std::uint32_t j) {
            segment(at.x(i), at.y(i), at.x(j), at.y(j), radius, under);
        };
        for (auto b = lines.m_blocks.rbegin(); b != lines.m_blocks.rend() && m_open > 0; ++b) {
            if (hidden(*b, frame, pixelReach(radius), 0))
                continue;
            source = lines.m_lines[b->line].color | 0xff000000;
            straightRuns(xy, b->first, b->first + b->count - 1, at.s, kStraight, draw);
        }
        return;
    }
    // A segment the same as the one before, which found all its pixels covered, finds them covered
    // too (pixels only become covered here): stitches piled on one point, as where a design's edge
    // clamps them, are looked at once.
    LastSegment last;
    bool lastOpen = true;
    const float reach = pixelReach(radius) + 1;
    eachNear(true, [&](const StitchIndex::Segment &g) {
        if (last.repeats(g.ax, g.ay, g.bx, g.by) && !lastOpen)
            return true;
        const float ax = at.atX(g.ax), ay = at.atY(g.ay), bx = at.atX(g.bx), by = at.atY(g.by);
        lastOpen = false;
        if (tilesCovered(ax, ay, bx, by, reach))
            return true;
        // (The colour is looked up only for a segment that meets a part: most near ones do not.)
        nearParts(ax, ay, bx, by, radius, only, [&] {
            source = lines.m_lines[g.line].color | 0xff000000;
            lastOpen |= segment(ax, ay, bx, by, radius, under);
        });
        return m_open > 0;
    });
}

// The shadows of the lines, first line first, gathered into m_shadow where the lines left pixels
// open. With `index`, only its segments near `only`.
void StitchRaster::drawShadows(const StitchLines &lines, const StitchFrame &frame, std::span<const QRect> only,
                               const StitchIndex *index)
{
    m_shadow.assign(std::size_t(m_w) * m_h, 0);
    const float shadowRadius = float(frame.shadowWidth / 2);
    const float shift = float(frame.shadowOffset);
    const float *xy = lines.m_xy.data();
    const Place at{xy, float(frame.scale), float(frame.origin.x()) + shift, float(frame.origin.y()) + shift};
    auto gather = [&](std::uint32_t *, int x, int y, int coverage) { unionPixel(x, y, coverage); };
    // A line's shadow is the union of its segments' shadows, so a segment the same as the one
    // before it in the line adds nothing: stitches piled on one point, as where a design's edge
    // clamps them, cast their shadow once. (Design units, compared before anything is drawn.)
    LastSegment last;
    std::uint32_t line = UINT32_MAX;
    auto startLine = [&](std::uint32_t next) {
        if (next != line) {
            flushUnion(frame.shadowColor, &m_shadow, nullptr);
            line = next;
            last.forget();
        }
    };
    if (index) {
        // The reverse of the index's order: first line first.
        eachNear(false, [&](const StitchIndex::Segment &g) {
            startLine(g.line);
            if (last.repeats(g.ax, g.ay, g.bx, g.by))
                return true;
            const float ax = at.atX(g.ax), ay = at.atY(g.ay), bx = at.atX(g.bx), by = at.atY(g.by);
            if (!tilesCovered(ax, ay, bx, by, pixelReach(shadowRadius) + 1))
                nearParts(ax, ay, bx, by, shadowRadius, only, [&] { segment(ax, ay, bx, by, shadowRadius, gather); });
            return true;
        });
    } else {
        auto draw = [&](std::uint32_t i, std::uint32_t j) {
            if (!last.repeats(xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1]))
                segment(at.x(i), at.y(i), at.x(j), at.y(j), shadowRadius, gather);
        };
        for (const StitchLines::Block &b : lines.m_blocks) {
            startLine(b.line);
            if (hidden(b, frame, pixelReach(shadowRadius), shift))
                continue;
            straightRuns(xy, b.first, b.first + b.count - 1, at.s, kStraight, draw);
        }
    }
    flushUnion(frame.shadowColor, &m_shadow, nullptr);
}

// The shadows and the background under what is open.
void StitchRaster::paintOpen(const StitchFrame &frame, std::span<const QRect> parts, bool shadows)
{
    const std::uint32_t background = frame.background | 0xff000000;
    const QRect whole(0, 0, m_w, m_h);
    for (const QRect &r : parts) {
        const QRect c = r & whole;
        for (int y = c.top(); y <= c.bottom() && !c.isEmpty(); ++y) {
            std::uint32_t *row = m_bits + y * m_stride;
            const std::uint8_t *shade = shadows ? m_shadow.data() + std::size_t(y) * m_w : nullptr;
            for (int x = c.left(); x <= c.right(); ++x) {
                const std::uint32_t d = row[x];
                const std::uint32_t open = 255 - (d >> 24);
                if (open == 0)
                    continue;
                const std::uint32_t lit = shade ? byteMul(open, 255 - shade[x]) : open;
                row[x] = (d + byteMul(background, lit)) | 0xff000000;
            }
        }
    }
}

} // namespace loomcast
