#include "Timings.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace loomcast {

namespace {
std::atomic<double> g_scale{1.0};
}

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
    if (nominal.count() <= 0)
        return nominal;
    const double v = std::round(double(nominal.count()) * scale());
    return ms(std::max<long long>(1, static_cast<long long>(v)));
}

} // namespace loomcast
