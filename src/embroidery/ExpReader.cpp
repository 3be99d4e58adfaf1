#include "ExpReader.h"

namespace loomcast {

EmbPattern readExp(ByteView data)
{
    EmbPattern pattern;
    if (data.size() < 2)
        return pattern;
    ByteCursor cursor(data);
    pattern.stitches.reserve(data.size() / 2);
    std::int64_t x = 0, y = 0;
    const auto add = [&](StitchFlags flags) { pattern.addStitch(float(x), float(y), flags); };
    while (cursor.remaining() >= 2) {
        const std::int8_t b1 = *cursor.readInt8();
        const std::int8_t b2 = *cursor.readInt8();
        if (static_cast<std::uint8_t>(b1) != 0x80) {
            x += b1;
            y -= b2;
            add({});
            continue;
        }
        const auto code = static_cast<std::uint8_t>(b2);
        if (code == 0x01 || code == 0x80) {
            add(code == 0x01 ? StitchFlags::colorChange : StitchFlags::trim);
            cursor.skip(2); // the two bytes after the code need not be present
        } else if (code == 0x04) {
            if (cursor.remaining() < 2)
                break;
            x += *cursor.readInt8();
            y -= *cursor.readInt8();
            add(StitchFlags::jump);
        } else if (code == 0x10) {
            add(StitchFlags::end);
            break;
        }
        // Any other code: only its two bytes are consumed.
    }
    pattern.updateBounds();
    return pattern;
}

} // namespace loomcast
