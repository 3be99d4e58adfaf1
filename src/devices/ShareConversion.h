#pragma once

#include "embroidery/ByteCursor.h"
#include "embroidery/EmbPattern.h"

#include <QString>

#include <optional>

namespace loomcast {

// What the share transfer needs of the design formats to rewrite a VP4 design: decoding it and
// writing PES, EXP and the INF thread list. Thread-safe; the transfer calls it off the main thread.
class ShareConversion
{
public:
    virtual ~ShareConversion() = default;

    virtual EmbPattern readVp4(ByteView data) const;
    // The design in `format` ("pes" or "exp"); nothing for another format or when it cannot be written.
    virtual std::optional<Bytes> writeDesign(const EmbPattern &pattern, const QString &format) const;
    virtual std::optional<Bytes> writeInf(const EmbPattern &pattern) const;

    // The process-wide instance backed by the format readers and writers.
    static const ShareConversion &standard();
};

} // namespace loomcast
