#pragma once

// Draws the thread lines of a design straight into an image, for frames of up to millions of
// stitches, on one thread. Lines are anti-aliased: a pixel gets the part of its one-pixel box that
// the line's width covers, measured from its centre to the stitch; caps are round, or square for
// lines up to two pixels wide, where the two differ by a fraction of a pixel. A frame is drawn front
// to back, last stitch first, and pixels and 64×64 areas already covered by thread are skipped: a
// dense design costs about what its visible thread costs, not what all its layers cost. Points
// within a tenth of a pixel of the straight line through their neighbours are drawn as one line.
//
//     StitchLines lines;
//     lines.addLine(points, qRgb(200, 30, 30));      // design units, in drawing order
//     StitchRaster raster;
//     raster.render(image, lines, frame);            // image: ARGB32_Premultiplied

#include "LineGrid.h"

#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace loomcast {

// Polylines of one colour each, in drawing order, cut into blocks of at most 64 segments with
// their bounds.
class StitchLines
{
public:
    // Lines of fewer than two points draw nothing and are not kept.
    void addLine(std::span<const QPointF> points, QRgb color);
    std::size_t pointCount() const { return m_xy.size() / 2; }
    std::size_t lineCount() const { return m_lines.size(); }

private:
    friend class StitchRaster;
    friend class StitchIndex;
    struct Line
    {
        std::uint32_t first;
        std::uint32_t count;
        QRgb color;
    };
    struct Block
    {
        std::uint32_t first; // point index
        std::uint32_t count; // points, the first shared with the block before
        std::uint32_t line;
        float x0, y0, x1, y1;
    };
    std::vector<float> m_xy;
    std::vector<Line> m_lines;
    std::vector<Block> m_blocks;
};

// Where and how wide a frame draws, in the image's pixels.
struct StitchFrame
{
    double scale = 1; // pixels per design unit
    QPointF origin;   // pixel position of design point (0, 0)
    double width = 1; // line width
    QRgb background = qRgb(255, 255, 255);
    // A shadow under every line when shadowWidth > 0: `shadowColor` (with alpha), moved by
    // (shadowOffset, shadowOffset). Shadows of one line do not add up where they overlap; shadows of
    // different lines do. All shadows lie under all lines.
    double shadowWidth = 0;
    double shadowOffset = 0;
    QRgb shadowColor = qRgba(0, 0, 0, 36);
};

// The segments of some lines as a frame of one scale and line width draws them, placed by where
// they lie (in square cells of the image, of a grid that moves with the design): a frame that draws
// only strips of the image, as a pan does, reads only the segments near those strips, one run of
// memory per row of cells. Built once per scale, for any origin; never changed afterwards, so
// threads may share it.
class StitchIndex
{
public:
    StitchIndex(const StitchLines &lines, const StitchFrame &frame);
    // Whether a frame draws the lines as this index holds them (same scale and widths).
    bool fits(const StitchFrame &frame) const;
    std::size_t segmentCount() const { return m_segments.size(); }

private:
    friend class StitchRaster;
    // The end points in design units, kept here (not as point indices) so that drawing the
    // segments near a strip reads one record per segment rather than three places in memory.
    struct Segment
    {
        float ax, ay, bx, by;
        std::uint32_t line;
        std::uint32_t order; // place in drawing order: last line first, within a line from its end
    };
    // Cells of one size. Each segment lies in the grid of the smallest cells that hold it with its
    // reach, in the cell of its top left corner: it reaches no further than the next cell right and
    // down.
    struct Grid
    {
        float cell = 16; // side in pixels
        int columns = 0;
        int rows = 0;
        std::size_t firstCell = 0; // into m_cellStart
    };
    double m_scale;
    double m_width;
    double m_shadowWidth;
    double m_shadowOffset;
    float m_reach = 0; // pixels a segment can change beyond its end points
    float m_left = 0;  // scaled design position of the grids' top left corner
    float m_top = 0;
    // Grid by grid, cell by cell (row by row), in drawing order within a cell.
    std::vector<Segment> m_segments;
    std::vector<Grid> m_grids;              // smallest cells first
    std::vector<std::uint32_t> m_cellStart; // per cell of every grid, into m_segments; one more at the end
};

// The dashes of some lines drawn once over all the lines at one scale, as strokeDashed draws them
// into an image with the same scale and origin would they all lie in it: the coverage of every
// pixel they touch. A frame of that scale moved by whole pixels, as a pan moves it, takes the strips
// it exposes from here at the cost of their pixels, however many lines cross them. Never changed
// once made, so threads may share it.
class DashLayer
{
public:
    // A layer for `lines` dashed as strokeDashed draws them with these arguments, not drawn yet;
    // none when it would hold more than `mostPixels` pixels.
    static std::shared_ptr<DashLayer> forLines(const LineGrid &lines, double width, double dashOn, double dashOff,
                                               double scale, QPointF origin, qint64 mostPixels);
    // The pixels it holds, in the image drawn at its origin.
    QRect rect() const { return m_rect; }
    std::size_t bytes() const { return m_coverage.capacity(); }
    // The whole pixels by which an image drawn at `origin` lies moved from the one the layer was
    // drawn for, when the layer holds its dashes (same scale, width and dashes).
    std::optional<QPoint> shiftFor(double scale, QPointF origin, double width, double dashOn, double dashOff) const;

private:
    friend class StitchRaster;
    double m_scale = 0;
    QPointF m_origin;
    double m_width = 0;
    double m_dashOn = 0;
    double m_dashOff = 0;
    QRect m_rect;                         // the pixels held, in the image drawn at m_origin
    std::vector<std::uint8_t> m_coverage; // row by row, m_rect.width() a row
};

