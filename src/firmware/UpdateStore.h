#pragma once

#include "adapter_api/DeviceRecords.h"
#include "common/CancelToken.h"
#include "common/Result.h"
#include "common/RetirableObject.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace loomcast {

class LoomAPIClient;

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
};

// Runs the firmware update of one adapter: the update check, the trigger, the status poll every
// 2 s, the decision on the outcome (with a check of the reported firmware version when the
// adapter stops answering) and a time-stamped log the user can save.
//
// The sheet owns the store and retires it when it closes (`RetirableObject`): the check, the
// trigger and the status poll are counted, so a trigger on its way still starts its poll, the
// poll runs to the outcome and reports it, and then the store deletes itself.
class UpdateStore : public RetirableObject
{
    Q_OBJECT

public:
    static constexpr int timeoutSeconds = 300;

    // `api` defaults to LoomAPIClient::shared().
    UpdateStore(QString endpoint, QString deviceHost, QString deviceName, LoomAPIClient *api = nullptr,
                QObject *parent = nullptr);
    ~UpdateStore() override;

    const QString &endpoint() const { return m_endpoint; }
    const QString &deviceHost() const { return m_deviceHost; }
    const QString &deviceName() const { return m_deviceName; }

    UpdatePhase phase() const { return m_phase; }
    const std::optional<LoomUpdateCheckResponse> &checkResponse() const { return m_checkResponse; }
    const QString &currentState() const { return m_currentState; }
    const QString &targetVersion() const { return m_targetVersion; }
    const QList<UpdateLogEntry> &log() const { return m_log; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isFinishedSuccessfully() const { return m_isFinishedSuccessfully; }
    bool isPolling() const { return m_polling; }
    // True while the trigger request of `start` runs; a second `start` meanwhile does nothing.
    bool isStarting() const { return m_starting; }

    // The check screen moves on to the confirmation.
    void setPhase(UpdatePhase phase);

    QCoro::Task<> check();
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
    // An update ended with an outcome the adapter reported, or an unreachable adapter.
    void updateFinished();
    void phaseChanged();
    void checkResponseChanged();
    void currentStateChanged();
    void targetVersionChanged();
    void logChanged();
    void errorMessageChanged();
    void finishedSuccessfullyChanged();
    void pollingChanged();

private:
    void startPolling();
    QCoro::Task<> pollStatus(CancelToken token);
    void handleTriggerError(const QString &code);
    void handleStatusChange(const QString &previous, const QString &state, const QString &updateVersion,
                            const QString &firmwareVersion);
    void handleTimeout();
    void handleUnreachable();
    void handleUnknownOutcome();
    QCoro::Task<bool> verifyUpdateResult();
    void finishVerified(const QString &version);

    void setErrorMessage(std::optional<QString> message);
    void setTargetVersion(const QString &version);
    void setCurrentState(const QString &state);
    void setFinishedSuccessfully();
    void setPolling(bool polling);
    void closeAllActive();
    void closeLastActive();
    void closeEntry(qsizetype index);
    QString resolvedVersion(const QString &updateVersion, const QString &firmwareVersion) const;
    QString expectedVersion() const;
    void finished();

    const QString m_endpoint;
    const QString m_deviceHost;
    const QString m_deviceName;
    LoomAPIClient *m_api;

    UpdatePhase m_phase = UpdatePhase::Check;
    std::optional<LoomUpdateCheckResponse> m_checkResponse;
    QString m_currentState;
    QString m_targetVersion;
    QList<UpdateLogEntry> m_log;
    std::optional<QString> m_errorMessage;
    bool m_isFinishedSuccessfully = false;

    std::optional<QDateTime> m_reference;
    CancelToken m_pollToken;
    bool m_polling = false;
    bool m_starting = false;
};

} // namespace loomcast
