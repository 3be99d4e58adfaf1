#include "PreviewFixtures.h"

#include "embroidery/PesWriter.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/HusEncoder.h"
#include "support/embroidery/Vp3Encoder.h"
#include "support/embroidery/Vp4Builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace loomcast::fixtures {

namespace {

// Appends the curve's points (integral, at least `step` apart) as ordinary stitches, the first one
// reached by a jump.
template <typename Curve> void addCurve(EmbPattern &p, Curve curve, double t0, double t1, int samples, double step)
{
    bool first = true;
    double lastX = 0, lastY = 0;
    for (int i = 0; i <= samples; ++i) {
        const auto [x, y] = curve(t0 + (t1 - t0) * i / samples);
        const double rx = std::round(x), ry = std::round(y);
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
    const Stitch last = p.stitches.back();
    p.addStitch(last.x, last.y, StitchFlags::colorChange);
}

} // namespace

EmbPattern roseDesign()
{
    using std::numbers::pi;
    EmbPattern p;
    p.threadColors = {EmbColor(200, 30, 60), EmbColor(240, 190, 40), EmbColor(40, 140, 60)};
    for (double scale : {1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4}) {
        addCurve(
            p,
            [scale](double t) {
                const double r = 400 * scale * std::abs(std::sin(2.5 * t));
                return std::pair{r * std::cos(t), r * std::sin(t)};
            },
            0, 2 * pi, 2000, 22);
    }
    colorChange(p);
    addCurve(
        p,
        [](double t) {
            const double r = 90 * t / (8 * pi);
            return std::pair{r * std::cos(t), r * std::sin(t)};
        },
        0, 8 * pi, 3000, 12);
    colorChange(p);
    addCurve(
        p,
        [](double t) {
            return std::pair{20 * std::sin(t * 3), 420 + 400 * t};
        },
        0, 1, 400, 25);
    addCurve(
        p,
        [](double t) {
            return std::pair{110 + 110 * std::cos(t), 640 + 45 * std::sin(t) - 30 * std::cos(t)};
        },
        0, 2 * pi, 400, 20);
    const Stitch last = p.stitches.back();
    p.addStitch(last.x, last.y, StitchFlags::end);
    p.updateBounds();
    return p;
}

Bytes designFile(std::string_view format, const EmbPattern &pattern)
{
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
        const Bytes r = infRecord(std::uint16_t(10 + text.size()), color, ascii(text));
        records.insert(records.end(), r.begin(), r.end());
    }
    return qbytes(infFile(std::uint32_t(threads.size()), records));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace loomcast::fixtures
