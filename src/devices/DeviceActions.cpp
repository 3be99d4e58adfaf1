// Restart, USB re-plug and sync of one adapter, the host locks they set, and their announcements.
#include "DeviceActions.h"

#include "AdapterRefresh.h"
#include "DeviceEvents.h"
#include "DeviceStore.h"
#include "DeviceStoreState.h"
#include "HostLocks.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Logging.h"
#include "common/Timings.h"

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
// The first phase pauses for 9 seconds in all and this one for 90 × 3 = 270, so a sync is followed
// for about 279 seconds, plus the time of the requests and before any scaling of the pauses.
constexpr int syncSecondPhasePolls = 90;
} // namespace

// The state, client, events, locks and refresh objects are borrowed, not owned, and must outlive
// this object.
DeviceActions::DeviceActions(DeviceStoreState &state, LoomAPIClient &client, DeviceEvents &events, HostLocks &locks,
                             AdapterRefresh &refresh, QObject *parent)
    : QObject(parent), m_state(state), m_client(&client), m_events(&events), m_locks(locks), m_refresh(refresh)
{
    // The handler looks the key up in m_restarted, so a lock that was set for a re-plug or sync
    // passes through it without effect.
    connect(&m_locks, &HostLocks::lockRanOut, this, &DeviceActions::restartLockRanOut);
}

DeviceActions::~DeviceActions()
{
    // Running sync polls hold this object weakly; stop them now.
    for (const CancelToken &t : std::as_const(m_syncPollTasks))
        t.cancel();
}

// --- Restart and re-plug ---

QCoro::Task<> DeviceActions::restartDevice(DiscoveredDevice device)
{
    return runPlugAction(std::move(device), true);
}

QCoro::Task<> DeviceActions::ejectUSB(DiscoveredDevice device)
{
    return runPlugAction(std::move(device), false);
}

// Common path of restart and re-plug. Failure and refusal end it early with a status line and set
// no lock. On success the host is locked before the announcement goes out, so listeners that ask
// the store already find it locked.
QCoro::Task<> DeviceActions::runPlugAction(DiscoveredDevice device, bool restart)
{
    // Three forms of the same adapter are needed: the endpoint for requests, the normalised host
    // for locks and announcements, and the id as key into the adapter states.
    const QString address = device.endpoint();
    const QString hostText = normalizeHost(device.host);
    const QString key = device.id();
    auto pending = restart ? m_client->restartDevice(address) : m_client->ejectDevice(address);
    Result<LoomSimpleSuccessResponse> reply = co_await bound(this, std::move(pending));
    const StatusKind kind = restart ? StatusKind::restart : StatusKind::eject;
    if (!reply) {
        const QString text = restart ? tr("Restart failed: %1") : tr("Eject failed: %1");
        m_state.setStatus(text.arg(reply.error().message), StatusType::error, kind);
        co_return;
    }
    // An adapter that answers but refuses has not restarted or re-plugged: nothing to wait for.
    if (!reply->success) {
        m_state.setStatus(restart ? tr("Restart failed.") : tr("Eject failed."), StatusType::error, kind);
        co_return;
    }
    // A restart has succeeded only once the adapter answers again: until then it is under way.
    if (restart)
        m_state.setStatus(tr("Restart triggered."), StatusType::warning, kind);
    else
        m_state.setStatus(tr("Eject triggered."), StatusType::success, kind);
    if (restart) {
        // A platform that was not reported yet compares unequal, so such an adapter gets the
        // ordinary restart lock.
        const bool armv6 = m_state.adapter(key).platform == QLatin1String("linux/armv6");
        m_locks.lockHost(hostText, armv6 ? DeviceStore::restartLockSecondsArmv6 : DeviceStore::restartLockSeconds,
                         LockReason::restart);
        // Remembered for restarts only; restartLockRanOut uses it to tell a restart from other
        // locks and to get back the host text.
        m_restarted.insert(key, hostText);
        m_events->postDeviceRestarting(hostText);
    } else {
        m_locks.lockHost(hostText, DeviceStore::ejectLockSeconds, LockReason::replug);
        m_events->postDeviceEjecting(hostText);
    }
}

