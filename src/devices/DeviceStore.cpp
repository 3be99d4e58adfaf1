/*
 * Presents the adapters, their state and the actions on them as one object, while the work is done
 * by helpers it owns. Reads are answered from DeviceStoreState; requests go to AdapterRefresh or
 * DeviceActions, and shared files to SharePickup. These helpers work on the same state object, so
 * their results come back as changes to it, and the constructor passes its signals on to the
 * store's own. The API client, the events and the job services are borrowed and must outlive the
 * store.
 */
#include "DeviceStore.h"

#include "AdapterRefresh.h"
#include "DeviceActions.h"
#include "DeviceStoreState.h"
#include "HostLocks.h"
#include "SharePickup.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/SettingsKeys.h"
#include "common/SettingsWrite.h"
#include "jobs/JobList.h"
#include "jobs/OutcomeRouter.h"
#include "jobs/TransferOutcome.h"

#include <QSettings>

#include <algorithm>

namespace loomcast {

DeviceStore::DeviceStore(LoomAPIClient *client, DeviceEvents *events, JobServices jobs, QObject *parent)
    : QObject(parent), m_client(client), m_events(events), m_work(jobs), m_state(std::make_unique<DeviceStoreState>())
{
    // The helpers below are built from dereferenced pointers, so a missing one would fail there at
    // the latest. The assertion is active in debug builds only.
    Q_ASSERT(m_client && m_events && m_work.isComplete());
    // Names, addresses and the default adapter are loaded before the signals are connected, so
    // loading them does not make the store emit changes.
    m_state->loadDisplayNames();
    m_state->loadAddedAddresses();
    const QSettings settings;
    const QVariant stored = settings.value(QLatin1String(SettingsKeys::defaultDeviceID));
    // A missing setting leaves the default unset, which differs from a stored empty text.
    if (stored.isValid())
        m_state->setDefaultDeviceID(stored.toString());

    // The order matters: DeviceActions takes the locks and the refresh object by reference, and
    // SharePickup takes the refresh object, so both must exist first.
    m_locks = std::make_unique<HostLocks>(*m_state);
    m_refresh = std::make_unique<AdapterRefresh>(*m_state, *m_client);
    m_actions = std::make_unique<DeviceActions>(*m_state, *m_client, *m_events, *m_locks, *m_refresh);
    m_share = std::make_unique<SharePickup>(*m_state, *m_client, *m_events, m_work, *m_refresh);

    DeviceStoreState *state = m_state.get();
    connect(state, &DeviceStoreState::devicesChanged, this, &DeviceStore::devicesChanged);
    connect(state, &DeviceStoreState::statusChanged, this, &DeviceStore::statusChanged);
    connect(state, &DeviceStoreState::isScanningChanged, this, &DeviceStore::isScanningChanged);
    connect(state, &DeviceStoreState::isTransferringChanged, this, &DeviceStore::isTransferringChanged);
    // Browser transfers are tracked by the job list and not by the state object, so this signal
    // has another source than its neighbours.
    connect(m_work.jobs, &JobList::activeChanged, this, &DeviceStore::isBrowserTransferActiveChanged);
    connect(state, &DeviceStoreState::defaultDeviceIDChanged, this, &DeviceStore::defaultDeviceIDChanged);
    connect(state, &DeviceStoreState::pendingShareSelectionChanged, this, &DeviceStore::pendingShareSelectionChanged);
    connect(state, &DeviceStoreState::adapterStateChanged, this, &DeviceStore::adapterStateChanged);
    connect(state, &DeviceStoreState::discoveryUnavailableChanged, this, &DeviceStore::discoveryUnavailableChanged);
    // The pickup has no access to scanning, so it asks by signal and the store starts the scan.
    connect(m_share.get(), &SharePickup::scanRequested, this, [this] { startScan(false); });
    // An outcome that no shown browser of its adapter can say: the status line says it, in the
    // tone of its kind, naming the adapter unless the user looks at that one (or the sentence
    // names it already).
    m_work.outcomes->setStatusLine(this, [this](const QString &host, const TransferOutcome &outcome) {
        QString message = outcome.message;
        // The name is quoted before the search, so that it is compared in the form in which a
        // sentence would contain it.
        const QString name = OutcomeText::quotedName(displayName(host));
        // Both values are filled in by one arg call, so a "%1" inside the message itself is not
        // replaced. An empty host gets no prefix, as there is no adapter to name.
        if (!host.isEmpty() && !m_work.outcomes->isHostShown(host) && !message.contains(name))
            message = tr("%1: %2").arg(name, message);
        setStatus(message, statusTypeOf(outcome.kind));
    });
    connect(this, &DeviceStore::shareInboxConsumeRequested, m_share.get(), &SharePickup::consumeShareInbox);
}

// Defined here because destroying the owned helpers needs their complete types, which this file
// includes.
DeviceStore::~DeviceStore() = default;

// --- Published state ---

const DeviceList &DeviceStore::devices() const
{
    return m_state->devices();
}

const QString &DeviceStore::statusMessage() const
{
    return m_state->statusMessage();
}

StatusType DeviceStore::statusType() const
{
    return m_state->statusType();
}

bool DeviceStore::statusCountsDevices() const
{
    return m_state->statusCountsDevices();
}

StatusKind DeviceStore::statusKind() const
{
    return m_state->statusKind();
}

const std::optional<StatusLine> &DeviceStore::standingFailure() const
{
    return m_state->standingFailure();
}

bool DeviceStore::isScanning() const
{
    return m_state->isScanning();
}

bool DeviceStore::isTransferring() const
{
    return m_state->isTransferring();
}

// Asks the job list, unlike isTransferring, which reads the state object; the two can differ.
bool DeviceStore::isBrowserTransferActive() const
{
    return m_work.jobs->isActive();
}

const std::optional<QString> &DeviceStore::defaultDeviceID() const
{
    return m_state->defaultDeviceID();
}

const std::optional<PendingShareSelection> &DeviceStore::pendingShareSelection() const
{
    return m_state->pendingShareSelection();
}

void DeviceStore::setStatus(QString message, StatusType type, StatusKind kind)
{
    m_state->setStatus(std::move(message), type, kind);
}

StatusType DeviceStore::statusTypeOf(TransferOutcome::Kind kind)
{
    // Failure leaves the switch and shares the final return. With no default label, the compiler
    // can warn when a kind is added but not handled.
    switch (kind) {
    case TransferOutcome::Kind::success:
        return StatusType::success;
    case TransferOutcome::Kind::partial:
        return StatusType::warning;
    case TransferOutcome::Kind::failure:
        break;
    }
    return StatusType::error;
}

bool DeviceStore::hasScannedOnce() const
{
    return m_state->hasScannedOnce();
}

bool DeviceStore::isDiscoveryUnavailable() const
{
    return m_state->isDiscoveryUnavailable();
}

bool DeviceStore::pendingShareConsume() const
{
    return m_state->pendingShareConsume();
}

qint64 DeviceStore::browserTransferCount() const
{
    return m_work.jobs->count();
}

// --- Per adapter ---

AdapterState DeviceStore::adapterState(const QString &host) const
{
    // Returned by value: a snapshot that does not follow later changes, so callers read again
    // after adapterStateChanged.
    return m_state->adapter(host);
}

namespace {

// The host keys of the adapters whose flag is set.
HostSet flagSet(const QHash<QString, AdapterState> &adapters, bool AdapterState::*flag)
{
    // One walk serves each boolean field, chosen by the member pointer. Adapters that have left
    // the device list still have entries and are included if their flag is set.
    HostSet out;
    for (auto it = adapters.begin(); it != adapters.end(); ++it) {
        if ((*it).*flag)
            out.insert(it.key());
    }
    return out;
}

} // namespace

// Built anew on each call from all known adapters, so a caller that tests many hosts does better
// to keep the result.
HostSet DeviceStore::remoteUnreachable() const
{
    return flagSet(m_state->adapters(), &AdapterState::unreachable);
}

HostSet DeviceStore::lockedHosts() const
{
    return flagSet(m_state->adapters(), &AdapterState::locked);
}

// --- Default adapter and allowed extensions ---

void DeviceStore::setDefaultDevice(const std::optional<QString> &host)
{
    // Stored as a host key, the form isDefaultDevice compares with. Without a host it stays empty,
    // and an invalid QVariant is written to stand for no choice.
    std::optional<QString> id;
    if (host)
        id = hostKey(*host);
    // Written first: a choice the settings cannot keep is not made, and the status line says why.
    if (VoidResult saved =
            SettingsWrite::set(QLatin1String(SettingsKeys::defaultDeviceID), id ? QVariant(*id) : QVariant());
        !saved) {
        m_state->setStatus(saved.error().message, StatusType::error);
        return;
    }
    // Reached only after the write succeeded, so the choice in memory and the stored one agree.
    m_state->setDefaultDeviceID(id);
}

bool DeviceStore::isDefaultDevice(const QString &host) const
{
    const std::optional<QString> &id = m_state->defaultDeviceID();
    // With no default chosen this is false for every host.
    return id && *id == hostKey(host);
}

QSet<QString> DeviceStore::allowedExtensions(const QString &host) const
{
    return m_state->allowedExtensions(host);
}

std::optional<QString> DeviceStore::displayNamesFileURL()
{
    return DeviceStoreState::displayNamesFileURL();
}

void DeviceStore::saveDisplayNames() const
{
    m_state->saveDisplayNames();
}

// --- Adapter state refresh (AdapterRefresh) ---

QString DeviceStore::endpoint(const QString &host) const
{
    return m_state->endpoint(host);
}

QCoro::Task<> DeviceStore::refreshDevice(QString host, CancelToken token)
{
    // The helper's task is handed back as it is, so awaiting it waits for the refresh itself. The
    // arguments are moved, because the task needs its own copies beyond this call.
    return m_refresh->refreshDevice(std::move(host), std::move(token));
}

QCoro::Task<> DeviceStore::recheckDevice(QString host)
{
    return m_refresh->recheckDevice(std::move(host));
}

QCoro::Task<> DeviceStore::refreshSDCard(QString host, bool force, CancelToken token)
{
    return m_refresh->refreshSDCard(std::move(host), force, std::move(token));
}

QCoro::Task<> DeviceStore::refreshStorage(QString host, bool force, CancelToken token)
{
    return m_refresh->refreshStorage(std::move(host), force, std::move(token));
}

bool DeviceStore::shouldRefreshSDCard(const QString &host) const
{
    return m_refresh->shouldRefreshSDCard(host);
}

QCoro::Task<> DeviceStore::refreshAfterScan(bool firstScan)
{
    return m_refresh->refreshAfterScan(firstScan);
}

QCoro::Task<> DeviceStore::refreshAllDevices()
{
    return m_refresh->refreshAllDevices();
}

QCoro::Task<> DeviceStore::refreshDeviceWithinLimit(QString host, std::chrono::milliseconds limit)
{
    return m_refresh->refreshDeviceWithinLimit(std::move(host), limit);
}

QCoro::Task<> DeviceStore::loadAllExtensions()
{
    return m_refresh->loadAllExtensions();
}

// --- Reads of the reported state ---

std::optional<SDCardResponse> DeviceStore::sdCard(const QString &host) const
{
    return m_state->adapter(host).sdCard;
}

std::optional<QDateTime> DeviceStore::sdCardFetchDate(const QString &host) const
{
    return m_refresh->sdCardFetchDate(host);
}

std::optional<StorageResponse> DeviceStore::storageInfo(const QString &host) const
{
    return m_state->adapter(host).storage;
}

// Share of dropCapacityBytes in use, from 0 to 100. Half the capacity gives 50; twice the capacity
// would give 200 and is cut to 100. Without a storage report there is no value, so that callers
// can tell unknown from empty.
std::optional<double> DeviceStore::dropStoragePercent(const QString &host) const
{
    const auto info = storageInfo(host);
    if (!info)
        return std::nullopt;
    // The cast comes before the division, which keeps the fraction that integer division would
    // drop.
    return std::min(100.0, double(info->drop.usedBytes) / dropCapacityBytes * 100.0);
}

namespace {
// Text made only of spaces counts as missing, so a name that would show as nothing gives way to
// the next choice.
bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}
} // namespace

