#include "UpdateStore.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Clock.h"
#include "common/SafeSave.h"
#include "common/Timings.h"

#include <QPointer>

namespace loomcast {

using namespace std::chrono_literals;

namespace {
constexpr std::chrono::milliseconds kPollInterval{2'000};
constexpr std::chrono::milliseconds kVerifyDelay{5'000};
// Consecutive failed status requests tolerated before the version check: the count before the
// failure must exceed these.
constexpr int kMaxFailuresInstalling = 18;
constexpr int kMaxFailures = 8;

bool isFinalState(const QString &state)
{
    return state == QLatin1String("done") || state == QLatin1String("error") || state == QLatin1String("rollback");
}

QString isoNow()
{
    return Clock::current().now().toUTC().toString(Qt::ISODate);
}
} // namespace

QString UpdateLogEntry::timeLabel(const QDateTime &reference) const
{
    // Whole seconds, truncated toward zero; minutes and seconds by integer arithmetic (so an
    // entry before the reference shows negative values, as a C printf would).
    const qint64 seconds = reference.msecsTo(timestamp) / 1000;
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}

UpdateStore::UpdateStore(QString endpoint, QString deviceHost, QString deviceName, LoomAPIClient *api, QObject *parent)
    : RetirableObject(parent), m_endpoint(std::move(endpoint)), m_deviceHost(std::move(deviceHost)),
      m_deviceName(std::move(deviceName)), m_api(api ? api : &LoomAPIClient::shared())
{
}

UpdateStore::~UpdateStore()
{
    m_pollToken.cancel();
}

void UpdateStore::setPhase(UpdatePhase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

QCoro::Task<> UpdateStore::check()
{
    QPointer<UpdateStore> self(this);
    const Operation running = beginOperation();
    auto task = m_api->checkFirmwareUpdate(m_endpoint);
    const Result<LoomUpdateCheckResponse> reply = co_await std::move(task);
    if (!self)
        co_return;
    if (!reply) {
        setErrorMessage(reply.error().message);
        co_return;
    }
    if (!reply->success) {
        // A check the adapter could not make is no answer: keep the reply out so that the sheet
        // does not read it as "up to date", and say why.
        const QString error = reply->error.value_or(QString());
        setErrorMessage(error.isEmpty() ? tr("The device could not check for updates.") : error);
        co_return;
    }
    m_checkResponse = *reply;
    emit checkResponseChanged();
}

QCoro::Task<> UpdateStore::start()
{
    if (m_starting)
        co_return; // one trigger at a time: a second press while it runs sends nothing
    QPointer<UpdateStore> self(this);
    // A trigger on its way may start an update on the adapter: the store waits for its answer,
    // and the poll it starts counts itself before this ends.
    const Operation running = beginOperation();
    m_starting = true;
    m_reference = Clock::current().now();
    m_log.clear();
    emit logChanged();
    setErrorMessage(std::nullopt);
    appendLog(tr("Starting update…"), UpdateLogEntry::State::Active);

    auto task = m_api->startFirmwareUpdate(m_endpoint);
    const Result<LoomUpdateTriggerResponse> reply = co_await std::move(task);
    if (!self)
        co_return;
    m_starting = false;
    if (reply && reply->success) {
        appendLog(tr("Update started on device"), UpdateLogEntry::State::Done);
        setPhase(UpdatePhase::Running);
        startPolling();
    } else if (reply) {
        const QString error = reply->error.value_or(QString());
        if (!error.isEmpty()) {
            handleTriggerError(error);
        } else {
            // Refused without a reason: end the flow rather than leave the spinner running.
            appendLog(QStringLiteral("Error: unknown"), UpdateLogEntry::State::Error);
            setErrorMessage(tr("The device did not start the update."));
            setPhase(UpdatePhase::Done);
        }
    } else if (reply.error().kind == Error::Kind::Http) {
        handleTriggerError(reply.error().message);
    } else {
        appendLog(reply.error().message, UpdateLogEntry::State::Error);
        setErrorMessage(reply.error().message);
        setPhase(UpdatePhase::Done);
    }
}

void UpdateStore::handleTriggerError(const QString &code)
{
    if (code == QLatin1String("update_already_running")) {
        appendLog(tr("Update is already running"), UpdateLogEntry::State::Active);
        setPhase(UpdatePhase::Running);
        startPolling();
        return;
    }
    appendLog(tr("Error: ") + code, UpdateLogEntry::State::Error);
    setErrorMessage(code);
    setPhase(UpdatePhase::Done);
}

void UpdateStore::appendLog(QString message, UpdateLogEntry::State state)
{
    m_log.append(UpdateLogEntry{QUuid::createUuid(), Clock::current().now(), std::move(message), state});
    emit logChanged();
}

QDateTime UpdateStore::logReferenceTime()
{
    if (!m_reference)
        m_reference = Clock::current().now();
    return *m_reference;
}

QString UpdateStore::timeLabel(const UpdateLogEntry &entry)
{
    return entry.timeLabel(logReferenceTime());
}

void UpdateStore::startPolling()
{
    m_pollToken.cancel();
    m_pollToken = CancelToken::create();
    setPolling(true);
    launch(this, pollStatus(m_pollToken));
}

QCoro::Task<> UpdateStore::pollStatus(CancelToken token)
{
    QPointer<UpdateStore> self(this);
    const Operation running = beginOperation();
    const QDateTime startTime = Clock::current().now();
    QString lastState;
    int failures = 0;
    bool verify = false;
    bool emptiedAfterState = false;
    while (true) {
        if (token.isCancelled() || !self)
            co_return;
        if (startTime.msecsTo(Clock::current().now()) > qint64(timeoutSeconds) * 1000) {
            handleTimeout();
            break;
        }
        auto request = m_api->fetchFirmwareUpdateStatus(m_endpoint);
        const Result<LoomUpdateStatusResponse> reply = co_await std::move(request);
        if (token.isCancelled() || !self)
            co_return;
        if (reply) {
            const QString state = reply->firmwareUpdateState;
            const QString before = lastState;
            if (state != lastState) {
                handleStatusChange(lastState, state, reply->firmwareUpdateVersion, reply->firmwareVersion);
                lastState = state;
            }
            if (isFinalState(state))
                break;
            if (state.isEmpty() && !before.isEmpty()) {
                // The adapter no longer reports an update: that alone does not say it worked.
                verify = true;
                emptiedAfterState = true;
                break;
            }
            failures = 0;
        } else if (failures == 0) {
            appendLog(lastState == QLatin1String("installing") ? tr("Connection lost (expected during install)")
                                                               : tr("Connection interrupted, retrying…"),
                      UpdateLogEntry::State::Active);
            failures = 1;
        } else if (failures > (lastState == QLatin1String("installing") ? kMaxFailuresInstalling : kMaxFailures)) {
            verify = true;
            break;
        } else {
            ++failures;
        }
        auto wait = sleepFor(Timings::scaled(kPollInterval), token);
        co_await std::move(wait);
    }
    if (verify) {
        appendLog(tr("Verifying update result…"), UpdateLogEntry::State::Active);
        auto pause = sleepFor(Timings::scaled(kVerifyDelay));
        co_await std::move(pause);
        if (!self)
            co_return;
        auto verification = verifyUpdateResult();
        const bool verified = co_await std::move(verification);
        if (!self)
            co_return;
        if (!verified) {
            if (emptiedAfterState)
                handleUnknownOutcome();
            else
                handleUnreachable();
        }
    }
    if (!self)
        co_return;
    setPolling(false);
}

void UpdateStore::handleStatusChange(const QString &previous, const QString &state, const QString &updateVersion,
                                     const QString &firmwareVersion)
{
    Q_UNUSED(previous);
    if (!updateVersion.isEmpty())
        setTargetVersion(updateVersion);
    if (isFinalState(state) || state.isEmpty())
        closeAllActive();
    else
        closeLastActive();

    if (state == QLatin1String("checking")) {
        appendLog(tr("Checking for updates…"), UpdateLogEntry::State::Active);
    } else if (state == QLatin1String("downloading")) {
        appendLog(tr("Downloading update…"), UpdateLogEntry::State::Active);
    } else if (state == QLatin1String("installing")) {
        appendLog(tr("Installing services…"), UpdateLogEntry::State::Active);
    } else if (state == QLatin1String("done")) {
        const QString version = resolvedVersion(updateVersion, firmwareVersion);
        if (!version.isEmpty())
            setTargetVersion(version);
        appendLog(tr("Update to ") + m_targetVersion + tr(" completed successfully"), UpdateLogEntry::State::Done);
        setCurrentState(state);
        setFinishedSuccessfully();
        setPhase(UpdatePhase::Done);
        finished();
        return;
    } else if (state == QLatin1String("error")) {
        appendLog(tr("Update failed"), UpdateLogEntry::State::Error);
        setCurrentState(state);
        setErrorMessage(tr("The update failed. No changes were made."));
        setPhase(UpdatePhase::Done);
        finished();
        return;
    } else if (state == QLatin1String("rollback")) {
        appendLog(tr("Update failed — previous version restored"), UpdateLogEntry::State::Error);
        setCurrentState(state);
        setErrorMessage(tr("The update failed. The previous version has been restored."));
        setPhase(UpdatePhase::Done);
        finished();
        return;
    } else if (state.isEmpty()) {
        // The outcome is decided by the version check that the poll runs next.
        const QString version = resolvedVersion(updateVersion, firmwareVersion);
        if (!version.isEmpty())
            setTargetVersion(version);
    } else {
        appendLog(tr("Status: ") + state, UpdateLogEntry::State::Active);
    }
    setCurrentState(state);
}

QString UpdateStore::resolvedVersion(const QString &updateVersion, const QString &firmwareVersion) const
{
    if (m_checkResponse && m_checkResponse->availableVersion)
        return *m_checkResponse->availableVersion;
    if (!firmwareVersion.isEmpty())
        return firmwareVersion;
    return updateVersion;
}

QString UpdateStore::expectedVersion() const
{
    if (m_checkResponse && m_checkResponse->availableVersion)
        return *m_checkResponse->availableVersion;
    return m_targetVersion;
}

QCoro::Task<bool> UpdateStore::verifyUpdateResult()
{
    const QString expected = expectedVersion();
    if (expected.isEmpty())
        co_return false;
    QPointer<UpdateStore> self(this);
    auto request = m_api->fetchDevice(m_endpoint);
    const Result<LoomDeviceResponse> device = co_await std::move(request);
    if (!self || !device || !device->firmwareVersion || *device->firmwareVersion != expected)
        co_return false;
    finishVerified(*device->firmwareVersion);
    co_return true;
}

void UpdateStore::finishVerified(const QString &version)
{
    setTargetVersion(version);
    closeAllActive();
    appendLog(tr("Update to ") + version + tr(" completed successfully"), UpdateLogEntry::State::Done);
    setFinishedSuccessfully();
    setPhase(UpdatePhase::Done);
    finished();
}

void UpdateStore::handleTimeout()
{
    appendLog(tr("Timeout — update status unknown"), UpdateLogEntry::State::Error);
    setErrorMessage(tr("Update status unknown. Please check the device connection."));
    setPhase(UpdatePhase::Done);
}

void UpdateStore::handleUnreachable()
{
    appendLog(tr("Device not reachable after multiple attempts"), UpdateLogEntry::State::Error);
    setErrorMessage(tr("Device not reachable. Please check the connection."));
    setPhase(UpdatePhase::Done);
    finished();
}

void UpdateStore::handleUnknownOutcome()
{
    appendLog(tr("Update result unknown"), UpdateLogEntry::State::Error);
    setErrorMessage(tr("Update status unknown. Please check the device connection."));
    setPhase(UpdatePhase::Done);
    finished();
}

void UpdateStore::finished()
{
    emit updateFinished();
}

void UpdateStore::closeEntry(qsizetype index)
{
    UpdateLogEntry closed = m_log.at(index);
    closed.id = QUuid::createUuid();
    closed.state = UpdateLogEntry::State::Done;
    m_log[index] = closed;
}

void UpdateStore::closeAllActive()
{
    bool changed = false;
    for (qsizetype i = 0; i < m_log.size(); ++i) {
        if (m_log.at(i).state == UpdateLogEntry::State::Active) {
            closeEntry(i);
            changed = true;
        }
    }
    if (changed)
        emit logChanged();
}

void UpdateStore::closeLastActive()
{
    for (qsizetype i = m_log.size() - 1; i >= 0; --i) {
        if (m_log.at(i).state == UpdateLogEntry::State::Active) {
            closeEntry(i);
            emit logChanged();
            return;
        }
    }
}

void UpdateStore::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void UpdateStore::setTargetVersion(const QString &version)
{
    if (m_targetVersion == version)
        return;
    m_targetVersion = version;
    emit targetVersionChanged();
}

void UpdateStore::setCurrentState(const QString &state)
{
    if (m_currentState == state)
        return;
    m_currentState = state;
    emit currentStateChanged();
}

void UpdateStore::setFinishedSuccessfully()
{
    if (m_isFinishedSuccessfully)
        return;
    m_isFinishedSuccessfully = true;
    emit finishedSuccessfullyChanged();
}

void UpdateStore::setPolling(bool polling)
{
    if (m_polling == polling)
        return;
    m_polling = polling;
    emit pollingChanged();
}

QString UpdateStore::buildLogText()
{
    const QDateTime reference = logReferenceTime();
    QStringList lines;
    lines << QStringLiteral("Loomcast Firmware Update Log");
    lines << QStringLiteral("Date: ") + isoNow();
    lines << QStringLiteral("Device: ") + m_deviceName + QStringLiteral(" (") + m_endpoint + QStringLiteral(")");
    const QString from = m_checkResponse ? m_checkResponse->currentVersion : QStringLiteral("?");
    QString to = m_targetVersion;
    if (to.isEmpty())
        to = m_checkResponse && m_checkResponse->availableVersion ? *m_checkResponse->availableVersion
                                                                  : QStringLiteral("?");
    lines << QStringLiteral("From: ") + from + QStringLiteral(" → ") + to;
    for (const UpdateLogEntry &entry : m_log) {
        const char *mark = entry.state == UpdateLogEntry::State::Active ? "..."
                           : entry.state == UpdateLogEntry::State::Done ? "OK"
                                                                        : "ERROR";
        lines << entry.timeLabel(reference) + QStringLiteral("  ") + QLatin1String(mark) + QStringLiteral("  ") +
                     entry.message;
    }
    lines << QString();
    lines << QStringLiteral("Result: ") + (m_isFinishedSuccessfully ? QStringLiteral("SUCCESS")
                                           : m_errorMessage         ? QStringLiteral("FAILED")
                                                                    : QStringLiteral("UNKNOWN"));
    QString version = m_targetVersion;
    if (version.isEmpty())
        version = m_checkResponse ? m_checkResponse->currentVersion : QStringLiteral("?");
    lines << QStringLiteral("Version: ") + version;
    return lines.join(QLatin1Char('\n'));
}

QString UpdateStore::suggestedLogFileName()
{
    return QStringLiteral("Loomcast-Update-") + isoNow().left(10) + QStringLiteral(".log");
}

VoidResult UpdateStore::writeLog(const QString &path)
{
    if (VoidResult saved = SafeSave::write(path, buildLogText().toUtf8()); !saved)
        return fail(Error::Kind::Io, tr("The log could not be saved to \"%1\": %2").arg(path, saved.error().message));
    return {};
}

} // namespace loomcast
