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

#include <QImage>
#include <QLineF>
#include <QWidget>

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

    // Draws one frame into `painter` (also used by the benchmark). The frame is drawn into an image
    // kept for the next call, which reuses it while scale, offset, size and options stay the same,
    // and after a pan by whole pixels draws only the strips that came into view.
    void drawCanvas(QPainter &painter, QSizeF size, const CanvasLayout &layout) const;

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
    void renderFrame(const FrameKey &key, const CanvasLayout &layout, std::span<const QRect> only) const;
    void shiftFrame(int dx, int dy) const;
    void drawMarkers(const CanvasLayout &layout, double opacity, double ratio, std::span<const QRect> only) const;
    void buildPaths();
    void reportFitScale(bool force);
    void edit(const PatternViewport &viewport);

    std::shared_ptr<const EmbPattern> m_pattern;
    PatternViewport m_viewport;
    PatternDisplayOptions m_options;
    StitchLines m_lines;          // design units relative to (minX, minY)
    std::vector<QLineF> m_travel; // design units relative to (minX, minY)
    std::vector<TravelRun> m_runs;
    double m_magnify = 1;
    QSizeF m_drag{0, 0};
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    std::optional<double> m_reportedFit;
    mutable StitchRaster m_raster;
    mutable QImage m_frame;
    mutable std::optional<FrameKey> m_frameKey;
};

} // namespace loomcast
