/*
 * Shrinks or stretches nominal durations by two process-wide atomic factors, one for delays and
 * one for limits, which falls back to the first while unset.
 */
#include "Timings.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace loomcast {

namespace {
std::atomic<double> g_scale{1.0};
std::atomic<double> g_limitScale{0.0}; // 0: follow g_scale

Timings::ms scaledBy(Timings::ms nominal, double factor)
{
    if (nominal.count() <= 0)
        return nominal;
    // With factor 0.001, 400 ms rounds to 0 and is raised to 1 ms.
    const double v = std::round(double(nominal.count()) * factor);
    return Timings::ms(std::max<long long>(1, static_cast<long long>(v)));
}
} // namespace

double Timings::scale()
{
    return g_scale.load();
}

void Timings::setScale(double factor)
{
    g_scale.store(factor > 0 ? factor : 1.0);
}

Timings::ms Timings::scaled(ms nominal)
{
    return scaledBy(nominal, scale());
}

double Timings::limitScale()
{
    const double own = g_limitScale.load();
    return own > 0 ? own : scale();
}

void Timings::setLimitScale(double factor)
{
    // Zero or less pins limits to 1.0; only `resetLimitScale` makes them follow the delays again.
    g_limitScale.store(factor > 0 ? factor : 1.0);
}

void Timings::resetLimitScale()
{
    g_limitScale.store(0.0);
}

Timings::ms Timings::limit(ms nominal)
{
    return scaledBy(nominal, limitScale());
}

} // namespace loomcast