// Draws `sprite` (ARGB32_Premultiplied) over `image` with its top left corner at `at`, within `clip`.
void blendSprite(QImage &image, const QImage &sprite, QPoint at, QRect clip);

class StitchRaster
{
public:
    // Fills `image` (ARGB32_Premultiplied) with the background, the shadows and the lines; with
    // `only`, just those (disjoint) rectangles, leaving the rest of the image as it is. An index that
    // fits the frame makes drawing parts cost what lies near them; the pixels are the same.
    void render(QImage &image, const StitchLines &lines, const StitchFrame &frame, std::span<const QRect> only = {},
                const StitchIndex *index = nullptr);

    // Lines in `color` (with alpha) over what the image holds, dashed `dashOn` on `dashOff` pixels
    // from each line's start; where lines overlap, they do not add up. The lines' points are
    // multiplied by `scale` and moved by `origin` to the image's pixels; only the lines the grid
    // finds near what is drawn are looked at. With a layer of these lines that holds this scale
    // and origin, the dashes are taken from there instead; the pixels are the same.
    void strokeDashed(QImage &image, const LineGrid &lines, QRgb color, double width, double dashOn, double dashOff,
                      std::span<const QRect> only = {}, double scale = 1, QPointF origin = {},
                      const DashLayer *layer = nullptr);
    // Draws into `layer` (made for `lines`) the dashes within `rows`, a part of its rectangle.
    // Parts that do not overlap may be drawn at once, each by a raster of its own.
    void drawLayer(DashLayer &layer, const LineGrid &lines, QRect rows);

private:
    void drawLines(const StitchLines &lines, const StitchFrame &frame, std::span<const QRect> only,
                   const StitchIndex *index);
    void drawShadows(const StitchLines &lines, const StitchFrame &frame, std::span<const QRect> only,
                     const StitchIndex *index);
    void paintOpen(const StitchFrame &frame, std::span<const QRect> parts, bool shadows);
    template <typename Visit> void eachNear(bool forward, Visit &&visit) const;
    template <typename Draw>
    void nearParts(float ax, float ay, float bx, float by, float radius, std::span<const QRect> rects, Draw &&draw);
    bool hidden(const StitchLines::Block &b, const StitchFrame &frame, float reach, float shift) const;
    // Draws into `image` from now on, with nothing gathered.
    void attach(QImage &image);
    // attach(), and nothing covered but what lies outside `only`.
    void reset(QImage &image, std::span<const QRect> only);
    // With Open, nothing within m_clip is covered yet: the checks for covered pixels are left out.
    template <bool Open = false, typename Plot>
    bool segment(float ax, float ay, float bx, float by, float radius, Plot &&plot);
    template <bool Open, typename Plot>
    bool thinSegment(float ax, float ay, float bx, float by, float radius, Plot &plot);
    template <bool Steep, bool Open, typename Plot>
    bool thinAlong(float m0, float n0, float m1, float n1, float radius, Plot &plot);
    bool covered(int x0, int y0, int x1, int y1) const;
    bool tilesCovered(float ax, float ay, float bx, float by, float reach) const;
    int tileSize(int tx, int ty) const; // pixels of the image in 8×8 tile (tx, ty)
    void markCovered(int x, int y);
    void unionPixel(int x, int y, int coverage);
    void flushUnion(QRgb color, std::vector<std::uint8_t> *accumulated, QImage *onto);
    template <typename Plot>
    void dashLine(const QLineF &line, const QRectF &area, float radius, double dashOn, double period, Plot &plot);
    void findNear(const StitchIndex &index, std::span<const QRect> only, float ox, float oy);
    void sortNear(std::size_t segments);

    std::uint32_t *m_bits = nullptr;
    qsizetype m_stride = 0; // in pixels
    int m_w = 0;
    int m_h = 0;
    int m_tilesX = 0;
    int m_tilesY = 0;
    int m_areasX = 0;
    int m_areasY = 0;
    std::vector<std::uint8_t> m_tileCount; // covered pixels per 8×8 tile
    std::vector<std::uint64_t> m_tileFull; // per tile row, one bit per covered tile
    std::vector<std::uint8_t> m_areaCount; // covered tiles per 64×64 area
    std::vector<std::uint64_t> m_areaFull; // per area row, one bit per area
    std::vector<std::uint64_t> m_done;     // per pixel row, one bit per covered pixel
    int m_rowWords = 0;
    int m_areaWords = 0;
    int m_tileWords = 0;
    std::vector<std::uint8_t> m_union;        // coverage of the line being drawn (shadows, dashes)
    std::vector<std::uint32_t> m_touched;     // pixels whose m_union is not 0
    std::vector<std::uint8_t> m_shadow;       // shadow alpha gathered so far
    std::vector<StitchIndex::Segment> m_near; // of an index, near what is drawn, in drawing order
    std::vector<StitchIndex::Segment> m_nearSpare;
    QRect m_clip;      // segments draw only here
    qint64 m_open = 0; // pixels not yet covered
};

} // namespace loomcast
