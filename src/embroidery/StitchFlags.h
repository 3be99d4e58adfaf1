#pragma once

#include <cstdint>
#include <initializer_list>

namespace loomcast {

// What a needle position means, as a set of bits in one byte. The empty set is an ordinary stitch.
struct StitchFlags
{
    std::uint8_t rawValue = 0;

    constexpr StitchFlags() = default;
    constexpr explicit StitchFlags(std::uint8_t raw) : rawValue(raw) {}
    constexpr StitchFlags(std::initializer_list<StitchFlags> members)
    {
        for (StitchFlags m : members)
            rawValue = static_cast<std::uint8_t>(rawValue | m.rawValue);
    }

    static const StitchFlags jump;        // 0x01: travel without stitching
    static const StitchFlags trim;        // 0x02: thread cut, the move is a travel
    static const StitchFlags colorChange; // 0x04: the colour block ends here
    static const StitchFlags end;         // 0x08: end of the design

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(StitchFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool intersects(StitchFlags other) const { return (rawValue & other.rawValue) != 0; }
    constexpr bool isSubset(StitchFlags of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isDisjoint(StitchFlags with) const { return (rawValue & with.rawValue) == 0; }

    constexpr StitchFlags unionWith(StitchFlags other) const
    {
        return StitchFlags(static_cast<std::uint8_t>(rawValue | other.rawValue));
    }
    constexpr StitchFlags intersection(StitchFlags other) const
    {
        return StitchFlags(static_cast<std::uint8_t>(rawValue & other.rawValue));
    }
    constexpr StitchFlags symmetricDifference(StitchFlags other) const
    {
        return StitchFlags(static_cast<std::uint8_t>(rawValue ^ other.rawValue));
    }
    constexpr void insert(StitchFlags other) { rawValue = unionWith(other).rawValue; }
    constexpr void remove(StitchFlags other) { rawValue = static_cast<std::uint8_t>(rawValue & ~other.rawValue); }

    // A travel is a move without stitching: a jump or a trim.
    constexpr bool isTravel() const;

    friend constexpr bool operator==(StitchFlags, StitchFlags) = default;
    friend constexpr StitchFlags operator|(StitchFlags a, StitchFlags b) { return a.unionWith(b); }
    friend constexpr StitchFlags operator&(StitchFlags a, StitchFlags b) { return a.intersection(b); }
    friend constexpr StitchFlags operator^(StitchFlags a, StitchFlags b) { return a.symmetricDifference(b); }
};

inline constexpr StitchFlags StitchFlags::jump{std::uint8_t{0x01}};
inline constexpr StitchFlags StitchFlags::trim{std::uint8_t{0x02}};
inline constexpr StitchFlags StitchFlags::colorChange{std::uint8_t{0x04}};
inline constexpr StitchFlags StitchFlags::end{std::uint8_t{0x08}};

constexpr bool StitchFlags::isTravel() const
{
    return intersects(StitchFlags::jump | StitchFlags::trim);
}

} // namespace loomcast
