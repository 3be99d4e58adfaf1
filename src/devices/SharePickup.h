#pragma once

#include "DeviceStore.h"
#include "jobs/TransferOutcome.h"

#include <QObject>

#include <memory>

namespace loomcast {

class AdapterRefresh;
class DeviceEvents;
class DeviceStoreState;

class LoomAPIClient;
class ShareJob;

// Shared files: the pickup of the share inbox (choice of the adapter) and the transfer of one
// batch, which runs as a job of the application's job list (`ShareJob`): the pickup starts it
// and shows what it reports (status line, the share banner's announcement, the waiting flags).
// One pickup and one transfer at a time.
class SharePickup : public QObject
{
    Q_OBJECT
public:
    SharePickup(DeviceStoreState &state, LoomAPIClient &client, DeviceEvents &events, JobServices jobs,
                AdapterRefresh &refresh, QObject *parent = nullptr);

    void checkShareInbox();
    void consumeShareInbox();
    void sendPendingShare(DiscoveredDevice device);
    void cancelPendingShare();
    void transferShareBatch(QStringList urls, DiscoveredDevice device);
    bool isSharePickupRunning() const { return m_sharePickupRunning; }
    void setShareConversion(std::shared_ptr<const ShareConversion> conversion)
    {
        m_shareConversion = std::move(conversion);
    }

signals:
    // Shared files wait and no scan result was accepted yet: a scan is to start.
    void scanRequested();

private:
    using ShareTarget = DeviceStore::ShareTarget;
    std::optional<DiscoveredDevice> defaultDevice() const;
    DeviceList eligibleShareDevices() const;
    ShareTarget shareTarget() const;
    void reportShareInboxError(const Error &error);
    // Starts the batch's job for `device`: from the inbox, or with the items given.
    void startShareJob(const DiscoveredDevice &device, bool fromInbox, QStringList items);
    // The job ended: its outcome is said here, where the user is.
    void finishShareTransfer(const ShareJob &job, const TransferOutcome &outcome);

    DeviceStoreState &m_state;
    LoomAPIClient *m_client;
    DeviceEvents *m_events;
    JobServices m_work;
    AdapterRefresh &m_refresh;
    bool m_sharePickupRunning = false;
    bool m_recoveredBatches = false;
    std::shared_ptr<const ShareConversion> m_shareConversion;
};

} // namespace loomcast
