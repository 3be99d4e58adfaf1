/*
 * Builds embroidery patterns in memory and encodes them as design files for tests. A generator
 * appends stitches to an EmbPattern, closes it with an end stitch and then updates the bounds, so
 * the bounds cover the finished list. The pattern goes to designFile, which picks an encoder by
 * format name, and designBytes hands on the same bytes as a QByteArray. The two random generators
 * draw from one seeded engine, so adding, removing or reordering a draw changes the stitches that
 * follow.
 */
#include "PreviewFixtures.h"

#include "embroidery/PesWriter.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/HusEncoder.h"
#include "support/embroidery/Vp3Encoder.h"
#include "support/embroidery/Vp4Builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace loomcast::fixtures {

namespace {

// Appends the curve's points (integral, at least `step` apart) as ordinary stitches, the first one
// reached by a jump.
template <typename Curve> void addCurve(EmbPattern &p, Curve curve, double t0, double t1, int samples, double step)
{
    // Distances are measured from the last point kept, not the last sample, so a slow curve still
    // advances until it is `step` away.
    bool first = true;
    double lastX = 0, lastY = 0;
    for (int i = 0; i <= samples; ++i) {
        const auto [x, y] = curve(t0 + (t1 - t0) * i / samples);
        const double rx = std::round(x), ry = std::round(y);
        // The final sample is kept even when it is nearer than `step`, so the curve reaches t1 and
        // a closed curve closes.
        if (!first && std::hypot(rx - lastX, ry - lastY) < step && i != samples)
            continue;
        p.addStitch(float(rx), float(ry), first ? StitchFlags::jump : StitchFlags{});
        first = false;
        lastX = rx;
        lastY = ry;
    }
}

void colorChange(EmbPattern &p)
{
    // Needs at least one stitch, as back() on an empty list is undefined. The change is put where
    // the needle already is, so it adds no travel.
    const Stitch last = p.stitches.back();
    p.addStitch(last.x, last.y, StitchFlags::colorChange);
}

} // namespace

EmbPattern roseDesign()
{
    using std::numbers::pi;
    EmbPattern p;
    p.threadColors = {EmbColor(200, 30, 60), EmbColor(240, 190, 40), EmbColor(40, 140, 60)};
    // Seven outlines inside each other, from full size down to 0.4, all in the first colour. Each
    // addCurve call begins with a jump, so no line joins them.
    for (double scale : {1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4}) {
        addCurve(
            p,
            [scale](double t) {
                // The sine is zero at every multiple of 0.4 pi, which gives five petals in one
                // turn. At t = pi / 5 it is 1, so the largest outline reaches 400 units. Without
                // abs, a negative radius would land on the opposite side.
                const double r = 400 * scale * std::abs(std::sin(2.5 * t));
                return std::pair{r * std::cos(t), r * std::sin(t)};
            },
            0, 2 * pi, 2000, 22);
    }
    colorChange(p);
    addCurve(
        p,
        [](double t) {
            // A spiral of four turns whose radius grows from 0 to 90, so its turns lie 22.5 units
            // apart.
            const double r = 90 * t / (8 * pi);
            return std::pair{r * std::cos(t), r * std::sin(t)};
        },
        0, 8 * pi, 3000, 12);
    colorChange(p);
    addCurve(
        p,
        [](double t) {
            // A slightly bent line from y = 420 to y = 820, starting outside the petals' radius of
            // 400.
            return std::pair{20 * std::sin(t * 3), 420 + 400 * t};
        },
        0, 1, 400, 25);
    addCurve(
        p,
        [](double t) {
            // A tilted closed loop from x = 0 to 220: t = 0 gives (220, 610) and t = pi gives (0,
            // 670). No colour change comes before it, so it shares the third colour.
            return std::pair{110 + 110 * std::cos(t), 640 + 45 * std::sin(t) - 30 * std::cos(t)};
        },
        0, 2 * pi, 400, 20);
    const Stitch last = p.stitches.back();
    p.addStitch(last.x, last.y, StitchFlags::end);
    p.updateBounds();
    return p;
}

EmbPattern withThreads(std::initializer_list<std::uint32_t> colors)
{
    // Only the thread list is filled. The random generators below start from this and add their
    // own stitches.
    EmbPattern p;
    for (std::uint32_t c : colors)
        p.threadColors.push_back(EmbColor::fromRgb(c));
    return p;
}

