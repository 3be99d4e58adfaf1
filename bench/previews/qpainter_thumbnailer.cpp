// The peer of the thumbnailer benchmark: a plain thumbnailer as one would write it with Qt, with
// the same arguments (`-s SIZE INPUT OUTPUT`). It reads the design with the same readers, draws every
// run of stitches between jumps, trims and colour changes as an antialiased polyline of one pixel
// in its thread's colour, scaled to fit, onto a transparent picture, and saves it with QImage::save.
#include "embroidery/Formats.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cstring>

using namespace loomcast;

int main(int argc, char **argv)
{
    bool sizeOk = false;
    const int size = argc == 5 && std::strcmp(argv[1], "-s") == 0 ? QByteArray(argv[2]).toInt(&sizeOk) : 0;
    if (!sizeOk || size <= 0)
        return 64;
    QFile in(QString::fromLocal8Bit(argv[3]));
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = in.readAll();
    const QByteArray name(argv[3]);
    const EmbPattern pattern =
        readPattern(name.mid(name.lastIndexOf('.') + 1).toLower().toStdString(),
                    ByteView(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())));
    if (pattern.stitches.size() < 2)
        return 3;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = std::max(pattern.maxX - pattern.minX, 1.0f),
                 height = std::max(pattern.maxY - pattern.minY, 1.0f);
    const double scale = (size - 2) / std::max(width, height);
    painter.translate((size - width * scale) / 2, (size - height * scale) / 2);
    painter.scale(scale, scale);
    painter.translate(-pattern.minX, -pattern.minY);
    std::size_t colour = 0;
    auto penFor = [&](std::size_t c) {
        const std::uint32_t rgb =
            pattern.threadColors.empty() ? 0 : pattern.threadColors[c % pattern.threadColors.size()].rgb();
        QPen pen{QColor(QRgb(0xFF000000u | rgb))};
        pen.setCosmetic(true);
        pen.setWidthF(1);
        return pen;
    };
    painter.setPen(penFor(colour));
    QPolygonF run;
    auto flush = [&] {
        if (run.size() > 1)
            painter.drawPolyline(run);
        run.clear();
    };
    for (const Stitch &s : pattern.stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        if (s.flags.contains(StitchFlags::colorChange)) {
            flush();
            painter.setPen(penFor(++colour));
            continue;
        }
        if (s.flags.intersects(StitchFlags{StitchFlags::jump, StitchFlags::trim})) {
            flush();
            run << QPointF(s.x, s.y);
            continue;
        }
        run << QPointF(s.x, s.y);
    }
    flush();
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[4]), "PNG") ? 0 : 1;
}
