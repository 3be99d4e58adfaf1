/*
 * Gives an adapter record its identity, its address for calls and a hash that covers all fields,
 * in step with its equality.
 */
#include "DiscoveredDevice.h"

#include "DeviceText.h"

namespace loomcast {

QString DiscoveredDevice::id() const
{
    return hostKey(host);
}

QString DiscoveredDevice::endpoint() const
{
    if (!ipv4.isEmpty() && !ipv4.first().isEmpty())
        return ipv4.first();
    return requestHost(host);
}

size_t qHash(const DiscoveredDevice &device, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, device.host);
    // The order of addresses counts, as in list equality.
    for (const QString &a : device.ipv4)
        seed = combine(seed, a);
    for (const QString &a : device.ipv6)
        seed = combine(seed, a);
    return seed;
}

} // namespace loomcast
