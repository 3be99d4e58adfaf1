/*
 * Turns request lines from one connection into version replies, cancels and write jobs, and
 * reports back through the message sink. A write request gets its own thread, which checks the
 * request, unmounts the target, writes the image and ends with one finish message. The
 * connection's thread and the job threads share the current job under m_jobLock; the list of
 * threads has its own lock, m_threadsLock. Cancelling only sets a request on the job, which the
 * steps look at between their actions.
 */
#include "LoomcastHelperService.h"

#include "DiskTools.h"
#include "FlashChecks.h"
#include "FlashWriter.h"
#include "HelperLog.h"
#include "UniqueFd.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace loomcast {

LoomcastHelperService::LoomcastHelperService(FlashEnvironment environment, MessageSink sink)
    : m_environment(std::move(environment)), m_sink(std::move(sink))
{
}

// The job threads use `this`, the sink and the environment, so none may outlive the object. Jobs
// are not cancelled here: the wait lasts until they end by themselves.
LoomcastHelperService::~LoomcastHelperService()
{
    waitForJobs();
}

void LoomcastHelperService::handleLine(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Valid JSON that is not an object, such as an array, is refused too, since a request is read
    // by its keys.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcHelperCaller) << "Ignoring a malformed request line:" << error.errorString();
        return;
    }
    handleMessage(document.object());
}

void LoomcastHelperService::handleMessage(const QJsonObject &message)
{
    // A missing method, or one that is not a string, becomes an empty string and ends in the
    // unknown branch.
    const QString method = message.value(QStringLiteral("method")).toString();
    if (method == QLatin1String(HelperProtocol::kMethodGetVersion))
        getVersion();
    else if (method == QLatin1String(HelperProtocol::kMethodCancelFlash))
        cancelFlash();
    else if (method == QLatin1String(HelperProtocol::kMethodFlashGz))
        flashGz(HelperProtocol::readFlashRequest(message));
    else
        qCWarning(lcHelperCaller).noquote() << "Ignoring an unknown request:" << method.left(64);
}

void LoomcastHelperService::getVersion()
{
    m_sink(HelperProtocol::versionReply());
}

void LoomcastHelperService::cancelFlash()
{
    // The shared pointer keeps the job alive even if its thread ends and clears m_currentJob
    // before the cancel is requested.
    std::shared_ptr<FlashJob> job = currentJob();
    if (!job) {
        qCInfo(lcHelperFlash) << "cancelFlash requested but no active job";
        return;
    }
    qCInfo(lcHelperFlash).noquote() << "cancelFlash requested for job" << job->idText();
    job->requestCancel();
}

// Does not wait for the previous job to finish, except when the thread limit is reached. The
// checks of the new request run on its own thread, so their failures also arrive as a finish
// message rather than as a result of this call.
void LoomcastHelperService::flashGz(const HelperProtocol::FlashRequest &request)
{
    qCInfo(lcHelperFlash).noquote() << QStringLiteral("flashGz received. source=%1 target=%2 expectedImageBytes=%3")
                                           .arg(request.source, request.target)
                                           .arg(request.expectedImageBytes);
    std::shared_ptr<FlashJob> previous;
    {
        std::lock_guard guard(m_jobLock);
        previous = m_currentJob;
    }
    // The cancel is requested with m_jobLock free. In that gap the old job may end and clear the
    // pointer itself, so it is compared again before the reset.
    if (previous) {
        qCInfo(lcHelperFlash).noquote() << "Soft-cancelling previous job" << previous->idText();
        previous->requestCancel();
        std::lock_guard guard(m_jobLock);
        if (m_currentJob == previous)
            m_currentJob.reset();
    }
    // Made current before its thread exists, so a cancel that arrives right after this request
    // finds it, and the thread's end can clear it.
    auto job = std::make_shared<FlashJob>();
    {
        std::lock_guard guard(m_jobLock);
        m_currentJob = job;
    }
    // Held through the joins below. runFlashJob does not take this lock, so a thread being joined
    // is not blocked by it.
    std::lock_guard guard(m_threadsLock);
    // Reaped before the limit is looked at, so ended threads do not cause a wait for a running
    // one.
    reapEndedThreads();
    // With 32 threads left, joining the first makes it 31, and the new one brings it back to 32.
    // New threads go to the back, so the front is the oldest.
    while (m_threads.size() >= kMaxJobThreads) {
        m_threads.front().thread.join();
        m_threads.erase(m_threads.begin());
    }
    // Shared between the thread and its list entry, because the entry moves when the vector grows
    // or shrinks.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The job and the request are captured by value: both must live on after this call has
    // returned.
    std::thread thread([this, job, request, ended] {
        runFlashJob(job, request);
        ended->store(true);
    });
    m_threads.push_back(JobThread{std::move(thread), std::move(ended)});
}

