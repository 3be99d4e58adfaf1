#pragma once

#include "DeviceStore.h"

#include <QObject>

#include <memory>

namespace loomcast {

class AdapterRefresh;
class DeviceEvents;
class DeviceStoreState;
class LoomAPIClient;

// Shared files: the pickup of the share inbox (choice of the adapter, batch folder) and the
// transfer of one batch (session, folders, uploads, summary line, announcement). One pickup and
// one transfer at a time; the pickup awaits its transfer before it removes the batch folder.
class SharePickup : public QObject
{
    Q_OBJECT
public:
    SharePickup(DeviceStoreState &state, LoomAPIClient &client, DeviceEvents &events, AdapterRefresh &refresh,
                QObject *parent = nullptr);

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
    using TransferEntry = DeviceStore::TransferEntry;
    using ConvertedEntries = DeviceStore::ConvertedEntries;
    using ShareTarget = DeviceStore::ShareTarget;
    struct SharePreparation
    {
        QStringList items;
        ConvertedEntries converted;
        QString format; // "loomcast.vp4ConvertFormat", read once per transfer
    };
    std::optional<DiscoveredDevice> defaultDevice() const;
    DeviceList eligibleShareDevices() const;
    ShareTarget shareTarget() const;
    void startSharePickup(DiscoveredDevice device);
    QCoro::Task<> sendInboxToDevice(DiscoveredDevice device);
    void reportShareInboxError(const Error &error);
    void beginShareTransfer(const DiscoveredDevice &device);
    // Both give the items of the batch that could be neither sent nor put back into the inbox.
    QCoro::Task<QStringList> runShareTransfer(QStringList urls, DiscoveredDevice device);
    QCoro::Task<QStringList> uploadShareEntries(SharePreparation preparation, QString hostText);
    void finishShareTransfer(QString message, QString hostText);
    static QString keptSentence();
    // Removes a shared file from its batch folder once it went out.
    static void forgetSentFile(const QString &file);
    // Batch folders older than this go back to the inbox whoever made them.
    static constexpr int staleBatchHours = 24;

    DeviceStoreState &m_state;
    LoomAPIClient *m_client;
    DeviceEvents *m_events;
    AdapterRefresh &m_refresh;
    bool m_sharePickupRunning = false;
    bool m_recoveredBatches = false;
    std::shared_ptr<const ShareConversion> m_shareConversion;
};

} // namespace loomcast
