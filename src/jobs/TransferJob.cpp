#include "TransferJob.h"

#include "JobList.h"
#include "common/Async.h"
#include "common/Logging.h"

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

TransferOutcome TransferJob::failedRun(const std::exception_ptr &error) const
{
    qCWarning(lcTransfer).noquote() << "A transfer to" << m_host << "ended with an exception:" << exceptionText(error);
    if (isAbandoned(error))
        return TransferOutcome::failure(tr("The transfer stopped: the work it was waiting for was stopped."));
    return TransferOutcome::failure(tr("The transfer stopped because of an unexpected error."));
}

QCoro::Task<> TransferJob::execute()
{
    // However the run ends (it returns, throws, is cancelled, or something it awaits ends with
    // its owner), the job ends once: it leaves its adapter's session, says its one outcome and
    // goes. Only the job's own end (it was destroyed) ends this early, and then its lease leaves
    // the session as it goes.
    Caught<TransferOutcome> ran = co_await caught(this, run());
    TransferOutcome outcome = ran ? std::move(*ran) : failedRun(ran.error());
    // A job that is still in its adapter's session leaves it before it ends (the keeper of the
    // sessions going meanwhile is no reason to stay).
    co_await caught(this, leaveUploadSession());
    m_outcome = std::move(outcome);
    emit finished(m_outcome);
    deleteLater();
}

} // namespace loomcast
