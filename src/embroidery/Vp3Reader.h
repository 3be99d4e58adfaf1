#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"

namespace loomcast {

// Reads a VP3 design: a big-endian header of counted texts and fixed fields with the design origin,
// then one block per colour with its start position, thread table and stitch bytes. Never fails; bytes
// that are not a readable design give a pattern with fewer stitches or none.
EmbPattern readVp3(ByteView data);

// Moves the cursor past one counted text (16-bit big-endian count, then the bytes).
void skipVp3String(ByteCursor &cursor);

// Reads a block's thread table, appends its colour (the last entry, or black) to the pattern and moves
// the cursor past the table.
void readVp3ColorInfo(ByteCursor &cursor, EmbPattern &pattern);

} // namespace loomcast
