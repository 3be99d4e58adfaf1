#include "PatternCanvasView.h"

#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <atomic>
#include <cstring>

namespace loomcast {

namespace {

constexpr std::array<QRgb, 8> kPalette = {qRgb(26, 26, 46),   qRgb(231, 76, 60),  qRgb(39, 174, 96),
                                          qRgb(41, 128, 185), qRgb(243, 156, 18), qRgb(142, 68, 173),
                                          qRgb(26, 188, 156), qRgb(211, 84, 0)};

constexpr QRgb kBackground = qRgb(245, 243, 240);

// A travel layer holds at most this many pixels (of one byte) per pixel of the frame, and no more
// than kLayerMost; rows of it are drawn in bands, each band by one thread.
constexpr qint64 kLayerPerPixel = 16;
constexpr qint64 kLayerMost = qint64(1) << 25;
constexpr int kLayerBand = 64;

// A whole frame is drawn with the rest of the design around it when the two together hold at most
// this many times the frame's pixels; with this much room, in pixels of a pixel ratio of 1, around
// the design for the reach of its lines, shadows and markers.
constexpr qint64 kPictureFrames = 2;
constexpr double kPictureRoom = 16;

} // namespace

struct PatternCanvasView::Scene
{
    StitchLines lines; // design units relative to (minX, minY)
    LineGrid travel;   // design units relative to (minX, minY)
    // The end points of the marked travel runs, in design units, as lines of no length.
    LineGrid markers;
    float minX = 0;
    float minY = 0;
    // The extent of the stitches, in design units from (minX, minY).
    float width = 0;
    float height = 0;
};

PatternCanvasView::PatternCanvasView(std::shared_ptr<const EmbPattern> pattern, QWidget *parent)
    : QWidget(parent), m_pattern(std::move(pattern))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    buildPaths();
    connect(&m_watcher, &QFutureWatcher<Rendered>::finished, this, &PatternCanvasView::takeRendered);
}

void PatternCanvasView::setViewport(const PatternViewport &viewport)
{
    if (viewport == m_viewport)
        return;
    m_viewport = viewport;
    update();
}

void PatternCanvasView::setOptions(const PatternDisplayOptions &options)
{
    if (options == m_options)
        return;
    m_options = options;
    update();
}

CanvasLayout PatternCanvasView::layoutNow() const
{
    return PatternView::computeLayout(*m_pattern, QSizeF(size()), m_viewport, m_magnify, m_drag);
}

void PatternCanvasView::edit(const PatternViewport &viewport)
{
    m_viewport = viewport;
    update();
    emit viewportEdited(viewport);
}

