#pragma once

#include "StitchFlags.h"

namespace loomcast {

// One needle position, absolute, in 0.1 mm; x grows to the right and y downwards.
struct Stitch
{
    float x = 0;
    float y = 0;
    StitchFlags flags;

    friend constexpr bool operator==(const Stitch &, const Stitch &) = default;
};

} // namespace loomcast
