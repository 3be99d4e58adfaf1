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

void DeviceEvents::postTransferCompleted(const QString &host, const QString &message)
{
    emit transferCompleted(host, message);
    emit posted(QLatin1String(transferCompletedName), host);
}

void DeviceEvents::postDeviceRestarting(const QString &host)
{
    emit deviceRestarting(host);
    emit posted(QLatin1String(deviceRestartingName), host);
}

void DeviceEvents::postDeviceEjecting(const QString &host)
{
    emit deviceEjecting(host);
    emit posted(QLatin1String(deviceEjectingName), host);
}

void DeviceEvents::postDeviceSyncing(const QString &host)
{
    emit deviceSyncing(host);
    emit posted(QLatin1String(deviceSyncingName), host);
}

void DeviceEvents::postSyncFinished(const QString &host)
{
    emit syncFinished(host);
    emit posted(QLatin1String(syncFinishedName), host);
}

} // namespace loomcast
