#pragma once

#include "JobList.h"
#include "TransferOutcome.h"
#include "common/CancelToken.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

namespace loomcast {

// One transfer between this computer and an adapter (an upload batch, an archive import, a
// download): it owns everything it needs (files, destination, the adapter's address and client,
// its cancel token), reports its progress and ends with an outcome, then deletes itself. Nothing
// outside decides whether it goes on: closing a window or dropping a store does not touch it.
// Started by `JobList::start`; lives on the main thread.
class TransferJob : public QObject
{
    Q_OBJECT
public:
    using Kind = JobKind;

    // `host` is the adapter's key in the job list.
    TransferJob(Kind kind, QString host, QString endpoint);
    ~TransferJob() override;

    Kind kind() const { return m_kind; }
    const QString &host() const { return m_host; }
    const QString &endpoint() const { return m_endpoint; }
    CancelToken cancelToken() const { return m_cancel; }
    void cancel() { m_cancel.cancel(); }
    // What started the job (a store or a sheet's model): its outcome goes there first while it
    // is shown. Gone or never set: to another screen of the adapter, else the status line.
    QObject *origin() const { return m_origin.data(); }
    const TransferOutcome &outcome() const { return m_outcome; }

signals:
    // Once, at the end; the job deletes itself afterwards.
    void finished(const loomcast::TransferOutcome &outcome);

protected:
    // The work, from start to end; never touches anything the job does not own.
    virtual QCoro::Task<TransferOutcome> run() = 0;
    JobList *jobList() const { return m_list.data(); }

private:
    friend class JobList;
    QCoro::Task<> execute();

    const Kind m_kind;
    const QString m_host;
    const QString m_endpoint;
    CancelToken m_cancel = CancelToken::create();
    QPointer<QObject> m_origin;
    QPointer<JobList> m_list;
    bool m_started = false;
    TransferOutcome m_outcome;
};

} // namespace loomcast
