// Paint times of the pattern canvas (1M stitches, 1080×660 view) at fit and at 10×, offscreen into
// an image, CPU time of this thread, best of 9. On the GUI thread: the frame painted right after one
// wheel notch (e^0.15, about the view's centre: the kept frame scaled, while the exact frame is drawn
// on the worker), a frame after one drag step (the kept frame moves and only the strips that came
// into view are drawn) and a repaint of an unchanged frame. The worker's time for the exact frame is
// that of a whole frame drawn by the same code on this thread; the wall time until the worker's frame
// is shown is printed as well. Goal: every GUI-thread frame (wheel notch, drag step, repaint) under
// 16 ms on one core, at fit and at 10×, for each design; each is judged.
//
// Three designs: random stitches of up to ±60 units per axis wandering over 2000×2000 units (3 % jumps
// and trims, so that travel paths and markers show at fit), and a dense 300×300 mm design of fill
// areas (rows 0.4 mm apart, stitches up to 4 mm, at any angle, points in whole units) and satin
// columns (4 mm wide) laid over each other some 17 deep, denser than most real designs; and a
// lettering-like design tiled to 1M stitches: small satin letters of 40 to 200 stitches, each
// reached by a jump from the one before, so that the travel paths are many and long.

#include "previews/ui/PatternCanvasView.h"

#include "PreviewFixtures.h"
#include "support/embroidery/EmbFixtures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdlib.h>
#include <string>
#include <time.h>
#include <vector>

using namespace loomcast;

namespace {

constexpr int kFrames = 9;

double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

EmbPattern layeredDesign(std::size_t stitchCount)
{
    static constexpr std::uint32_t colors[] = {0xE8A900, 0x0A55A3, 0xED171F, 0x70BC1F, 0x6A1C8A, 0x000000,
                                               0xFFFF00, 0x0E1F7C, 0xF0F0F0, 0x2F7E20, 0xFF9900, 0x134A46};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> where(0, 2600), extent(150, 600);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_real_distribution<float> turn(0, 3.14159265f);
    EmbPattern p;
    for (std::uint32_t c : colors)
        p.threadColors.push_back(EmbColor::fromRgb(c));
    int objects = 0;
    while (p.stitches.size() < stitchCount) {
        const float x0 = where(rng), y0 = where(rng);
        const float w = std::min(extent(rng), 3000 - x0), h = std::min(extent(rng), 3000 - y0);
        if (objects > 0 && objects % 90 == 0)
            p.addStitch(x0, y0, StitchFlags::colorChange);
        else if (objects > 0)
            p.addStitch(x0, y0, StitchFlags::trim);
        ++objects;
        // Rows run at the object's own angle; files keep whole units, so points are rounded.
        const float angle = turn(rng), c = std::cos(angle), sn = std::sin(angle);
        auto add = [&](float u, float v) {
            const float x = std::clamp(x0 + w / 2 + u * c - v * sn, 0.0f, 3000.0f);
            const float y = std::clamp(y0 + h / 2 + u * sn + v * c, 0.0f, 3000.0f);
            p.addStitch(std::round(x), std::round(y));
        };
        if (kind(rng) < 7) {
            // Fill: rows 4 units apart, back and forth, stitches up to 40 units with staggered ends.
            int row = 0;
            for (float v = -h / 2; v <= h / 2; v += 4, ++row) {
                const float sign = row % 2 == 0 ? 1 : -1;
                const float shift = float(row % 3) * 13;
                add(-sign * w / 2, v);
                for (float d = 40 - shift; d < w; d += 40)
                    add(sign * (d - w / 2), v);
                add(sign * w / 2, v);
            }
        } else {
            // Satin column, 40 units wide, 4 units per stitch pair.
            for (float u = -w / 2; u <= w / 2; u += 4) {
                add(u, -20);
                add(u + 2, 20);
            }
        }
    }
    p.addStitch(0, 0, StitchFlags::end);
    p.updateBounds();
    return p;
}

// A name panel as a lettering design is sewn: 26 letter shapes of satin stitches (zig-zag along a
// few strokes), a jump between letters and a trim after each word, colour changes per line, the
// whole panel repeated as tiles until the design holds `stitchCount` stitches.
EmbPattern letteringDesign(std::size_t stitchCount)
{
    static constexpr std::uint32_t colors[] = {0x1A1A2E, 0xED171F, 0x0A55A3, 0x2F7E20};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0, 1);
    // Each letter: two to four strokes between points of a 60×90 cell.
    std::vector<std::vector<QPointF>> letters(26);
    for (auto &strokes : letters) {
        const int n = 2 + int(unit(rng) * 3);
        for (int k = 0; k <= n; ++k)
            strokes.emplace_back(unit(rng) * 60, unit(rng) * 90);
    }
    EmbPattern p;
    for (std::uint32_t c : colors)
        p.threadColors.push_back(EmbColor::fromRgb(c));
    int line = 0;
    float tileX = 0, tileY = 0;
    while (p.stitches.size() < stitchCount) {
        for (int row = 0; row < 6 && p.stitches.size() < stitchCount; ++row, ++line) {
            if (line > 0)
                p.addStitch(tileX, tileY + row * 120, StitchFlags::colorChange);
            for (int column = 0; column < 24; ++column) {
                const auto &strokes = letters[std::size_t(unit(rng) * 26) % 26];
                const float x0 = tileX + column * 75, y0 = tileY + row * 120;
                p.addStitch(x0 + float(strokes[0].x()), y0 + float(strokes[0].y()),
                            column % 6 == 0 ? StitchFlags::trim : StitchFlags::jump);
                for (std::size_t k = 1; k < strokes.size(); ++k) {
                    const QPointF a = strokes[k - 1], b = strokes[k];
                    const QPointF d = b - a;
                    const double length = std::hypot(d.x(), d.y());
                    const int pairs = std::max(2, int(length / 4));
                    const QPointF n = length > 0 ? QPointF(-d.y(), d.x()) / length * 8 : QPointF(0, 8);
                    for (int i = 0; i <= pairs; ++i) {
                        const QPointF c = a + d * (double(i) / pairs);
                        const QPointF side = i % 2 == 0 ? n : -n;
                        p.addStitch(x0 + float(std::round(c.x() + side.x())), y0 + float(std::round(c.y() + side.y())));
                    }
                }
            }
        }
        tileX += 1900;
        if (tileX > 1900 * 4) {
            tileX = 0;
            tileY += 760;
        }
    }
    p.addStitch(0, 0, StitchFlags::end);
    p.updateBounds();
    return p;
}

double wallMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Verdict
{
    std::string name;
    double zoom;
    double wheel, drag, repaint;
};

// Best frame times at zoom 1 and 10, one verdict per zoom.
std::vector<Verdict> measure(const char *name, std::shared_ptr<const EmbPattern> design, const QString &saveTo)
{
    PatternCanvasView canvas(design);
    const QSize size(1080, 660);
    canvas.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    auto timed = [&](const PatternViewport &viewport, auto &&draw) {
        canvas.setViewport(viewport);
        const double start = threadMs();
        draw();
        return threadMs() - start;
    };
    auto whole = [&] { canvas.drawCanvas(painter, QSizeF(size), canvas.layoutNow()); };
    auto paint = [&] { canvas.paintFrame(painter, QSizeF(size), canvas.layoutNow()); };
    std::vector<Verdict> verdicts;
    for (double zoom : {1.0, 10.0}) {
        double full = 1e9, interim = 1e9, exact = 1e9, pan = 1e9, repaint = 1e9;
        for (int i = 0; i < kFrames; ++i) {
            // A scale a millionth apart: nothing of the frame before can be kept.
            const double z = zoom * (1 + 1e-6 * (i % 2));
            full = std::min(full, timed({z, QSizeF(0, 0)}, whole));
            // One step of a drag.
            pan = std::min(pan, timed({z, QSizeF(7, -3)}, paint));
            repaint = std::min(repaint, timed({z, QSizeF(7, -3)}, paint));
            // One wheel notch: the kept frame scaled now, the exact frame from the worker later.
            PatternViewport notch{z, QSizeF(7, -3)};
            PatternView::zoomAtPoint(notch, 1, false, QPointF(size.width() / 2.0, size.height() / 2.0), QSizeF(size));
            const double asked = wallMs();
            interim = std::min(interim, timed(notch, paint));
            if (i == kFrames - 1 && !saveTo.isEmpty())
                image.save(QString("%1/bench-canvas-%2-%3x-interim.png")
                               .arg(saveTo, QString(name).section(' ', 0, 0))
                               .arg(zoom));
            while (!canvas.frameIsExact() && wallMs() - asked < 10'000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            exact = std::min(exact, wallMs() - asked);
            paint();
        }
        verdicts.push_back({name, zoom, interim, pan, repaint});
        if (!saveTo.isEmpty())
            image.save(QString("%1/bench-canvas-%2-%3x.png").arg(saveTo, QString(name).section(' ', 0, 0)).arg(zoom));
        std::printf("%s, %zu stitches, zoom %4.1f (scale %.3f): GUI thread: after a wheel notch %.2f ms, after a "
                    "7×3 px drag step %.1f ms, repaint %.2f ms; worker: exact frame %.1f ms (shown after %.1f ms)\n",
                    name, design->stitches.size(), zoom, zoom * canvas.layoutNow().fitScale, interim, pan, repaint,
                    full, exact);
    }
    return verdicts;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An optional folder receives the last frame of each design and zoom as PNG.
    const QString saveTo = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::vector<Verdict> all;
    for (auto &&v :
         measure("random", std::make_shared<const EmbPattern>(fixtures::generatedDesign(1'000'000, 12, 7)), saveTo))
        all.push_back(v);
    for (auto &&v : measure("layered 300 mm", std::make_shared<const EmbPattern>(layeredDesign(1'000'000)), saveTo))
        all.push_back(v);
    for (auto &&v : measure("lettering tiled", std::make_shared<const EmbPattern>(letteringDesign(1'000'000)), saveTo))
        all.push_back(v);
    bool pass = true;
    std::printf("\nGUI-thread frames, goal under 16 ms each:\n");
    for (const Verdict &v : all) {
        for (auto [kind, ms] :
             {std::pair{"wheel notch", v.wheel}, std::pair{"drag step", v.drag}, std::pair{"repaint", v.repaint}}) {
            const bool ok = ms < 16;
            pass = pass && ok;
            std::printf("  %-16s zoom %4.1f  %-12s %6.2f ms  %s\n", v.name.c_str(), v.zoom, kind, ms,
                        ok ? "PASS" : "FAIL");
        }
    }
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return pass ? 0 : 1;
}
