#pragma once

#include "DiscoveredDevice.h"
#include "adapter_api/DeviceRecords.h"
#include "common/CancelToken.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace loomcast {

class AdapterRefresh;
class DeviceEvents;
class DeviceStoreState;
class HostLocks;
class LoomAPIClient;

// Restart, USB re-plug and sync of one adapter: the requests, the host locks they set, the sync
// status polls, the status line and the announcements.
class DeviceActions : public QObject
{
    Q_OBJECT
public:
    DeviceActions(DeviceStoreState &state, LoomAPIClient &client, DeviceEvents &events, HostLocks &locks,
                  AdapterRefresh &refresh, QObject *parent = nullptr);
    ~DeviceActions() override;

    QCoro::Task<> restartDevice(DiscoveredDevice device);
    QCoro::Task<> ejectUSB(DiscoveredDevice device);
    QCoro::Task<> startSync(DiscoveredDevice device, bool dryRun);
    static QString syncSummary(const LoomSyncJobState &state);

private:
    QCoro::Task<> runPlugAction(DiscoveredDevice device, bool restart);
    QCoro::Task<> pollSyncStatus(QString host, QStringList ipv4, CancelToken token);
    // One status request; true when polling is to stop (the sync ended, or the poll was cancelled).
    QCoro::Task<bool> pollSyncOnce(QString host, QString address, CancelToken token);
    void finishSync(const LoomSyncJobState &state, const QString &key, const QString &hostText);
    // The lock of a restarted adapter ran out: it is not responding until it answers again.
    void restartLockRanOut(const QString &key);

    DeviceStoreState &m_state;
    LoomAPIClient *m_client;
    DeviceEvents *m_events;
    HostLocks &m_locks;
    AdapterRefresh &m_refresh;
    QHash<QString, CancelToken> m_syncPollTasks;
    QHash<QString, QString> m_restarted; // host text by host key, from the restart to its lock's end
};

} // namespace loomcast
