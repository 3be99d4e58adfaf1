#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace loomcast {

// A thread colour.
struct EmbColor
{
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    constexpr EmbColor() = default;
    constexpr EmbColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) : r(red), g(green), b(blue) {}
    // From 0xRRGGBB.
    static constexpr EmbColor fromRgb(std::uint32_t rgb)
    {
        return EmbColor(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb));
    }
    constexpr std::uint32_t rgb() const { return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b; }

    friend constexpr bool operator==(const EmbColor &, const EmbColor &) = default;
};

class JsonValue;

// The stored form of a colour: {"r":R,"g":G,"b":B}.
std::string toJson(const EmbColor &color);
// Absent unless all three members are integers 0...255.
std::optional<EmbColor> embColorFromJson(const JsonValue &value);

// A palette from a table of 0xRRGGBB values.
template <std::size_t N> constexpr std::array<EmbColor, N> paletteFromRgb(const std::uint32_t (&rgb)[N])
{
    std::array<EmbColor, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = EmbColor::fromRgb(rgb[i]);
    return out;
}

} // namespace loomcast

template <> struct std::hash<loomcast::EmbColor>
{
    std::size_t operator()(const loomcast::EmbColor &c) const noexcept
    {
        // Channels fed in the order r, g, b.
        std::size_t h = 0;
        for (std::uint8_t v : {c.r, c.g, c.b})
            h = h * 1099511628211ull ^ std::hash<std::uint8_t>{}(v);
        return h;
    }
};
