#pragma once

// Draws one decoded design at any zoom: thread-coloured stitches with a soft shadow, optional
// dashed travel paths and optional trim markers. Zoom and pan belong to the owner: the canvas
// draws the viewport it was given and reports a finished drag, pinch or wheel step through
// `viewportEdited`; the owner stores it and passes it back with `setViewport`.
//
//     auto *canvas = new PatternCanvasView(pattern, this);
//     connect(canvas, &PatternCanvasView::viewportEdited, this, &Owner::setViewport);
//     connect(canvas, &PatternCanvasView::fitScaleChanged, this, [this](double s) { m_fitScale = s; });

#include "PatternViewport.h"
#include "StitchRaster.h"

#include <QFutureWatcher>
#include <QImage>
#include <QLineF>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <span>

namespace loomcast {

class PatternCanvasView : public QWidget
{
    Q_OBJECT
public:
    explicit PatternCanvasView(std::shared_ptr<const EmbPattern> pattern, QWidget *parent = nullptr);

    void setViewport(const PatternViewport &viewport);
    PatternViewport viewport() const { return m_viewport; }
    void setOptions(const PatternDisplayOptions &options);
    PatternDisplayOptions options() const { return m_options; }
    // The layout of the current size, viewport and live gesture.
    CanvasLayout layoutNow() const;

    // Draws the exact frame into `painter` on this thread (tests and the benchmark). The frame is
    // drawn into an image kept for the next call, which reuses it while scale, offset, size and
    // options stay the same, and after a pan by whole pixels draws only the strips that came into view.
    void drawCanvas(QPainter &painter, QSizeF size, const CanvasLayout &layout) const;

    // What a paint event draws: the kept frame when it matches (or, after a pan by whole pixels, the
    // kept frame moved and the strips that came into view drawn); otherwise the kept frame scaled
    // and moved to the new view, the rest in the background colour, while the exact frame is drawn
    // on a worker thread and shown once it is done. Returns whether the exact frame was drawn.
    bool paintFrame(QPainter &painter, QSizeF size, const CanvasLayout &layout);
    // Whether the frame a paint draws now is the exact one for the current view and size.
    bool frameIsExact() const;

