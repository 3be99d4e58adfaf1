#pragma once

#include "JobList.h"
#include "TransferOutcome.h"
#include "UploadSessions.h"
#include "common/CancelToken.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>

namespace loomcast {

class LoomAPIClient;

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

    // `host` is the adapter's key in the job list; `sessions` are the adapters' upload sessions
    // the job joins (none: it uploads without one).
    TransferJob(Kind kind, QString host, QString endpoint, UploadSessions *sessions = nullptr);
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

    // The adapter's upload session, shared with the adapter's other jobs: `joinUploadSession`
    // returns once it is settled (begun by the first job, or found open; `rules` say how the first
    // begins it), and the job holds a lease of it until `leaveUploadSession` or, at the latest,
    // until it ends, whatever ends it. Leaving returns once the session's end (when the job was
    // its last) was answered.
    QCoro::Task<> joinUploadSession(LoomAPIClient *api, UploadSession::Rules rules = UploadSession::Rules::browser());
    QCoro::Task<> leaveUploadSession();
    // The session is held for this computer's jobs (one of ours, begun or found).
    bool holdsUploadSession() const { return m_lease.holdsSession(); }
    // Another client held the adapter's session when it was settled: nothing may be sent.
    bool isUploadSessionBusy() const { return m_lease.isBusy(); }

private:
    friend class JobList;
    QCoro::Task<> execute();
    // The outcome of a run that ended with `error` (which is logged).
    TransferOutcome failedRun(const std::exception_ptr &error) const;

    const Kind m_kind;
    const QString m_host;
    const QString m_endpoint;
    CancelToken m_cancel = CancelToken::create();
    QPointer<QObject> m_origin;
    QPointer<UploadSessions> m_sessions;
    UploadSessionLease m_lease;
    bool m_started = false;
    TransferOutcome m_outcome;
};

} // namespace loomcast
