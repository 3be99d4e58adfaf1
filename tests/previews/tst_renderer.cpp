// The pattern renderer: geometry, colours, breaks, refusals; and a rendered rose in every format.
#include "PreviewFixtures.h"
#include "previews/PatternRenderer.h"
#include "previews/PngEncoder.h"
#include "previews/PngWriter.h"
#include "previews/ThinLines.h"

#include "embroidery/Formats.h"
#include "support/embroidery/EmbFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include <zlib.h>

using namespace loomcast;

Q_DECLARE_METATYPE(loomcast::EmbPattern)
Q_DECLARE_METATYPE(std::vector<loomcast::EmbColor>)

namespace {

constexpr QRgb background = PatternRendering::background;

// A design whose bounds are the square 0...size, holding `stitches` only.
EmbPattern framed(float size, std::vector<Stitch> stitches)
{
    EmbPattern p;
    p.stitches = std::move(stitches);
    p.minX = p.minY = 0;
    p.maxX = p.maxY = size;
    return p;
}

Stitch st(float x, float y, StitchFlags f = {})
{
    return Stitch{x, y, f};
}

// One horizontal line per colour block, block i at y = 100 + 200 i, separated by colour changes.
EmbPattern stripes(int blocks, std::vector<EmbColor> colors)
{
    std::vector<Stitch> s;
    for (int i = 0; i < blocks; ++i) {
        const float y = 100 + 200 * i;
        for (int x = 100; x <= 900; x += 100)
            s.push_back(st(float(x), y));
        if (i + 1 < blocks)
            s.push_back(st(900, y, StitchFlags::colorChange));
    }
    EmbPattern p = framed(1000, std::move(s));
    p.threadColors = std::move(colors);
    return p;
}

// The pixel on the centre line of stripe `i` of a 2000-pixel picture (line width 2.5).
QRgb stripePixel(const QImage &image, int i)
{
    const double scale = 0.85 * 2000 / 1000, offset = 150;
    return image.pixel(1000, int(std::floor(offset + (100 + 200 * i) * scale)));
}

// The straight pixels Qt makes of `image`: with the portable code of the PNG writer, as Qt's own
// portable conversion (which Qt uses where it has no vector code) makes them, else as this Qt does.
QImage straightOf(const QImage &image)
{
    if (!Png::portableUnpremultiplied || image.format() != QImage::Format_ARGB32_Premultiplied)
        return image.convertToFormat(QImage::Format_ARGB32);
    QImage straight(image.size(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto *from = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        auto *to = reinterpret_cast<QRgb *>(straight.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            to[x] = qUnpremultiply(from[x]);
    }
    straight.setDotsPerMeterX(image.dotsPerMeterX());
    straight.setDotsPerMeterY(image.dotsPerMeterY());
    return straight;
}

QString screensFolder()
{
    const QString dir = QStringLiteral(LOOMCAST_SCREENS_DIR);
    QDir().mkpath(dir);
    return dir;
}

// The image data of a PNG file (its IDAT chunks in a row) inflated by zlib, an independent
// decoder; nothing when a chunk is cut or zlib finds the data damaged, short of its end, or
// followed by more.
std::optional<QByteArray> imageData(const QByteArray &png)
{
    QByteArray compressed;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto *p = reinterpret_cast<const uchar *>(png.constData()) + at;
        const qsizetype length = qsizetype(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]);
        if (length > png.size() - at - 12)
            return std::nullopt;
        if (png.mid(at + 4, 4) == "IDAT")
            compressed += png.mid(at + 8, length);
        at += 12 + length;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef *>(compressed.data());
    z.avail_in = uInt(compressed.size());
    int result = Z_OK;
    while (result == Z_OK) {
        char chunk[65536];
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
    }
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? std::optional<QByteArray>(out) : std::nullopt;
}

// The scanlines a PNG of `image` holds before compression, made here from Qt's own straight
// pixels: each row a filter byte 2 ("up"), then each byte of its RGBA pixels less the byte above
// it (zeros above the first row).
QByteArray upFilteredScanlines(const QImage &image)
{
    const QImage straight = straightOf(image);
    QByteArray out;
    QByteArray above(qsizetype(straight.width()) * 4, '\0');
    for (int y = 0; y < straight.height(); ++y) {
        out.append(char(2));
        const auto *line = reinterpret_cast<const QRgb *>(straight.constScanLine(y));
        for (int x = 0; x < straight.width(); ++x) {
            const char rgba[] = {char(qRed(line[x])), char(qGreen(line[x])), char(qBlue(line[x])),
                                 char(qAlpha(line[x]))};
            for (int k = 0; k < 4; ++k) {
                char &up = above[qsizetype(x) * 4 + k];
                out.append(char(rgba[k] - up));
                up = rgba[k];
            }
        }
    }
    return out;
}

// A premultiplied picture of random pixels (every alpha, channels within it): nothing to compress.
QImage noise(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned a = random() % 256;
            line[x] = qRgba(int(random() % (a + 1)), int(random() % (a + 1)), int(random() % (a + 1)), int(a));
        }
    }
    return image;
}

} // namespace

