#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"

#include <span>
#include <string>
#include <string_view>

namespace loomcast {

// One design format the application can read: its lower-case extension and its reader.
struct DesignFormat
{
    std::string_view name;
    EmbPattern (*read)(ByteView data);
};

// Every readable design format, in a fixed order.
std::span<const DesignFormat> designFormats();

// The lower-case extension of a file name ("Rose.PES" -> "pes"); empty when it has none.
std::string formatForFileName(std::string_view fileName);

// The reader for a format name or extension (any case, with or without a leading dot); null when
// the format is unknown.
const DesignFormat *findDesignFormat(std::string_view extension);

// Decodes `data` with the reader of `extension`. An unknown format gives a new, empty pattern.
EmbPattern readPattern(std::string_view extension, ByteView data);

// True when a decoded design has something to show or convert (2 or more stitches, valid extent).
bool isUsableDesign(const EmbPattern &pattern);

} // namespace loomcast
