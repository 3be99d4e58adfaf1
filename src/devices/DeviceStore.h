#pragma once

#include "DeviceEvents.h"
#include "DeviceText.h"
#include "DiscoveredDevice.h"
#include "ShareConversion.h"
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
#include <optional>

namespace loomcast {

class LoomAPIClient;
class LoomcastScanner;

// Per-adapter maps are keyed by host key (`hostKey`).
using NameMap = QHash<QString, QString>;
using FlagMap = QHash<QString, bool>;
using ListMap = QHash<QString, QStringList>;
using HostSet = QSet<QString>;
using SDCardMap = QHash<QString, SDCardResponse>;
using StorageMap = QHash<QString, StorageResponse>;
using SyncStateMap = QHash<QString, LoomSyncJobState>;

// The application-wide model of the adapters: the device list, what each adapter last reported,
// display names, the default adapter, the status line, host locks and the running actions.
//
// Lives on the main thread; every published field is a property with its own change signal and
// every operation that talks to an adapter is a task that suspends while it waits. Operations
// that take a host accept any spelling of it (case, ".local", dots, blanks): they key by
// `hostKey`. Entries of the maps stay when an adapter leaves `devices`.
//
// Discovery plugs in through `setDevices` (a scan result replaces the list), `setIsScanning`,
// `markScanned`, `setDefaultDevice` (to forget a default it did not find) and `refreshAfterScan`.
class DeviceStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(loomcast::DeviceList devices READ devices WRITE setDevices NOTIFY devicesChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusChanged)
    Q_PROPERTY(loomcast::StatusType statusType READ statusType WRITE setStatusType NOTIFY statusChanged)
    Q_PROPERTY(bool isScanning READ isScanning WRITE setIsScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isTransferring READ isTransferring WRITE setIsTransferring NOTIFY isTransferringChanged)
    Q_PROPERTY(bool isBrowserTransferActive READ isBrowserTransferActive WRITE setIsBrowserTransferActive NOTIFY
                   isBrowserTransferActiveChanged)
    Q_PROPERTY(loomcast::NameMap displayNames READ displayNames WRITE setDisplayNames NOTIFY displayNamesChanged)
    Q_PROPERTY(loomcast::NameMap remoteDisplayNames READ remoteDisplayNames WRITE setRemoteDisplayNames NOTIFY
                   remoteDisplayNamesChanged)
    Q_PROPERTY(loomcast::FlagMap remoteHasCustomName READ remoteHasCustomName WRITE setRemoteHasCustomName NOTIFY
                   remoteHasCustomNameChanged)
    Q_PROPERTY(std::optional<QString> defaultDeviceID READ defaultDeviceID WRITE setDefaultDeviceID NOTIFY
                   defaultDeviceIDChanged)
    Q_PROPERTY(loomcast::ListMap remoteDefaultExtensions READ remoteDefaultExtensions WRITE setRemoteDefaultExtensions
                   NOTIFY remoteDefaultExtensionsChanged)
    Q_PROPERTY(loomcast::ListMap remoteAdditionalExtensions READ remoteAdditionalExtensions WRITE
                   setRemoteAdditionalExtensions NOTIFY remoteAdditionalExtensionsChanged)
    Q_PROPERTY(loomcast::NameMap remoteExtensionsError READ remoteExtensionsError WRITE setRemoteExtensionsError NOTIFY
                   remoteExtensionsErrorChanged)
    Q_PROPERTY(loomcast::HostSet remoteUnreachable READ remoteUnreachable WRITE setRemoteUnreachable NOTIFY
                   remoteUnreachableChanged)
    Q_PROPERTY(
        loomcast::FlagMap remoteUSBReady READ remoteUSBReady WRITE setRemoteUSBReady NOTIFY remoteUSBReadyChanged)
    Q_PROPERTY(
        loomcast::NameMap remoteDeviceID READ remoteDeviceID WRITE setRemoteDeviceID NOTIFY remoteDeviceIDChanged)
    Q_PROPERTY(loomcast::NameMap remoteFirmwareVersion READ remoteFirmwareVersion WRITE setRemoteFirmwareVersion NOTIFY
                   remoteFirmwareVersionChanged)
    Q_PROPERTY(loomcast::NameMap remoteFirmwareUpdateState READ remoteFirmwareUpdateState WRITE
                   setRemoteFirmwareUpdateState NOTIFY remoteFirmwareUpdateStateChanged)
    Q_PROPERTY(
        loomcast::NameMap remotePlatform READ remotePlatform WRITE setRemotePlatform NOTIFY remotePlatformChanged)
    Q_PROPERTY(loomcast::NameMap remoteModel READ remoteModel WRITE setRemoteModel NOTIFY remoteModelChanged)
    Q_PROPERTY(loomcast::SDCardMap remoteSDCard READ remoteSDCard WRITE setRemoteSDCard NOTIFY remoteSDCardChanged)
    Q_PROPERTY(loomcast::FlagMap remoteSyncRunning READ remoteSyncRunning WRITE setRemoteSyncRunning NOTIFY
                   remoteSyncRunningChanged)
    Q_PROPERTY(loomcast::SyncStateMap remoteSyncLastState READ remoteSyncLastState WRITE setRemoteSyncLastState NOTIFY
                   remoteSyncLastStateChanged)
    Q_PROPERTY(
        loomcast::NameMap remoteSyncError READ remoteSyncError WRITE setRemoteSyncError NOTIFY remoteSyncErrorChanged)
    Q_PROPERTY(loomcast::HostSet lockedHosts READ lockedHosts WRITE setLockedHosts NOTIFY lockedHostsChanged)
    Q_PROPERTY(loomcast::StorageMap remoteStorage READ remoteStorage WRITE setRemoteStorage NOTIFY remoteStorageChanged)
    Q_PROPERTY(std::optional<loomcast::PendingShareSelection> pendingShareSelection READ pendingShareSelection WRITE
                   setPendingShareSelection NOTIFY pendingShareSelectionChanged)

public:
    using Seconds = std::chrono::seconds;

