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

#include <QPainterPath>
#include <QWidget>

#include <memory>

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

    // Draws one frame into `painter` (also used by the benchmark).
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
    // One thread-coloured run of polylines, in design units relative to (minX, minY).
    struct Segment
    {
        std::vector<std::vector<QPointF>> lines;
        QColor color;
    };
    void strokeSegments(QPainter &painter, const CanvasLayout &layout, QPointF shift, const QPen *shadow) const;
    void buildPaths();
    void reportFitScale(bool force);
    void edit(const PatternViewport &viewport);

    std::shared_ptr<const EmbPattern> m_pattern;
    PatternViewport m_viewport;
    PatternDisplayOptions m_options;
    std::vector<Segment> m_segments; // design units
    size_t m_pointCount = 0;         // points in all segments
    QPainterPath m_travel;           // design units
    std::vector<TravelRun> m_runs;
    double m_magnify = 1;
    QSizeF m_drag{0, 0};
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    std::optional<double> m_reportedFit;
};

} // namespace loomcast
