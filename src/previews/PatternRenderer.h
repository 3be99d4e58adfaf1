#pragma once

#include "previews/ThinRender.h"

#include <QByteArray>
#include <QImage>

#include <optional>

class QPainter;

namespace loomcast {

// Draws a design as a square thumbnail: the stitches fitted into 85 % of a light, rounded tile,
// each colour block stroked in its thread colour over a faint drop shadow. Designs without thread
// colours use a built-in palette. Pure and re-entrant (Qt Gui only, no widgets), so the preview
// service, the file-manager thumbnailer and the preview command all share it, from any thread.

// The picture, `pixelSize` pixels a side (premultiplied ARGB, the corners transparent); a null
// image when the design has fewer than 2 stitches, no positive width or height, or the bitmap
// cannot be made.
QImage renderPatternImage(const EmbPattern &pattern, int pixelSize);

// The same picture encoded as PNG; nothing when there is no picture or the encoder fails.
std::optional<QByteArray> renderPatternPNG(const EmbPattern &pattern, int pixelSize);

// Draws the empty tile (rounded, in the background colour) onto a transparent picture.
void drawTile(QPainter &painter, int pixelSize);

} // namespace loomcast
