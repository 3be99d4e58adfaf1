/*
 * Writes a thread colour as a JSON object and reads it back all or nothing: the first channel that
 * is missing or out of range ends the read.
 */
#include "EmbColor.h"

#include "JsonValue.h"

namespace loomcast {

std::string toJson(const EmbColor &color)
{
    return "{\"r\":" + std::to_string(color.r) + ",\"g\":" + std::to_string(color.g) +
           ",\"b\":" + std::to_string(color.b) + "}";
}

std::optional<EmbColor> embColorFromJson(const JsonValue &value)
{
    std::uint8_t channels[3];
    const char *names[] = {"r", "g", "b"};
    for (int i = 0; i < 3; ++i) {
        const JsonValue *member = value.member(names[i]);
        const auto v = member ? member->integer(0, 255) : std::nullopt;
        if (!v)
            return std::nullopt;
        // The range check above makes this narrowing lossless.
        channels[i] = static_cast<std::uint8_t>(*v);
    }
    return EmbColor(channels[0], channels[1], channels[2]);
}

} // namespace loomcast
