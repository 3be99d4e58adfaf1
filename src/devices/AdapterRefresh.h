#pragma once

#include "DiscoveredDevice.h"
#include "adapter_api/DeviceRecords.h"
#include "common/CancelToken.h"
#include "common/Result.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace loomcast {

class DeviceStoreState;
class LoomAPIClient;

// What the device store learns from each adapter and writes back to it: the device record,
// SD card, storage, the name and the allowed file formats. Writes the per-adapter state.
class AdapterRefresh : public QObject
{
    Q_OBJECT
public:
    AdapterRefresh(DeviceStoreState &state, LoomAPIClient &client, QObject *parent = nullptr);

    // --- Refresh (the timings are those of `DeviceStore`) ---
    QCoro::Task<> refreshDevice(QString host, CancelToken token = {});
    // One attempt, after another request could not reach the adapter: no answer in time marks it.
    QCoro::Task<> recheckDevice(QString host);
    QCoro::Task<> refreshSDCard(QString host, bool force, CancelToken token = {});
    QCoro::Task<> refreshStorage(QString host, bool force, CancelToken token = {});
    bool shouldRefreshSDCard(const QString &host) const;
    std::optional<QDateTime> sdCardFetchDate(const QString &host) const;
    // `skip`: host keys of adapters refreshed on their own already (left out of every step).
    QCoro::Task<> refreshAfterScan(bool firstScan, QSet<QString> skip = {});
    QCoro::Task<> refreshAllDevices(QSet<QString> skip = {});
    QCoro::Task<> refreshDeviceWithinLimit(QString host, std::chrono::milliseconds limit);
    QCoro::Task<> loadAllExtensions(QSet<QString> skip = {});
    // What a scan does for every listed adapter, for one that joined the list on its own.
    QCoro::Task<> refreshJoined(DiscoveredDevice device);

    // --- Names and allowed formats ---
    QCoro::Task<VoidResult> setDisplayName(std::optional<QString> name, QString host);
    QCoro::Task<> loadExtensions(DiscoveredDevice device);
    // Keeps what the adapter under host key `key` answered about its allowed types (or why not).
    void storeExtensions(const QString &key, const LoomExtensionsGetResponse &reply);
    // The answer, or a refusal saying why the request failed.
    static LoomExtensionsGetResponse answerOf(const Result<LoomExtensionsGetResponse> &reply);
    QCoro::Task<VoidResult> saveAdditionalExtensions(DiscoveredDevice device, QStringList additional);

private:
    // False for a host that is no address (saved by hand): it is marked without a request.
    bool isAsked(const QString &host) const;
    void storeDeviceRecord(const QString &key, const LoomDeviceResponse &reply);
    // The device record in up to `attempts` attempts (each after a time-out): stores it and takes
    // the mark away, or marks the adapter when it cannot be connected to or its last attempt timed
    // out. True when the adapter answered (with its record, or a reply that is not one).
    QCoro::Task<bool> fetchDeviceRecord(QString host, int attempts, CancelToken token);
    // Device record, SD card and storage together; `answered` tells whether the record request got one.
    QCoro::Task<> refreshTogether(QString host, CancelToken token, std::shared_ptr<bool> answered);

    DeviceStoreState &m_state;
    LoomAPIClient *m_client;
    QHash<QString, QDateTime> m_sdCardLastFetched;
    QHash<QString, QDateTime> m_storageLastFetched;
};

} // namespace loomcast
