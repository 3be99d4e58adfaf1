#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"

namespace loomcast {

// Decodes a DST design: a 512-byte text header, then 3-byte balanced-ternary stitch records.
// Never fails: bytes that are not DST give a pattern with fewer stitches or none.
EmbPattern readDst(ByteView data);

} // namespace loomcast