    // Tests: called on the worker thread with the frame's scale before each frame is drawn there.
    void setRenderGateForTesting(std::function<void(double scale)> gate) { m_renderGate = std::move(gate); }
    // Tests: whether whole frames make a layer of their travel lines for the pans that follow (without
    // one, a pan draws the travel lines in the strips it exposes), and whether the kept frame has one.
    void setTravelLayersForTesting(bool made) { m_travelLayers = made; }
    bool holdsTravelLayerForTesting() const { return m_travel != nullptr; }
    // Tests: whether whole frames are drawn with the rest of the design around them when that stays
    // small (a pan then takes the strips it exposes from there), and whether the kept frame has it.
    void setFramePicturesForTesting(bool made) { m_pictures = made; }
    bool holdsFramePictureForTesting() const { return !m_picture.image.isNull(); }

signals:
    void viewportEdited(const loomcast::PatternViewport &viewport);
    void fitScaleChanged(double fitScale);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct FrameKey
    {
        double scale = 0;
        QSizeF offset;
        QSize pixels;
        double pixelRatio = 0;
        PatternDisplayOptions options;
        friend bool operator==(const FrameKey &, const FrameKey &) = default;
    };
    // What a frame is drawn from; never changed once built, so a worker may read it at any time.
    struct Scene;
    // A whole frame drawn over more than the view: the view and all of the design around it, at the
    // frame's scale and origin. `rect` is where it lies in the frame's pixels.
    struct Picture
    {
        QImage image;
        QRect rect;
    };
    struct Rendered
    {
        QImage image;
        FrameKey key;
        quint64 generation = 0;
        std::shared_ptr<const StitchIndex> index; // for the frame's scale
        std::shared_ptr<const DashLayer> travel;  // for the frame's scale and origin
        Picture picture;                          // of the frame, when it stays small
    };
    static StitchFrame stitchFrame(const FrameKey &key);
    // The index of `key`'s scale: `kept` when it fits, else a new one.
    static std::shared_ptr<const StitchIndex> indexFor(const Scene &scene, const FrameKey &key,
                                                       std::shared_ptr<const StitchIndex> kept);
    // What one thread draws frames with: its raster, and the trim marker's pictures (one for each
    // quarter-pixel position), kept while the symbol, pixel ratio and opacity stay the same.
    struct Tools
    {
        StitchRaster raster;
        std::array<QImage, 16> sprites;
        qint64 spriteGlyph = 0;
        double spriteRatio = 0;
        double spriteOpacity = -1;
        std::vector<const LineGrid::Line *> nearMarkers; // kept for the next frame's markers
    };
    // The travel lines of `key`'s frame drawn over the whole design, when showing them at that
    // scale needs one and it stays small; `meanwhile` runs on this thread while other threads draw.
    static std::shared_ptr<const DashLayer> travelLayerFor(const Scene &scene, const FrameKey &key, bool made,
                                                           const std::function<void()> &meanwhile);
    // Draws the whole frame of `key` into `image`, and `picture` around it when that is made.
    static void drawWhole(QImage &image, Picture &picture, bool pictures, Tools &tools, const Scene &scene,
                          const FrameKey &key, const QImage &glyph, const DashLayer *travel);
    static void drawFrame(QImage &image, Tools &tools, const Scene &scene, const FrameKey &key, const QImage &glyph,
                          std::span<const QRect> only, const StitchIndex *index = nullptr,
                          const DashLayer *travel = nullptr);
    static void drawMarkers(QImage &image, Tools &tools, const Scene &scene, const FrameKey &key, double opacity,
                            const QImage &glyph, std::span<const QRect> only);
    FrameKey keyFor(QSizeF size, double ratio, const CanvasLayout &layout) const;
    FrameKey currentKey() const;
    bool panKeptFrame(const FrameKey &key) const;
    std::vector<QRect> takeFromPicture(const FrameKey &key, std::span<const QRect> strips) const;
    void shiftFrame(int dx, int dy) const;
    const QImage &markerSymbol(double ratio) const;
    void requestFrame(const FrameKey &key);
    void startRender(const FrameKey &key);
    void takeRendered();
    void buildPaths();
    void reportFitScale(bool force);
    void edit(const PatternViewport &viewport);

    std::shared_ptr<const EmbPattern> m_pattern;
    PatternViewport m_viewport;
    PatternDisplayOptions m_options;
    std::shared_ptr<const Scene> m_scene;
    double m_magnify = 1;
    QSizeF m_drag{0, 0};
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    std::optional<double> m_reportedFit;
    mutable Tools m_tools;
    mutable QImage m_frame;
    mutable std::optional<FrameKey> m_frameKey;
    // The stitches bucketed for the kept frame's scale, so that a pan draws the strips it exposes at
    // the cost of what lies in them; made with each whole frame (on the worker, mostly).
    mutable std::shared_ptr<const StitchIndex> m_index;
    // The travel lines of the kept frame's scale over the whole design, so that a pan takes the
    // strips it exposes from there however many travel lines cross them; made with each whole frame.
    mutable std::shared_ptr<const DashLayer> m_travel;
    bool m_travelLayers = true;
    // The kept frame's picture, of the frame drawn whole at m_pictureKey, when it has one: a pan takes
    // the strips it exposes from there as long as they lie in it.
    mutable Picture m_picture;
    mutable FrameKey m_pictureKey;
    bool m_pictures = true;
    mutable QImage m_glyph; // the trim marker's symbol, white, at m_glyph's pixel ratio
    // One frame at a time is drawn on a worker, with its own raster; a newer view waits as the one
    // next frame, drawn for whatever the view is when the running one ends.
    std::shared_ptr<Tools> m_workerTools = std::make_shared<Tools>();
    std::function<void(double)> m_renderGate;
    std::optional<FrameKey> m_rendering;
    bool m_renderPending = false;
    quint64 m_generation = 0;
    quint64 m_takenGeneration = 0;
    QFutureWatcher<Rendered> m_watcher; // destroyed first: a frame finishing later is not delivered
};

} // namespace loomcast
