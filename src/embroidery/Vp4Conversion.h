#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"
#include "Outcome.h"

#include <optional>
#include <string>
#include <string_view>

namespace loomcast {

// Converts a VP4 design into a format the machine reads: PES, or EXP with an INF thread list. The
// one routine the share batch and the upload and download paths call.
namespace Vp4Conversion {

enum class TargetFormat { Pes, Exp };

// The value of the "loomcast.vp4ConvertFormat" setting as a target; absent for "off", an absent
// setting or anything unknown.
std::optional<TargetFormat> targetFromSetting(std::string_view setting);
// "pes" or "exp".
std::string_view extension(TargetFormat format);

struct ConvertedDesign
{
    Bytes design;             // the .pes or .exp file
    std::optional<Bytes> inf; // the companion .inf thread list (EXP only)
};

enum class ConversionError {
    NoDesign, // fewer than 2 stitches: nothing to convert
    CoordinatesNotFinite,
    CoordinatesOutOfRange,
    TooManyColorBlocks,
    BlockTooLong,
    TooManyThreads,
    TooLarge,
};
std::string_view describe(ConversionError error);

// Decodes `vp4Data` with the VP4 reader and writes it in `format`.
Outcome<ConvertedDesign, ConversionError> convert(ByteView vp4Data, TargetFormat format);
// Writes an already decoded design in `format`.
Outcome<ConvertedDesign, ConversionError> convertPattern(const EmbPattern &pattern, TargetFormat format);

} // namespace Vp4Conversion

} // namespace loomcast
