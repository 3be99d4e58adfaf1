// Paint times of the pattern canvas (1080×660 view) at fit, 1.5×, 3×, 5×, 10× and 40×, offscreen
// into an image, CPU time of this thread. On the GUI thread, each frame kind a user meets, 24 times: the
// frame painted right after a wheel notch (in and out by turns, about points across the view: the
// kept frame scaled, while the exact frame is drawn on the worker), a frame after one step of a drag
// (steps of 1 to 12 pixels in every direction: the kept frame moves and only the strips that came
// into view are drawn, stitches, travel lines and markers, or taken from the picture of the whole
// design drawn with the frame where that is small) and a repaint of an unchanged frame.
// Each kind is judged by its worst step; the median is printed beside it. The exact frame of each
// zoom is drawn here once first, with the index of its scale and the layer of its travel lines (the
// worker's share), and timed too (CPU time of every thread, and wall time); the wall time until the
// worker's frame is shown after the last notch is printed as well, and the memory the canvas holds
// for the design (resident, after its first frame). Goal: every GUI-thread step under 16 ms on one
// core. The load average is printed beside every figure; the exit status is 1 when a step misses.
//
// The peer: a plain canvas as one would write it with QPainter, which draws the whole view for
// every paint (drag step, wheel notch and repaint alike): the design's runs of one colour as
// polylines kept from the start, antialiased, and its travel lines dashed, with cosmetic pens of
// the canvas's widths. Its worst of three paints at each zoom (CPU time of this thread) stands
// beside each verdict. Every design is measured twice: as the machine is, then while one thread
// per processor spins ("busy"); both are judged.
//
// Generated designs. Five of 1M stitches: random stitches of up to ±60 units per axis wandering over
// 2000×2000 units (3 % jumps and trims); a dense 300×300 mm design of fill areas (rows 0.4 mm apart,
// stitches up to 4 mm) and satin columns laid some 17 deep; a lettering-like design of small satin
// letters, each reached by a jump. Like real designs: fill areas of stitches of 0.5 to 3 mm, a jump
// every few hundred stitches, layered over 300 mm; and small motifs scattered over 300 mm, each
// reached by a jump or trim from the last, so that travel paths cross the whole design. And tiled
// ones of 1M and 3M stitches: a design of motifs (or of fill areas) over 95 mm with every stitch and
// jump cut to at most 3 mm, tiled 3 × 3 over 300 mm with a jump between the tiles and laid again
// until the count is reached: hundreds of thousands of short travel lines. And long-travel ones of
// 1M and 3M stitches: a design of random stitches with long jumps between them (a jump every 20 to
// 60 stitches, anywhere over 95 mm), its stitches cut to at most 3 mm but its jumps left whole,
// tiled and layered over 300 mm in the same way: tens of thousands of travel lines up to 130 mm
// long crossing every strip a drag exposes. And jump-per-stitch ones of 1M and 3M stitches: random
// stitches where every one or two stitches are reached by a jump from anywhere over 95 mm, stitches
// and jumps cut to at most 3 mm, tiled and layered over 300 mm: nearly every stitch ends a travel
// line (850,000 at 1M), and every strip a drag exposes is crossed by tens of thousands of them.
//
// Measured in December 2026 on a shared 8-core machine that other builds kept loaded (no quiet
// machine was to be had), interleaved, before (travel lines read through a grid of line numbers
// and dashed into each strip) and after (lines kept in the grid's cells, and a layer of the whole
// design's dashes drawn with each whole frame, from which a pan takes its strips). Worst drag step
// of 24 at zoom 1 / 1.5 / 3 / 5 / 10 / 40 (wheel notches and repaints stayed under 10 ms in all but
// one run), load average beside:
//   jump per stitch 1M:        0.8 / 17.0 /  9.2 /  6.3 /  6.4 / 2.5 ms (load 69)
//                           -> 0.5 /  3.9 /  3.3 /  3.1 /  4.2 / 1.8 ms (load 67-73)
//     busy:                    1.0 / 22.5 / 10.2 /  6.5 /  5.9 / 2.4 ms (load 84-90)
//                           -> 0.7 /  4.2 /  3.0 /  5.3 /  4.6 / 2.3 ms (load 74-79)
//   jump per stitch 3M:        7.1 / 45.3 / 33.8 / 24.7 / 12.3 / 7.7 ms (load 73-76)
//                           -> 0.9 /  7.6 / 14.0 /  9.3 / 14.7 / 4.8 ms (load 63-66, a build running)
//     busy:                    3.0 / 1145 / 1201 / 18.4 / 13.9 / 22.6 ms (load 76-83; the second
//                              worst 52 / 23 ms: the travel lines' list and grid held 197 MB)
//                           -> 0.8 /  8.2 /  7.1 /  4.3 / 11.0 / 4.6 ms (load 81-92)
//   QPainter canvas, whole view: 175-657 ms at 1M, 650-2139 ms at 3M.
// The exact frame of a scale now costs more where the layer is drawn over the whole design: at 1M,
// zoom 3 and 5, 0.6 / 1.0 s of CPU where it took 0.3 / 0.2 s, 1.0-2.1 s wall where it took 0.6-0.8 s
// (load 67-73), on the worker and pool threads while the kept frame stands in.
//
// Then the travel-heavy 300 mm design (motifs scattered over 300 mm, their stitches clamped to its
// edges) failed at fit, always on drag step 17, the one step whose strip holds the bottom edge of
// the design: some 30,000 stitches lie along that edge on the same few rows of pixels, and their
// lines and shadows over the background there never cover it, so each was drawn; 116M instructions
// (callgrind), the same before and after the travel layer. Now the whole frame is drawn with the
// rest of the design around it when the two hold at most two frames' pixels (at fit and 1.5x here),
// and a pan takes its strips from there: 3.2M instructions. Worst drag step at zoom 1 / 1.5 / 3 /
// 5 / 10 / 40, interleaved, load beside:
//   travel-heavy 300 mm:      15.0 /  3.7 /  5.0 /  3.6 /  4.0 / 1.5 ms (load 17-18)
//                         ->   0.7 /  0.5 /  5.6 /  4.5 /  3.1 / 1.3 ms (load 22-24)
//     busy:                   10.8 /  4.8 /  4.0 /  3.7 /  3.5 / 1.5 ms (load 20-24)
//                         ->   0.8 /  0.5 /  4.1 /  3.7 /  3.1 / 1.6 ms (load 23-25)
//   jump per stitch 1M:        0.5 /  3.2 /  3.0 /  2.4 /  3.6 / 1.8 ms (load 25)
//                         ->   0.4 /  0.5 /  2.6 /  1.6 /  3.2 / 1.3 ms (load 25-26)
//     busy:                    0.5 /  3.5 /  3.0 /  2.0 /  6.6 / 1.7 ms (load 25-26)
//                         ->   0.6 /  0.6 /  2.8 /  2.0 /  5.3 / 1.7 ms (load 25)
//   jump per stitch 3M:        0.7 /  5.5 /  4.5 /  3.2 / 10.2 / 3.9 ms (load 21-23)
//                         ->   0.5 /  0.4 /  4.6 /  3.1 /  8.1 / 3.9 ms (load 29-31)
//     busy:                    0.8 /  5.8 /  5.4 /  3.4 /  8.8 / 5.0 ms (load 23-33)
//                         ->   0.6 /  0.9 /  5.4 /  3.5 / 12.3 / 4.1 ms (load 29-30)
// Wheel notches and repaints stayed under 6 ms in all of these. The exact frame at 1.5x, drawn
// with the picture, costs more: 558 ms of CPU where it took 410 ms (travel-heavy), 524 where 460 ms
// (jump per stitch 1M); at fit the picture is the frame. Over all 13 designs after (one run each,
// load 19-33), all 468 figures under 16 ms, as is and busy: the worst drag step 12.3 ms (jump per
// stitch 3M, 10x, busy), wheel notch 5.8 ms, repaint 1.3 ms.
//
// bench_previews_canvas [FOLDER|-] [WORD…]: FOLDER receives the last frame of each design and zoom
// as PNG; with words, only the designs whose name holds one of them are measured.