    // Least age of an SD-card or storage reply before an unforced refresh asks again.
    static constexpr Seconds sdCardMinRefreshInterval{900};
    static constexpr Seconds storageMinRefreshInterval{120};
    // Device-record attempts per refresh (each after a time-out) and the pause between them.
    static constexpr int deviceRecordAttempts = 3;
    static constexpr std::chrono::milliseconds deviceRetryPause{2000};
    // After a scan: wait before the very first refresh, and the limit per adapter.
    static constexpr std::chrono::milliseconds firstRefreshDelay{3000};
    static constexpr std::chrono::milliseconds refreshLimit{15000};
    // Storage use shown in full at 12 GiB.
    static constexpr double dropCapacityBytes = 12884901888.0;
    // Host locks.
    static constexpr int restartLockSeconds = 45;
    static constexpr int restartLockSecondsArmv6 = 70;
    static constexpr int ejectLockSeconds = 10;
    static constexpr int syncLockSeconds = 300;

    // `client` and `events` (neither null) are what the store talks through: main() passes the
    // shared ones, tests their own.
    DeviceStore(LoomAPIClient *client, DeviceEvents *events, QObject *parent = nullptr);
    ~DeviceStore() override;

    LoomAPIClient &client() const { return *m_client; }
    DeviceEvents &events() const { return *m_events; }

