/*
 * Connects the share transfer to the embroidery reader and writers through overridable methods.
 * The write results lose their error on the way: a caller learns only that there are no bytes, not
 * why. The object holds no state.
 */
#include "ShareConversion.h"

#include "embroidery/ExpWriter.h"
#include "embroidery/InfWriter.h"
#include "embroidery/PesWriter.h"
#include "embroidery/Vp4Reader.h"

namespace loomcast {

namespace {

std::optional<Bytes> written(Outcome<Bytes, PesWriter::WriteError> result)
{
    if (!result)
        return std::nullopt;
    return std::move(*result);
}

} // namespace

EmbPattern ShareConversion::readVp4(ByteView data) const
{
    return Vp4Reader::read(data);
}

std::optional<Bytes> ShareConversion::writeDesign(const EmbPattern &pattern, const QString &format) const
{
    // The comparison is case-sensitive, so "PES" gives nothing.
    if (format == QLatin1String("pes"))
        return written(PesWriter::writePes(pattern));
    if (format == QLatin1String("exp"))
        return written(PesWriter::writeExp(pattern));
    return std::nullopt;
}

std::optional<Bytes> ShareConversion::writeInf(const EmbPattern &pattern) const
{
    return written(PesWriter::writeInf(pattern));
}

const ShareConversion &ShareConversion::standard()
{
    // Built on first use; C++ makes this initialization thread-safe.
    static const ShareConversion conversion;
    return conversion;
}

} // namespace loomcast
