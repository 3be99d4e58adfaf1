#include "BandThreads.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace loomcast {

struct BandThreads::Shared
{
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable done;
    const std::function<void(int)> *band = nullptr;
    unsigned round = 0;
    int running = 0;
    bool quit = false;
    std::vector<std::thread> threads;
};

BandThreads::BandThreads(int count) : m_shared(std::make_unique<Shared>())
{
    Shared &shared = *m_shared;
    for (int i = 1; i <= count; ++i) {
        try {
            shared.threads.emplace_back([&shared, i] {
                unsigned seen = 0;
                for (;;) {
                    std::unique_lock lock(shared.mutex);
                    shared.start.wait(lock, [&] { return shared.quit || shared.round != seen; });
                    if (shared.quit)
                        return;
                    seen = shared.round;
                    const std::function<void(int)> &band = *shared.band;
                    lock.unlock();
                    band(i);
                    lock.lock();
                    if (--shared.running == 0)
                        shared.done.notify_one();
                }
            });
        } catch (const std::system_error &) {
            break;
        }
    }
}

BandThreads::~BandThreads()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->quit = true;
    }
    m_shared->start.notify_all();
    for (std::thread &thread : m_shared->threads)
        thread.join();
}

int BandThreads::count() const
{
    return int(m_shared->threads.size());
}

void BandThreads::start(const std::function<void(int)> &band)
{
    Shared &shared = *m_shared;
    {
        const std::lock_guard lock(shared.mutex);
        shared.band = &band;
        shared.running = count();
        ++shared.round;
    }
    shared.start.notify_all();
}

void BandThreads::wait()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->done.wait(lock, [&] { return m_shared->running == 0; });
}

void BandThreads::run(const std::function<void(int)> &band)
{
    start(band);
    band(0);
    wait();
}

} // namespace loomcast