class TestRenderer : public QObject
{
    Q_OBJECT
private slots:
    void tileCornersAndBackground()
    {
        // The outline of the square, one stitch every 100 units (below the 500-unit limit).
        std::vector<Stitch> outline;
        for (int i = 0; i <= 40; ++i) {
            const float t = float(i % 10) * 100;
            const float corners[4][2] = {{t, 0}, {1000, t}, {1000 - t, 1000}, {0, 1000 - t}};
            outline.push_back(st(corners[std::min(i / 10, 3)][0], corners[std::min(i / 10, 3)][1]));
        }
        const EmbPattern square = framed(1000, outline);
        const std::optional<QByteArray> png = renderPatternPNG(square, 200);
        QVERIFY(png);
        const QImage image = QImage::fromData(*png, "png").convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(200, 200));
        for (const QPoint corner : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 199), QPoint(199, 199)})
            QCOMPARE(qAlpha(image.pixel(corner)), 0);
        QCOMPARE(image.pixel(100, 100), background);
        QCOMPARE(image.pixel(4, 100), background); // inside the tile, outside the design

        // Fitted into 85 %: scale 0.17, offsets 15 pixels on every side.
        int left = 200, right = -1;
        for (int x = 0; x < 200; ++x) {
            if (qRed(image.pixel(x, 100)) < 200) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        QVERIFY2(left >= 14 && left <= 15, qPrintable(QString::number(left)));
        QVERIFY2(right >= 184 && right <= 185, qPrintable(QString::number(right)));
    }

    void lineWidths_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("line");
        QTest::addColumn<double>("shadow");
        QTest::addColumn<double>("offset");
        QTest::newRow("200") << 200 << 0.4 << 0.7 << 0.32;
        QTest::newRow("400") << 400 << 0.5 << 0.8 << 0.4;
        QTest::newRow("800") << 800 << 1.0 << 1.3 << 0.8;
    }
    void lineWidths()
    {
        QFETCH(int, size);
        QFETCH(double, line);
        QFETCH(double, shadow);
        QFETCH(double, offset);
        QCOMPARE(PatternRendering::lineWidth(size), line);
        QCOMPARE(PatternRendering::shadowLineWidth(size), shadow);
        QCOMPARE(PatternRendering::shadowOffset(size), offset);
    }

    void blockColours_data()
    {
        QTest::addColumn<std::vector<EmbColor>>("colors");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<std::vector<EmbColor>>("expected");
        const EmbColor a(200, 0, 0), b(0, 160, 0), c(0, 0, 220);
        QTest::newRow("wraps after three") << std::vector{a, b, c} << 4 << std::vector{a, b, c, a};
        QTest::newRow("built-in palette")
            << std::vector<EmbColor>{} << 2 << std::vector{EmbColor(26, 26, 46), EmbColor(231, 76, 60)};
    }
    void blockColours()
    {
        QFETCH(std::vector<EmbColor>, colors);
        QFETCH(int, blocks);
        QFETCH(std::vector<EmbColor>, expected);
        const QImage image = renderPatternImage(stripes(blocks, colors), 2000).convertToFormat(QImage::Format_ARGB32);
        for (int i = 0; i < blocks; ++i) {
            const EmbColor e = expected[std::size_t(i)];
            QCOMPARE(stripePixel(image, i), qRgb(e.r, e.g, e.b));
        }
    }

    void twoColourChangesAdvanceTwice()
    {
        const EmbColor a(200, 0, 0), b(0, 160, 0), c(0, 0, 220);
        EmbPattern p = stripes(2, {a, b, c});
        // A second colour change right after the first: block 1 takes colour 2.
        p.stitches.insert(p.stitches.begin() + 3, st(900, 100, StitchFlags::colorChange));
        const QImage image = renderPatternImage(p, 2000).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(stripePixel(image, 1), qRgb(c.r, c.g, c.b));
    }

    // A stitch 250 units from the previous one is a gap in a 300-unit design (limit 200) and a
    // line in a 600-unit design (limit 300); the centre pixel tells.
    void longStitchLimit_data()
    {
        QTest::addColumn<float>("size");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("300 units: gap") << 300.0f << false;
        QTest::newRow("600 units: drawn") << 600.0f << true;
    }
    void longStitchLimit()
    {
        QFETCH(float, size);
        QFETCH(bool, drawn);
        const float mid = size / 2;
        const EmbPattern p = framed(size, {st(mid - 125, mid + 0.5f), st(mid + 125, mid + 0.5f)});
        QCOMPARE(PatternRendering::longStitchLimit(p), std::max(size / 2, 200.0f));
        const QImage image = renderPatternImage(p, 800).convertToFormat(QImage::Format_ARGB32);
        int darkest = 255;
        for (int y = 396; y <= 404; ++y)
            darkest = std::min(darkest, qRed(image.pixel(400, y)));
        QCOMPARE(darkest < 150, drawn);
        if (!drawn)
            QCOMPARE(image.pixel(400, 400), background);
    }

    void jumpStartsTheNextRun()
    {
        // The jump itself is not drawn; the line from the jump's point to the next stitch is.
        const EmbPattern p = framed(1000, {st(100, 200), st(100, 300), st(500, 500, StitchFlags::jump), st(800, 500)});
        const QImage image = renderPatternImage(p, 2000).convertToFormat(QImage::Format_ARGB32);
        const int y = int(std::floor(150 + 500 * 1.7));
        QVERIFY(qRed(image.pixel(int(150 + 650 * 1.7), y)) < 100); // between the jump and the stitch
        QCOMPARE(image.pixel(int(150 + 300 * 1.7), int(150 + 400 * 1.7)), background); // the jump's path
    }

    void endStopsDrawing()
    {
        const EmbPattern p = framed(1000, {st(800, 100), st(900, 100), st(1000, 100), st(1000, 100, StitchFlags::end),
                                           st(900, 900), st(1000, 900)});
        const QImage image = renderPatternImage(p, 2000).convertToFormat(QImage::Format_ARGB32);
        QVERIFY(qRed(image.pixel(1600, int(150 + 100 * 1.7))) < 100);
        QCOMPARE(image.pixel(1600, int(150 + 900 * 1.7)), background);
    }

    void emptyDesignsStillGiveATile()
    {
        const EmbPattern allChanges =
            framed(1000, {st(0, 0, StitchFlags::colorChange), st(1000, 1000, StitchFlags::colorChange)});
        const QImage image = renderPatternImage(allChanges, 200);
        QVERIFY(!image.isNull());
        QCOMPARE(image.pixel(100, 100), background);
    }

    void refusals_data()
    {
        QTest::addColumn<EmbPattern>("pattern");
        QTest::addColumn<int>("size");
        const std::vector<Stitch> two{st(0, 0), st(100, 100)};
        EmbPattern flat = framed(100, {st(0, 0), st(100, 0)});
        flat.maxY = 0;
        EmbPattern nan = framed(100, two);
        nan.maxX = std::nanf("");
        QTest::newRow("one stitch") << framed(100, {st(0, 0)}) << 200;
        QTest::newRow("zero height") << flat << 200;
        QTest::newRow("NaN bound") << nan << 200;
        QTest::newRow("size 0") << framed(100, two) << 0;
        QTest::newRow("negative size") << framed(100, two) << -5;
    }
    void refusals()
    {
        QFETCH(EmbPattern, pattern);
        QFETCH(int, size);
        QVERIFY(!renderPatternPNG(pattern, size));
    }

    // The PNG holds exactly the rendered picture, transparency and resolution included: any
    // decoder reads back every pixel unchanged.
    void pngHoldsThePictureExactly_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::newRow("rose at 400") << renderPatternImage(
            readPattern("dst", fixtures::designFile("dst", fixtures::roseDesign())), 400);
        QTest::newRow("100k stitches at 256") << renderPatternImage(fixtures::generatedDesign(100'000, 12, 7), 256);
        QTest::newRow("one pixel") << renderPatternImage(fixtures::generatedDesign(100, 3, 1), 1);
        // Odd size, every alpha level, no resolution, not premultiplied.
        QImage ramp(257, 3, QImage::Format_ARGB32);
        for (int y = 0; y < ramp.height(); ++y)
            for (int x = 0; x < ramp.width(); ++x)
                ramp.setPixel(x, y, qRgba(x % 256, (x * 7 + y) % 256, 255 - x % 256, x % 256));
        ramp.setDotsPerMeterX(0);
        ramp.setDotsPerMeterY(0);
        QTest::newRow("alpha ramp") << ramp;
    }
    void pngHoldsThePictureExactly()
    {
        QFETCH(QImage, image);
        QVERIFY(!image.isNull());
        const std::optional<QByteArray> png = encodePNG(image);
        QVERIFY(png);
        QImage decoded;
        QVERIFY(decoded.loadFromData(*png, "png"));
        // Both sides unpremultiplied: what the file holds.
        const QImage expected = straightOf(image);
        QCOMPARE(decoded.convertToFormat(QImage::Format_ARGB32), expected);
        if (image.dotsPerMeterX() > 0)
            QCOMPARE(decoded.dotsPerMeterX(), image.dotsPerMeterX());
        QVERIFY(!encodePNG(QImage()));
    }

    // Pictures of thumbnail sizes are drawn pixel for pixel as they always were: the digest of
    // each picture's pixels, recorded when they were first drawn so, must not change. A change
    // here changes every thumbnail a user has.
    void picturesStayAsTheyWere_data()
    {
        QTest::addColumn<EmbPattern>("pattern");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("digest");
        const EmbPattern rose = readPattern("dst", fixtures::designFile("dst", fixtures::roseDesign()));
        QTest::newRow("rose at 128") << rose << 128 << QByteArray("a6d9872a6827acd713e378460b9f25f0");
        QTest::newRow("rose at 256") << rose << 256 << QByteArray("fbe34ef54d92b73875f14c8d1d7a1634");
        QTest::newRow("rose at 400") << rose << 400 << QByteArray("9e52a9871e873f50268d0258ce67fd2a");
        QTest::newRow("random 100k at 256")
            << fixtures::generatedDesign(100'000, 8, 1) << 256 << QByteArray("b901a1b1988ece7759b2d4143d1bc7b4");
        QTest::newRow("dense fill 100k at 256")
            << fixtures::denseFillDesign(100'000, 2000, 1) << 256 << QByteArray("0fc328e8cdde772f38eeb5a63d8fb4ed");
        QTest::newRow("dense fill 100k at 128")
            << fixtures::denseFillDesign(100'000, 2000, 2) << 128 << QByteArray("e1e19f2b9a8a76942a6c8d06c36ba45b");
        QTest::newRow("travel 20k at 512")
            << fixtures::travelHeavyDesign(20'000, 3000, 3) << 512 << QByteArray("1127205ff261636a0fbadc3954f50207");
        QTest::newRow("rose at 800, drawn by the painter")
            << rose << 800 << QByteArray("2c70f01077675d287981384667ecfbc5");
        QTest::newRow("odd size 37") << fixtures::generatedDesign(2'000, 3, 4) << 37
                                     << QByteArray("714116d84cf3bc6da85729cd4f2e1bbb");
    }
    void picturesStayAsTheyWere()
    {
        QFETCH(EmbPattern, pattern);
        QFETCH(int, size);
        QFETCH(QByteArray, digest);
        const QImage image = renderPatternImage(pattern, size);
        QCOMPARE(image.size(), QSize(size, size));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (int y = 0; y < image.height(); ++y)
            hash.addData(QByteArrayView(reinterpret_cast<const char *>(image.constScanLine(y)), qsizetype(size) * 4));
        QCOMPARE(hash.result().toHex().left(32), digest);
    }

    // Drawn in bands at the same time, each pixel gets the blends it gets when the picture is
    // drawn at once, in the same order: the pixels are the same, whatever the number of bands.
    // A line's slope (16.16 fixed point) is the truncated quotient of the exact division, which
    // the floating-point division gives too: every picture above depends on it to the last unit.
    void slopeOfALine_data()
    {
        QTest::addColumn<qint64>("rise");
        QTest::addColumn<qint64>("run");
        const qint64 most = INT32_MAX;
        QTest::newRow("flat") << qint64(0) << qint64(7);
        QTest::newRow("diagonal") << qint64(65536) << qint64(65536);
        QTest::newRow("diagonal back") << qint64(-65536) << qint64(65536);
        QTest::newRow("shortest run") << qint64(1) << qint64(1);
        QTest::newRow("longest diagonal") << most << most;
        QTest::newRow("longest diagonal back") << -most << most;
        QTest::newRow("longest, nearly flat") << qint64(1) << most;
        QTest::newRow("just under a whole step") << most - 1 << most;
        QTest::newRow("a third") << qint64(1) << qint64(3);
        QTest::newRow("minus a third") << qint64(-1) << qint64(3);
    }
    void slopeOfALine()
    {
        QFETCH(qint64, rise);
        QFETCH(qint64, run);
        const auto exact = std::int32_t(rise * 65536 / run);
        QCOMPARE(thin::slope(std::int32_t(rise), std::int32_t(run)), exact);
        QCOMPARE(std::int32_t(double(rise) * 65536.0 / double(run)), exact);
    }
    void slopeOfManyLines()
    {
        auto check = [](std::int32_t rise, std::int32_t run) {
            const auto exact = std::int32_t(std::int64_t(rise) * 65536 / run);
            return thin::slope(rise, run) == exact;
        };
        for (std::int32_t run = 1; run <= 512; ++run)
            for (std::int32_t rise = -run; rise <= run; ++rise)
                QVERIFY2(check(rise, run), qPrintable(QStringLiteral("%1 / %2").arg(rise).arg(run)));
        std::mt19937 random(7);
        for (int i = 0; i < 1'000'000; ++i) {
            const auto run = std::int32_t(random() >> (1 + random() % 31)) | 1;
            const auto rise = std::int32_t(std::int64_t(random() % (2 * std::uint64_t(run) + 1)) - run);
            QVERIFY2(check(rise, run), qPrintable(QStringLiteral("%1 / %2").arg(rise).arg(run)));
        }
    }

    // The compressed image data, inflated by zlib, is exactly the filtered scanlines of the
    // picture, whatever the picture: drawn designs, pictures with nothing to compress or nothing
    // but one colour (the longest matches), odd and tiny sizes; filtered on this thread alone or
    // in parts on threads.
    void imageDataInflatesToTheScanlines_data()
    {
        QTest::addColumn<QImage>("image");
        const EmbPattern rose = readPattern("dst", fixtures::designFile("dst", fixtures::roseDesign()));
        QTest::newRow("rose at 400") << renderPatternImage(rose, 400);
        QTest::newRow("100k stitches at 512") << renderPatternImage(fixtures::generatedDesign(100'000, 12, 7), 512);
        QTest::newRow("noise, 333 x 130") << noise(333, 130, 5);
        QImage plain(1000, 700, QImage::Format_ARGB32_Premultiplied);
        plain.fill(qRgba(30, 60, 90, 255));
        QTest::newRow("one colour, 1000 x 700") << plain;
        QTest::newRow("one pixel") << noise(1, 1, 6);
        QTest::newRow("one row") << noise(4000, 1, 7);
        QTest::newRow("one column") << noise(1, 300, 8);
    }
    void imageDataInflatesToTheScanlines()
    {
        QFETCH(QImage, image);
        const QByteArray expected = upFilteredScanlines(image);
        const auto *rows = reinterpret_cast<const std::uint32_t *>(image.constBits());
        BandThreads threads(3);
        for (BandThreads *on : {static_cast<BandThreads *>(nullptr), &threads}) {
            const auto png = Png::encode(rows, image.width(), image.height(), image.bytesPerLine() / 4, true, 0, 0, on);
            QVERIFY(png);
            QVERIFY(Png::isWhole(*png, image.width(), image.height()));
            const std::optional<QByteArray> data =
                imageData(QByteArray(reinterpret_cast<const char *>(png->data()), qsizetype(png->size())));
            QVERIFY(data);
            QVERIFY(*data == expected);
        }
    }

    // Each thread keeps its compressor and memory for its next picture: pictures of every size in
    // any order, smaller after larger (whose bytes are still there) and larger than what a thread
    // keeps, give the same files as a thread that never encoded before, also on several threads at
    // once.
    void keptMemoryGivesTheSameFiles()
    {
        const EmbPattern design = fixtures::generatedDesign(20'000, 8, 3);
        std::vector<QImage> pictures;
        for (int size : {512, 64, 1100, 64, 300, 1100, 512})
            pictures.push_back(renderPatternImage(design, size));
        std::vector<std::optional<QByteArray>> fresh(pictures.size());
        for (std::size_t i = 0; i < pictures.size(); ++i)
            std::thread([&, i] { fresh[i] = encodePNG(pictures[i]); }).join();
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            QVERIFY(fresh[i]);
            QCOMPARE(QImage::fromData(*fresh[i], "png").convertToFormat(QImage::Format_ARGB32),
                     straightOf(pictures[i]));
        }
        std::vector<std::vector<std::optional<QByteArray>>> inTurn(4);
        std::vector<std::thread> running;
        for (auto &files : inTurn)
            running.emplace_back([&] {
                for (const QImage &picture : pictures)
                    files.push_back(encodePNG(picture));
            });
        for (std::thread &t : running)
            t.join();
        for (const auto &files : inTurn)
            QVERIFY(files == fresh);
    }

    void bandsDrawTheSamePixels_data()
    {
        QTest::addColumn<EmbPattern>("pattern");
        QTest::addColumn<int>("size");
        const EmbPattern rose = readPattern("dst", fixtures::designFile("dst", fixtures::roseDesign()));
        QTest::newRow("rose at 256") << rose << 256;
        QTest::newRow("random 100k at 256") << fixtures::generatedDesign(100'000, 8, 1) << 256;
        QTest::newRow("dense fill 100k at 128") << fixtures::denseFillDesign(100'000, 2000, 2) << 128;
        QTest::newRow("travel 20k at 512") << fixtures::travelHeavyDesign(20'000, 3000, 3) << 512;
        QTest::newRow("odd size 37") << fixtures::generatedDesign(2'000, 3, 4) << 37;
        // Bands hold about as many stitches each: here nearly all of them lie on three rows, so
        // most bands are a row high and the rest of the picture is one band.
        std::vector<Stitch> strip;
        for (int i = 0; i < 20'000; ++i)
            strip.push_back(st(float((i * 7919) % 2000), float(985 + (i * 31) % 30)));
        strip.push_back(st(0, 0, StitchFlags::jump));
        strip.push_back(st(2000, 2000));
        QTest::newRow("stitches on three rows at 256") << framed(2000, std::move(strip)) << 256;
    }
    void bandsDrawTheSamePixels()
    {
        QFETCH(EmbPattern, pattern);
        QFETCH(int, size);
        auto draw = [&](int bands) {
            std::vector<std::uint32_t> pixels(std::size_t(size) * std::size_t(size), PatternRendering::background);
            drawThinStitches(pattern, PixelRows{pixels.data(), size, size}, bands);
            return pixels;
        };
        const std::vector<std::uint32_t> once = draw(1);
        QVERIFY(std::count(once.begin(), once.end(), PatternRendering::background) < qsizetype(once.size()));
        for (int bands : {2, 3, 4, 7}) {
            const std::vector<std::uint32_t> banded = draw(bands);
            const auto mismatch = std::mismatch(once.begin(), once.end(), banded.begin());
            if (mismatch.first != once.end()) {
                const auto at = mismatch.first - once.begin();
                QFAIL(qPrintable(
                    QStringLiteral("%1 bands: pixel (%2, %3) differs").arg(bands).arg(at % size).arg(at / size)));
            }
        }
    }

    // Every item of a round runs once, on whichever thread takes it: an item that waits for a
    // later one ends too (the other thread takes that one), as does a round with nothing to do.
    void bandThreadsTakeEveryItemOnce_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("waitsForLast");
        for (int threads : {0, 1, 3})
            for (int items : {0, 1, 4, 13})
                QTest::addRow("%d threads, %d items", threads, items) << threads << items << false;
        QTest::newRow("1 thread, first item waits for the last") << 1 << 3 << true;
        QTest::newRow("3 threads, first item waits for the last") << 3 << 9 << true;
    }
    void bandThreadsTakeEveryItemOnce()
    {
        QFETCH(int, threads);
        QFETCH(int, items);
        QFETCH(bool, waitsForLast);
        BandThreads band(threads);
        QCOMPARE(band.count(), threads);
        for (int round = 0; round < 3; ++round) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(items));
            std::atomic<bool> lastRan{false}, gaveUp{false};
            band.share(items, [&](int item) {
                if (waitsForLast && item == 0) {
                    // Gives up after ten seconds rather than hang the test.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!lastRan && std::chrono::steady_clock::now() < until)
                        std::this_thread::yield();
                    gaveUp = !lastRan;
                }
                ++runs[std::size_t(item)];
                if (item == items - 1)
                    lastRan = true;
            });
            QVERIFY(!gaveUp);
            for (int item = 0; item < items; ++item)
                QCOMPARE(runs[std::size_t(item)].load(), 1);
        }
    }

    // The rows filtered in parts on threads give the same file as on this thread alone.
    void pngPartsOnThreadsGiveTheSameFile()
    {
        const QImage image = renderPatternImage(fixtures::denseFillDesign(100'000, 2000, 2), 512);
        const auto *rows = reinterpret_cast<const std::uint32_t *>(image.constBits());
        const auto alone = Png::encode(rows, image.width(), image.height(), image.bytesPerLine() / 4, true, 3780, 3780);
        BandThreads threads(3);
        QCOMPARE(threads.count(), 3);
        const auto parted =
            Png::encode(rows, image.width(), image.height(), image.bytesPerLine() / 4, true, 3780, 3780, &threads);
        QVERIFY(alone && parted);
        QVERIFY(*alone == *parted);
    }

    // The encoder unpremultiplies every pixel as Qt's own conversion does, so that a PNG written
    // without Qt is the one written with it: every alpha with every channel value it allows.
    void unpremultipliesAsQtDoes()
    {
        qInfo("unpremultiplying with the %s code", Png::portableUnpremultiplied ? "portable" : "SSE2");
        QImage all(256, 256, QImage::Format_ARGB32_Premultiplied);
        for (int a = 0; a < 256; ++a) {
            auto *line = reinterpret_cast<QRgb *>(all.scanLine(a));
            for (int c = 0; c < 256; ++c) {
                const int v = std::min(c, a);
                line[c] = qRgba(v, std::max(a - c, 0), v / 2, a);
            }
        }
        const QImage qt = straightOf(all);
        for (int a = 0; a < 256; ++a) {
            // The raw pixels: QImage::pixel would unpremultiply them itself.
            const auto *premultiplied = reinterpret_cast<const QRgb *>(all.constScanLine(a));
            const auto *straight = reinterpret_cast<const QRgb *>(qt.constScanLine(a));
            for (int c = 0; c < 256; ++c) {
                const QRgb p = premultiplied[c];
                if (Png::unpremultiplied(p) != straight[c])
                    QFAIL(qPrintable(QStringLiteral("premultiplied %1: %2, Qt gives %3")
                                         .arg(p, 8, 16, QLatin1Char('0'))
                                         .arg(Png::unpremultiplied(p), 8, 16, QLatin1Char('0'))
                                         .arg(straight[c], 8, 16, QLatin1Char('0'))));
            }
        }
    }

    // The thumbnailer's check of its own PNG, without decoding it: a whole file of the right size
    // passes, any cut, damage or other size fails.
    void wholePngCheck_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("whole");
        const QByteArray png = *renderPatternPNG(fixtures::generatedDesign(1000, 3, 2), 64);
        QByteArray damaged = png;
        damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x10);
        QTest::newRow("whole") << png << QSize(64, 64) << true;
        QTest::newRow("other size") << png << QSize(64, 65) << false;
        QTest::newRow("cut before the end chunk") << png.left(png.size() - 12) << QSize(64, 64) << false;
        QTest::newRow("cut in the data") << png.left(png.size() / 2) << QSize(64, 64) << false;
        QTest::newRow("a byte damaged") << damaged << QSize(64, 64) << false;
        QTest::newRow("bytes after the end") << png + "x" << QSize(64, 64) << false;
        QTest::newRow("no signature") << png.mid(8) << QSize(64, 64) << false;
        QTest::newRow("empty") << QByteArray() << QSize(64, 64) << false;
    }
    void wholePngCheck()
    {
        QFETCH(QByteArray, png);
        QFETCH(QSize, size);
        QFETCH(bool, whole);
        QCOMPARE(isWholePNG(png, size), whole);
        if (whole)
            QCOMPARE(QImage::fromData(png, "png").size(), size);
    }

    // The rose in every format, decoded by the format's reader and rendered at 400 pixels; saved
    // for looking at.
    void roseInEveryFormat_data()
    {
        QTest::addColumn<QString>("format");
        for (std::string_view f : fixtures::previewFormats)
            QTest::newRow(std::string(f).c_str()) << QString::fromLatin1(f.data(), qsizetype(f.size()));
    }
    void roseInEveryFormat()
    {
        QFETCH(QString, format);
        const Bytes file = fixtures::designFile(format.toStdString(), fixtures::roseDesign());
        const EmbPattern decoded = readPattern(format.toStdString(), file);
        QVERIFY(decoded.stitches.size() > 1000);
        QVERIFY(isUsableDesign(decoded));
        const std::optional<QByteArray> png = renderPatternPNG(decoded, 400);
        QVERIFY(png);
        QFile out(QDir(screensFolder()).filePath(QStringLiteral("preview-rose-%1.png").arg(format)));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(*png);
        const QImage image = QImage::fromData(*png, "png");
        QCOMPARE(image.size(), QSize(400, 400));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
};

QTEST_GUILESS_MAIN(TestRenderer)
#include "tst_renderer.moc"
