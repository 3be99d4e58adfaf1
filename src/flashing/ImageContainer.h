#pragma once

#include "common/Result.h"

#include <QString>

#include <cstdint>

namespace loomcast {

// The three header values of an image container (".loom.image") that the program uses.
// The container is a 96-byte header followed by the gzip payload; all numbers little-endian.
struct LoomImageHeaderLite
{
    quint64 payloadOffset = 0;          // byte offset of the gzip payload in the file
    quint64 payloadLength = 0;          // byte length of the payload
    quint64 uncompressedBytesExact = 0; // size of the raw disk image; valid when >= 1 as a signed number

    bool operator==(const LoomImageHeaderLite &) const = default;
};

namespace ImageContainer {
inline constexpr qint64 headerSize = 96;
inline constexpr char magic[] = "LOOMIMG1"; // 8 bytes, without the terminating zero
inline constexpr int payloadOffsetAt = 24;
inline constexpr int payloadLengthAt = 32;
inline constexpr int uncompressedBytesAt = 80;
} // namespace ImageContainer

// Reads and checks the header of the container at `file`: "File too small." (500) when it holds
// fewer than 96 bytes, "Invalid image format." (501) when the magic differs.
Result<LoomImageHeaderLite> readImageHeader(const QString &file);

} // namespace loomcast
