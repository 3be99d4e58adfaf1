#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"
#include "Outcome.h"
#include "WriteError.h"

namespace loomcast::PesWriter {

// The EXP stitch file of a design: relative moves of at most 127 units a record, travel and colour
// change control records, the end record. Refuses coordinates checkCoordinates refuses and output
// past maxOutputSize.
Outcome<Bytes, WriteError> writeExp(const EmbPattern &pattern);

} // namespace loomcast::PesWriter