void DeviceActions::restartLockRanOut(const QString &key)
{
    // take also removes the entry, so one restart leads to one check of whether the adapter came
    // back.
    const QString hostText = m_restarted.take(key);
    if (hostText.isEmpty())
        return;
    // The adapter went away with the restart; only its own answer shows it back, and the
    // status line says whether it came back in place of "Restart triggered.".
    m_state.updateAdapter(key, [](AdapterState &a) { a.unreachable = true; });
    // The flag set above decides the outcome: if it still stands after the refresh, the restart is
    // reported as failed, otherwise as complete.
    launch(this, m_refresh.refreshDevice(hostText), [this, key] {
        if (m_state.adapter(key).unreachable)
            m_state.setStatus(tr("Restart failed: the device did not come back."), StatusType::error,
                              StatusKind::restart);
        else
            m_state.setStatus(tr("Restart complete: the device answers again."), StatusType::success,
                              StatusKind::restart);
    });
}

// --- Sync ---

QCoro::Task<> DeviceActions::startSync(DiscoveredDevice device, bool dryRun)
{
    const QString key = device.id();
    // The flag is set below before the request goes out, so a second start is refused even while
    // the first still waits for its answer.
    if (m_state.adapter(key).syncRunning.value_or(false)) {
        m_state.setStatus(tr("Sync is already running."), StatusType::warning, StatusKind::sync);
        co_return;
    }
    // A poll left over from an earlier sync could otherwise go on changing the state under the
    // same key.
    const CancelToken previousPoll = m_syncPollTasks.take(key);
    previousPoll.cancel();
    const QString address = device.endpoint();
    const QString hostText = normalizeHost(device.host);
    m_state.setStatus(tr("Starting sync…"), StatusType::warning, StatusKind::sync);
    m_state.updateAdapter(key, [](AdapterState &a) {
        a.syncError.reset();
        a.syncRunning = true;
    });

    Result<LoomSyncStartResponse> reply = co_await bound(this, m_client->startSync(address, dryRun));
    // Covers both a failed request and an adapter that refuses. Either way syncRunning goes back
    // to false, or every later start would be turned away.
    if (!reply || !reply->success) {
        const QString description =
            reply ? reply->error.value_or(tr("Could not start sync.")).trimmed() : reply.error().message;
        m_state.updateAdapter(key, [&](AdapterState &a) {
            a.syncRunning = false;
            a.syncError = description;
        });
        // A refusal gives only the general sentence here; the adapter's own reason is kept in
        // syncError.
        if (!reply)
            m_state.setStatus(tr("Sync failed to start: %1").arg(description), StatusType::error, StatusKind::sync);
        else
            m_state.setStatus(tr("Sync failed to start."), StatusType::error, StatusKind::sync);
        // No lock was set yet on this path, so there is none to release.
        m_events->postSyncFinished(hostText);
        co_return;
    }
    m_locks.lockHost(hostText, DeviceStore::syncLockSeconds, LockReason::sync);
    m_events->postDeviceSyncing(hostText);
    // The table and the poll get the same token, so cancelling the stored one stops this poll.
    const CancelToken poll = CancelToken::create();
    m_syncPollTasks.insert(key, poll);
    // Launched rather than awaited: startSync ends once the adapter has confirmed the start, while
    // the poll runs on.
    launch(this, pollSyncStatus(device.host, device.ipv4, poll));
}

