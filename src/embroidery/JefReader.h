#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"

#include <array>

namespace loomcast {

// The 79-colour thread tables of JEF and SEW colour indices (|index| modulo 79).
extern const std::array<EmbColor, 79> jefPalette;
extern const std::array<EmbColor, 79> sewPalette;

// Decodes a JEF design. Never fails.
EmbPattern readJef(ByteView data);
// Decodes a SEW design. Never fails.
EmbPattern readSew(ByteView data);

} // namespace loomcast
