#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"

namespace loomcast {

// Decodes an EXP design (2-byte moves with a 0x80 escape; no header, no colours). Never fails.
EmbPattern readExp(ByteView data);

} // namespace loomcast
