// Which pixels of the raster's image are covered, in pixels, 8×8 tiles and 64×64 areas; the
// coverage gathered for one line of shadow or dashes; and sprites drawn over the image.

#include "StitchSegments.h"

namespace loomcast {

void StitchRaster::attach(QImage &image)
{
    m_bits = reinterpret_cast<std::uint32_t *>(image.bits());
    m_stride = image.bytesPerLine() / 4;
    m_w = image.width();
    m_h = image.height();
    // (Every pass that gathers coverage clears what it gathered, so a buffer of the right size is
    // clear already.)
    if (m_union.size() != std::size_t(m_w) * m_h)
        m_union.assign(std::size_t(m_w) * m_h, 0);
    m_touched.clear();
    m_clip = QRect(0, 0, m_w, m_h);
}

void StitchRaster::reset(QImage &image, std::span<const QRect> only)
{
    attach(image);
    m_tilesX = (m_w + 7) >> 3;
    m_tilesY = (m_h + 7) >> 3;
    m_areasX = (m_tilesX + 7) >> 3;
    m_areasY = (m_tilesY + 7) >> 3;
    m_areaWords = (m_areasX + 63) >> 6;
    m_tileWords = (m_tilesX + 63) >> 6;
    m_tileCount.assign(std::size_t(m_tilesX) * m_tilesY, 0);
    m_tileFull.assign(std::size_t(m_tileWords) * m_tilesY, 0);
    m_areaCount.assign(std::size_t(m_areasX) * m_areasY, 0);
    m_areaFull.assign(std::size_t(m_areaWords) * m_areasY, 0);
    m_rowWords = (m_w + 63) >> 6;
    m_done.assign(std::size_t(m_rowWords) * m_h, 0);
    m_open = qint64(m_w) * m_h;
    if (only.empty())
        return;
    // Everything outside `only` counts as covered, so that nothing is drawn there.
    std::fill(m_done.begin(), m_done.end(), ~std::uint64_t(0));
    const QRect bounds(0, 0, m_w, m_h);
    m_open = 0;
    for (const QRect &r : only) {
        const QRect c = r & bounds;
        m_open += c.isEmpty() ? 0 : qint64(c.width()) * c.height();
        for (int y = c.top(); y <= c.bottom() && !c.isEmpty(); ++y)
            for (int x = c.left(); x <= c.right(); ++x)
                m_done[std::size_t(y) * m_rowWords + (x >> 6)] &= ~(std::uint64_t(1) << (x & 63));
    }
    // Tiles start covered; each rectangle opens its pixels in the tiles it crosses.
    for (int ty = 0; ty < m_tilesY; ++ty)
        for (int tx = 0; tx < m_tilesX; ++tx)
            m_tileCount[std::size_t(ty) * m_tilesX + tx] = std::uint8_t(tileSize(tx, ty));
    for (const QRect &r : only) {
        const QRect c = r & bounds;
        for (int ty = c.top() >> 3; ty <= c.bottom() >> 3 && !c.isEmpty(); ++ty) {
            const int rows = std::min(c.bottom(), (ty << 3) + 7) - std::max(c.top(), ty << 3) + 1;
            for (int tx = c.left() >> 3; tx <= c.right() >> 3; ++tx) {
                const int columns = std::min(c.right(), (tx << 3) + 7) - std::max(c.left(), tx << 3) + 1;
                m_tileCount[std::size_t(ty) * m_tilesX + tx] -= std::uint8_t(rows * columns);
            }
        }
    }
    for (int ty = 0; ty < m_tilesY; ++ty)
        for (int tx = 0; tx < m_tilesX; ++tx)
            if (m_tileCount[std::size_t(ty) * m_tilesX + tx] == tileSize(tx, ty)) {
                m_tileFull[std::size_t(ty) * m_tileWords + (tx >> 6)] |= std::uint64_t(1) << (tx & 63);
                ++m_areaCount[std::size_t(ty >> 3) * m_areasX + (tx >> 3)];
            }
    for (int ay = 0; ay < m_areasY; ++ay)
        for (int ax = 0; ax < m_areasX; ++ax)
            if (m_areaCount[std::size_t(ay) * m_areasX + ax] ==
                std::min(8, m_tilesX - (ax << 3)) * std::min(8, m_tilesY - (ay << 3)))
                m_areaFull[std::size_t(ay) * m_areaWords + (ax >> 6)] |= std::uint64_t(1) << (ax & 63);
}

bool StitchRaster::covered(int x0, int y0, int x1, int y1) const
{
    // Area by area (64×64 pixels): only the areas not wholly covered are looked at pixel row by
    // pixel row, so a large block next to a narrow strip being drawn costs a few words per area.
    // An area's pixels in one row are one word of a bit row.
    const std::size_t rowWords = std::size_t(m_rowWords);
    for (int ay = y0 >> 6; ay <= y1 >> 6; ++ay) {
        const std::uint64_t *full = m_areaFull.data() + std::size_t(ay) * m_areaWords;
        if (allSet(full, x0 >> 6, x1 >> 6))
            continue;
        const int rowFirst = std::max(y0, ay << 6), rowLast = std::min(y1, (ay << 6) + 63);
        for (int ax = x0 >> 6; ax <= x1 >> 6; ++ax) {
            if ((full[ax >> 6] >> (ax & 63)) & 1)
                continue;
            const int first = std::max(x0, ax << 6) & 63, last = std::min(x1, (ax << 6) + 63) & 63;
            const std::uint64_t want = (~std::uint64_t(0) >> (63 - last)) & (~std::uint64_t(0) << first);
            const std::uint64_t *word = m_done.data() + std::size_t(rowFirst) * rowWords + std::size_t(ax);
            for (int y = rowFirst; y <= rowLast; ++y, word += rowWords)
                if ((*word & want) != want)
                    return false;
        }
    }
    return true;
}

// Moves the gathered coverage of one line into `accumulated` (as alpha of `color`) or draws it
// over `onto`, and clears it. A pixel of `accumulated` that no more of `color` can change counts as
// covered from then on, so that later lines skip it (and whole lines over such pixels are skipped).
void StitchRaster::flushUnion(QRgb color, std::vector<std::uint8_t> *accumulated, QImage *onto)
{
    const std::uint32_t source = qPremultiply(color);
    for (const std::uint32_t i : m_touched) {
        const std::uint32_t a = m_union[i];
        m_union[i] = 0;
        if (accumulated) {
            std::uint8_t &s = (*accumulated)[i];
            const std::uint32_t add = byteMul(qAlpha(color), a);
            s = std::uint8_t(s + byteMul(add, 255 - s));
            if (byteMul(qAlpha(color), 255 - s) == 0)
                markCovered(int(i % std::uint32_t(m_w)), int(i / std::uint32_t(m_w)));
        } else if (onto) {
            // (Rows of 32-bit pixels are packed: the index is the pixel's offset.)
            std::uint32_t &d = m_bits[m_stride == m_w ? i : (i / m_w) * m_stride + i % m_w];
            const std::uint32_t src = byteMul(source, a);
            d = src + byteMul(d, 255 - qAlpha(src));
        }
    }
    m_touched.clear();
}

void blendSprite(QImage &image, const QImage &sprite, QPoint at, QRect clip)
{
    clip &= image.rect();
    const int x0 = std::max(at.x(), clip.left()), x1 = std::min(at.x() + sprite.width(), clip.right() + 1);
    const int y0 = std::max(at.y(), clip.top()), y1 = std::min(at.y() + sprite.height(), clip.bottom() + 1);
    for (int y = y0; y < y1; ++y) {
        auto *d = reinterpret_cast<std::uint32_t *>(image.scanLine(y));
        const auto *s = reinterpret_cast<const std::uint32_t *>(sprite.constScanLine(y - at.y())) - at.x();
        for (int x = x0; x < x1; ++x)
            if (const std::uint32_t src = s[x]; src != 0)
                d[x] = src + byteMul(d[x], 255 - qAlpha(src));
    }
}

} // namespace loomcast
