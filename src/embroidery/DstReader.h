#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"

namespace loomcast {

// Decodes a DST design: a 512-byte text header, then 3-byte balanced-ternary stitch records.
// Never fails: bytes that are not DST give a pattern with fewer stitches or none.
EmbPattern readDst(ByteView data);

// The move and kind of one 3-byte record (shared with code that writes such records).
struct DstRecord
{
    int dx = 0;
    int dy = 0; // counts upwards, as in the file
    StitchFlags flags;
};
DstRecord decodeDstRecord(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);

} // namespace loomcast
