/*
 * Starts a firmware update on an adapter and follows it to its outcome, as a chain of coroutines
 * on an object that runs once. begin() launches execute(), which awaits trigger() and, if the
 * adapter takes the update or already runs one, pollStatus(); end() follows in either case and
 * schedules the object's deletion. Status replies reach m_progress and m_phase through
 * handleStatusChange() and endWith(), and changed() is emitted along the way. If the reported
 * state goes empty or requests keep failing, the device's version is compared with the expected
 * one. A cancelled job hands on no outcome.
 */
#include "UpdateJob.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Clock.h"
#include "common/Timings.h"
#include "jobs/JobList.h"
#include "jobs/OutcomeRouter.h"
#include "jobs/TransferOutcome.h"

namespace loomcast {

namespace {
constexpr std::chrono::milliseconds kPollInterval{2'000};
constexpr std::chrono::milliseconds kVerifyDelay{5'000};
// Consecutive failed status requests tolerated before the version check: the count before the
// failure must exceed these.
constexpr int kMaxFailuresInstalling = 18;
// The first failure sets the count to 1, so the nth in a row sees n - 1: the check starts at the
// 10th failure, or at the 20th while installing.
constexpr int kMaxFailures = 8;

// States on which polling stops without a version check. The empty state is not among them: after
// a non-empty one it leads to that check.
bool isFinalState(const QString &state)
{
    return state == QLatin1String("done") || state == QLatin1String("error") || state == QLatin1String("rollback");
}
} // namespace

QString UpdateLogEntry::timeLabel(const QDateTime &reference) const
{
    // Whole seconds, truncated toward zero; minutes and seconds by integer arithmetic (so an
    // entry before the reference shows negative values, as a C printf would).
    const qint64 seconds = reference.msecsTo(timestamp) / 1000;
    // There is no hours field, so minutes run on: 75 s gives "01:15" and 3700 s gives "61:40".
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}

// Nothing runs until begin(). `jobs` and `outcomes` may be null and are tested before use; the api
// is used without a test, so it must be set.
UpdateJob::UpdateJob(Inputs inputs, QObject *origin, JobList *jobs, OutcomeRouter *outcomes)
    : m_in(std::move(inputs)), m_origin(origin), m_jobs(jobs), m_outcomes(outcomes)
{
    Q_ASSERT(m_in.api);
}

UpdateJob::~UpdateJob() = default;

bool UpdateJob::begin()
{
    // One run per job: a second begin would trigger the adapter again.
    if (std::exchange(m_begun, true))
        return false;
    // Added before execute() is called: a QCoro task runs at once up to its first suspension, and
    // end() expects the job to be in the list already.
    if (m_jobs)
        m_jobs->add(this, {JobKind::firmwareUpdate, m_in.host, m_in.deviceName, [this] { cancel(); }});
    launch(this, execute());
    return true;
}

QCoro::Task<> UpdateJob::execute()
{
    auto triggering = trigger();
    const bool taken = co_await std::move(triggering);
    if (taken) {
        auto polling = pollStatus();
        co_await std::move(polling);
    }
    // Runs after a refused trigger too, so the list entry is closed and the object deleted on both
    // paths.
    end();
}

QCoro::Task<bool> UpdateJob::trigger()
{
    m_starting = true;
    appendLog(tr("Starting update…"), UpdateLogEntry::State::Active);
    auto task = m_in.api->startFirmwareUpdate(m_in.endpoint);
    const Result<LoomUpdateTriggerResponse> reply = co_await std::move(task);
    // Cleared before the branches below, whose log and phase changes emit changed(), so receivers
    // no longer see the job as starting.
    m_starting = false;
    bool taken = false;
    if (reply && reply->success) {
        appendLog(tr("Update started on device"), UpdateLogEntry::State::Done);
        setPhase(UpdatePhase::Running);
        taken = true;
    } else if (reply) {
        const QString error = reply->error.value_or(QString());
        if (!error.isEmpty())
            taken = handleTriggerError(error);
        else // refused without a reason: end the flow rather than leave the spinner running
            endWith(UpdateLogEntry::State::Error, QStringLiteral("Error: unknown"),
                    tr("The device did not start the update."), false);
    } else if (reply.error().kind == Error::Kind::Http) {
        // The message of an HTTP error is read as the adapter's error code, so
        // "update_already_running" sent with an error status is still followed.
        taken = handleTriggerError(reply.error().message);
    } else {
        endWith(UpdateLogEntry::State::Error, reply.error().message, reply.error().message, false);
    }
    // Set before the signals, so that receivers of triggerAnswered() see whether polling follows.
    m_progress.isPolling = taken;
    emit changed();
    emit triggerAnswered();
    co_return taken;
}

// True when the update runs on the adapter all the same and is to be followed.
bool UpdateJob::handleTriggerError(const QString &code)
{
    if (code == QLatin1String("update_already_running")) {
        appendLog(tr("Update is already running"), UpdateLogEntry::State::Active);
        setPhase(UpdatePhase::Running);
        return true;
    }
    endWith(UpdateLogEntry::State::Error, tr("Error: ") + code, code, false);
    return false;
}

QCoro::Task<> UpdateJob::pollStatus()
{
    const CancelToken token = m_cancel;
    const QDateTime startTime = Clock::current().now();
    QString lastState;
    int failures = 0;
    bool verify = false;
    bool emptiedAfterState = false;
    while (!token.isCancelled()) {
        // Counted from the start of polling and tested only between requests, so a slow request
        // can run past the limit before the timeout is noticed.
        if (startTime.msecsTo(Clock::current().now()) > qint64(timeoutSeconds) * 1000) {
            handleTimeout();
            co_return;
        }
        auto request = m_in.api->fetchFirmwareUpdateStatus(m_in.endpoint);
        const Result<LoomUpdateStatusResponse> reply = co_await std::move(request);
        // A reply that comes in after cancelling is dropped before it can change the log or the
        // phase.
        if (token.isCancelled())
            co_return;
        if (reply) {
            const QString state = reply->firmwareUpdateState;
            // Kept because lastState is overwritten below, while the test for an emptied state
            // needs the previous one. A state that is empty from the first reply on is no change,
            // so polling goes on until a state appears, requests keep failing or the time runs
            // out.
            const QString before = lastState;
            if (state != lastState) {
                handleStatusChange(state, reply->firmwareUpdateVersion, reply->firmwareVersion);
                lastState = state;
            }
            // handleStatusChange() has already ended the log and set the phase for these states.
            if (isFinalState(state))
                co_return;
            if (state.isEmpty() && !before.isEmpty()) {
                // The adapter no longer reports an update: that alone does not say it worked.
                verify = true;
                emptiedAfterState = true;
                break;
            }
            failures = 0;
        } else if (failures == 0) {
            // Only the first failure in a row is logged. A good reply resets the count, so a later
            // interruption gets its own line.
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
    // Without `verify` the loop was left through cancelling, and there is nothing to report.
    if (!verify)
        co_return;
    appendLog(tr("Verifying update result…"), UpdateLogEntry::State::Active);
    auto pause = sleepFor(Timings::scaled(kVerifyDelay), token);
    co_await std::move(pause);
    if (token.isCancelled())
        co_return;
    auto verification = verifyUpdateResult();
    if (co_await std::move(verification))
        co_return;
    // Both cases failed the version check; they differ in whether the adapter still answered when
    // polling stopped.
    if (emptiedAfterState)
        handleUnknownOutcome();
    else
        handleUnreachable();
}

void UpdateJob::handleStatusChange(const QString &state, const QString &updateVersion, const QString &firmwareVersion)
{
    if (!updateVersion.isEmpty())
        m_progress.targetVersion = updateVersion;
    // Old entries are closed before the new line is added; the other way round, the new active
    // line would be closed at once.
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
        if (const QString version = resolvedVersion(updateVersion, firmwareVersion); !version.isEmpty())
            m_progress.targetVersion = version;
        setCurrentState(state);
        // Set before endWith(), which emits changed() and calls the finish hook: both should find
        // the success already recorded.
        m_progress.isFinishedSuccessfully = true;
        endWith(UpdateLogEntry::State::Done,
                tr("Update to ") + m_progress.targetVersion + tr(" completed successfully"), std::nullopt, true);
        return;
    } else if (state == QLatin1String("error")) {
        setCurrentState(state);
        endWith(UpdateLogEntry::State::Error, tr("Update failed"), tr("The update failed. No changes were made."),
                true);
        return;
    } else if (state == QLatin1String("rollback")) {
        setCurrentState(state);
        endWith(UpdateLogEntry::State::Error, tr("Update failed — previous version restored"),
                tr("The update failed. The previous version has been restored."), true);
        return;
    } else if (state.isEmpty()) {
        // The outcome is decided by the version check that the poll runs next.
        if (const QString version = resolvedVersion(updateVersion, firmwareVersion); !version.isEmpty())
            m_progress.targetVersion = version;
    } else {
        appendLog(tr("Status: ") + state, UpdateLogEntry::State::Active);
    }
    setCurrentState(state);
}

// The offered version wins, then the firmware version of the reply, then the update version. The
// result can be empty, and callers then keep the target version they have.
QString UpdateJob::resolvedVersion(const QString &updateVersion, const QString &firmwareVersion) const
{
    if (m_in.offeredVersion)
        return *m_in.offeredVersion;
    if (!firmwareVersion.isEmpty())
        return firmwareVersion;
    return updateVersion;
}

// True only when the device answers with exactly the expected version, in which case the job is
// also finished as a success. With no version to expect it returns false without a request.
QCoro::Task<bool> UpdateJob::verifyUpdateResult()
{
    const QString expected = m_in.offeredVersion.value_or(m_progress.targetVersion);
    if (expected.isEmpty())
        co_return false;
    auto request = m_in.api->fetchDevice(m_in.endpoint);
    const Result<LoomDeviceResponse> device = co_await std::move(request);
    if (!device || !device->firmwareVersion || *device->firmwareVersion != expected)
        co_return false;
    finishVerified(*device->firmwareVersion);
    co_return true;
}

void UpdateJob::finishVerified(const QString &version)
{
    m_progress.targetVersion = version;
    closeAllActive();
    m_progress.isFinishedSuccessfully = true;
    endWith(UpdateLogEntry::State::Done, tr("Update to ") + version + tr(" completed successfully"), std::nullopt,
            true);
}

void UpdateJob::handleTimeout()
{
    // Active entries stay active; the adapter may still be at work.
    endWith(UpdateLogEntry::State::Error, tr("Timeout — update status unknown"),
            tr("Update status unknown. Please check the device connection."), false);
}

// Unlike the timeout, this passes true, so the finish hook runs although the result is a failure.
void UpdateJob::handleUnreachable()
{
    endWith(UpdateLogEntry::State::Error, tr("Device not reachable after multiple attempts"),
            tr("Device not reachable. Please check the connection."), true);
}

void UpdateJob::handleUnknownOutcome()
{
    endWith(UpdateLogEntry::State::Error, tr("Update result unknown"),
            tr("Update status unknown. Please check the device connection."), true);
}

// The last line of the log, the reason of a failure and the done phase; `finished` calls the
// hook that refreshes the adapter's record.
void UpdateJob::endWith(UpdateLogEntry::State state, QString line, std::optional<QString> error, bool finished)
{
    appendLog(std::move(line), state);
    if (error)
        m_progress.errorMessage = std::move(error);
    // Comes after the error message is stored, so whoever reacts to the done phase can read the
    // reason. The hook runs last, on the completed progress.
    setPhase(UpdatePhase::Done);
    if (finished && m_in.onUpdateFinished)
        m_in.onUpdateFinished();
}

void UpdateJob::end()
{
    m_progress.isPolling = false;
    emit changed();
    // A cancelled job is taken off the list with no outcome, and the router below is not called
    // for it either.
    if (m_jobs && m_cancel.isCancelled())
        m_jobs->remove(this);
    else if (m_jobs)
        m_jobs->finish(this, outcome());
    if (!m_cancel.isCancelled() && m_outcomes)
        m_outcomes->route(m_in.host, m_origin, outcome());
    emit ended();
    // Deferred to the event loop, because execute() is still on its way out and receivers of
    // ended() may still read the job.
    deleteLater();
}

TransferOutcome UpdateJob::outcome() const
{
    // Success rests on this flag alone. Any other end is a failure, with a general reason if no
    // message was stored.
    if (m_progress.isFinishedSuccessfully)
        return {TransferOutcome::Kind::success,
                tr("The firmware update of %1 completed successfully.").arg(OutcomeText::quotedName(m_in.deviceName)),
                {}};
    // "Firmware update of “Studio”: Device not reachable. Please check the connection."
    const QString reason = m_progress.errorMessage.value_or(tr("Update failed"));
    return TransferOutcome::failure(
        tr("Firmware update of %1.").arg(OutcomeText::failedFiles({FileResult{m_in.deviceName, false, reason}})));
}

void UpdateJob::appendLog(QString message, UpdateLogEntry::State state)
{
    m_progress.log.append(UpdateLogEntry{QUuid::createUuid(), Clock::current().now(), std::move(message), state});
    emit changed();
}

void UpdateJob::setPhase(UpdatePhase phase)
{
    m_phase = phase;
    emit changed();
}

void UpdateJob::setCurrentState(const QString &state)
{
    m_progress.currentState = state;
    emit changed();
}

// Replaces the entry in place, so indexes and order hold while closeAllActive() loops. The closed
// entry gets a new id, so an id kept from before no longer matches it.
void UpdateJob::closeEntry(qsizetype index)
{
    UpdateLogEntry closed = m_progress.log.at(index);
    closed.id = QUuid::createUuid();
    closed.state = UpdateLogEntry::State::Done;
    m_progress.log[index] = closed;
}

void UpdateJob::closeAllActive()
{
    for (qsizetype i = 0; i < m_progress.log.size(); ++i) {
        if (m_progress.log.at(i).state == UpdateLogEntry::State::Active)
            closeEntry(i);
    }
    emit changed();
}

// Searches from the end and skips entries that are not active: at the first "checking", it passes
// "Update started on device", which is done, and closes "Starting update…". Older active entries
// stay open until closeAllActive().
void UpdateJob::closeLastActive()
{
    for (qsizetype i = m_progress.log.size() - 1; i >= 0; --i) {
        if (m_progress.log.at(i).state == UpdateLogEntry::State::Active) {
            closeEntry(i);
            break;
        }
    }
    emit changed();
}

} // namespace loomcast