    // --- Published state (plain get and set) ---
    const DeviceList &devices() const { return m_devices; }
    void setDevices(DeviceList devices);
    const QString &statusMessage() const { return m_statusMessage; }
    void setStatusMessage(QString message);
    StatusType statusType() const { return m_statusType; }
    void setStatusType(StatusType type);
    // Writes the line and its kind together (one change signal).
    void setStatus(QString message, StatusType type);
    bool isScanning() const { return m_isScanning; }
    void setIsScanning(bool on);
    bool isTransferring() const { return m_isTransferring; }
    void setIsTransferring(bool on);
    bool isBrowserTransferActive() const { return m_isBrowserTransferActive; }
    void setIsBrowserTransferActive(bool on);
    const NameMap &displayNames() const { return m_displayNames; }
    void setDisplayNames(NameMap names);
    const NameMap &remoteDisplayNames() const { return m_remoteDisplayNames; }
    void setRemoteDisplayNames(NameMap names);
    const FlagMap &remoteHasCustomName() const { return m_remoteHasCustomName; }
    void setRemoteHasCustomName(FlagMap flags);
    const std::optional<QString> &defaultDeviceID() const { return m_defaultDeviceID; }
    void setDefaultDeviceID(std::optional<QString> id);
    const ListMap &remoteDefaultExtensions() const { return m_remoteDefaultExtensions; }
    void setRemoteDefaultExtensions(ListMap lists);
    const ListMap &remoteAdditionalExtensions() const { return m_remoteAdditionalExtensions; }
    void setRemoteAdditionalExtensions(ListMap lists);
    const NameMap &remoteExtensionsError() const { return m_remoteExtensionsError; }
    void setRemoteExtensionsError(NameMap errors);
    const HostSet &remoteUnreachable() const { return m_remoteUnreachable; }
    void setRemoteUnreachable(HostSet hosts);
    const FlagMap &remoteUSBReady() const { return m_remoteUSBReady; }
    void setRemoteUSBReady(FlagMap flags);
    const NameMap &remoteDeviceID() const { return m_remoteDeviceID; }
    void setRemoteDeviceID(NameMap ids);
    const NameMap &remoteFirmwareVersion() const { return m_remoteFirmwareVersion; }
    void setRemoteFirmwareVersion(NameMap versions);
    const NameMap &remoteFirmwareUpdateState() const { return m_remoteFirmwareUpdateState; }
    void setRemoteFirmwareUpdateState(NameMap states);
    const NameMap &remotePlatform() const { return m_remotePlatform; }
    void setRemotePlatform(NameMap platforms);
    const NameMap &remoteModel() const { return m_remoteModel; }
    void setRemoteModel(NameMap models);
    const SDCardMap &remoteSDCard() const { return m_remoteSDCard; }
    void setRemoteSDCard(SDCardMap cards);
    const FlagMap &remoteSyncRunning() const { return m_remoteSyncRunning; }
    void setRemoteSyncRunning(FlagMap flags);
    const SyncStateMap &remoteSyncLastState() const { return m_remoteSyncLastState; }
    void setRemoteSyncLastState(SyncStateMap states);
    const NameMap &remoteSyncError() const { return m_remoteSyncError; }
    void setRemoteSyncError(NameMap errors);
    const HostSet &lockedHosts() const { return m_lockedHosts; }
    void setLockedHosts(HostSet hosts);
    const StorageMap &remoteStorage() const { return m_remoteStorage; }
    void setRemoteStorage(StorageMap storage);
    const std::optional<PendingShareSelection> &pendingShareSelection() const { return m_pendingShareSelection; }
    void setPendingShareSelection(std::optional<PendingShareSelection> selection);

    // A scan result was accepted or an adapter was added by hand; never cleared.
    bool hasScannedOnce() const { return m_hasScannedOnce; }
    void markScanned() { m_hasScannedOnce = true; }
    // Shared files wait and the next accepted scan result is to pick them up.
    bool pendingShareConsume() const { return m_pendingShareConsume; }
    void setPendingShareConsume(bool on) { m_pendingShareConsume = on; }

    // File browser stores report their transfers; the rescan button stays off while any runs.
    void beginBrowserTransfer();
    void endBrowserTransfer();
    qint64 browserTransferCount() const { return m_browserTransferCount; }

