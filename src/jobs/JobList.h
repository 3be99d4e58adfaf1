#pragma once

#include "TransferOutcome.h"
#include "adapter_api/UploadSession.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace loomcast {

class LoomAPIClient;
class OneShot;
class TransferJob;

// Every transfer job that runs, per adapter. The application owns one (beside the device
// store); the rescan button, the quit and close questions and the adapter guards read it.
//
// It holds an adapter's upload session while any upload job of that adapter runs: the first to
// join begins it, the last to leave ends it, so batches that overlap (two windows, or a batch of
// a dropped screen and a new one) share one session, ended once after the last file.
//
// It says each job's outcome where the user is: to the screen that started the job while that
// screen is shown, else to another shown screen of the same adapter, else in the main window's
// status line; the tone comes from the outcome's kind. Lives on the main thread.
class JobList : public QObject
{
    Q_OBJECT
public:
    // A screen that can show outcomes of one adapter. `own` tells whether the job was its own.
    struct Presenter
    {
        QString host;
        std::function<bool()> isShown;
        std::function<void(const TransferOutcome &, bool own)> show;
        // Shows only outcomes of its own jobs (a sheet that follows one job).
        bool ownOnly = false;
    };
    using StatusLine = std::function<void(const QString &host, const TransferOutcome &)>;

    // The application's list, installed by main(); without one, a list of the process's own.
    static JobList &shared();
    static void setShared(JobList *list);

    explicit JobList(QObject *parent = nullptr);
    ~JobList() override;

    // Takes `job` and starts it; `origin` is the screen's object that asked for it, if any.
    void start(TransferJob *job, QObject *origin = nullptr);
    // Starts `job` like `start` and returns its outcome once it has ended. What awaits it may be
    // gone by then; the job is not touched by that.
    QCoro::Task<TransferOutcome> startAndWait(TransferJob *job, QObject *origin = nullptr);

    // Running jobs, in all and of one adapter (a job that ends an upload session runs until the
    // adapter answered).
    bool isActive() const;
    int count() const { return int(m_jobs.size()); }
    int count(const QString &host) const;
    QList<TransferJob *> jobs(const QString &host) const;

    // --- Upload session of an adapter ---
    // Returns once the adapter's session is settled for the caller (begun by the first job, or
    // found open); every join is followed by one `leaveUploadSession`, which for the last job
    // returns once the session it began is ended. The first job's `rules` say how the session
    // is begun (a later job finds it settled).
    QCoro::Task<> joinUploadSession(QString host, QString endpoint, LoomAPIClient *api,
                                    UploadSession::Rules rules = UploadSession::Rules::browser());
    QCoro::Task<> leaveUploadSession(QString host);
    // An upload session of ours is held for the adapter's jobs.
    bool holdsUploadSession(const QString &host) const;
    // When the adapter's session was begun for the jobs now joined, another client held it.
    bool isUploadSessionBusy(const QString &host) const;

    // --- Where outcomes go ---
    // `owner` presents while it lives (or until `removePresenter`).
    void addPresenter(QObject *owner, Presenter presenter);
    void removePresenter(QObject *owner);
    void setStatusLine(QObject *owner, StatusLine line);
    // Says `outcome` of work on `host` that `origin` started (see the class comment).
    void route(const QString &host, QObject *origin, const TransferOutcome &outcome);

signals:
    void activeChanged();
    void jobsChanged(const QString &host);
    void uploadSessionChanged(const QString &host);

private:
    struct Session
    {
        int users = 0;
        bool settled = false;
        std::shared_ptr<UploadSession> session;
        std::shared_ptr<OneShot> ready;
    };
    struct Presenting
    {
        QPointer<QObject> owner;
        Presenter presenter;
    };

    void jobFinished(TransferJob *job);
    void announce(const QString &host, bool wasActive);

    QList<TransferJob *> m_jobs;
    QHash<QString, Session> m_sessions;
    QHash<QString, std::shared_ptr<OneShot>> m_ending;
    QList<Presenting> m_presenters;
    QPointer<QObject> m_statusOwner;
    StatusLine m_statusLine;
};

} // namespace loomcast