void PatternCanvasView::buildPaths()
{
    auto scene = std::make_shared<Scene>();
    StitchLines &lines = scene->lines;
    std::vector<LineGrid::Line> travel;
    const EmbPattern &p = *m_pattern;
    std::vector<QRgb> palette;
    for (const EmbColor &c : p.threadColors)
        palette.push_back(qRgb(c.r, c.g, c.b));
    if (palette.empty())
        palette.assign(kPalette.begin(), kPalette.end());

    // Paths are kept relative to (minX, minY) so that the view transform is a scale and a shift.
    const float mx = p.minX, my = p.minY;
    const float t = std::max(0.5f * std::min(p.maxX - p.minX, p.maxY - p.minY), 200.0f);
    const float t2 = t * t;
    std::vector<QPointF> current;
    size_t colour = 0;
    std::optional<QPointF> previous;
    auto close = [&] {
        lines.addLine(current, palette[colour % palette.size()]);
        current.clear();
    };
    auto moveTo = [&](QPointF pt) {
        close();
        current.push_back(pt);
    };
    for (const Stitch &s : p.stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        const QPointF pt(double(s.x - mx), double(s.y - my));
        if (s.flags.contains(StitchFlags::colorChange)) {
            close();
            ++colour;
            previous.reset();
            continue;
        }
        if (s.flags.intersects(StitchFlags{StitchFlags::jump, StitchFlags::trim})) {
            close();
            moveTo(pt);
        } else if (!previous) {
            moveTo(pt);
        } else {
            const QPointF d = pt - *previous;
            if (float(d.x() * d.x() + d.y() * d.y()) > t2) {
                close();
                moveTo(pt);
            } else {
                current.push_back(pt);
            }
        }
        previous = pt;
    }
    close();

    // Travel paths: every jump and trim from the stitch before it, and the first sewn stitch after a
    // trim or colour change joined to the stitch before it.
    const auto &st = p.stitches;
    // (At most one line per jump and trim and one after each trim and colour change: reserved, as a
    // design can hold millions.)
    constexpr StitchFlags moves{StitchFlags::jump, StitchFlags::trim, StitchFlags::colorChange};
    travel.reserve(2 * std::size_t(std::count_if(st.begin(), st.end(),
                                                 [&](const Stitch &s) { return s.flags.intersects(moves); })));
    if (st.size() >= 2 && !st[0].flags.contains(StitchFlags::end)) {
        bool settled = st[0].flags.contains(StitchFlags::jump) ||
                       !st[0].flags.intersects(StitchFlags{StitchFlags::trim, StitchFlags::colorChange});
        for (size_t i = 1; i < st.size(); ++i) {
            const Stitch &s = st[i];
            if (s.flags.contains(StitchFlags::end))
                break;
            const bool line = s.flags.contains(StitchFlags::jump) || s.flags.contains(StitchFlags::trim) ||
                              (s.flags.isDisjoint(StitchFlags::colorChange) && !settled);
            if (line)
                travel.push_back({st[i - 1].x - mx, st[i - 1].y - my, s.x - mx, s.y - my, 0});
            if (s.flags.contains(StitchFlags::jump))
                settled = true;
            else if (s.flags.intersects(StitchFlags{StitchFlags::trim, StitchFlags::colorChange}))
                settled = false;
            else
                settled = true;
        }
    }
    scene->travel = LineGrid(std::move(travel));
    std::vector<LineGrid::Line> markers;
    for (const TravelRun &run : PatternView::travelRuns(p))
        if (run.marked)
            markers.push_back({float(run.end.x()), float(run.end.y()), float(run.end.x()), float(run.end.y()), 0});
    scene->markers = LineGrid(std::move(markers));
    scene->minX = p.minX;
    scene->minY = p.minY;
    scene->width = p.maxX - p.minX;
    scene->height = p.maxY - p.minY;
    m_scene = std::move(scene);
}

PatternCanvasView::FrameKey PatternCanvasView::keyFor(QSizeF size, double ratio, const CanvasLayout &layout) const
{
    return {layout.scale, layout.offset, (size * ratio).toSize(), ratio, m_options};
}

PatternCanvasView::FrameKey PatternCanvasView::currentKey() const
{
    return keyFor(QSizeF(size()), devicePixelRatioF(), layoutNow());
}

bool PatternCanvasView::frameIsExact() const
{
    return m_frameKey && *m_frameKey == currentKey();
}

