#pragma once

#include "adapter_api/DeviceRecords.h"
#include "common/CancelToken.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace loomcast {

class JobList;
class OutcomeRouter;
class LoomAPIClient;
struct TransferOutcome;

// Where a firmware update stands.
enum class UpdatePhase { Check, Confirm, Running, Done };

// One line of the update log. Entries never change; closing one replaces it by a new entry.
struct UpdateLogEntry
{
    enum class State { Active, Done, Error };

    QUuid id;
    QDateTime timestamp;
    QString message;
    State state = State::Active;

    // Whole seconds from `reference` to the entry, as "%02d:%02d" minutes and seconds.
    QString timeLabel(const QDateTime &reference) const;
    bool operator==(const UpdateLogEntry &) const = default;
};

// What a running update shows: its log and what it has learnt so far.
struct UpdateProgress
{
    QString currentState;  // the adapter's last reported state word
    QString targetVersion; // the version being installed, as far as known
    QList<UpdateLogEntry> log;
    std::optional<QString> errorMessage; // why it failed
    bool isFinishedSuccessfully = false;
    bool isPolling = false;
};

// A firmware update the user confirmed: the trigger, the status poll every 2 s, the decision on
// the outcome (with a check of the reported firmware version when the adapter stops answering)
// and the time-stamped log of it all. It owns everything it needs and runs to its outcome
// whatever happens to the sheet that started it; then it says the outcome where the user is
// (through the job list: that sheet while it is shown, else another screen of the adapter, else
// the main window's status line, in the tone of the outcome) and deletes itself.
// Lives on the main thread.
class UpdateJob : public QObject
{
    Q_OBJECT

public:
    static constexpr int timeoutSeconds = 300;

    struct Inputs
    {
        QString host;     // the adapter's key: where the outcome is said
        QString endpoint; // the address every request goes to
        QString deviceName;
        LoomAPIClient *api = nullptr; // outlives the job (the application's client)
        // The version the update check offered, if there was one: the outcome is checked against it.
        std::optional<QString> offeredVersion;
        // Called when the update ended with an outcome the adapter reported or an unreachable
        // adapter (not after a failed trigger or a time-out).
        std::function<void()> onUpdateFinished;
    };

    // `origin` is what shows the job (the sheet's store); the job is on `jobs` while it runs and
    // `outcomes` says its outcome (either may be null).
    UpdateJob(Inputs inputs, QObject *origin, JobList *jobs, OutcomeRouter *outcomes);
    ~UpdateJob() override;

    // Sends the trigger and, when the adapter took it, polls to the outcome; puts the update on
    // the job list while it runs. A second call is refused (false).
    bool begin();
    // Ends the poll at its next step without saying anything (the program ends).
    void cancel() { m_cancel.cancel(); }

    // Unset until the trigger is answered.
    std::optional<UpdatePhase> phase() const { return m_phase; }
    const UpdateProgress &progress() const { return m_progress; }
    bool isStarting() const { return m_starting; }

    // What the status line says of the update's end.
    TransferOutcome outcome() const;

signals:
    // Any of the values above changed.
    void changed();
    // The adapter answered the trigger (or the request failed).
    void triggerAnswered();
    // Once, after the outcome was said; the job deletes itself afterwards.
    void ended();

private:
    QCoro::Task<> execute();
    QCoro::Task<bool> trigger();
    bool handleTriggerError(const QString &code);
    QCoro::Task<> pollStatus();
    void handleStatusChange(const QString &state, const QString &updateVersion, const QString &firmwareVersion);
    void handleTimeout();
    void handleUnreachable();
    void handleUnknownOutcome();
    QCoro::Task<bool> verifyUpdateResult();
    void finishVerified(const QString &version);
    void end();

    void appendLog(QString message, UpdateLogEntry::State state);
    void endWith(UpdateLogEntry::State state, QString line, std::optional<QString> error, bool finished);
    void setPhase(UpdatePhase phase);
    void setCurrentState(const QString &state);
    void closeAllActive();
    void closeLastActive();
    void closeEntry(qsizetype index);
    QString resolvedVersion(const QString &updateVersion, const QString &firmwareVersion) const;

    const Inputs m_in;
    QPointer<QObject> m_origin;
    QPointer<JobList> m_jobs;
    QPointer<OutcomeRouter> m_outcomes;
    CancelToken m_cancel = CancelToken::create();

    std::optional<UpdatePhase> m_phase;
    UpdateProgress m_progress;
    bool m_starting = false;
    bool m_begun = false;
};

} // namespace loomcast
