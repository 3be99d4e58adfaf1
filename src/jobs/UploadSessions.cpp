#include "UploadSessions.h"

#include "common/Async.h"

#include <QCoroSignal>

namespace loomcast {

namespace {

// The session's own steps keep it alive until they have ended, whatever happens to the one that
// waits for them (the reply they wait for comes back to a session that is still there).
QCoro::Task<> beginKeeping(std::shared_ptr<UploadSession> session)
{
    co_await session->begin();
}

QCoro::Task<> endKeeping(std::shared_ptr<UploadSession> session)
{
    co_await session->end();
}

} // namespace

// --- Lease ---

UploadSessionLease::UploadSessionLease(UploadSessions *sessions, QString host,
                                       std::shared_ptr<detail::SessionEntry> entry)
    : m_sessions(sessions), m_host(std::move(host)), m_entry(std::move(entry))
{
    ++m_entry->users;
}

UploadSessionLease::UploadSessionLease(UploadSessionLease &&other) noexcept
    : m_sessions(std::move(other.m_sessions)), m_host(std::move(other.m_host)), m_entry(std::move(other.m_entry))
{
    other.m_entry.reset();
}

UploadSessionLease &UploadSessionLease::operator=(UploadSessionLease &&other) noexcept
{
    if (this != &other) {
        reset();
        m_sessions = std::move(other.m_sessions);
        m_host = std::move(other.m_host);
        m_entry = std::move(other.m_entry);
        other.m_entry.reset();
    }
    return *this;
}

bool UploadSessionLease::holdsSession() const
{
    return m_entry && m_entry->settled && m_entry->session && m_entry->session->holdsSession();
}

bool UploadSessionLease::isBusy() const
{
    return m_entry && m_entry->settled && m_entry->session && m_entry->session->isBusy();
}

void UploadSessionLease::reset()
{
    release();
}

std::shared_ptr<OneShot> UploadSessionLease::release()
{
    const std::shared_ptr<detail::SessionEntry> entry = std::exchange(m_entry, nullptr);
    if (!entry)
        return {};
    if (UploadSessions *sessions = m_sessions.data())
        return sessions->release(m_host, entry);
    // The sessions' keeper is gone: the last lease drops the session, which ends itself through
    // the client when this computer began it.
    if (--entry->users == 0)
        entry->session.reset();
    return {};
}

// --- Sessions ---

UploadSessions::UploadSessions(QObject *parent) : QObject(parent) {}

// Leases still held leave without this object; sessions being ended are ended by their requests.
UploadSessions::~UploadSessions() = default;

QCoro::Task<UploadSessionLease> UploadSessions::join(QString host, QString endpoint, LoomAPIClient *api,
                                                     UploadSession::Rules rules)
{
    // A session being ended is gone first: a new one never overlaps its end.
    for (;;) {
        const std::shared_ptr<OneShot> ended = m_ending.value(host);
        if (!ended)
            break;
        co_await bound(this, emitted(ended.get(), &OneShot::done));
    }
    std::shared_ptr<detail::SessionEntry> &slot = m_sessions[host];
    if (!slot)
        slot = std::make_shared<detail::SessionEntry>();
    const std::shared_ptr<detail::SessionEntry> entry = slot;
    // Counted from here on: however this ends, the lease leaves again.
    UploadSessionLease lease(this, host, entry);
    if (entry->users > 1) {
        if (!entry->settled) {
            const std::shared_ptr<OneShot> ready = entry->ready;
            co_await bound(this, emitted(ready.get(), &OneShot::done));
        }
        co_return std::move(lease);
    }
    entry->settled = false;
    entry->ready = std::make_shared<OneShot>();
    entry->session = api ? std::make_shared<UploadSession>(*api, endpoint, rules) : nullptr;
    const std::shared_ptr<OneShot> ready = entry->ready;
    // However the begin ends (its client going with its request included), the joined ones go on
    // and find the session held or not.
    if (entry->session)
        co_await caught(this, beginKeeping(entry->session));
    entry->settled = true;
    ready->fire();
    if (holds(host))
        emit changed(host);
    co_return std::move(lease);
}

QCoro::Task<> UploadSessions::leave(UploadSessionLease lease)
{
    Q_ASSERT(!lease.m_sessions || lease.m_sessions == this);
    const std::shared_ptr<OneShot> ended = lease.release();
    if (ended && !ended->fired)
        co_await bound(this, emitted(ended.get(), &OneShot::done));
}

std::shared_ptr<OneShot> UploadSessions::release(const QString &host,
                                                 const std::shared_ptr<detail::SessionEntry> &entry)
{
    if (--entry->users > 0)
        return {};
    if (m_sessions.value(host) == entry)
        m_sessions.remove(host);
    std::shared_ptr<UploadSession> session = std::move(entry->session);
    const bool held = session && session->holdsSession();
    if (!session || !session->ownsSession()) {
        if (held)
            emit changed(host);
        return {};
    }
    // The last lease ends the session, which counts as held until the adapter answered.
    auto ended = std::make_shared<OneShot>();
    m_ending.insert(host, ended);
    launch(this, endSession(host, std::move(session), ended));
    return ended;
}

QCoro::Task<> UploadSessions::endSession(QString host, std::shared_ptr<UploadSession> session,
                                         std::shared_ptr<OneShot> ended)
{
    // However the end goes (its client going with its request included), the session counts as
    // ended: those waiting for it go on.
    co_await caught(this, endKeeping(std::move(session)));
    m_ending.remove(host);
    emit changed(host);
    ended->fire();
}

int UploadSessions::leases(const QString &host) const
{
    const std::shared_ptr<detail::SessionEntry> entry = m_sessions.value(host);
    return entry ? entry->users : 0;
}

bool UploadSessions::holds(const QString &host) const
{
    if (m_ending.contains(host))
        return true;
    const std::shared_ptr<detail::SessionEntry> entry = m_sessions.value(host);
    return entry && entry->settled && entry->session && entry->session->holdsSession();
}

bool UploadSessions::isBusy(const QString &host) const
{
    const std::shared_ptr<detail::SessionEntry> entry = m_sessions.value(host);
    return entry && entry->settled && entry->session && entry->session->isBusy();
}

} // namespace loomcast
