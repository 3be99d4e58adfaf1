#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"
#include "Outcome.h"
#include "WriteError.h"

#include <cstddef>

namespace loomcast {

// The PES writer: a version 1 header and a full PEC block (label, colour table, stitch stream and
// thumbnails). The EXP and INF writers of the same namespace are in ExpWriter.h and InfWriter.h.
// Stateless; safe on any thread.
namespace PesWriter {

// Most colour blocks a PEC colour table can describe.
inline constexpr std::size_t maxColorBlocks = 256;

Outcome<Bytes, WriteError> writePes(const EmbPattern &pattern);

} // namespace PesWriter

} // namespace loomcast