// A pan by whole pixels moves the kept frame and draws only the strips that came into view.
bool PatternCanvasView::panKeptFrame(const FrameKey &key) const
{
    if (!m_frameKey || m_frameKey->scale != key.scale || m_frameKey->pixels != key.pixels ||
        m_frameKey->pixelRatio != key.pixelRatio || m_frameKey->options != key.options)
        return false;
    const QSizeF moved = (key.offset - m_frameKey->offset) * key.pixelRatio;
    const int dx = qRound(moved.width()), dy = qRound(moved.height());
    const int w = key.pixels.width(), h = key.pixels.height();
    if (std::abs(moved.width() - dx) >= 1e-6 || std::abs(moved.height() - dy) >= 1e-6 || std::abs(dx) >= w ||
        std::abs(dy) >= h)
        return false;
    shiftFrame(dx, dy);
    std::vector<QRect> strips;
    if (dx != 0)
        strips.emplace_back(dx > 0 ? 0 : w + dx, 0, std::abs(dx), h);
    if (dy != 0)
        strips.emplace_back(std::max(dx, 0), dy > 0 ? 0 : h + dy, w - std::abs(dx), std::abs(dy));
    m_frameKey.reset();
    if (const std::vector<QRect> rest = takeFromPicture(key, strips); !rest.empty())
        drawFrame(m_frame, m_tools, *m_scene, key, markerSymbol(key.pixelRatio), rest, m_index.get(), m_travel.get());
    m_frameKey = key;
    return true;
}

// Copies into the kept frame, moved to `key`, the parts of `strips` its picture holds; returns the
// rest of them, to be drawn.
std::vector<QRect> PatternCanvasView::takeFromPicture(const FrameKey &key, std::span<const QRect> strips) const
{
    std::vector<QRect> rest;
    const QSizeF moved = (key.offset - m_pictureKey.offset) * key.pixelRatio;
    const int dx = qRound(moved.width()), dy = qRound(moved.height());
    if (m_picture.image.isNull() || m_pictureKey.scale != key.scale || m_pictureKey.pixels != key.pixels ||
        m_pictureKey.pixelRatio != key.pixelRatio || m_pictureKey.options != key.options ||
        std::abs(moved.width() - dx) >= 1e-6 || std::abs(moved.height() - dy) >= 1e-6) {
        rest.assign(strips.begin(), strips.end());
        return rest;
    }
    // Where the picture lies in the moved frame.
    const QRect held = m_picture.rect.translated(dx, dy);
    for (const QRect &strip : strips) {
        const QRect part = strip & held;
        if (part.isEmpty()) {
            rest.push_back(strip);
            continue;
        }
        for (int y = part.top(); y <= part.bottom(); ++y)
            std::memcpy(reinterpret_cast<QRgb *>(m_frame.scanLine(y)) + part.left(),
                        reinterpret_cast<const QRgb *>(m_picture.image.constScanLine(y - held.top())) +
                            (part.left() - held.left()),
                        std::size_t(part.width()) * sizeof(QRgb));
        // The strip's rows above and below the picture, and beside it within its rows.
        const QRect pieces[] = {QRect(QPoint(strip.left(), strip.top()), QPoint(strip.right(), part.top() - 1)),
                                QRect(QPoint(strip.left(), part.bottom() + 1), QPoint(strip.right(), strip.bottom())),
                                QRect(QPoint(strip.left(), part.top()), QPoint(part.left() - 1, part.bottom())),
                                QRect(QPoint(part.right() + 1, part.top()), QPoint(strip.right(), part.bottom()))};
        for (const QRect &piece : pieces)
            if (!piece.isEmpty())
                rest.push_back(piece);
    }
    return rest;
}

void PatternCanvasView::drawCanvas(QPainter &painter, QSizeF size, const CanvasLayout &layout) const
{
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const FrameKey key = keyFor(size, ratio, layout);
    if ((!m_frameKey || *m_frameKey != key) && !panKeptFrame(key)) {
        m_frameKey.reset();
        if (m_frame.size() != key.pixels)
            m_frame = QImage(key.pixels, QImage::Format_ARGB32_Premultiplied);
        m_frame.setDevicePixelRatio(ratio);
        if (m_frame.isNull())
            return;
        m_travel = travelLayerFor(*m_scene, key, m_travelLayers, [] {});
        drawWhole(m_frame, m_picture, m_pictures, m_tools, *m_scene, key, markerSymbol(ratio), m_travel.get());
        m_pictureKey = key;
        m_index = indexFor(*m_scene, key, std::move(m_index));
        m_frameKey = key;
    }
    painter.drawImage(QRectF(QPointF(0, 0), size), m_frame);
}

