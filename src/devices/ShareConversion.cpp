#include "ShareConversion.h"

#include "embroidery/Vp4Reader.h"

namespace loomcast {

EmbPattern ShareConversion::readVp4(ByteView data) const
{
    return Vp4Reader::read(data);
}

std::optional<Bytes> ShareConversion::writeDesign(const EmbPattern &, const QString &) const
{
    return std::nullopt;
}

std::optional<Bytes> ShareConversion::writeInf(const EmbPattern &) const
{
    return std::nullopt;
}

const ShareConversion &ShareConversion::standard()
{
    static const ShareConversion conversion;
    return conversion;
}

} // namespace loomcast
