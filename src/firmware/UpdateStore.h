#pragma once

#include "UpdateJob.h"
#include "common/Result.h"
#include "jobs/JobServices.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace loomcast {

class JobList;
class OutcomeRouter;
class LoomAPIClient;

// What the firmware update sheet shows: the update check, the move to the confirmation, and the
// update the user confirmed, which runs as an `UpdateJob`. The store follows that job while it
// runs and keeps its last state (log, outcome) for the sheet; the job itself belongs to no one
// and runs to its outcome whether the store and its sheet stay or not. The store also saves the
// log. Lives on the main thread, as long as its sheet.
class UpdateStore : public QObject
{
    Q_OBJECT

public:
    static constexpr int timeoutSeconds = UpdateJob::timeoutSeconds;

    // `deviceHost` is the adapter's host key (where an outcome is said when the sheet is gone);
    // `api` defaults to LoomAPIClient::shared(). The update is on `jobs.jobs` while it runs and
    // `jobs.outcomes` says its outcome (without them it runs on no list and says nothing there).
    UpdateStore(QString endpoint, QString deviceHost, QString deviceName, LoomAPIClient *api, JobServices jobs,
                QObject *parent = nullptr);
    ~UpdateStore() override;

    const QString &endpoint() const { return m_endpoint; }
    const QString &deviceHost() const { return m_deviceHost; }
    const QString &deviceName() const { return m_deviceName; }

    UpdatePhase phase() const { return m_phase; }
    const std::optional<LoomUpdateCheckResponse> &checkResponse() const { return m_checkResponse; }
    const QString &currentState() const { return m_progress.currentState; }
    const QString &targetVersion() const { return m_progress.targetVersion; }
    const QList<UpdateLogEntry> &log() const { return m_progress.log; }
    const std::optional<QString> &errorMessage() const { return m_progress.errorMessage; }
    bool isFinishedSuccessfully() const { return m_progress.isFinishedSuccessfully; }
    bool isPolling() const { return m_progress.isPolling; }
    // True while the trigger request of `start` runs; a second `start` meanwhile does nothing.
    bool isStarting() const { return m_job && m_job->isStarting(); }
    // The running update this store started, until it ends.
    UpdateJob *job() const { return m_job.data(); }

    // Called when an update ends with an outcome the adapter reported or an unreachable adapter;
    // handed to the update when it starts, so it is called even after the sheet closed.
    void setOnUpdateFinished(std::function<void()> hook) { m_onUpdateFinished = std::move(hook); }
    // The sheet is on screen: the outcome of its update is said there rather than elsewhere.
    void setShown(bool shown) { m_shown = shown; }

    // The check screen moves on to the confirmation.
    void setPhase(UpdatePhase phase);

    QCoro::Task<> check();
    // Starts the update as a job; returns once the adapter answered the trigger.
    QCoro::Task<> start();

    void appendLog(QString message, UpdateLogEntry::State state);

    // The time the log labels count from: set when first needed and again by every `start`.
    QDateTime logReferenceTime();
    QString timeLabel(const UpdateLogEntry &entry);

    // The saved log's text, and the file name the save dialog suggests.
    QString buildLogText();
    static QString suggestedLogFileName();
    // Writes the log to `path` as UTF-8 through an atomic save.
    VoidResult writeLog(const QString &path);

signals:
    void phaseChanged();
    void checkResponseChanged();
    void currentStateChanged();
    void targetVersionChanged();
    void logChanged();
    void errorMessageChanged();
    void finishedSuccessfullyChanged();
    void pollingChanged();

private:
    // Takes over what the job shows now.
    void follow(const UpdateJob &job);
    void setErrorMessage(std::optional<QString> message);

    const QString m_endpoint;
    const QString m_deviceHost;
    const QString m_deviceName;
    LoomAPIClient *m_api;
    QPointer<JobList> m_jobs;
    QPointer<OutcomeRouter> m_outcomes;
    std::function<void()> m_onUpdateFinished;
    bool m_shown = false;

    UpdatePhase m_phase = UpdatePhase::Check;
    std::optional<LoomUpdateCheckResponse> m_checkResponse;
    UpdateProgress m_progress; // of the update this store started, as it stands or ended

    std::optional<QDateTime> m_reference;
    QPointer<UpdateJob> m_job;
};

} // namespace loomcast
