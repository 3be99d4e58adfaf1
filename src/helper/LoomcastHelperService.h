#pragma once

#include "FlashEnvironment.h"
#include "FlashJob.h"
#include "HelperError.h"
#include "HelperProtocol.h"

#include <QJsonObject>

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

private:
    void runFlashJob(const std::shared_ptr<FlashJob> &job, const HelperProtocol::FlashRequest &request);
    HelperStatus runFlashSteps(const FlashJob &job, const HelperProtocol::FlashRequest &request);
    void progress(double fraction, const QString &text);

    FlashEnvironment m_environment;
    MessageSink m_sink;
    mutable std::mutex m_jobLock;
    std::shared_ptr<FlashJob> m_currentJob;
    std::mutex m_threadsLock;
    std::vector<std::thread> m_threads;
};

} // namespace loomcast
