/*
 * Turns each announcement call into two signals, a specific one with its own arguments and a
 * general one that carries the announcement's name. The public post methods only pair a name with
 * a signal; the private template does the emitting.
 */
#include "DeviceEvents.h"

#include "common/Installed.h"

namespace loomcast {

DeviceEvents &DeviceEvents::shared()
{
    return Installed<DeviceEvents>::get("DeviceEvents::shared()");
}

void DeviceEvents::setShared(DeviceEvents *events)
{
    Installed<DeviceEvents>::set(events);
}

// Args is deduced from the signal alone. type_identity_t keeps the passed values out of deduction,
// so a reference parameter and a plain QString do not conflict.
template <typename... Args>
void DeviceEvents::post(const char *name, void (DeviceEvents::*signal)(const QString &, Args...), const QString &host,
                        std::type_identity_t<Args>... args)
{
    emit(this->*signal)(host, args...);
    emit posted(QLatin1String(name), host);
}

void DeviceEvents::postTransferCompleted(const QString &host, const QString &message)
{
    post(transferCompletedName, &DeviceEvents::transferCompleted, host, message);
}

void DeviceEvents::postDeviceRestarting(const QString &host)
{
    post(deviceRestartingName, &DeviceEvents::deviceRestarting, host);
}

void DeviceEvents::postDeviceEjecting(const QString &host)
{
    post(deviceEjectingName, &DeviceEvents::deviceEjecting, host);
}

void DeviceEvents::postDeviceSyncing(const QString &host)
{
    post(deviceSyncingName, &DeviceEvents::deviceSyncing, host);
}

void DeviceEvents::postSyncFinished(const QString &host)
{
    post(syncFinishedName, &DeviceEvents::syncFinished, host);
}

} // namespace loomcast
