#pragma once

#include "AdapterState.h"
#include "DeviceEvents.h"
#include "DeviceText.h"
#include "DiscoveredDevice.h"
#include "ShareConversion.h"
#include "adapter_api/DeviceRecords.h"
#include "common/CancelToken.h"
#include "common/Result.h"
#include "jobs/JobServices.h"
#include "jobs/TransferOutcome.h"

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

class AdapterRefresh;
class DeviceActions;
class DeviceStoreState;
class HostLocks;
class JobList;
class LoomAPIClient;
class LoomcastScanner;
class SharePickup;

// Per-adapter maps are keyed by host key (`hostKey`).
using NameMap = QHash<QString, QString>;
using FlagMap = QHash<QString, bool>;
using HostSet = QSet<QString>;

// The application-wide model of the adapters: the device list, what each adapter last reported,
// display names, the default adapter, the status line, host locks and the running actions.
//
// A façade: it keeps the names the rest of the program uses and forwards to focused
// collaborators (host locks, adapter state refresh, device actions, share pickup and transfer)
// that share one `DeviceStoreState`. Lives on the main thread. Its properties are read-only
// outside the store; everything known about one adapter is one `AdapterState`, announced by
// `adapterStateChanged` with the adapter's host key. Operations that take a host accept any
// spelling of it (case, ".local", dots, blanks): they key by `hostKey`. Entries stay when an
// adapter leaves `devices`. Tests set state through `DeviceStoreTestAccess`.
class DeviceStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(loomcast::DeviceList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(loomcast::StatusType statusType READ statusType NOTIFY statusChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isDiscoveryUnavailable READ isDiscoveryUnavailable NOTIFY discoveryUnavailableChanged)
    Q_PROPERTY(bool isTransferring READ isTransferring NOTIFY isTransferringChanged)
    Q_PROPERTY(bool isBrowserTransferActive READ isBrowserTransferActive NOTIFY isBrowserTransferActiveChanged)
    Q_PROPERTY(std::optional<QString> defaultDeviceID READ defaultDeviceID NOTIFY defaultDeviceIDChanged)
    Q_PROPERTY(std::optional<loomcast::PendingShareSelection> pendingShareSelection READ pendingShareSelection NOTIFY
                   pendingShareSelectionChanged)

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

    // `client` and `events` (neither null) are what the store talks through, `jobs` (complete) the
    // application's work that it reads, starts (shared files) and says: main() passes the ones it
    // owns, tests their own.
    DeviceStore(LoomAPIClient *client, DeviceEvents *events, JobServices jobs, QObject *parent = nullptr);
    ~DeviceStore() override;

    LoomAPIClient &client() const { return *m_client; }
    DeviceEvents &events() const { return *m_events; }

    // --- Published state (read-only) ---
    const DeviceList &devices() const;
    const QString &statusMessage() const;
    StatusType statusType() const;
    // True while the status line is the count of listed adapters ("2 devices found").
    bool statusCountsDevices() const;
    // What the line is about, and the newest failure while no line of its kind followed it.
    StatusKind statusKind() const;
    const std::optional<StatusLine> &standingFailure() const;
    bool isScanning() const;
    bool isTransferring() const;
    bool isBrowserTransferActive() const;
    const std::optional<QString> &defaultDeviceID() const;
    const std::optional<PendingShareSelection> &pendingShareSelection() const;
    // Writes the status line and its kind together (one change signal); the screens report the
    // outcome of a rename this way.
    void setStatus(QString message, StatusType type, StatusKind kind = StatusKind::transfer);
    // The status line's kind for an outcome of a transfer of that kind.
    static StatusType statusTypeOf(TransferOutcome::Kind kind);

    // Per adapter: the state kept under the host key of `host` (empty when none).
    AdapterState adapterState(const QString &host) const;
    // The host keys of the adapters marked unreachable, and of the locked ones.
    HostSet remoteUnreachable() const;
    HostSet lockedHosts() const;

    // The latest scan could not browse the network (no DNS-SD daemon): only adapters added by
    // address can be listed. Set as soon as the scan learns it, cleared by a scan that browses.
    bool isDiscoveryUnavailable() const;

    // A scan result was accepted or an adapter was added by hand; never cleared.
    bool hasScannedOnce() const;
    // Shared files wait and the next accepted scan result is to pick them up.
    bool pendingShareConsume() const;

    // The application's job list as the store was handed it: the rescan button stays off and
    // quitting asks while any work runs.
    JobList &jobs() const { return *m_work.jobs; }
    // The application's work as the store was handed it, for the screens that start work.
    const JobServices &jobServices() const { return m_work; }
    qint64 browserTransferCount() const;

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
    // normalised host; for a host that is not listed, `requestHost(host)`.
    QString endpoint(const QString &host) const;
    // Device record with up to three attempts after time-outs; marks the adapter unreachable
    // when it cannot be connected to or after the third time-out, unmarks it on success. Never fails.
    QCoro::Task<> refreshDevice(QString host, CancelToken token = {});
    // The device record once, when another request could not reach the adapter: marks it
    // unreachable at the first time-out as well, so its tile says so without three more.
    QCoro::Task<> recheckDevice(QString host);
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
    // What the adapter is busy with while it is locked (nothing when unlocked or not said).
    std::optional<LockReason> lockReason(const QString &host) const;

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
    // Marks the adapter busy for `seconds` (nominal), for `reason` when given; a new lock
    // replaces the running one.
    void lockHost(const QString &host, int seconds, std::optional<LockReason> reason = std::nullopt);
    void unlockHost(const QString &host);
    QCoro::Task<> restartDevice(DiscoveredDevice device);
    QCoro::Task<> ejectUSB(DiscoveredDevice device);
    QCoro::Task<> startSync(DiscoveredDevice device, bool dryRun);
    static QString syncSummary(const LoomSyncJobState &state);

    // --- Discovery ---
    // The outcome of adding an adapter by hand.
    struct AddDeviceResult
    {
        // notSaved: the address could not be written to the settings, so the adapter is not
        // added (it would be gone after a restart); `message` says why, as it does for
        // invalidInput (`readTypedAddress`).
        enum class Kind { added, duplicate, invalidInput, notSaved };
        Kind kind = Kind::invalidInput;
        std::optional<DiscoveredDevice> device; // the new record, for `added`
        QString message;                        // for `notSaved` and `invalidInput`
    };
    // Starts one timed network scan and returns at once; a running scan is superseded. With
    // `clearList` the list empties while the scan runs. The result replaces `devices`, followed
    // by every address added by hand that it did not find: those stay listed while they are
    // kept, and their refresh marks the ones that do not respond.
    void startScan(bool clearList);
    // Adds an adapter the user names by address or host name, remembers the address in the
    // settings, and refreshes the adapter as a scan refreshes the ones it found.
    AddDeviceResult addDevice(const QString &input);
    // The record is the one listed for an address added by hand (not one that discovery found).
    bool isAddedByAddress(const DiscoveredDevice &device) const;
    // Forgets the address of such a record, in the settings too, and takes it off the list; false
    // (and nothing changes) for any other record.
    bool removeAddedDevice(const DiscoveredDevice &device);

    // --- Shared files: inbox pickup (SharePickup), batch collection (ShareEntries.cpp) ---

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
        QList<TransferEntry> unconverted; // VP4 entries whose converted copy could not be written (kept)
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
    bool isSharePickupRunning() const;
    // The design conversion used by transfers (tests); nullptr restores the standard one.
    void setShareConversion(std::shared_ptr<const ShareConversion> conversion);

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

signals:
    // An accepted scan result found shared files waiting (`pendingShareConsume`): the share
    // inbox pickup takes over from here.
    void shareInboxConsumeRequested();
    void devicesChanged();
    void statusChanged();
    void isScanningChanged();
    void isTransferringChanged();
    void isBrowserTransferActiveChanged();
    void defaultDeviceIDChanged();
    void pendingShareSelectionChanged();
    void discoveryUnavailableChanged();

    // Everything known about the adapter under this host key changed (any field of `AdapterState`).
    void adapterStateChanged(const QString &hostKey);

private:
    friend class DeviceStoreTestAccess;

    void applyScanResult(LoomcastScanner *scanner, DeviceList devices);
    // An adapter joined the list outside a scan: its refresh and the waiting shared files.
    void deviceJoined(const DiscoveredDevice &device);
    // Lists the adapters added by address that the list lacks, and refreshes them.
    void listAddedAddresses();

    LoomAPIClient *m_client;
    DeviceEvents *m_events;
    QSet<QString> m_refreshedBeforeScan; // host keys listed and refreshed as the first scan started
    JobServices m_work;
    // Declared before the collaborators, which hold it: it is destroyed after them.
    std::unique_ptr<DeviceStoreState> m_state;
    std::unique_ptr<HostLocks> m_locks;
    std::unique_ptr<AdapterRefresh> m_refresh;
    std::unique_ptr<DeviceActions> m_actions;
    std::unique_ptr<SharePickup> m_share;
    LoomcastScanner *m_scanner = nullptr; // the scan whose result the store waits for
};

} // namespace loomcast