bool PatternCanvasView::paintFrame(QPainter &painter, QSizeF size, const CanvasLayout &layout)
{
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const FrameKey key = keyFor(size, ratio, layout);
    if ((m_frameKey && *m_frameKey == key) || panKeptFrame(key)) {
        painter.drawImage(QRectF(QPointF(0, 0), size), m_frame);
        return true;
    }
    // The kept frame stands in, scaled and moved to the new view, until the exact one is drawn.
    painter.fillRect(QRectF(QPointF(0, 0), size), QColor(kBackground));
    if (m_frameKey && !m_frame.isNull()) {
        const double k = key.scale / m_frameKey->scale;
        const QPointF from(m_frameKey->offset.width(), m_frameKey->offset.height());
        const QPointF to(key.offset.width(), key.offset.height());
        const QSizeF kept = QSizeF(m_frame.size()) / m_frameKey->pixelRatio;
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(to - from * k, kept * k), m_frame);
        painter.restore();
    }
    requestFrame(key);
    return false;
}

void PatternCanvasView::requestFrame(const FrameKey &key)
{
    if (key.pixels.isEmpty())
        return;
    if (m_rendering) {
        // Only the latest view waits; it is taken from the canvas when the running frame ends.
        m_renderPending = *m_rendering != key;
        return;
    }
    startRender(key);
}

void PatternCanvasView::startRender(const FrameKey &key)
{
    m_rendering = key;
    m_renderPending = false;
    // The worker holds only shared, unchanging inputs and copies: the canvas may go away meanwhile.
    m_watcher.setFuture(QtConcurrent::run([scene = m_scene, tools = m_workerTools, gate = m_renderGate,
                                           symbol = markerSymbol(key.pixelRatio), key, generation = ++m_generation,
                                           index = m_index, layered = m_travelLayers, pictures = m_pictures] {
        if (gate)
            gate(key.scale);
        Rendered done{QImage(key.pixels, QImage::Format_ARGB32_Premultiplied), key, generation, {}, {}, {}};
        done.image.setDevicePixelRatio(key.pixelRatio);
        if (!done.image.isNull()) {
            done.travel = travelLayerFor(*scene, key, layered, [&] { done.index = indexFor(*scene, key, index); });
            drawWhole(done.image, done.picture, pictures, *tools, *scene, key, symbol, done.travel.get());
        }
        return done;
    }));
}

// A finished frame is shown only if it is still the frame of the current view and newer than the
// one shown; then the view that waited, if any, is drawn next.
void PatternCanvasView::takeRendered()
{
    // (Taken out of the future rather than copied, so that the future holds no index: it would drop
    // it when the next frame is asked for, in the middle of a wheel notch.)
    Rendered done = m_watcher.future().takeResult();
    m_rendering.reset();
    const FrameKey now = currentKey();
    if (!done.image.isNull() && done.generation > m_takenGeneration && done.key == now) {
        m_frame = std::move(done.image);
        m_frameKey = done.key;
        std::swap(m_index, done.index);
        std::swap(m_travel, done.travel);
        std::swap(m_picture, done.picture);
        m_pictureKey = done.key;
        m_takenGeneration = done.generation;
        update();
    }
    // The index, layer and picture no longer needed (of a frame come too late, or the ones replaced)
    // go on a worker: giving their tens of megabytes back takes milliseconds this thread needs for
    // frames.
    if (done.index || done.travel || !done.picture.image.isNull())
        QThreadPool::globalInstance()->start([index = std::move(done.index), travel = std::move(done.travel),
                                              picture = std::move(done.picture.image)] {});
    if (std::exchange(m_renderPending, false) && (!m_frameKey || *m_frameKey != now))
        startRender(now);
}

