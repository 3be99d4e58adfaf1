#include "TransferJob.h"

#include "JobList.h"

namespace loomcast {

TransferJob::TransferJob(Kind kind, QString host, QString endpoint)
    : m_kind(kind), m_host(std::move(host)), m_endpoint(std::move(endpoint))
{
}

TransferJob::~TransferJob() = default;

QCoro::Task<> TransferJob::execute()
{
    auto running = run();
    TransferOutcome outcome = co_await std::move(running);
    m_outcome = std::move(outcome);
    emit finished(m_outcome);
    deleteLater();
}

} // namespace loomcast
