/*
 * Walks the length-prefixed big-endian records that follow a 16-byte header, turning each into a
 * colour and an optional description; a bad record ends the walk, and the threads read before it
 * are kept.
 */
#include "InfReader.h"

#include "TextDecoding.h"

#include <algorithm>

namespace loomcast::InfReader {

std::vector<InfThread> read(ByteView data)
{
    std::vector<InfThread> threads;
    if (data.size() < 16)
        return threads;
    ByteCursor cursor(data, 12);
    const std::uint32_t count = *cursor.readUInt32BE();
    if (count < 1 || count > maxThreads)
        return threads;
    std::int64_t recordStart = 16;
    for (std::uint32_t i = 0; i < count; ++i) {
        cursor.seek(recordStart);
        const auto length = cursor.readUInt16BE();
        // The length counts from the record's own start, so 7 is the least that holds the colour
        // at bytes 4 to 6; the unchecked readBytes below relies on this.
        if (!length || *length <= 6 || recordStart + *length > cursor.size())
            break;
        const std::int64_t recordEnd = recordStart + *length;
        InfThread thread;
        cursor.seek(recordStart + 4);
        const auto rgb = *cursor.readBytes(3);
        thread.color = EmbColor(rgb[0], rgb[1], rgb[2]);
        if (recordEnd > recordStart + 9) {
            const ByteView field = cursor.data.subspan(static_cast<std::size_t>(recordStart + 9),
                                                       static_cast<std::size_t>(recordEnd - recordStart - 9));
            // Without a zero byte the text runs to the record's end; an empty text leaves the
            // description unset.
            const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
            const ByteView text = field.first(static_cast<std::size_t>(zero - field.begin()));
            if (!text.empty())
                thread.description = decodeUtf8(text);
        }
        threads.push_back(std::move(thread));
        recordStart = recordEnd;
    }
    return threads;
}

} // namespace loomcast::InfReader