const QImage &PatternCanvasView::markerSymbol(double ratio) const
{
    if (m_glyph.isNull() || m_glyph.devicePixelRatio() != ratio)
        m_glyph = Symbols::pixmap("scissors", QColor(255, 255, 255), 9, ratio).toImage();
    return m_glyph;
}

// Moves the frame's pixels by (dx, dy); what moves in from outside is left as it was.
void PatternCanvasView::shiftFrame(int dx, int dy) const
{
    const int w = m_frame.width(), h = m_frame.height();
    const int count = w - std::abs(dx);
    const int from = std::max(-dx, 0), to = std::max(dx, 0);
    auto move = [&](int y) {
        auto *line = reinterpret_cast<QRgb *>(m_frame.scanLine(y));
        const auto *source = reinterpret_cast<const QRgb *>(m_frame.constScanLine(y - dy));
        std::memmove(line + to, source + from, size_t(count) * sizeof(QRgb));
    };
    if (dy > 0)
        for (int y = h - 1; y >= dy; --y)
            move(y);
    else
        for (int y = 0; y < h + dy; ++y)
            move(y);
}

StitchFrame PatternCanvasView::stitchFrame(const FrameKey &key)
{
    const double r = key.pixelRatio;
    const double L = PatternView::lineWidth(key.scale);
    StitchFrame frame;
    frame.scale = key.scale * r;
    frame.origin = QPointF(key.offset.width(), key.offset.height()) * r;
    frame.width = L * r;
    frame.background = kBackground;
    if (PatternView::drawsShadow(key.scale)) {
        frame.shadowWidth = (L + 0.3) * r;
        frame.shadowOffset = 0.55 * L * r;
        frame.shadowColor = qRgba(0, 0, 0, qRound(0.14 * 255));
    }
    return frame;
}

std::shared_ptr<const StitchIndex> PatternCanvasView::indexFor(const Scene &scene, const FrameKey &key,
                                                               std::shared_ptr<const StitchIndex> kept)
{
    const StitchFrame frame = stitchFrame(key);
    if (kept && kept->fits(frame))
        return kept;
    return std::make_shared<const StitchIndex>(scene.lines, frame);
}

namespace {

// How travel lines are drawn at a pixel ratio: width, dash and gap, in pixels.
struct TravelStroke
{
    double width, on, off;
};

TravelStroke travelStroke(double ratio)
{
    return {0.8 * ratio, 3 * ratio, 3 * ratio};
}

} // namespace

std::shared_ptr<const DashLayer> PatternCanvasView::travelLayerFor(const Scene &scene, const FrameKey &key, bool made,
                                                                   const std::function<void()> &meanwhile)
{
    if (!made || !key.options.showTravelPaths || PatternView::travelOpacity(key.scale) <= 0 || scene.travel.empty()) {
        meanwhile();
        return {};
    }
    // No larger than a few frames' worth of memory: beyond that scale, the lines are fewer and
    // longer in each strip a pan exposes, and drawing them there costs less than the layer would.
    const qint64 most = std::min(kLayerPerPixel * qint64(key.pixels.width()) * qint64(key.pixels.height()), kLayerMost);
    const StitchFrame frame = stitchFrame(key);
    const TravelStroke stroke = travelStroke(key.pixelRatio);
    std::shared_ptr<DashLayer> layer =
        DashLayer::forLines(scene.travel, stroke.width, stroke.on, stroke.off, frame.scale, frame.origin, most);
    if (!layer) {
        meanwhile();
        return {};
    }
    // In bands of rows, taken in turn by the pool threads free right now and by this one once it has
    // done the rest. Only threads that started are waited for: a helper queued behind busy threads
    // (this one among them, as the worker runs on the pool) could keep this one waiting for good.
    const QRect held = layer->rect();
    const int count = (held.height() + kLayerBand - 1) / kLayerBand;
    std::atomic<int> next = 0;
    auto drawBands = [&] {
        StitchRaster raster;
        for (int band = next++; band < count; band = next++) {
            const int y = held.top() + band * kLayerBand;
            raster.drawLayer(*layer, scene.travel,
                             QRect(held.left(), y, held.width(), std::min(kLayerBand, held.bottom() + 1 - y)));
        }
    };
    QSemaphore finished;
    int started = 0;
    QThreadPool *pool = QThreadPool::globalInstance();
    while (started + 1 < count && pool->tryStart([&] {
        drawBands();
        finished.release();
    }))
        ++started;
    meanwhile();
    drawBands();
    finished.acquire(started);
    return layer;
}