// The name the adapter reports wins over the one kept on this computer, and the host is the last
// resort. If the adapter reports "  " and the local name is "Studio", the result is "Studio"; with
// neither, the host comes back as it was passed in.
QString DeviceStore::displayName(const QString &host) const
{
    const AdapterState a = m_state->adapter(host);
    if (!isBlank(a.remoteDisplayName))
        return *a.remoteDisplayName;
    if (!isBlank(a.localName))
        return *a.localName;
    return host;
}

// Once the adapter has said whether its name is user-set, that answer counts even when it is false
// and a local name exists. The local name decides only while the adapter has said nothing.
bool DeviceStore::hasCustomName(const QString &host) const
{
    const AdapterState a = m_state->adapter(host);
    if (a.remoteHasCustomName)
        return *a.remoteHasCustomName;
    return !isBlank(a.localName);
}

// Same order as displayName but without falling back to the host, so no name can be told from a
// name equal to the host. The local name is returned as stored, without the test for blanks.
std::optional<QString> DeviceStore::customDisplayName(const QString &host) const
{
    const AdapterState a = m_state->adapter(host);
    if (!isBlank(a.remoteDisplayName))
        return a.remoteDisplayName;
    return a.localName;
}

std::optional<QString> DeviceStore::deviceID(const QString &host) const
{
    return m_state->adapter(host).deviceID;
}

