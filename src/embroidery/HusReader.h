#pragma once

#include "ByteCursor.h"
#include "EmbColor.h"
#include "EmbPattern.h"

#include <array>

namespace loomcast {

// The fixed thread palette that HUS colour indices refer to.
extern const std::array<EmbColor, 29> husPalette;

// Reads a HUS design: a header with counts, stream offsets and palette indices, then three separately
// compressed streams of one attribute byte, one x delta and one y delta per stitch. Never fails; bytes
// that are not a readable design give a pattern without stitches.
EmbPattern readHus(ByteView data);

} // namespace loomcast