// With `pictures`, the frame is drawn as part of a picture that holds the rest of the design around
// it too, when the two together stay small: a pan then takes what it exposes from there at the cost
// of its pixels, however many stitches lie there (at a low zoom, a strip may run along a whole
// edge of the design, where thousands of stitches lie on the same pixels).
void PatternCanvasView::drawWhole(QImage &image, Picture &picture, bool pictures, Tools &tools, const Scene &scene,
                                  const FrameKey &key, const QImage &glyph, const DashLayer *travel)
{
    picture = Picture{};
    const double r = key.pixelRatio;
    const QRect view(QPoint(0, 0), key.pixels);
    // The design with room around it, in the frame's pixels (counted in doubles: at a high zoom its
    // far side lies beyond any pixel number).
    const double room = std::ceil(kPictureRoom * r);
    const double left = std::floor(std::min(key.offset.width() * r - room, 0.0));
    const double top = std::floor(std::min(key.offset.height() * r - room, 0.0));
    const double right =
        std::ceil(std::max((key.offset.width() + double(scene.width) * key.scale) * r + room, double(view.right())));
    const double bottom =
        std::ceil(std::max((key.offset.height() + double(scene.height) * key.scale) * r + room, double(view.bottom())));
    const double most = double(kPictureFrames) * double(view.width()) * double(view.height());
    if (!pictures || view.isEmpty() || !((right - left + 1) * (bottom - top + 1) <= most)) {
        drawFrame(image, tools, scene, key, glyph, {}, nullptr, travel);
        return;
    }
    const QRect rect{QPoint(int(left), int(top)), QPoint(int(right), int(bottom))};
    if (rect == view) {
        drawFrame(image, tools, scene, key, glyph, {}, nullptr, travel);
        picture = Picture{image.copy(), rect};
        return;
    }
    // The picture is the frame of a larger image whose top left corner lies at rect's.
    FrameKey whole = key;
    whole.pixels = rect.size();
    whole.offset -= QSizeF(rect.left(), rect.top()) / r;
    picture = Picture{QImage(rect.size(), QImage::Format_ARGB32_Premultiplied), rect};
    if (picture.image.isNull()) {
        picture = Picture{};
        drawFrame(image, tools, scene, key, glyph, {}, nullptr, travel);
        return;
    }
    picture.image.setDevicePixelRatio(r);
    drawFrame(picture.image, tools, scene, whole, glyph, {}, nullptr, travel);
    for (int y = 0; y < view.height(); ++y)
        std::memcpy(image.scanLine(y),
                    reinterpret_cast<const QRgb *>(picture.image.constScanLine(y - rect.top())) - rect.left(),
                    std::size_t(view.width()) * sizeof(QRgb));
}

