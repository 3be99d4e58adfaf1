#include "TransferJob.h"

#include "JobList.h"
#include "common/Async.h"

namespace loomcast {

TransferJob::TransferJob(Kind kind, QString host, QString endpoint, UploadSessions *sessions)
    : m_kind(kind), m_host(std::move(host)), m_endpoint(std::move(endpoint)), m_sessions(sessions)
{
}

TransferJob::~TransferJob() = default;

QCoro::Task<> TransferJob::joinUploadSession(LoomAPIClient *api, UploadSession::Rules rules)
{
    if (!m_sessions || m_lease.isJoined())
        co_return;
    UploadSessionLease lease = co_await bound(this, m_sessions->join(m_host, m_endpoint, api, rules));
    m_lease = std::move(lease);
}

QCoro::Task<> TransferJob::leaveUploadSession()
{
    if (!m_lease.isJoined())
        co_return;
    UploadSessions *sessions = m_sessions.data();
    if (!sessions) {
        m_lease.reset();
        co_return;
    }
    co_await bound(this, sessions->leave(std::move(m_lease)));
}

QCoro::Task<> TransferJob::execute()
{
    TransferOutcome outcome = co_await bound(this, run());
    // A job that is still in its adapter's session leaves it before it ends.
    co_await bound(this, leaveUploadSession());
    m_outcome = std::move(outcome);
    emit finished(m_outcome);
    deleteLater();
}

} // namespace loomcast
