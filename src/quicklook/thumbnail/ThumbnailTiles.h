#pragma once

// The empty tile of the common thumbnail sizes, as the Qt renderer paints it (`drawTile`), made
// when the program is built: the background colour everywhere but in the four corners, whose
// anti-aliased pixels are kept here. The thumbnailer starts from these instead of loading Qt to
// paint a rounded rectangle.

#include <array>
#include <cstdint>
#include <utility>

namespace loomcast::ThumbnailTiles {

struct Tile
{
    int size = 0;
    // The side of each corner square.
    int corner = 0;
    // Premultiplied ARGB of the corner squares, row by row: top left, top right, bottom left,
    // bottom right.
    const std::uint32_t *corners = nullptr;
};

// The top left pixel (left, top) of each corner square, in the order the corners are kept.
inline std::array<std::pair<int, int>, 4> cornerOrigins(int size, int corner)
{
    return {{{0, 0}, {size - corner, 0}, {0, size - corner}, {size - corner, size - corner}}};
}

// The tile of `size` pixels a side, or null when none was made for that size.
const Tile *find(int size);

} // namespace loomcast::ThumbnailTiles