EmbPattern denseFillDesign(std::size_t stitchCount, float span, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    EmbPattern p = withThreads({0xE8A900, 0x0A55A3, 0xED171F, 0x70BC1F, 0x6A1C8A, 0x000000, 0xFFFF00, 0x0E1F7C,
                                0xF0F0F0, 0x2F7E20, 0xFF9900, 0x134A46});
    int areas = 0;
    // The inner loops test the count too, so the design stops at exactly `stitchCount` stitches,
    // and the end stitch makes one more.
    while (p.stitches.size() < stitchCount) {
        // An area of 20 to 120 mm by 10 to 60 mm at any angle, inside the square.
        const float w = 200 + unit(rng) * 1000, h = 100 + unit(rng) * 500;
        const float cx = unit(rng) * span, cy = unit(rng) * span;
        const float angle = unit(rng) * 3.14159265f, c = std::cos(angle), sn = std::sin(angle);
        // The first area has nothing to be parted from. After that, areas 6, 12, 18 and so on
        // begin with a colour change and the others with a trim.
        if (areas > 0)
            p.addStitch(std::round(cx), std::round(cy), areas % 6 == 0 ? StitchFlags::colorChange : StitchFlags::trim);
        ++areas;
        // Turns (u, v) about the area's centre and moves it into place, then holds it inside the
        // square: parts of an area beyond an edge are pressed flat onto that edge.
        auto at = [&](float u, float v) {
            const float x = std::clamp(cx + u * c - v * sn, 0.0f, span);
            const float y = std::clamp(cy + u * sn + v * c, 0.0f, span);
            return std::pair{std::round(x), std::round(y)};
        };
        std::size_t section = 0, sectionLength = 200 + std::size_t(unit(rng) * 300);
        bool jump = false;
        int row = 0;
        for (float v = -h / 2; v <= h / 2 && p.stitches.size() < stitchCount; v += 4, ++row) {
            // Odd rows are sewn backwards, so a row starts near where the one before it ended.
            const float sign = row % 2 == 0 ? 1.0f : -1.0f;
            for (float u = 0; u < w && p.stitches.size() < stitchCount;) {
                const auto [x, y] = at(sign * (u - w / 2), v);
                p.addStitch(x, y, jump ? StitchFlags::jump : StitchFlags());
                jump = false;
                if (++section == sectionLength) {
                    // The next section starts a few rows on, as a fill split by an outline.
                    section = 0;
                    sectionLength = 200 + std::size_t(unit(rng) * 300);
                    jump = true;
                    // Skips 0, 1 or 2 rows on top of the loop's own step: the next row is 4, 8 or
                    // 12 units on. `row` still grows by one, so the direction keeps alternating.
                    v += std::floor(unit(rng) * 3) * 4;
                    break;
                }
                u += 5 + unit(rng) * 25; // 0.5 to 3 mm
            }
        }
    }
    p.addStitch(0, 0, StitchFlags::end);
    p.updateBounds();
    return p;
}

EmbPattern travelHeavyDesign(std::size_t stitchCount, float span, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    EmbPattern p = withThreads({0x1A1A2E, 0xED171F, 0x0A55A3, 0x2F7E20, 0xE8A900, 0x6A1C8A});
    int motifs = 0;
    while (p.stitches.size() < stitchCount) {
        const float x0 = unit(rng) * span, y0 = unit(rng) * span;
        // Motifs 4, 9, 14 and so on are reached by a trim, the rest by a jump.
        const StitchFlags travel = motifs % 5 == 4 ? StitchFlags::trim : StitchFlags::jump;
        if (motifs > 0 && motifs % 150 == 0)
            p.addStitch(x0, y0, StitchFlags::colorChange);
        ++motifs;
        const int stitches = 40 + int(unit(rng) * 360);
        const float heading = unit(rng) * 6.2831853f;
        float x = x0, y = y0, direction = heading;
        const bool satin = unit(rng) < 0.5f;
        for (int i = 0; i < stitches && p.stitches.size() < stitchCount; ++i) {
            // A wandering path: satin columns zig-zag 3 mm across it, outlines follow it.
            direction += (unit(rng) - 0.5f) * 0.3f;
            // Satin steps draw no random number here, so the two kinds of motif advance the engine
            // differently.
            const float step = satin ? 4 : 5 + unit(rng) * 25;
            x = std::clamp(x + std::cos(direction) * step, 0.0f, span);
            y = std::clamp(y + std::sin(direction) * step, 0.0f, span);
            // The offset is at right angles to the path. With direction 0 the stitches fall 15
            // units above and below it in turn, about 30 units long for a step of 4.
            const float side = satin ? (i % 2 == 0 ? 15.0f : -15.0f) : 0.0f;
            const float sx = std::clamp(x - std::sin(direction) * side, 0.0f, span);
            const float sy = std::clamp(y + std::cos(direction) * side, 0.0f, span);
            p.addStitch(std::round(sx), std::round(sy), i == 0 ? travel : StitchFlags());
        }
    }
    p.addStitch(0, 0, StitchFlags::end);
    p.updateBounds();
    return p;
}

Bytes designFile(std::string_view format, const EmbPattern &pattern)
{
    // Names match exactly, so "DST" throws. A format added here also belongs in previewFormats,
    // which the tests loop over.
    if (format == "dst")
        return encodeDst(pattern);
    if (format == "pes")
        return *PesWriter::writePes(pattern);
    if (format == "jef")
        return encodeJef(pattern);
    if (format == "exp")
        return encodeExp(pattern);
    if (format == "hus")
        return encodeHus(pattern);
    if (format == "sew")
        return encodeSew(pattern);
    if (format == "vp3")
        return encodeVp3(pattern);
    if (format == "vp4")
        return Vp4Builder::fromPattern(pattern);
    throw std::invalid_argument("unknown format");
}

QByteArray qbytes(const Bytes &bytes)
{
    // The length is passed along, so zero bytes inside the file do not end the copy.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray designBytes(std::string_view format, const EmbPattern &pattern)
{
    return qbytes(designFile(format, pattern));
}

QByteArray infOf(const std::vector<std::pair<EmbColor, std::string>> &threads)
{
    Bytes records;
    for (const auto &[color, text] : threads) {
        // The first argument is the text length plus 10: "Red" gives 13. It has to fit 16 bits,
        // which limits a text to 65525 bytes.
        const Bytes r = infRecord(std::uint16_t(10 + text.size()), color, ascii(text));
        records.insert(records.end(), r.begin(), r.end());
    }
    return qbytes(infFile(std::uint32_t(threads.size()), records));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // A folder that cannot be made shows up as a failed open below, so the result is not looked at
    // here.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace loomcast::fixtures