std::optional<QString> DeviceStore::firmwareVersion(const QString &host) const
{
    return m_state->adapter(host).firmwareVersion;
}

// Two known platforms get a board name. Another value is returned unchanged, and an adapter that
// reported none gives no value.
std::optional<QString> DeviceStore::platformDisplayName(const QString &host) const
{
    const std::optional<QString> platform = m_state->adapter(host).platform;
    if (platform == QLatin1String("linux/arm64"))
        return QStringLiteral("Pi Zero 2 W");
    if (platform == QLatin1String("linux/armv6"))
        return QStringLiteral("Pi Zero W");
    return platform;
}

std::optional<QString> DeviceStore::deviceModel(const QString &host) const
{
    return m_state->adapter(host).model;
}

// An adapter whose sync state was not reported yet counts as not running.
bool DeviceStore::isSyncRunning(const QString &host) const
{
    return m_state->adapter(host).syncRunning.value_or(false);
}

bool DeviceStore::isLocked(const QString &host) const
{
    return m_state->adapter(host).locked;
}

// The reason is given only while the lock holds, so one left in the state afterwards is not shown.
// It can also be absent during a lock, when the locker named none.
std::optional<LockReason> DeviceStore::lockReason(const QString &host) const
{
    const AdapterState a = m_state->adapter(host);
    return a.locked ? a.lockReason : std::nullopt;
}