// Follows a running sync until pollSyncOnce reports an end, the token is cancelled or the pauses
// run out. The parameters are taken by value because the coroutine outlives the call that started
// it.
QCoro::Task<> DeviceActions::pollSyncStatus(QString host, QStringList ipv4, CancelToken token)
{
    const DiscoveredDevice device{host, ipv4, {}};
    const QString key = device.id();
    const QString address = device.endpoint();
    const QString hostText = normalizeHost(host);

    // Seven short pauses followed by ninety steady ones give at most 97 polls.
    std::vector<milliseconds> pauses(syncFirstPhase.begin(), syncFirstPhase.end());
    pauses.insert(pauses.end(), syncSecondPhasePolls, syncSecondPhasePause);
    for (milliseconds pause : pauses) {
        if (token.isCancelled())
            co_return;
        co_await bound(this, sleepFor(Timings::scaled(pause), token));
        // The token may be cancelled during the pause; without this second check one more request
        // would go out.
        if (token.isCancelled())
            co_return;
        const bool ended = co_await bound(this, pollSyncOnce(host, address, token));
        if (ended)
            co_return;
    }
    if (token.isCancelled())
        co_return;
    // The adapter never reported the end: stop following it.
    m_state.updateAdapter(key, [](AdapterState &a) { a.syncRunning = false; });
    // Giving up releases the same things as finishSync, but leaves syncError and syncLastState
    // alone and announces no completed transfer, as the result is unknown.
    m_syncPollTasks.remove(key);
    m_locks.unlockHost(hostText);
    m_events->postSyncFinished(hostText);
    m_state.setStatus(tr("Sync is taking longer than expected. Please check again."), StatusType::warning,
                      StatusKind::sync);
}

QCoro::Task<bool> DeviceActions::pollSyncOnce(QString host, QString address, CancelToken token)
{
    Result<LoomSyncJobState> reply = co_await bound(this, m_client->fetchSyncStatus(address));
    // A poll cancelled while its request ran changes nothing, as if the request had failed.
    if (token.isCancelled())
        co_return true;
    // A failed request does not end the sync: it uses up one poll and the next pause follows.
    if (!reply)
        co_return false;
    const QString key = hostKey(host);
    // Stored before the decision below, so that readers see the latest report while the sync still
    // runs.
    m_state.updateAdapter(key, [&](AdapterState &a) { a.syncLastState = *reply; });
    if (reply->running) {
        m_state.setStatus(tr("Sync running…"), StatusType::info, StatusKind::sync);
        co_return false;
    }
    // Neither running nor holding a job means there is no result to show, so polling goes on.
    if (!reply->hasJob)
        co_return false;
    // The result is published before the storage request, so the status line and the unlock do not
    // wait for it.
    finishSync(*reply, key, normalizeHost(host));
    co_await m_refresh.refreshStorage(host, true);
    co_return true;
}

// Publishes the end of a sync. The adapter state is updated before the host is unlocked and the
// events go out, so listeners that read the store find the sync already ended.
void DeviceActions::finishSync(const LoomSyncJobState &state, const QString &key, const QString &hostText)
{
    m_syncPollTasks.remove(key);
    QString message;
    StatusType type = StatusType::success;
    if (state.success) {
        message = syncSummary(state);
    } else {
        const QString e = state.error.value_or(QString()).trimmed();
        // An error text of spaces only is trimmed to nothing and gets the plain sentence.
        message = e.isEmpty() ? tr("Sync failed.") : tr("Sync failed: %1").arg(e);
        type = StatusType::error;
    }
    m_state.updateAdapter(key, [&](AdapterState &a) {
        a.syncRunning = false;
        a.syncLastState = state;
        // Only a failure writes here; after a success the field stays as startSync cleared it.
        if (!state.success)
            a.syncError = message;
    });
    m_state.setStatus(message, type, StatusKind::sync);
    m_locks.unlockHost(hostText);
    m_events->postSyncFinished(hostText);
    // Sent for a failed sync too; the message tells the two apart.
    m_events->postTransferCompleted(hostText, message);
}

// Counts that are missing or zero are left out. With 3 copied, 0 deleted and 2 skipped the text is
// "Sync completed: 3 copied, 2 skipped."; with nothing to count it is "Sync completed.".
QString DeviceActions::syncSummary(const LoomSyncJobState &state)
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
