/*
 * Backs the firmware update sheet with the update check, the start of the confirmed update, a copy
 * of its progress and the saved log. A check's reply feeds two later steps: `start` hands its
 * offered version to the job, and the log text takes its versions from it. Progress flows one way,
 * from the job's `changed` signal through `follow` into the store's own copy, so the last state
 * stays readable after the job is gone. Time labels are counted from one shared reference, which
 * `start` resets.
 */
#include "UpdateStore.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Clock.h"
#include "common/SafeSave.h"
#include "jobs/JobList.h"
#include "jobs/OutcomeRouter.h"

namespace loomcast {

namespace {
// UTC, so the day in the log and in the file name can differ from the user's local day around
// midnight.
QString isoNow()
{
    return Clock::current().now().toUTC().toString(Qt::ISODate);
}
} // namespace

// The presenter's second entry is a callback, not a value, so that later `setShown` calls take
// effect. The body uses `m_deviceHost` because the parameter has already been moved from.
UpdateStore::UpdateStore(QString endpoint, QString deviceHost, QString deviceName, LoomAPIClient *api, JobServices jobs,
                         QObject *parent)
    : QObject(parent), m_endpoint(std::move(endpoint)), m_deviceHost(std::move(deviceHost)),
      m_deviceName(std::move(deviceName)), m_api(api ? api : &LoomAPIClient::shared()), m_jobs(jobs.jobs),
      m_outcomes(jobs.outcomes)
{
    // The sheet says its update's outcome itself (the done screen) while it is shown.
    if (m_outcomes)
        m_outcomes->addPresenter(
            this, {m_deviceHost, [this] { return m_shown; }, [](const TransferOutcome &, bool) {}, true});
}

// A running update goes on without the store; the list drops the store's presenting by itself.
UpdateStore::~UpdateStore() = default;

void UpdateStore::setPhase(UpdatePhase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

QCoro::Task<> UpdateStore::check()
{
    // Failure has two layers: the request itself, and a reply whose `success` is false. Either one
    // leaves an earlier `m_checkResponse` in place and only sets the error message.
    auto task = m_api->checkFirmwareUpdate(m_endpoint);
    // A closed sheet's check has no one to show its answer to.
    const Result<LoomUpdateCheckResponse> reply = co_await bound(this, std::move(task));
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
    if (isStarting())
        co_return; // one trigger at a time: a second press while it runs sends nothing
    m_reference = Clock::current().now();
    auto *job = new UpdateJob({m_deviceHost, m_endpoint, m_deviceName, m_api,
                               m_checkResponse ? m_checkResponse->availableVersion : std::nullopt, m_onUpdateFinished},
                              this, m_jobs.data(), m_outcomes.data());
    // Set before `begin()`, since `isStarting()` reads the job through this pointer.
    m_job = job;
    // With `this` as context the connection ends with the store, so a job that outlives it does
    // not call into a destroyed object.
    connect(job, &UpdateJob::changed, this, [this, job] { follow(*job); });
    auto answered = std::make_shared<OneShot>();
    // Connected before `begin()`: an answer that arrives during that call is kept in `fired`, and
    // the wait below is skipped instead of waiting for a signal already sent.
    connect(job, &UpdateJob::triggerAnswered, answered.get(), &OneShot::fire);
    job->begin();
    follow(*job);
    if (!answered->fired)
        co_await qCoro(answered.get(), &OneShot::done);
}

// Copies whole values, unset ones included, so a new job's empty error clears one left by a failed
// check. The log is taken first, so a `logChanged` listener may still read the previous error or
// result.
void UpdateStore::follow(const UpdateJob &job)
{
    const UpdateProgress &next = job.progress();
    UpdateProgress &shown = m_progress;
    // One notification for each value that changed, the way the sheet redraws.
    const auto take = [this](auto &field, const auto &value, void (UpdateStore::*changed)()) {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    };
    take(shown.log, next.log, &UpdateStore::logChanged);
    take(shown.errorMessage, next.errorMessage, &UpdateStore::errorMessageChanged);
    take(shown.targetVersion, next.targetVersion, &UpdateStore::targetVersionChanged);
    take(shown.currentState, next.currentState, &UpdateStore::currentStateChanged);
    take(shown.isFinishedSuccessfully, next.isFinishedSuccessfully, &UpdateStore::finishedSuccessfullyChanged);
    take(shown.isPolling, next.isPolling, &UpdateStore::pollingChanged);
    // Unset until the trigger is answered; the sheet keeps its phase until then. Taken last, so
    // `phaseChanged` listeners already read the job's latest values.
    if (job.phase())
        setPhase(*job.phase());
}

// An entry added here lasts until the next `follow` that finds a different log, which replaces the
// whole list with the job's.
void UpdateStore::appendLog(QString message, UpdateLogEntry::State state)
{
    m_progress.log.append(UpdateLogEntry{QUuid::createUuid(), Clock::current().now(), std::move(message), state});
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

void UpdateStore::setErrorMessage(std::optional<QString> message)
{
    if (m_progress.errorMessage == message)
        return;
    m_progress.errorMessage = std::move(message);
    emit errorMessageChanged();
}

QString UpdateStore::buildLogText()
{
    const QDateTime reference = logReferenceTime();
    QStringList lines;
    lines << QStringLiteral("Loomcast Firmware Update Log");
    lines << QStringLiteral("Date: ") + isoNow();
    lines << QStringLiteral("Device: ") + m_deviceName + QStringLiteral(" (") + m_endpoint + QStringLiteral(")");
    const QString from = m_checkResponse ? m_checkResponse->currentVersion : QStringLiteral("?");
    // An unknown target falls back to the offered version here but to the current version in the
    // last line. With current 1.2, offered 1.3 and no target, the text says "From: 1.2 → 1.3" and
    // "Version: 1.2".
    QString to = m_progress.targetVersion;
    if (to.isEmpty())
        to = m_checkResponse && m_checkResponse->availableVersion ? *m_checkResponse->availableVersion
                                                                  : QStringLiteral("?");
    lines << QStringLiteral("From: ") + from + QStringLiteral(" → ") + to;
    for (const UpdateLogEntry &entry : m_progress.log) {
        const char *mark = entry.state == UpdateLogEntry::State::Active ? "..."
                           : entry.state == UpdateLogEntry::State::Done ? "OK"
                                                                        : "ERROR";
        lines << entry.timeLabel(reference) + QStringLiteral("  ") + QLatin1String(mark) + QStringLiteral("  ") +
                     entry.message;
    }
    lines << QString();
    // Success wins over an error message; with neither, as while an update still runs, the result
    // is UNKNOWN.
    lines << QStringLiteral("Result: ") + (m_progress.isFinishedSuccessfully ? QStringLiteral("SUCCESS")
                                           : m_progress.errorMessage         ? QStringLiteral("FAILED")
                                                                             : QStringLiteral("UNKNOWN"));
    QString version = m_progress.targetVersion;
    if (version.isEmpty())
        version = m_checkResponse ? m_checkResponse->currentVersion : QStringLiteral("?");
    lines << QStringLiteral("Version: ") + version;
    return lines.join(QLatin1Char('\n'));
}

QString UpdateStore::suggestedLogFileName()
{
    // The first ten characters of the ISO text are its date part, which leaves out the colons of
    // the time.
    return QStringLiteral("Loomcast-Update-") + isoNow().left(10) + QStringLiteral(".log");
}

VoidResult UpdateStore::writeLog(const QString &path)
{
    if (VoidResult saved = SafeSave::write(path, buildLogText().toUtf8()); !saved)
        return fail(Error::Kind::Io, tr("The log could not be saved to \"%1\": %2").arg(path, saved.error().message));
    return {};
}

} // namespace loomcast