void LoomcastHelperService::reapEndedThreads()
{
    // Every request starts a thread: without joining the ended ones, a long connection runs out
    // of threads and the helper aborts.
    std::erase_if(m_threads, [](JobThread &entry) {
        if (!entry.ended->load())
            return false;
        entry.thread.join(); // returns at once: the thread is past its last step
        return true;
    });
}

std::size_t LoomcastHelperService::threadCount() const
{
    std::lock_guard guard(m_threadsLock);
    return m_threads.size();
}

std::shared_ptr<FlashJob> LoomcastHelperService::currentJob() const
{
    std::lock_guard guard(m_jobLock);
    return m_currentJob;
}

// The list is swapped out first, so the joins run without the lock and a second call finds nothing
// to join twice. While it waits, threadCount no longer counts these threads.
void LoomcastHelperService::waitForJobs()
{
    std::vector<JobThread> threads;
    {
        std::lock_guard guard(m_threadsLock);
        threads.swap(m_threads);
    }
    for (JobThread &entry : threads)
        entry.thread.join();
}

void LoomcastHelperService::progress(double fraction, const QString &text)
{
    m_sink(HelperProtocol::progressMessage(fraction, text));
}

// Sends one finish message whatever the result: without text on success, with the error's text
// otherwise. A cancelled job is reported to the client too, but not logged as a failure.
void LoomcastHelperService::runFlashJob(const std::shared_ptr<FlashJob> &job,
                                        const HelperProtocol::FlashRequest &request)
{
    const HelperStatus status = runFlashSteps(*job, request);
    if (status) {
        qCInfo(lcHelperFlash) << "flashGz finished successfully";
        m_sink(HelperProtocol::finishMessage(std::nullopt));
    } else {
        if (!status.error().isCancelled())
            qCWarning(lcHelperFlash).noquote() << "flashGz failed:" << HelperProtocol::finishString(status.error());
        m_sink(HelperProtocol::finishMessage(HelperProtocol::finishString(status.error())));
    }
    // A newer request may have replaced this job while it was still stopping. Comparing the ids
    // keeps the old thread from clearing the new job, which could then no longer be cancelled.
    std::lock_guard guard(m_jobLock);
    if (m_currentJob && m_currentJob->id() == job->id())
        m_currentJob.reset();
}

// The order matters: size, target, fit and source are all checked before the unmount, so a refused
// request leaves the card mounted and unchanged. The first failing step ends the job with its
// error.
HelperStatus LoomcastHelperService::runFlashSteps(const FlashJob &job, const HelperProtocol::FlashRequest &request)
{
    const FlashEnvironment &env = m_environment;
    if (request.expectedImageBytes < 1)
        return helperFail(HelperProtocol::InvalidImageSize, QStringLiteral("expectedImageBytes invalid (must be > 0)"));
    const HelperResult<FlashTarget> target = FlashChecks::validateFlashTarget(request.target, env);
    if (!target)
        return std::unexpected(target.error());
    // Nothing is written when the image cannot fit: a partial image would only destroy the card.
    if (request.expectedImageBytes > target->sizeBytes)
        return helperFail(HelperProtocol::InvalidImageSize,
                          QStringLiteral("Image is larger than the target disk (%1 bytes > %2 bytes)")
                              .arg(request.expectedImageBytes)
                              .arg(target->sizeBytes));
    if (job.isCancelRequested())
        return helperCancelled();
    const HelperResult<int> sourceFd = FlashChecks::validateFlashSource(request.source, env);
    if (!sourceFd)
        return std::unexpected(sourceFd.error());
    // From here on each early return closes the source, until release() hands it to the writer.
    UniqueFd source(*sourceFd); // the write step takes it over

    progress(0.01, QStringLiteral("Unmounting…"));
    if (HelperStatus unmounted = DiskTools::unmountWholeDisk(*target, env); !unmounted)
        return unmounted;
    if (job.isCancelRequested())
        return helperCancelled();
    // A cancel can arrive during the pause, so it is looked at again before the writing begins.
    std::this_thread::sleep_for(env.timings.unmountPause);
    if (job.isCancelRequested())
        return helperCancelled();

    progress(0.02, QStringLiteral("Flashing…"));
    // Capturing `this` is sound because the destructor joins the job threads first.
    const ProgressCallback callback = [this](double fraction, const QString &text) { progress(fraction, text); };
    // The numbers come from the validation above and go to the writer with the path, since a path
    // alone does not tell one medium from another put in under the same name.
    const FlashWriter::TargetIdentity identity{target->device.devNumber, target->device.diskSeq};
    if (HelperStatus written = FlashWriter::writeGzipImage(callback, source.release(), target->devicePath,
                                                           request.expectedImageBytes, job, env, identity);
        !written)
        return written;
    // A cancel seen only now still ends the job as cancelled, although the write step has already
    // succeeded.
    if (job.isCancelRequested())
        return helperCancelled();

    progress(0.99, QStringLiteral("Finalizing…"));
    DiskTools::rereadPartitionTable(*target, env);
    progress(1.0, QStringLiteral("Done."));
    return {};
}

} // namespace loomcast
