// Paint time of one frame of the pattern canvas (1M stitches, 1080×660 view) at fit and at 10×,
// offscreen into an image, CPU time of this thread. Target: a frame at fit under 16 ms on one core.

#include "previews/ui/PatternCanvasView.h"

#include "PreviewFixtures.h"
#include "support/embroidery/EmbFixtures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <time.h>

using namespace loomcast;

namespace {

double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto design = std::make_shared<const EmbPattern>(fixtures::generatedDesign(1'000'000, 12, 7));
    PatternCanvasView canvas(design);
    const QSize size(1080, 660);
    canvas.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (double zoom : {1.0, 10.0}) {
        canvas.setViewport({zoom, QSizeF(0, 0)});
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            QPainter painter(&image);
            const double start = threadMs();
            canvas.drawCanvas(painter, QSizeF(size), canvas.layoutNow());
            painter.end();
            best = std::min(best, threadMs() - start);
        }
        std::printf("1M stitches, zoom %4.1f (scale %.3f): best of 5 %.1f ms per frame\n", zoom,
                    canvas.layoutNow().scale, best);
    }
    return 0;
}