    // --- Default adapter, allowed extensions, display-names file ---
    // Stores the host key of `host` (or nothing) in the field and under "loomcast.defaultDeviceID".
    void setDefaultDevice(const std::optional<QString> &host);
    bool isDefaultDevice(const QString &host) const;
    // Both extension lists of the adapter as reported (letter case kept); empty when unknown.
    QSet<QString> allowedExtensions(const QString &host) const;
    // "<application data>/Loomcast/deviceDisplayNames.json"; creates the folder.
    static std::optional<QString> displayNamesFileURL();
    // Writes the whole `displayNames` map atomically; failures are ignored.
    void saveDisplayNames() const;

    // --- Adapter state refresh ---
    // The address for API calls: the first IPv4 address of the listed record, else its
    // normalised host; for a host that is not listed, `normalizeHost(host)`.
    QString endpoint(const QString &host) const;
    // Device record with up to three attempts after time-outs; marks the adapter unreachable
    // after the third time-out, unmarks it on success. Never fails.
    QCoro::Task<> refreshDevice(QString host, CancelToken token = {});
    QCoro::Task<> refreshSDCard(QString host, bool force, CancelToken token = {});
    QCoro::Task<> refreshStorage(QString host, bool force, CancelToken token = {});
    bool shouldRefreshSDCard(const QString &host) const;

    // After every accepted scan: wait first when it is the first scan, refresh every listed
    // adapter (each within `refreshLimit`), then load every adapter's allowed extensions.
    QCoro::Task<> refreshAfterScan(bool firstScan);
    QCoro::Task<> refreshAllDevices();
    // Device record, SD card and storage together; cancelled when `limit` (nominal) passes first.
    QCoro::Task<> refreshDeviceWithinLimit(QString host, std::chrono::milliseconds limit);
    QCoro::Task<> loadAllExtensions();

    // Read operations on the reported state.
    std::optional<SDCardResponse> sdCard(const QString &host) const;
    std::optional<QDateTime> sdCardFetchDate(const QString &host) const;
    std::optional<StorageResponse> storageInfo(const QString &host) const;
    std::optional<double> dropStoragePercent(const QString &host) const;
    QString displayName(const QString &host) const;
    bool hasCustomName(const QString &host) const;
    std::optional<QString> customDisplayName(const QString &host) const;
    std::optional<QString> deviceID(const QString &host) const;
    std::optional<QString> firmwareVersion(const QString &host) const;
    std::optional<QString> platformDisplayName(const QString &host) const;
    std::optional<QString> deviceModel(const QString &host) const;
    bool isSyncRunning(const QString &host) const;
    bool isLocked(const QString &host) const;

    // --- Names and allowed formats ---
    // Renames the adapter, or resets its name when `name` is empty after cleaning. The error
    // carries the text the rename sheet shows.
    QCoro::Task<VoidResult> setDisplayName(std::optional<QString> name, QString host);
    QStringList defaultExtensions(const QString &host) const;
    QStringList additionalExtensions(const QString &host) const;
    std::optional<QString> extensionsError(const QString &host) const;
    QCoro::Task<> loadExtensions(DiscoveredDevice device);
    QCoro::Task<VoidResult> saveAdditionalExtensions(DiscoveredDevice device, QStringList additional);

    // --- Actions and host locks ---
    // Marks the adapter busy for `seconds` (nominal); a new lock replaces the running one.
    void lockHost(const QString &host, int seconds);
    void unlockHost(const QString &host);
    QCoro::Task<> restartDevice(DiscoveredDevice device);
    QCoro::Task<> ejectUSB(DiscoveredDevice device);
    QCoro::Task<> startSync(DiscoveredDevice device, bool dryRun);
    static QString syncSummary(const LoomSyncJobState &state);

    // --- Discovery ---
    // The outcome of adding an adapter by hand.
    struct AddDeviceResult
    {
        enum class Kind { added, duplicate, invalidInput };
        Kind kind = Kind::invalidInput;
        std::optional<DiscoveredDevice> device; // the new record, for `added`
    };
    // Starts one timed network scan and returns at once; a running scan is superseded. With
    // `clearList` the list empties while the scan runs. The result replaces `devices`.
    void startScan(bool clearList);
    // Adds an adapter the user names by address or host name, then refreshes its record.
    AddDeviceResult addDevice(const QString &input);

