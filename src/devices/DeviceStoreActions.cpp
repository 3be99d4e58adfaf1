// Restart, USB re-plug and sync of one adapter, the host locks they set, and their announcements.
#include "DeviceStore.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Logging.h"
#include "common/Timings.h"

#include <QPointer>

#include <array>
#include <vector>

namespace loomcast {

using std::chrono::milliseconds;

namespace {
// Pauses before each poll of a running sync: a quick first phase, then a steady one.
constexpr std::array<milliseconds, 7> syncFirstPhase{milliseconds(300),  milliseconds(500),  milliseconds(700),
                                                     milliseconds(1000), milliseconds(1500), milliseconds(2000),
                                                     milliseconds(3000)};
constexpr milliseconds syncSecondPhasePause{3000};
// With the first phase (0.3 + 0.5 + 0.7 + 1 + 1.5 + 2 + 3 = 9 s) this makes 97 polls and 279 s of
// pauses, a little under the 300 s of `syncLockSeconds`. Raising either phase can let the lock run
// out while the sync is still being followed.
constexpr int syncSecondPhasePolls = 90;
} // namespace

// --- Host locks ---

void DeviceStore::lockHost(const QString &host, int seconds)
{
    const QString key = hostKey(host);
    // The old timer is cancelled before the new one starts, so a shorter earlier lock cannot end
    // this one. Without a running timer, `take` yields a default token.
    const CancelToken previous = m_lockTimers.take(key);
    previous.cancel();
    // Locking a locked host again only replaces its timer; the set stays as it is and
    // `setLockedHosts` is not called.
    if (!m_lockedHosts.contains(key)) {
        HostSet locked = m_lockedHosts;
        locked.insert(key);
        setLockedHosts(std::move(locked));
    }
    const CancelToken token = CancelToken::create();
    m_lockTimers.insert(key, token);
    launch(this, runLockTimer(key, seconds, token));
}

// Takes its arguments by value because it outlives the `lockHost` call that launches it.
QCoro::Task<> DeviceStore::runLockTimer(QString key, int seconds, CancelToken token)
{
    QPointer<DeviceStore> self(this);
    const bool ranOut = co_await sleepFor(Timings::scaled(std::chrono::seconds(seconds)), token);
    // The token is tested again although the sleep ran out: a cancel may arrive before this
    // resumes, and going on would then release the newer lock and drop its token. `self` is tested
    // before any member is touched.
    if (!ranOut || token.isCancelled() || !self)
        co_return;
    HostSet locked = m_lockedHosts;
    locked.remove(key);
    setLockedHosts(std::move(locked));
    m_lockTimers.remove(key);
}

// Ends a lock early. Cancelling the timer keeps it from later releasing a lock set after this one;
// for a host that is not locked, nothing changes.
void DeviceStore::unlockHost(const QString &host)
{
    const QString key = hostKey(host);
    const CancelToken timer = m_lockTimers.take(key);
    timer.cancel();
    if (m_lockedHosts.contains(key)) {
        HostSet locked = m_lockedHosts;
        locked.remove(key);
        setLockedHosts(std::move(locked));
    }
}

// --- Restart and re-plug ---

QCoro::Task<> DeviceStore::restartDevice(DiscoveredDevice device)
{
    return runPlugAction(std::move(device), true);
}

QCoro::Task<> DeviceStore::ejectUSB(DiscoveredDevice device)
{
    return runPlugAction(std::move(device), false);
}

// Common path of restart and re-plug: sends the request, reports the outcome, and locks the host
// only once the adapter has agreed.
QCoro::Task<> DeviceStore::runPlugAction(DiscoveredDevice device, bool restart)
{
    QPointer<DeviceStore> self(this);
    const QString address = device.endpoint();
    const QString hostText = normalizeHost(device.host);
    const QString key = device.id();
    auto pending = restart ? m_client->restartDevice(address) : m_client->ejectDevice(address);
    Result<LoomSimpleSuccessResponse> reply = co_await std::move(pending);
    // The store may have been destroyed while the request ran, so no member is used before this
    // test.
    if (!self)
        co_return;
    if (!reply) {
        const QString text = restart ? tr("Restart failed: %1") : tr("Eject failed: %1");
        setStatus(text.arg(reply.error().message), StatusType::error);
        co_return;
    }
    // An adapter that answers but refuses has not restarted or re-plugged: nothing to wait for.
    if (!reply->success) {
        setStatus(restart ? tr("Restart failed.") : tr("Eject failed."), StatusType::error);
        co_return;
    }
    setStatus(restart ? tr("Restart triggered.") : tr("Eject triggered."), StatusType::success);
    if (restart) {
        // An adapter whose platform is not known yet yields an empty string here and gets the 45 s
        // lock; only "linux/armv6" gets 70 s.
        const bool armv6 = m_remotePlatform.value(key) == QLatin1String("linux/armv6");
        lockHost(hostText, armv6 ? restartLockSecondsArmv6 : restartLockSeconds);
        m_events->postDeviceRestarting(hostText);
    } else {
        lockHost(hostText, ejectLockSeconds);
        m_events->postDeviceEjecting(hostText);
    }
}

// --- Sync ---

QCoro::Task<> DeviceStore::startSync(DiscoveredDevice device, bool dryRun)
{
    QPointer<DeviceStore> self(this);
    const QString key = device.id();
    // The flag is set below before the first suspension, so a second call is turned away even
    // while the start request is still pending.
    if (m_remoteSyncRunning.value(key, false)) {
        setStatus(tr("Sync is already running."), StatusType::warning);
        co_return;
    }
    const CancelToken previousPoll = m_syncPollTasks.take(key);
    previousPoll.cancel();
    const QString address = device.endpoint();
    const QString hostText = normalizeHost(device.host);
    setStatus(tr("Starting sync…"), StatusType::warning);
    removeEntry(m_remoteSyncError, key, &DeviceStore::remoteSyncErrorChanged);
    setEntry(m_remoteSyncRunning, key, true, &DeviceStore::remoteSyncRunningChanged);

    Result<LoomSyncStartResponse> reply = co_await m_client->startSync(address, dryRun);
    if (!self)
        co_return;
    if (!reply || !reply->success) {
        // Every failed start has to clear the flag again, or the check at the top would refuse all
        // later syncs of this adapter.
        setEntry(m_remoteSyncRunning, key, false, &DeviceStore::remoteSyncRunningChanged);
        if (!reply) {
            const QString description = reply.error().message;
            setEntry(m_remoteSyncError, key, description, &DeviceStore::remoteSyncErrorChanged);
            setStatus(tr("Sync failed to start: %1").arg(description), StatusType::error);
        } else {
            const QString description = reply->error.value_or(tr("Could not start sync.")).trimmed();
            setEntry(m_remoteSyncError, key, description, &DeviceStore::remoteSyncErrorChanged);
            setStatus(tr("Sync failed to start."), StatusType::error);
        }
        m_events->postSyncFinished(hostText);
        co_return;
    }
    // The lock comes only after the adapter accepted the sync, which is why the failure path above
    // has nothing to unlock.
    lockHost(hostText, syncLockSeconds);
    m_events->postDeviceSyncing(hostText);
    const CancelToken poll = CancelToken::create();
    // Stored under the adapter's key so that a later start can cancel this poll; the poll's end
    // removes it.
    m_syncPollTasks.insert(key, poll);
    launch(this, pollSyncStatus(device.host, device.ipv4, poll));
}

// Follows one sync until it ends, is cancelled or the pauses are used up. Each pause precedes its
// poll, so the first request goes out after 300 ms.
QCoro::Task<> DeviceStore::pollSyncStatus(QString host, QStringList ipv4, CancelToken token)
{
    QPointer<DeviceStore> self(this);
    const DiscoveredDevice device{host, ipv4, {}};
    const QString key = device.id();
    const QString address = device.endpoint();
    const QString hostText = normalizeHost(host);

    std::vector<milliseconds> pauses(syncFirstPhase.begin(), syncFirstPhase.end());
    pauses.insert(pauses.end(), syncSecondPhasePolls, syncSecondPhasePause);
    for (milliseconds pause : pauses) {
        if (token.isCancelled())
            co_return;
        co_await sleepFor(Timings::scaled(pause), token);
        if (token.isCancelled() || !self)
            co_return;
        const bool ended = co_await pollSyncOnce(host, address, token);
        if (ended || !self)
            co_return;
    }
    if (token.isCancelled())
        co_return;
    // The adapter never reported the end: stop following it.
    setEntry(m_remoteSyncRunning, key, false, &DeviceStore::remoteSyncRunningChanged);
    m_syncPollTasks.remove(key);
    // Released here instead of waiting for the rest of the 300 s lock.
    unlockHost(hostText);
    m_events->postSyncFinished(hostText);
    setStatus(tr("Sync is taking longer than expected. Please check again."), StatusType::warning);
}

// Returns true when polling is to stop (sync ended, poll cancelled or store gone) and false when
// the next pause should follow.
QCoro::Task<bool> DeviceStore::pollSyncOnce(QString host, QString address, CancelToken token)
{
    QPointer<DeviceStore> self(this);
    Result<LoomSyncJobState> reply = co_await m_client->fetchSyncStatus(address);
    // A poll cancelled while its request ran changes nothing, as if the request had failed.
    if (!self || token.isCancelled())
        co_return true;
    // One failed request does not end the sync; it merely uses up one of the polls.
    if (!reply)
        co_return false;
    const QString key = hostKey(host);
    setEntry(m_remoteSyncLastState, key, *reply, &DeviceStore::remoteSyncLastStateChanged);
    if (reply->running) {
        setStatus(tr("Sync running…"), StatusType::info);
        co_return false;
    }
    // Neither running nor holding a job says nothing about an outcome, so it is not taken as the
    // end.
    if (!reply->hasJob)
        co_return false;
    finishSync(*reply, key, normalizeHost(host));
    // Forced, because the sync may have changed the storage use and a reply younger than 120 s
    // would otherwise be kept. The flag and lock are already cleared, so a new sync can start
    // meanwhile.
    co_await refreshStorage(host, true);
    co_return true;
}

void DeviceStore::finishSync(const LoomSyncJobState &state, const QString &key, const QString &hostText)
{
    setEntry(m_remoteSyncRunning, key, false, &DeviceStore::remoteSyncRunningChanged);
    m_syncPollTasks.remove(key);
    setEntry(m_remoteSyncLastState, key, state, &DeviceStore::remoteSyncLastStateChanged);
    QString message;
    StatusType type = StatusType::success;
    if (state.success) {
        message = syncSummary(state);
    } else {
        // A missing or blank error gives the plain "Sync failed."; " disk full " gives "Sync
        // failed: disk full".
        const QString e = state.error.value_or(QString()).trimmed();
        message = e.isEmpty() ? tr("Sync failed.") : tr("Sync failed: %1").arg(e);
        setEntry(m_remoteSyncError, key, message, &DeviceStore::remoteSyncErrorChanged);
        type = StatusType::error;
    }
    setStatus(message, type);
    unlockHost(hostText);
    m_events->postSyncFinished(hostText);
    // Posted for a failed sync too, with the failure text as its message.
    m_events->postTransferCompleted(hostText, message);
}

// Leaves out counts that are missing or zero: 3 copied, 0 deleted and 2 skipped give "Sync
// completed: 3 copied, 2 skipped."
QString DeviceStore::syncSummary(const LoomSyncJobState &state)
{
    QStringList parts;
    if (state.copied && *state.copied > 0)
        parts.append(tr("%1 copied").arg(*state.copied));
    if (state.deleted && *state.deleted > 0)
        parts.append(tr("%1 deleted").arg(*state.deleted));
    if (state.skipped && *state.skipped > 0)
        parts.append(tr("%1 skipped").arg(*state.skipped));
    if (parts.isEmpty())
        return tr("Sync completed.");
    return tr("Sync completed: %1.").arg(parts.join(QStringLiteral(", ")));
}

} // namespace loomcast
