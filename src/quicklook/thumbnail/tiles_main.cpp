// thumbnail-tiles OUTPUT: writes the C++ source of the tiles of the common thumbnail sizes (see
// ThumbnailTiles.h), painted by the renderer's own `drawTile`. Run while building.
#include "ThumbnailTiles.h"
#include "previews/PatternRenderer.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

using namespace loomcast;

namespace {

// The sizes file managers ask for (normal, large and extra large) whose lines are thin.
constexpr int sizes[] = {128, 256, 512};

// The corner squares of the tile, or an empty string when pixels outside them are not the plain
// background (then that size is left out and drawn by the painter instead).
QByteArray cornersOf(const QImage &tile, int size, int corner)
{
    for (int y = 0; y < size; ++y) {
        const bool cornerRow = y < corner || y >= size - corner;
        const auto *line = reinterpret_cast<const QRgb *>(tile.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            const bool inCorner = cornerRow && (x < corner || x >= size - corner);
            if (!inCorner && line[x] != PatternRendering::background)
                return {};
        }
    }
    QByteArray out;
    for (const auto &[left, top] : ThumbnailTiles::cornerOrigins(size, corner)) {
        for (int y = top; y < top + corner; ++y) {
            out += "\n   ";
            const auto *line = reinterpret_cast<const QRgb *>(tile.constScanLine(y));
            for (int x = left; x < left + corner; ++x)
                out += QByteArray(" 0x") + QByteArray::number(line[x], 16).rightJustified(8, '0') + ',';
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: thumbnail-tiles OUTPUT.cpp\n", stderr);
        return 64;
    }
    QByteArray source = "// Made by thumbnail-tiles while building; do not edit.\n#include \"ThumbnailTiles.h\"\n\n"
                        "namespace loomcast::ThumbnailTiles {\n\nnamespace {\n";
    QByteArray table;
    for (const int size : sizes) {
        if (!PatternRendering::hasThinLines(size))
            continue;
        QImage tile(size, size, QImage::Format_ARGB32_Premultiplied);
        tile.fill(Qt::transparent);
        QPainter painter(&tile);
        drawTile(painter, size);
        painter.end();
        const int corner = std::min(size / 2, int(std::ceil(0.06 * size)) + 2);
        const QByteArray corners = cornersOf(tile, size, corner);
        if (corners.isEmpty()) {
            std::fprintf(stderr, "thumbnail-tiles: the tile of %d pixels is not plain outside its corners\n", size);
            continue;
        }
        source += "\nconstexpr std::uint32_t corners" + QByteArray::number(size) + "[] = {" + corners + "\n};\n";
        table += "    {" + QByteArray::number(size) + ", " + QByteArray::number(corner) + ", corners" +
                 QByteArray::number(size) + "},\n";
    }
    // The last entry marks the end (and keeps the table from being empty).
    source +=
        "\nconstexpr Tile tiles[] = {\n" + table +
        "    {0, 0, nullptr},\n};\n\n} // namespace\n\n"
        "const Tile *find(int size)\n{\n    for (const Tile &tile : tiles) {\n"
        "        if (tile.corners && tile.size == size)\n            return &tile;\n    }\n    return nullptr;\n}\n\n"
        "} // namespace loomcast::ThumbnailTiles\n";
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(source) != source.size() || !out.flush()) {
        std::fprintf(stderr, "thumbnail-tiles: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
