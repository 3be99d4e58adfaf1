#include "BandThreads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace loomcast {

// The items of one round of work. Items are taken under the lock, and only while their round is
// the current one, so a thread that wakes late never calls a round's work once `finish` returned.
struct BandThreads::Shared
{
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable done;
    const std::function<void(int)> *work = nullptr;
    unsigned round = 0;
    int items = 0;
    int next = 0;
    int ended = 0;
    long takenByThreads = 0;
    bool quit = false;
    std::vector<std::thread> threads;

    // Runs the current round's items until none is left; `lock` is held on entry and return.
    void takeItems(std::unique_lock<std::mutex> &lock, bool waitingThread)
    {
        const unsigned mine = round;
        while (round == mine && next < items) {
            const int item = next++;
            takenByThreads += waitingThread;
            const std::function<void(int)> &run = *work;
            lock.unlock();
            run(item);
            lock.lock();
            if (++ended == items)
                done.notify_all();
        }
    }
};

BandThreads::BandThreads(int count) : m_shared(std::make_unique<Shared>())
{
    Shared &shared = *m_shared;
    for (int i = 1; i <= count; ++i) {
        try {
            shared.threads.emplace_back([&shared] {
                unsigned seen = 0;
                std::unique_lock lock(shared.mutex);
                for (;;) {
                    shared.start.wait(lock, [&] { return shared.quit || shared.round != seen; });
                    if (shared.quit)
                        return;
                    seen = shared.round;
                    shared.takeItems(lock, true);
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

long BandThreads::itemsTaken() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->takenByThreads;
}

void BandThreads::start(int items, const std::function<void(int)> &work)
{
    Shared &shared = *m_shared;
    {
        const std::lock_guard lock(shared.mutex);
        shared.work = &work;
        shared.items = items;
        shared.next = 0;
        shared.ended = 0;
        ++shared.round;
    }
    // Only as many threads as there are items besides this thread's first one are woken.
    for (int waking = std::min(count(), items - 1); waking > 0; --waking)
        shared.start.notify_one();
}

void BandThreads::finish()
{
    Shared &shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    shared.takeItems(lock, false);
    shared.done.wait(lock, [&] { return shared.ended == shared.items; });
}

void BandThreads::share(int items, const std::function<void(int)> &work)
{
    start(items, work);
    finish();
}

} // namespace loomcast