#include "previews/ui/PatternCanvasView.h"

#include "PreviewFixtures.h"
#include "support/BusyMachine.h"
#include "support/embroidery/EmbFixtures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <stdlib.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace loomcast;

namespace {

constexpr int kSteps = 24;

double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

EmbPattern layeredDesign(std::size_t stitchCount)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> where(0, 2600), extent(150, 600);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_real_distribution<float> turn(0, 3.14159265f);
    EmbPattern p = fixtures::withThreads({0xE8A900, 0x0A55A3, 0xED171F, 0x70BC1F, 0x6A1C8A, 0x000000, 0xFFFF00,
                                          0x0E1F7C, 0xF0F0F0, 0x2F7E20, 0xFF9900, 0x134A46});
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
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0, 1);
    // Each letter: two to four strokes between points of a 60×90 cell.
    std::vector<std::vector<QPointF>> letters(26);
    for (auto &strokes : letters) {
        const int n = 2 + int(unit(rng) * 3);
        for (int k = 0; k <= n; ++k)
            strokes.emplace_back(unit(rng) * 60, unit(rng) * 90);
    }
    EmbPattern p = fixtures::withThreads({0x1A1A2E, 0xED171F, 0x0A55A3, 0x2F7E20});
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

// A move longer than `most` units cut into equal pieces of at most that length, each with the
// move's flags: stitch files keep no longer moves, and real designs, cut so, hold thousands of
// short jumps where a travel crosses the design.
void addCut(EmbPattern &p, float x, float y, StitchFlags flags, float most)
{
    if (!p.stitches.empty() && !flags.contains(StitchFlags::colorChange)) {
        const Stitch &last = p.stitches.back();
        const float dx = x - last.x, dy = y - last.y;
        const int pieces = int(std::ceil(std::hypot(dx, dy) / most));
        const float x0 = last.x, y0 = last.y;
        for (int i = 1; i < pieces; ++i)
            p.addStitch(std::round(x0 + dx * float(i) / float(pieces)), std::round(y0 + dy * float(i) / float(pieces)),
                        flags);
    }
    p.addStitch(x, y, flags);
}

