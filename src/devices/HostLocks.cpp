/*
 * Each lock is a cancel token in m_lockTimers under the host key plus a coroutine that waits out
 * the time. Locking and unlocking both take and cancel the earlier token before they change the
 * adapter state, so an old timer cannot end a newer lock. A timer that runs out clears the lock
 * itself and then emits lockRanOut.
 */
#include "HostLocks.h"

#include "DeviceStoreState.h"
#include "common/Async.h"
#include "common/Timings.h"

namespace loomcast {

namespace {
void unlocked(AdapterState &a)
{
    a.locked = false;
    a.lockReason.reset();
}
} // namespace

HostLocks::HostLocks(DeviceStoreState &state, QObject *parent) : QObject(parent), m_state(state) {}

HostLocks::~HostLocks()
{
    // Running lock timers hold this object weakly; stop them now.
    for (const CancelToken &t : std::as_const(m_lockTimers))
        t.cancel();
}

void HostLocks::lockHost(const QString &host, int seconds, std::optional<LockReason> reason)
{
    const QString key = hostKey(host);
    const CancelToken previous = m_lockTimers.take(key);
    previous.cancel();
    m_state.updateAdapter(key, [reason](AdapterState &a) {
        a.locked = true;
        a.lockReason = reason;
    });
    const CancelToken token = CancelToken::create();
    m_lockTimers.insert(key, token);
    launch(this, runLockTimer(key, seconds, token));
}

QCoro::Task<> HostLocks::runLockTimer(QString key, int seconds, CancelToken token)
{
    const bool ranOut = co_await bound(this, sleepFor(Timings::scaled(std::chrono::seconds(seconds)), token));
    // A newer lock may own the entry under this key by now, so a cancelled timer touches neither
    // state nor map.
    if (!ranOut || token.isCancelled())
        co_return;
    m_state.updateAdapter(key, unlocked);
    m_lockTimers.remove(key);
    emit lockRanOut(key);
}

void HostLocks::unlockHost(const QString &host)
{
    const QString key = hostKey(host);
    const CancelToken timer = m_lockTimers.take(key);
    timer.cancel();
    m_state.updateAdapter(key, unlocked);
}

} // namespace loomcast