// --- Names and allowed formats (AdapterRefresh) ---

QCoro::Task<VoidResult> DeviceStore::setDisplayName(std::optional<QString> name, QString host)
{
    return m_refresh->setDisplayName(std::move(name), std::move(host));
}

QStringList DeviceStore::defaultExtensions(const QString &host) const
{
    // A list not loaded yet and an empty list look the same here; adapterState keeps them apart.
    return m_state->adapter(host).defaultExtensions.value_or(QStringList());
}

QStringList DeviceStore::additionalExtensions(const QString &host) const
{
    // As with the built-in list, nothing loaded reads as empty, so an editor should load the
    // extensions before it saves a changed list.
    return m_state->adapter(host).additionalExtensions.value_or(QStringList());
}

std::optional<QString> DeviceStore::extensionsError(const QString &host) const
{
    return m_state->adapter(host).extensionsError;
}

QCoro::Task<> DeviceStore::loadExtensions(DiscoveredDevice device)
{
    return m_refresh->loadExtensions(std::move(device));
}

QCoro::Task<VoidResult> DeviceStore::saveAdditionalExtensions(DiscoveredDevice device, QStringList additional)
{
    return m_refresh->saveAdditionalExtensions(std::move(device), std::move(additional));
}

// --- Actions and host locks (DeviceActions, HostLocks) ---

void DeviceStore::lockHost(const QString &host, int seconds, std::optional<LockReason> reason)
{
    // Uses the same HostLocks object as restart, re-plug and sync, so locks set from outside and
    // by DeviceActions are kept in one place.
    m_locks->lockHost(host, seconds, reason);
}

void DeviceStore::unlockHost(const QString &host)
{
    m_locks->unlockHost(host);
}

// The task ends when the request is answered, not when the adapter is back. That result follows in
// the status line after the lock has run out.
QCoro::Task<> DeviceStore::restartDevice(DiscoveredDevice device)
{
    return m_actions->restartDevice(std::move(device));
}

QCoro::Task<> DeviceStore::ejectUSB(DiscoveredDevice device)
{
    return m_actions->ejectUSB(std::move(device));
}

// The task ends when the start is confirmed or has failed. Until the polls see the end,
// isSyncRunning stays true, and the result arrives through the status line and the events.
QCoro::Task<> DeviceStore::startSync(DiscoveredDevice device, bool dryRun)
{
    return m_actions->startSync(std::move(device), dryRun);
}

// Static, so a result can be put into words without a store or an adapter at hand.
QString DeviceStore::syncSummary(const LoomSyncJobState &state)
{
    return DeviceActions::syncSummary(state);
}

// --- Shared files (SharePickup) ---

void DeviceStore::checkShareInbox()
{
    // The pickup may answer with scanRequested, which the constructor ties to startScan.
    m_share->checkShareInbox();
}

void DeviceStore::consumeShareInbox()
{
    m_share->consumeShareInbox();
}

void DeviceStore::sendPendingShare(DiscoveredDevice device)
{
    m_share->sendPendingShare(std::move(device));
}

void DeviceStore::cancelPendingShare()
{
    m_share->cancelPendingShare();
}

void DeviceStore::transferShareBatch(QStringList urls, DiscoveredDevice device)
{
    // Both arguments are moved on, so the pickup gets its own list and device and the caller's
    // stay untouched.
    m_share->transferShareBatch(std::move(urls), std::move(device));
}

bool DeviceStore::isSharePickupRunning() const
{
    return m_share->isSharePickupRunning();
}

void DeviceStore::setShareConversion(std::shared_ptr<const ShareConversion> conversion)
{
    // Ownership is shared and the object is const, so the caller may let go of its pointer while
    // the pickup still holds one.
    m_share->setShareConversion(std::move(conversion));
}

} // namespace loomcast