// A design as a user lays it out for a large frame: `motif` (a design of its own) with every
// stitch (and, with `cutJumps`, every jump) cut to at most 3 mm, tiled 3 × 3 over 300 mm, each
// tile reached by a jump from where the last one ended, and the tiles laid again, moved a little,
// until the design holds `stitchCount` stitches: dense, layered, with travel lines within and
// between the tiles.
EmbPattern tiledDesign(const EmbPattern &motif, std::size_t stitchCount, bool cutJumps = true)
{
    EmbPattern p = fixtures::withThreads({0x1A1A2E, 0xED171F, 0x0A55A3, 0x2F7E20, 0xE8A900, 0x6A1C8A});
    const float width = motif.maxX - motif.minX, height = motif.maxY - motif.minY;
    const float tile = std::max(width, height) + 20;
    for (int layer = 0; p.stitches.size() < stitchCount; ++layer) {
        for (int t = 0; t < 9 && p.stitches.size() < stitchCount; ++t) {
            const float ox = float(t % 3) * tile + float(layer % 7) * 9 - motif.minX;
            const float oy = float(t / 3) * tile + float(layer % 5) * 11 - motif.minY;
            bool first = true;
            for (const Stitch &s : motif.stitches) {
                if (s.flags.contains(StitchFlags::end))
                    break;
                const StitchFlags flags = first ? StitchFlags(StitchFlags::jump) : s.flags;
                if (!cutJumps && flags.intersects(StitchFlags{StitchFlags::jump, StitchFlags::trim}))
                    p.addStitch(s.x + ox, s.y + oy, flags);
                else
                    addCut(p, s.x + ox, s.y + oy, flags, 30);
                first = false;
            }
        }
    }
    p.addStitch(0, 0, StitchFlags::end);
    p.updateBounds();
    return p;
}

