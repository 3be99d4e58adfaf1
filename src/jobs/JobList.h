#pragma once

#include "TransferOutcome.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace loomcast {

class OutcomeRouter;
class TransferJob;

// The kinds of long work the job list knows.
enum class JobKind { upload, zipImport, download, share, firmwareUpdate, cardWrite };

// Every long piece of work that runs, per adapter: the transfer jobs it starts, and the work it
// is told of (a firmware update, a card being written). The application owns one (beside the
// device store); the rescan button, the quit question and the adapter guards read it, and the
// program's end cancels everything on it. A job that ends leaves the list before its outcome is
// handed to the outcome router (if the list was given one). Lives on the main thread.
class JobList : public QObject
{
    Q_OBJECT
public:
    explicit JobList(OutcomeRouter *outcomes = nullptr, QObject *parent = nullptr);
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
    bool contains(const QObject *work) const { return indexOf(work) >= 0; }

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

signals:
    void activeChanged();
    void jobsChanged(const QString &host);
    // Work that was not cancelled ended so (a quit that waits for it shows a failure); emitted
    // while it is still on the list.
    void workEnded(loomcast::JobKind kind, const QString &host, const loomcast::TransferOutcome &ending);

private:
    struct Running
    {
        QObject *work = nullptr;
        Work info;
    };

    void jobFinished(TransferJob *job);
    void announce(const QString &host, bool wasActive);
    qsizetype indexOf(const QObject *work) const;

    QPointer<OutcomeRouter> m_outcomes;
    QList<Running> m_running;
};

} // namespace loomcast
