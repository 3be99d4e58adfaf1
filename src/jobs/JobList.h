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

// The kinds of long work the job list knows.
enum class JobKind { upload, zipImport, download, share, firmwareUpdate, cardWrite };

// Every long piece of work that runs, per adapter: the transfer jobs it starts, and the work it
// is told of (a firmware update, a card being written). The application owns one (beside the
// device store); the rescan button, the quit question and the adapter guards read it, and the
// program's end cancels everything on it.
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

    // Work that is not a transfer job but is on the list all the same.
    struct Work
    {
        JobKind kind = JobKind::firmwareUpdate;
        QString host;    // the adapter's key; empty for work on no adapter (a card)
        QString subject; // what it works on, as the user knows it (an adapter's name)
        // Asks the work to stop at its next step; it leaves the list when it has ended.
        std::function<void()> cancel;
    };

    // Takes `job` and starts it; `origin` is the screen's object that asked for it, if any.
    // A job that was started before is refused (false) and left as it is.
    bool start(TransferJob *job, QObject *origin = nullptr);
    // Starts `job` like `start` and returns its outcome once it has ended. What awaits it may be
    // gone by then; the job is not touched by that.
    QCoro::Task<TransferOutcome> startAndWait(TransferJob *job, QObject *origin = nullptr);
    // Puts `work` on the list until `remove(work)` or its destruction; false when it is on it.
    bool add(QObject *work, Work info);
    void remove(QObject *work);
    // Takes `work` off the list as `remove` does, after telling `workEnded` how it ended.
    void finish(QObject *work, const TransferOutcome &ending);

    // Running work (a job that ends an upload session runs until the adapter answered).
    bool isActive() const;
    int count() const { return int(m_running.size()); }
    // Some running work cannot be stopped without harm (a firmware update, a card being
    // written): the program waits for it rather than cut it off.
    bool hasWorkToFinish() const;
    static bool mustFinish(JobKind kind);
    // What runs, for a question: "2 uploads to “Kitchen”, a firmware update of “Studio”".
    // `nameOf` gives an adapter's name for its host (the host itself without one); with
    // `toFinishOnly` only the work that cannot be stopped.
    QString describe(const std::function<QString(const QString &)> &nameOf = {}, bool toFinishOnly = false) const;
    // Every running piece of work is asked to stop through its cancel token (the program ends);
    // cancelled jobs say nothing more.
    void cancelAll();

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
    // A screen of `host` is shown (the adapter the user looks at).
    bool isHostShown(const QString &host) const;
    // Says `outcome` of work on `host` that `origin` started (see the class comment).
    void route(const QString &host, QObject *origin, const TransferOutcome &outcome);

signals:
    void activeChanged();
    void jobsChanged(const QString &host);
    // Work that was not cancelled ended so (a quit that waits for it shows a failure); emitted
    // while it is still on the list.
    void workEnded(loomcast::JobKind kind, const QString &host, const loomcast::TransferOutcome &ending);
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
    struct Running
    {
        QObject *work = nullptr;
        Work info;
    };

    void jobFinished(TransferJob *job);
    void announce(const QString &host, bool wasActive);
    qsizetype indexOf(const QObject *work) const;

    QList<Running> m_running;
    QHash<QString, Session> m_sessions;
    QHash<QString, std::shared_ptr<OneShot>> m_ending;
    QList<Presenting> m_presenters;
    QPointer<QObject> m_statusOwner;
    StatusLine m_statusLine;
};

} // namespace loomcast