// Draws the frame of `key` into `image` (of key.pixels), or just the rectangles `only` (with the
// index of the frame's scale and the layer of its travel lines, when there are such). Reads
// nothing but its arguments, so it runs on any thread.
void PatternCanvasView::drawFrame(QImage &image, Tools &tools, const Scene &scene, const FrameKey &key,
                                  const QImage &glyph, std::span<const QRect> only, const StitchIndex *index,
                                  const DashLayer *travel)
{
    StitchRaster &raster = tools.raster;
    const double r = key.pixelRatio;
    const StitchFrame frame = stitchFrame(key);
    raster.render(image, scene.lines, frame, only, index);

    if (key.options.showTravelPaths) {
        if (const double a = PatternView::travelOpacity(key.scale); a > 0 && !scene.travel.empty()) {
            // (Placed as they are drawn: a drag step builds no copy of every travel line.)
            const QColor colour = QColor::fromRgbF(0.2f, 0.55f, 0.95f, float(a));
            const TravelStroke stroke = travelStroke(r);
            raster.strokeDashed(image, scene.travel, colour.rgba(), stroke.width, stroke.on, stroke.off, only,
                                frame.scale, frame.origin, travel);
        }
    }
    if (key.options.showTrimMarkers) {
        if (const double a = PatternView::markerOpacity(key.scale); a > 0)
            drawMarkers(image, tools, scene, key, a, glyph, only);
    }
}

// Every marker is the same picture: it is drawn once for each quarter-pixel position and then
// copied, which keeps thousands of markers cheap; the pictures are kept for the next frame of the
// same symbol and opacity (a drag step draws a few markers).
void PatternCanvasView::drawMarkers(QImage &image, Tools &tools, const Scene &scene, const FrameKey &key,
                                    double opacity, const QImage &glyph, std::span<const QRect> only)
{
    const double ratio = key.pixelRatio;
    QColor fill = QColor::fromRgbF(0.93f, 0.27f, 0.3f);
    fill.setAlphaF(float(opacity));
    QColor ring(255, 255, 255);
    ring.setAlphaF(float(opacity));
    const QSizeF glyphSize = QSizeF(glyph.size()) / glyph.devicePixelRatio();
    const int half = int(std::ceil(9 * ratio)) + 1; // radius 7.5 plus half the 1.4 ring, and a pixel
    if (tools.spriteGlyph != glyph.cacheKey() || tools.spriteRatio != ratio || tools.spriteOpacity != opacity) {
        tools.sprites.fill(QImage());
        tools.spriteGlyph = glyph.cacheKey();
        tools.spriteRatio = ratio;
        tools.spriteOpacity = opacity;
    }
    auto sprite = [&](int fx, int fy) -> const QImage & {
        QImage &picture = tools.sprites[size_t(fy * 4 + fx)];
        if (!picture.isNull())
            return picture;
        picture = QImage(2 * half + 1, 2 * half + 1, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(half + fx / 4.0, half + fy / 4.0);
        painter.scale(ratio, ratio);
        painter.setPen(QPen(ring, 1.4));
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(-7.5, -7.5, 15, 15));
        painter.setOpacity(opacity);
        painter.drawImage(QRectF(QPointF(-glyphSize.width() / 2, -glyphSize.height() / 2), glyphSize), glyph,
                          QRectF(glyph.rect()));
        return picture;
    };
    CanvasLayout layout;
    layout.scale = key.scale;
    layout.offset = key.offset;
    layout.minX = scene.minX;
    layout.minY = scene.minY;
    const QRectF visible = QRectF(QPointF(0, 0), QSizeF(image.size())).adjusted(-half, -half, half, half);
    // Only the markers near what is drawn are looked at: the grid's, for each part (in design
    // units, a pixel more on each side against rounding), drawn in their order, each once.
    std::vector<const LineGrid::Line *> &near = tools.nearMarkers;
    near.clear();
    const QRect whole = image.rect();
    for (const QRect &part : only.empty() ? std::span<const QRect>(&whole, 1) : only) {
        const QRectF pixels = QRectF(part).adjusted(-half - 1, -half - 1, half + 1, half + 1);
        auto design = [&](QPointF p) {
            return QPointF((p.x() / ratio - key.offset.width()) / key.scale + double(scene.minX),
                           (p.y() / ratio - key.offset.height()) / key.scale + double(scene.minY));
        };
        scene.markers.forEachNear(QRectF(design(pixels.topLeft()), design(pixels.bottomRight())).normalized(),
                                  [&](const LineGrid::Line &marker) { near.push_back(&marker); });
    }
    std::sort(near.begin(), near.end(),
              [](const LineGrid::Line *a, const LineGrid::Line *b) { return a->index < b->index; });
    near.erase(std::unique(near.begin(), near.end()), near.end());
    // (Bounds compared inline rather than with QRectF and QRect, out of line: this runs for every
    // marker near what is drawn on every drag step.)
    const double left = visible.left(), right = visible.right(), top = visible.top(), bottom = visible.bottom();
    for (const LineGrid::Line *marker : near) {
        const QPointF c = layout.map(marker->x1, marker->y1) * ratio;
        if (c.x() < left || c.x() > right || c.y() < top || c.y() > bottom)
            continue;
        const int qx = int(std::floor(c.x() * 4 + 0.5)), qy = int(std::floor(c.y() * 4 + 0.5));
        const QPoint at((qx >> 2) - half, (qy >> 2) - half);
        if (only.empty())
            blendSprite(image, sprite(qx & 3, qy & 3), at, image.rect());
        for (const QRect &clip : only)
            if (at.x() <= clip.right() && clip.left() <= at.x() + 2 * half && at.y() <= clip.bottom() &&
                clip.top() <= at.y() + 2 * half)
                blendSprite(image, sprite(qx & 3, qy & 3), at, clip);
    }
}

