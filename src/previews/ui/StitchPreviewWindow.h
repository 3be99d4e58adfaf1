#pragma once

// The design preview window: toolbar (name, format, overlay switches, zoom, Fit, 1:1, info panel
// switch), the pattern canvas and an info sidebar. The shell registers it with the window router
// as "stitch-preview", one window per StitchPreviewKey:
//
//     router->registerWindow("stitch-preview",
//         [](const QVariant &v) { return new StitchPreviewWindow(v.value<StitchPreviewKey>()); },
//         [](const QVariant &v) { return v.value<StitchPreviewKey>().id(); });
//
// The design comes from the preview service; tests pass their own loader.

#include "PatternViewport.h"
#include "StitchPreviewKey.h"
#include "previews/PreviewDecoding.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QSlider;
class QStackedWidget;
class QScrollArea;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace loomcast {

class PatternCanvasView;
class OverlayToggle;
namespace PlainText {
class ElidedLabel;
}

class StitchPreviewWindow : public QWidget
{
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<std::optional<LoadedPattern>>(StitchPreviewKey)>;

    // Without a loader the design comes from EmbroideryPreviewService::shared().
    explicit StitchPreviewWindow(StitchPreviewKey key, Loader loader = {}, QWidget *parent = nullptr);

    const StitchPreviewKey &key() const { return m_key; }
    PatternViewport viewport() const { return m_viewport; }
    PatternDisplayOptions options() const { return m_options; }
    double fitScale() const { return m_fitScale; }
    bool sidebarVisible() const { return m_sidebarVisible; }
    bool isLoaded() const { return m_loaded.has_value(); }
    bool loadFailed() const { return m_loadFailed; }
    PatternCanvasView *canvas() const { return m_canvas; }

    void zoomOut();
    void zoomIn();
    void setZoom(double zoom);
    void showActualSize();
    void fitToWindow();
    void toggleSidebar();
    void setViewport(const PatternViewport &viewport);
    void setOptions(const PatternDisplayOptions &options);

    // The window title: the design's name when it has one, else the file name.
    QString titleText() const;

private:
    void buildToolbar(QVBoxLayout *outer);
    void loadDesign();
    void showResult(std::optional<LoadedPattern> result);
    void rebuildSidebar();
    void syncControls();

    StitchPreviewKey m_key;
    Loader m_loader;
    std::optional<LoadedPattern> m_loaded;
    bool m_loadFailed = false;
    PatternViewport m_viewport;
    PatternDisplayOptions m_options;
    double m_fitScale = 1;
    bool m_sidebarVisible = true;

    QLabel *m_fileSymbol = nullptr;
    PlainText::ElidedLabel *m_title = nullptr;
    QLabel *m_badge = nullptr;
    OverlayToggle *m_trims = nullptr;
    OverlayToggle *m_jumps = nullptr;
    QToolButton *m_zoomOut = nullptr;
    QSlider *m_slider = nullptr;
    QToolButton *m_zoomIn = nullptr;
    QPushButton *m_fit = nullptr;
    QPushButton *m_actual = nullptr;
    QToolButton *m_sidebarButton = nullptr;
    QStackedWidget *m_main = nullptr;
    QWidget *m_loadingPage = nullptr;
    QWidget *m_failedPage = nullptr;
    QLabel *m_failedSymbol = nullptr;
    PatternCanvasView *m_canvas = nullptr;
    QWidget *m_sidebarDivider = nullptr;
    QScrollArea *m_sidebar = nullptr;
    int m_generation = 0;
};

} // namespace loomcast
