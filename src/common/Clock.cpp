/*
 * Hands out the installed clock, or a built-in system clock while none is set; a mutex guards the
 * shared pointer.
 */
#include "Clock.h"

#include <mutex>

namespace loomcast {

namespace {
std::mutex g_mutex;
std::shared_ptr<Clock> g_clock;
} // namespace

const Clock &Clock::current()
{
    static SystemClock system;
    std::lock_guard lock(g_mutex);
    return g_clock ? *g_clock : system;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(g_mutex);
    g_clock = std::move(clock);
}

} // namespace loomcast