    // ===== Shared files: inbox pickup, batch collection and transfer (begin) =====
    // Implemented in DeviceStoreShare.cpp and ShareEntries.cpp.

    // One file of a share batch to send: the local file, its path on the adapter (folder names
    // and file name joined by "/"), and the shared file it stems from with that file's path
    // inside the batch folder (where it goes back to in the inbox when it is not sent).
    struct TransferEntry
    {
        QString localURL;
        QString remotePath;
        QString sourceURL;
        QString sharedPath;

        bool operator==(const TransferEntry &) const = default;
    };
    struct CollectedEntries
    {
        QList<TransferEntry> entries;
        QStringList notTransferred; // file names, in the order met
    };
    struct ConvertedEntries
    {
        QList<TransferEntry> entries;
        QStringList notTransferred;
        int convertedCount = 0;
        QList<TransferEntry> unconverted; // VP4 entries whose conversion failed (kept, not dropped)
    };
    // Where shared files go: one adapter, a choice among several, or none yet.
    struct ShareTarget
    {
        enum class Kind { one, several, none };
        Kind kind = Kind::none;
        DeviceList devices; // the one device, or the eligible ones in list order
    };

    // Entry points of the pickup (main thread).
    void checkShareInbox();
    void consumeShareInbox();
    void sendPendingShare(DiscoveredDevice device);
    void cancelPendingShare();
    // Sends the items of a batch folder (in this order) to `device`; returns at once.
    void transferShareBatch(QStringList urls, DiscoveredDevice device);
    // A pickup runs from the choice of its target until its batch folder is removed.
    bool isSharePickupRunning() const { return m_sharePickupRunning; }
    // The design conversion used by transfers (tests); nullptr restores the standard one.
    void setShareConversion(std::shared_ptr<const ShareConversion> conversion)
    {
        m_shareConversion = std::move(conversion);
    }

    // Batch preparation (any thread).
    static CollectedEntries collectTransferEntries(const QStringList &urls,
                                                   const std::optional<QSet<QString>> &allowed);
    static ConvertedEntries convertVP4Entries(QList<TransferEntry> entries, QStringList notTransferred,
                                              const QString &format,
                                              const ShareConversion &conversion = ShareConversion::standard());
    static QString nextConvertedName();
    // The summary line of a finished upload loop and its kind.
    static std::pair<QString, StatusType> shareSummary(int sent, int failed, int converted,
                                                       const QStringList &notTransferred, const QString &format,
                                                       const QStringList &failedNames);

private:
    struct SharePreparation
    {
        QStringList items;
        ConvertedEntries converted;
    };
    std::optional<DiscoveredDevice> defaultDevice() const;
    DeviceList eligibleShareDevices() const;
    ShareTarget shareTarget() const;
    void startSharePickup(DiscoveredDevice device);
    QCoro::Task<> sendInboxToDevice(DiscoveredDevice device);
    QCoro::Task<> removeBatchWhenIdle(QString batch);
    void reportShareInboxError(const Error &error);
    QCoro::Task<> runShareTransfer(QStringList urls, DiscoveredDevice device);
    QCoro::Task<> uploadShareEntries(SharePreparation preparation, QString hostText);
    QCoro::Task<> createRemoteFolders(QString folder, QString endpoint);
    void finishShareTransfer(QString message, QString hostText);
    bool connectShareInbox();