void PatternCanvasView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFrame(painter, QSizeF(size()), layoutNow());
}

void PatternCanvasView::reportFitScale(bool force)
{
    const double fit = layoutNow().fitScale;
    if (!force && m_reportedFit && *m_reportedFit == fit)
        return;
    m_reportedFit = fit;
    emit fitScaleChanged(fit);
}

void PatternCanvasView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_reportedFit)
        reportFitScale(false);
}

void PatternCanvasView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reportFitScale(true);
}

void PatternCanvasView::wheelEvent(QWheelEvent *event)
{
    // Vertical wheel zooms about the pointer; horizontal-only scrolling is left alone.
    const QPoint pixels = event->pixelDelta();
    const bool precise = !pixels.isNull();
    const double delta = precise ? pixels.y() : event->angleDelta().y() / 120.0;
    if (delta == 0) {
        event->ignore();
        return;
    }
    PatternViewport v = m_viewport;
    if (PatternView::zoomAtPoint(v, delta, precise, event->position(), QSizeF(size())))
        edit(v);
    event->accept();
}

void PatternCanvasView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressAt = event->position();
    m_dragging = false;
}

void PatternCanvasView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressAt)
        return;
    const QPointF d = event->position() - *m_pressAt;
    if (!m_dragging && std::hypot(d.x(), d.y()) < PatternView::dragThreshold)
        return;
    m_dragging = true;
    m_drag = QSizeF(d.x(), d.y());
    update();
}

void PatternCanvasView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressAt || event->button() != Qt::LeftButton)
        return;
    const QPointF d = event->position() - *m_pressAt;
    const bool dragged = m_dragging || std::hypot(d.x(), d.y()) >= PatternView::dragThreshold;
    m_pressAt.reset();
    m_dragging = false;
    m_drag = QSizeF(0, 0);
    if (!dragged) {
        update();
        return;
    }
    PatternViewport v = m_viewport;
    PatternView::commitDrag(v, QSizeF(d.x(), d.y()));
    edit(v);
}

bool PatternCanvasView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *g = static_cast<QNativeGestureEvent *>(event);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            m_magnify *= 1 + g->value();
            update();
            return true;
        }
        if (g->gestureType() == Qt::EndNativeGesture && m_magnify != 1) {
            PatternViewport v = m_viewport;
            PatternView::commitMagnification(v, m_magnify);
            m_magnify = 1;
            edit(v);
            return true;
        }
    }
    return QWidget::event(event);
}

} // namespace loomcast
