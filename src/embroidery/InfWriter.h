#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"
#include "Outcome.h"
#include "WriteError.h"

namespace loomcast::PesWriter {

// The INF thread list beside an EXP file: the design's thread colours in order, each named
// "Unknown". Refuses more than 256 threads.
Outcome<Bytes, WriteError> writeInf(const EmbPattern &pattern);

} // namespace loomcast::PesWriter