    bool m_sharePickupRunning = false;
    std::shared_ptr<const ShareConversion> m_shareConversion;
    bool m_shareInboxConnected = connectShareInbox();

public:
    // ===== Shared files (end) =====

signals:
    // An accepted scan result found shared files waiting (`pendingShareConsume`): the share
    // inbox pickup takes over from here.
    void shareInboxConsumeRequested();
    void devicesChanged();
    void statusChanged();
    void isScanningChanged();
    void isTransferringChanged();
    void isBrowserTransferActiveChanged();
    void displayNamesChanged();
    void remoteDisplayNamesChanged();
    void remoteHasCustomNameChanged();
    void defaultDeviceIDChanged();
    void remoteDefaultExtensionsChanged();
    void remoteAdditionalExtensionsChanged();
    void remoteExtensionsErrorChanged();
    void remoteUnreachableChanged();
    void remoteUSBReadyChanged();
    void remoteDeviceIDChanged();
    void remoteFirmwareVersionChanged();
    void remoteFirmwareUpdateStateChanged();
    void remotePlatformChanged();
    void remoteModelChanged();
    void remoteSDCardChanged();
    void remoteSyncRunningChanged();
    void remoteSyncLastStateChanged();
    void remoteSyncErrorChanged();
    void lockedHostsChanged();
    void remoteStorageChanged();
    void pendingShareSelectionChanged();

private:
    using Signal = void (DeviceStore::*)();

    // Sets a field and announces it when the value changed.
    template <typename T> void assign(T &field, T value, Signal changed)
    {
        if (field == value)
            return;
        field = std::move(value);
        emit(this->*changed)();
    }
    template <typename Map, typename V> void setEntry(Map &map, const QString &key, V value, Signal changed)
    {
        auto it = map.constFind(key);
        if (it != map.constEnd() && *it == value)
            return;
        map.insert(key, std::move(value));
        emit(this->*changed)();
    }
    template <typename Map> void removeEntry(Map &map, const QString &key, Signal changed)
    {
        if (map.remove(key))
            emit(this->*changed)();
    }

    void loadDisplayNames();
    void storeDeviceRecord(const QString &key, const LoomDeviceResponse &reply);
    QCoro::Task<> refreshTogether(QString host, CancelToken token);
    QCoro::Task<> runLockTimer(QString key, int seconds, CancelToken token);
    QCoro::Task<> pollSyncStatus(QString host, QStringList ipv4, CancelToken token);
    // One status request; true when polling is to stop (the sync ended, or the poll was cancelled).
    QCoro::Task<bool> pollSyncOnce(QString host, QString address, CancelToken token);
    void finishSync(const LoomSyncJobState &state, const QString &key, const QString &hostText);
    QCoro::Task<> runPlugAction(DiscoveredDevice device, bool restart);
    void applyScanResult(LoomcastScanner *scanner, DeviceList devices);

    LoomAPIClient *m_client;
    DeviceEvents *m_events;
    LoomcastScanner *m_scanner = nullptr; // the scan whose result the store waits for

    DeviceList m_devices;
    QString m_statusMessage;
    StatusType m_statusType = StatusType::info;
    bool m_isScanning = false;
    bool m_isTransferring = false;
    bool m_isBrowserTransferActive = false;
    qint64 m_browserTransferCount = 0;
    NameMap m_displayNames;
    NameMap m_remoteDisplayNames;
    FlagMap m_remoteHasCustomName;
    std::optional<QString> m_defaultDeviceID;
    ListMap m_remoteDefaultExtensions;
    ListMap m_remoteAdditionalExtensions;
    NameMap m_remoteExtensionsError;
    HostSet m_remoteUnreachable;
    FlagMap m_remoteUSBReady;
    NameMap m_remoteDeviceID;
    NameMap m_remoteFirmwareVersion;
    NameMap m_remoteFirmwareUpdateState;
    NameMap m_remotePlatform;
    NameMap m_remoteModel;
    SDCardMap m_remoteSDCard;
    FlagMap m_remoteSyncRunning;
    SyncStateMap m_remoteSyncLastState;
    NameMap m_remoteSyncError;
    QHash<QString, CancelToken> m_syncPollTasks;
    HostSet m_lockedHosts;
    QHash<QString, CancelToken> m_lockTimers;
    QHash<QString, QDateTime> m_sdCardLastFetched;
    StorageMap m_remoteStorage;
    QHash<QString, QDateTime> m_storageLastFetched;
    bool m_pendingShareConsume = false;
    std::optional<PendingShareSelection> m_pendingShareSelection;
    bool m_hasScannedOnce = false;
};

} // namespace loomcast
