/*
 * Turns a decoded stitch pattern into the bytes of a PES file, or of an EXP file with its INF
 * companion. Raw VP4 bytes are decoded by the reader first and then take the same path as a
 * pattern that is already decoded. The pattern is checked before a writer runs, and the first
 * failure ends the conversion as a ConversionError. No state is kept between calls.
 */
#include "Vp4Conversion.h"

#include "ExpWriter.h"
#include "InfWriter.h"
#include "PesWriter.h"
#include "Vp4Reader.h"

namespace loomcast::Vp4Conversion {

namespace {

ConversionError fromWriteError(PesWriter::WriteError e)
{
    switch (e) {
    case PesWriter::WriteError::CoordinatesNotFinite:
        return ConversionError::CoordinatesNotFinite;
    case PesWriter::WriteError::CoordinatesOutOfRange:
        return ConversionError::CoordinatesOutOfRange;
    case PesWriter::WriteError::TooManyColorBlocks:
        return ConversionError::TooManyColorBlocks;
    case PesWriter::WriteError::BlockTooLong:
        return ConversionError::BlockTooLong;
    case PesWriter::WriteError::TooManyThreads:
        return ConversionError::TooManyThreads;
    case PesWriter::WriteError::TooLarge:
        return ConversionError::TooLarge;
    }
    // Reached only for a value outside the listed enumerators; the return keeps the function
    // defined for it.
    return ConversionError::TooLarge;
}

} // namespace

std::optional<TargetFormat> targetFromSetting(std::string_view setting)
{
    // The comparison is exact and case-sensitive, so "PES" or "pes " gives no target.
    if (setting == "pes")
        return TargetFormat::Pes;
    if (setting == "exp")
        return TargetFormat::Exp;
    return std::nullopt;
}

std::string_view extension(TargetFormat format)
{
    // Whatever is not Pes maps to "exp", so a new TargetFormat needs its own branch here and in
    // convertPattern.
    return format == TargetFormat::Pes ? "pes" : "exp";
}

std::string_view describe(ConversionError error)
{
    switch (error) {
    case ConversionError::NoDesign:
        return "The file holds no design that can be converted.";
    case ConversionError::CoordinatesNotFinite:
        return PesWriter::describe(PesWriter::WriteError::CoordinatesNotFinite);
    case ConversionError::CoordinatesOutOfRange:
        return PesWriter::describe(PesWriter::WriteError::CoordinatesOutOfRange);
    case ConversionError::TooManyColorBlocks:
        return PesWriter::describe(PesWriter::WriteError::TooManyColorBlocks);
    case ConversionError::BlockTooLong:
        return PesWriter::describe(PesWriter::WriteError::BlockTooLong);
    case ConversionError::TooManyThreads:
        return PesWriter::describe(PesWriter::WriteError::TooManyThreads);
    case ConversionError::TooLarge:
        return PesWriter::describe(PesWriter::WriteError::TooLarge);
    }
    return "The design cannot be converted.";
}

Outcome<ConvertedDesign, ConversionError> convertPattern(const EmbPattern &pattern, TargetFormat format)
{
    // The reader reports unusable bytes as a pattern with few or no stitches, so this test is what
    // turns them into an error.
    if (pattern.stitches.size() < 2)
        return ConversionError::NoDesign;
    // Checked here as well as in the writers: nothing unbounded reaches them.
    if (auto ok = PesWriter::checkCoordinates(pattern); !ok)
        return fromWriteError(ok.error());
    ConvertedDesign out;
    if (format == TargetFormat::Pes) {
        auto pes = PesWriter::writePes(pattern);
        if (!pes)
            return fromWriteError(pes.error());
        out.design = std::move(*pes);
        return out;
    }
    auto exp = PesWriter::writeExp(pattern);
    if (!exp)
        return fromWriteError(exp.error());
    // Both files are built before either is moved into the result, so a failing INF does not leave
    // a caller with an EXP alone.
    auto inf = PesWriter::writeInf(pattern);
    if (!inf)
        return fromWriteError(inf.error());
    out.design = std::move(*exp);
    out.inf = std::move(*inf);
    return out;
}

Outcome<ConvertedDesign, ConversionError> convert(ByteView vp4Data, TargetFormat format)
{
    return convertPattern(Vp4Reader::read(vp4Data), format);
}

} // namespace loomcast::Vp4Conversion
