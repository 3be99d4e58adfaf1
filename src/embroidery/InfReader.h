#pragma once

#include "ByteCursor.h"
#include "EmbColor.h"

#include <optional>
#include <string>
#include <vector>

namespace loomcast {

// Reads the thread list of a companion ".inf" file.
namespace InfReader {

// Most thread records a list may declare.
inline constexpr std::uint32_t maxThreads = 256;

struct InfThread
{
    EmbColor color;
    std::optional<std::string> description;

    friend bool operator==(const InfThread &, const InfThread &) = default;
};

// The threads in file order; empty when the data is not an INF file. Never fails.
std::vector<InfThread> read(ByteView data);

} // namespace InfReader

} // namespace loomcast
