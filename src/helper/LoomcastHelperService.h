#pragma once

#include "FlashEnvironment.h"
#include "FlashJob.h"
#include "HelperError.h"
#include "HelperProtocol.h"

#include <QJsonObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace loomcast {

// The helper's side of one connection: answers version requests, starts write jobs on their
// own threads and cancels them. A new write request soft-cancels the running job of this
// connection and starts at once. `jobLock` guards `currentJob`; a job's own lock guards its
// cancel flag; the two are never held together.
class LoomcastHelperService
{
public:
    // Sends one message to the client; called from the connection's thread and from job threads.
    using MessageSink = std::function<void(const QJsonObject &message)>;

    LoomcastHelperService(FlashEnvironment environment, MessageSink sink);
    ~LoomcastHelperService(); // waits for running jobs
    LoomcastHelperService(const LoomcastHelperService &) = delete;
    LoomcastHelperService &operator=(const LoomcastHelperService &) = delete;

    // One received line; malformed lines and unknown methods are logged and ignored.
    void handleLine(const QByteArray &line);
    void handleMessage(const QJsonObject &message);

    void getVersion();
    void cancelFlash();
    void flashGz(const HelperProtocol::FlashRequest &request);

    std::shared_ptr<FlashJob> currentJob() const;
    // Blocks until every started job has ended.
    void waitForJobs();
    // Job threads not joined yet. Ended threads are joined when the next job starts; with
    // kMaxJobThreads still running, the oldest (already cancelled) is waited for first.
    std::size_t threadCount() const;
    static constexpr std::size_t kMaxJobThreads = 32;

private:
    void runFlashJob(const std::shared_ptr<FlashJob> &job, const HelperProtocol::FlashRequest &request);
    HelperStatus runFlashSteps(const FlashJob &job, const HelperProtocol::FlashRequest &request);
    void progress(double fraction, const QString &text);

    FlashEnvironment m_environment;
    MessageSink m_sink;
    mutable std::mutex m_jobLock;
    std::shared_ptr<FlashJob> m_currentJob;
    struct JobThread
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended; // set as the thread's last step
    };
    void reapEndedThreads(); // with m_threadsLock held

    mutable std::mutex m_threadsLock;
    std::vector<JobThread> m_threads;
};

} // namespace loomcast
