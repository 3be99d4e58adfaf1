#pragma once

#include <chrono>

namespace loomcast {

// Every delay the program waits for goes through here, so tests can shrink them all at once.
// Components keep their nominal durations as constants and ask `Timings::scaled` for the
// duration to actually wait.
class Timings
{
public:
    using ms = std::chrono::milliseconds;

    // Factor applied to every nominal delay (1.0 in the program).
    static double scale();
    static void setScale(double factor);

    // The nominal delay scaled, never below 1 ms for a positive nominal delay.
    static ms scaled(ms nominal);

    // Time limits (how long a request may take before it counts as failed) scale apart from the
    // delays: a test that shrinks pauses and polls can keep full limits, so that a busy machine
    // does not turn a slow answer into a failure the test did not ask for. Until a factor is set,
    // limits follow scale().
    static double limitScale();
    static void setLimitScale(double factor);
    // Limits follow scale() again.
    static void resetLimitScale();
    static ms limit(ms nominal);

    // Nominal delays shared by several components.
    static constexpr ms requestTimeout{10'000};
};

} // namespace loomcast