// Random stitches of up to ±6 mm per axis over a 95 mm square, in runs of `shortest` to `longest`
// stitches, each run reached by a jump from anywhere to anywhere in the square: long travel lines
// everywhere.
EmbPattern randomJumpsDesign(std::size_t stitchCount, std::uint32_t seed, int shortest, int longest)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> where(0, 950), step(-60, 60);
    std::uniform_int_distribution<int> run(shortest, longest);
    EmbPattern p = fixtures::withThreads({0x1A1A2E, 0xED171F, 0x0A55A3});
    float x = where(rng), y = where(rng);
    p.addStitch(x, y);
    int colour = 0;
    while (p.stitches.size() < stitchCount) {
        x = where(rng);
        y = where(rng);
        p.addStitch(std::round(x), std::round(y), ++colour % 40 == 0 ? StitchFlags::colorChange : StitchFlags::jump);
        for (int i = run(rng); i > 0; --i) {
            x = std::clamp(x + step(rng), 0.0f, 950.0f);
            y = std::clamp(y + step(rng), 0.0f, 950.0f);
            p.addStitch(std::round(x), std::round(y));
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

struct Figures
{
    std::vector<double> times;
    double median() const
    {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double worst() const { return times.empty() ? 0 : *std::max_element(times.begin(), times.end()); }
    // Which step was the worst, counted from 1.
    long worstStep() const { return long(std::max_element(times.begin(), times.end()) - times.begin()) + 1; }
};

struct Verdict
{
    std::string name;
    double zoom;
    Figures wheel, drag, repaint;
    double load; // one-minute load average when the zoom was measured
    double peer; // the QPainter canvas's worst paint of the same view
    bool busy;   // measured while every processor was kept busy
};

// The plain QPainter canvas: what it keeps of the design, and its paint of a whole view.
struct PeerCanvas
{
    struct Run
    {
        QPolygonF points;
        QColor colour;
    };
    std::vector<Run> runs;
    std::vector<QLineF> travel;

    explicit PeerCanvas(const EmbPattern &p)
    {
        QPolygonF current;
        std::size_t colour = 0;
        auto close = [&] {
            if (current.size() > 1) {
                const EmbColor c = p.threadColors.empty() ? EmbColor{} : p.threadColors[colour % p.threadColors.size()];
                runs.push_back({current, QColor(c.r, c.g, c.b)});
            }
            current.clear();
        };
        for (std::size_t i = 0; i < p.stitches.size(); ++i) {
            const Stitch &s = p.stitches[i];
            if (s.flags.contains(StitchFlags::end))
                break;
            if (s.flags.contains(StitchFlags::colorChange)) {
                close();
                ++colour;
                continue;
            }
            if (s.flags.intersects(StitchFlags{StitchFlags::jump, StitchFlags::trim})) {
                close();
                if (i > 0)
                    travel.emplace_back(p.stitches[i - 1].x, p.stitches[i - 1].y, s.x, s.y);
            }
            current.append(QPointF(s.x, s.y));
        }
        close();
    }

    void paint(QPainter &painter, QSizeF size, const CanvasLayout &layout) const
    {
        painter.save();
        painter.fillRect(QRectF(QPointF(0, 0), size), QColor(245, 243, 240));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(layout.offset.width(), layout.offset.height());
        painter.scale(layout.scale, layout.scale);
        painter.translate(-layout.minX, -layout.minY);
        QPen pen(Qt::black, PatternView::lineWidth(layout.scale));
        pen.setCosmetic(true);
        pen.setCapStyle(Qt::RoundCap);
        for (const Run &run : runs) {
            pen.setColor(run.colour);
            painter.setPen(pen);
            painter.drawPolyline(run.points);
        }
        if (const double a = PatternView::travelOpacity(layout.scale); a > 0) {
            QPen dashed(QColor::fromRgbF(0.2f, 0.55f, 0.95f, float(a)), 0.8);
            dashed.setCosmetic(true);
            dashed.setDashPattern({3 / 0.8, 3 / 0.8});
            painter.setPen(dashed);
            painter.drawLines(travel.data(), int(travel.size()));
        }
        painter.restore();
    }
};

double processMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double loadNow()
{
    double load[3] = {};
    return ::getloadavg(load, 3) == 3 ? load[0] : 0;
}

// Resident memory of this process, in MB.
double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void printLoad(const char *when)
{
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f (%ld cores)\n", when, load[0], load[1], load[2],
                    ::sysconf(_SC_NPROCESSORS_ONLN));
}

QString fileName(const std::string &name)
{
    return QString::fromStdString(name).replace(' ', '-');
}

// Frame times at each zoom, one verdict per zoom.
std::vector<Verdict> measure(const std::string &name, std::shared_ptr<const EmbPattern> design, const QString &saveTo,
                             const PeerCanvas &peer, bool busy)
{
    const double before = residentMb();
    PatternCanvasView canvas(design);
    const std::size_t travelLines =
        std::size_t(std::count_if(design->stitches.begin(), design->stitches.end(), [](const Stitch &s) {
            return s.flags.intersects(StitchFlags{StitchFlags::jump, StitchFlags::trim});
        }));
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
    auto settle = [&](double asked) {
        while (!canvas.frameIsExact() && wallMs() - asked < 20'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return wallMs() - asked;
    };
    // Drag steps of 1 to 12 pixels in every direction, and the points the wheel turns about.
    static constexpr int steps[kSteps][2] = {{7, -3},  {-5, 4},   {12, 0}, {0, -9},   {3, 3},    {-1, 0},
                                             {-8, -8}, {0, 1},    {6, 11}, {-12, 2},  {2, -5},   {9, 9},
                                             {-4, 0},  {0, 12},   {1, 1},  {-7, 6},   {11, -11}, {0, -2},
                                             {5, 0},   {-3, -12}, {8, 4},  {-10, -1}, {4, -7},   {-6, 10}};
    std::vector<Verdict> verdicts;
    for (double zoom : {1.0, 1.5, 3.0, 5.0, 10.0, 40.0}) {
        Verdict v{name, zoom, {}, {}, {}, 0, 0, busy};
        PatternViewport at{zoom, QSizeF(0, 0)};
        canvas.setViewport(at);
        const double fullStart = processMs(), fullWall = wallMs();
        whole();
        // (Busy, the process's CPU time holds the spinning threads' too: not printed.)
        const double full = busy ? qQNaN() : processMs() - fullStart, fullWallMs = wallMs() - fullWall;
        const double memory = residentMb() - before;
        for (const auto &step : steps) {
            at.pan += QSizeF(step[0], step[1]);
            v.drag.times.push_back(timed(at, paint));
            v.repaint.times.push_back(timed(at, paint));
        }
        if (!saveTo.isEmpty())
            image.save(QString("%1/bench-canvas-%2-%3x.png").arg(saveTo, fileName(name)).arg(zoom));
        // Wheel notches, in and out by turns about points across the view; the worker draws the
        // exact frames meanwhile, and the last one is waited for.
        double asked = 0;
        for (int i = 0; i < kSteps; ++i) {
            PatternViewport notch = at;
            const QPointF pointer(size.width() * (0.1 + 0.8 * ((i * 7) % kSteps) / kSteps),
                                  size.height() * (0.1 + 0.8 * ((i * 5) % kSteps) / kSteps));
            PatternView::zoomAtPoint(notch, i % 2 == 0 ? 1 : -1, false, pointer, QSizeF(size));
            asked = wallMs();
            v.wheel.times.push_back(timed(notch, paint));
            at = notch;
            if (i == kSteps - 1 && !saveTo.isEmpty())
                image.save(QString("%1/bench-canvas-%2-%3x-interim.png").arg(saveTo, fileName(name)).arg(zoom));
        }
        const double shown = settle(asked);
        {
            QImage plain(size, QImage::Format_ARGB32_Premultiplied);
            QPainter onto(&plain);
            for (int i = 0; i < 3; ++i) {
                const double start = threadMs();
                peer.paint(onto, QSizeF(size), canvas.layoutNow());
                v.peer = std::max(v.peer, threadMs() - start);
            }
            if (!saveTo.isEmpty())
                plain.save(QString("%1/bench-canvas-%2-%3x-qpainter.png").arg(saveTo, fileName(name)).arg(zoom));
        }
        v.load = loadNow();
        std::printf("%s, %zu stitches (%zu travel lines), zoom %4.1f (scale %.3f): exact frame drawn here %.1f ms "
                    "CPU, %.1f ms wall (index and travel layer of the scale included), canvas memory %.0f MB, shown "
                    "by the worker %.1f ms after the last notch; worst drag step %.2f ms, wheel notch %.2f ms, "
                    "repaint %.2f ms; QPainter canvas paint %.1f ms; load %.2f%s\n",
                    name.c_str(), design->stitches.size(), travelLines, zoom, zoom * canvas.layoutNow().fitScale, full,
                    fullWallMs, memory, shown, v.drag.worst(), v.wheel.worst(), v.repaint.worst(), v.peer, v.load,
                    busy ? ", busy" : "");
        std::fflush(stdout);
        verdicts.push_back(std::move(v));
    }
    return verdicts;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // bench_previews_canvas [FOLDER|-] [WORD…]: only the designs whose name holds one of the words.
    const QString saveTo = argc > 1 && std::string(argv[1]) != "-" ? QString::fromLocal8Bit(argv[1]) : QString();
    const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
    const long processors = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    printLoad("at the start");
    std::vector<Verdict> all;
    auto run = [&](const std::string &name, auto &&make) {
        if (!words.empty() && std::none_of(words.begin(), words.end(),
                                           [&](const std::string &w) { return name.find(w) != std::string::npos; }))
            return;
        const auto design = std::make_shared<const EmbPattern>(make());
        const PeerCanvas peer(*design);
        for (bool busy : {false, true}) {
            std::optional<loomcast::test::BusyMachine> spinners;
            if (busy)
                spinners.emplace(unsigned(processors));
            for (auto &&v : measure(name, design, busy ? QString() : saveTo, peer, busy))
                all.push_back(std::move(v));
        }
    };
    run("random", [] { return fixtures::generatedDesign(1'000'000, 12, 7); });
    run("layered 300 mm", [] { return layeredDesign(1'000'000); });
    run("lettering tiled", [] { return letteringDesign(1'000'000); });
    run("dense fill 300 mm", [] { return fixtures::denseFillDesign(1'000'000, 3000, 3); });
    run("travel-heavy 300 mm", [] { return fixtures::travelHeavyDesign(1'000'000, 3000, 5); });
    // Tiled over 300 mm, layered, every stitch and jump at most 3 mm.
    const EmbPattern motifs = fixtures::travelHeavyDesign(20'000, 950, 8);
    const EmbPattern fills = fixtures::denseFillDesign(30'000, 950, 9);
    const EmbPattern randomJumps = randomJumpsDesign(20'000, 13, 20, 60);
    const EmbPattern jumpEachStitch = randomJumpsDesign(2'000, 17, 1, 2);
    for (std::size_t stitches : {1'000'000u, 3'000'000u}) {
        const std::string count = stitches == 1'000'000u ? "1M" : "3M";
        run("tiled motifs " + count, [&] { return tiledDesign(motifs, stitches); });
        run("tiled fills " + count, [&] { return tiledDesign(fills, stitches); });
        run("long travel " + count, [&] { return tiledDesign(randomJumps, stitches, false); });
        run("jump per stitch " + count, [&] { return tiledDesign(jumpEachStitch, stitches); });
    }
    bool pass = true;
    std::printf("\nGUI-thread frames over %d steps each, goal: the worst under 16 ms; beside it the QPainter "
                "canvas's worst paint of the view (it paints the whole view for each kind); busy: while %ld threads "
                "spin\n",
                kSteps, processors);
    std::printf("  %-20s %5s %-5s %-12s %9s %9s %10s %9s %6s\n", "design", "zoom", "", "frame", "median", "worst", "",
                "QPainter", "load");
    for (const Verdict &v : all) {
        for (auto [kind, figures] :
             {std::pair{"wheel notch", &v.wheel}, std::pair{"drag step", &v.drag}, std::pair{"repaint", &v.repaint}}) {
            const bool ok = figures->worst() < 16;
            pass = pass && ok;
            std::printf("  %-20s %4.1fx %-5s %-12s %6.2f ms %6.2f ms (step %2ld) %6.1f ms %6.2f  %s\n", v.name.c_str(),
                        v.zoom, v.busy ? "busy" : "", kind, figures->median(), figures->worst(), figures->worstStep(),
                        v.peer, v.load, ok ? "PASS" : "FAIL");
        }
    }
    printLoad("at the end");
    return pass ? 0 : 1;
}
