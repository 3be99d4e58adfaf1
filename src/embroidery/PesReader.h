#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"

#include <array>
#include <string_view>
#include <vector>

namespace loomcast {

// The 65-colour thread table that PEC colour indices refer to (index modulo 65).
extern const std::array<EmbColor, 65> pecPalette;

// Decodes a PES design: colours from the PES header's thread list when the version has one, else
// from the PEC colour indices; stitches from the PEC section. Never fails.
EmbPattern readPes(ByteView data);

// Reads the version-dependent header part after offset 12 and returns the header's thread colours
// (possibly none). `magic` is the file's first 8 characters.
std::vector<EmbColor> readPesThreadList(ByteCursor &cursor, std::string_view magic);
// Reads the PEC section at the cursor: colour table and stitches into `pattern`.
void readPec(ByteCursor &cursor, EmbPattern &pattern, const std::vector<EmbColor> &headerColors);
// Skips one length-prefixed string.
void skipPesString(ByteCursor &cursor);
// Skips the five description strings (name first).
void skipPesDescription(ByteCursor &cursor);

} // namespace loomcast
