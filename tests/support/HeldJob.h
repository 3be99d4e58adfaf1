#pragma once

#include "common/Async.h"
#include "jobs/JobList.h"
#include "jobs/TransferJob.h"

#include <QCoroSignal>
#include <QPointer>

namespace loomcast::test {

// A transfer job that runs until the test lets it end; `start` puts it on a job list.
class HeldJob final : public TransferJob
{
public:
    explicit HeldJob(QString host = QStringLiteral("held"), TransferOutcome outcome = {})
        : TransferJob(Kind::upload, host, host), m_outcome(std::move(outcome))
    {
    }

    static QPointer<HeldJob> start(JobList &list, QString host = QStringLiteral("held"), TransferOutcome outcome = {},
                                   QObject *origin = nullptr)
    {
        auto *job = new HeldJob(std::move(host), std::move(outcome));
        list.start(job, origin);
        return job;
    }

    void release() { m_release.fire(); }

protected:
    QCoro::Task<TransferOutcome> run() override
    {
        if (!m_release.fired)
            co_await qCoro(&m_release, &OneShot::done);
        co_return m_outcome;
    }

private:
    OneShot m_release;
    TransferOutcome m_outcome;
};

} // namespace loomcast::test
