#pragma once

#include <functional>
#include <memory>

namespace loomcast {

// Threads that wait to draw bands. Starting a thread can take milliseconds; a program that draws
// one picture starts them first and reads its design meanwhile.
//
// Work is handed out as numbered items that the threads, and the thread that hands them out, take
// one at a time: on a busy machine a waiting thread may not run for a while, and then the others
// take its items instead of waiting for it.
class BandThreads
{
public:
    // Starts up to `count` threads (fewer when the system refuses more).
    explicit BandThreads(int count);
    ~BandThreads();
    BandThreads(const BandThreads &) = delete;
    BandThreads &operator=(const BandThreads &) = delete;

    // How many threads wait.
    int count() const;
    // How many items the waiting threads (not the one handing them out) have run so far: whether
    // the work was shared at all.
    long itemsTaken() const;
    // Runs `work(i)` once for each i from 0 to items - 1, on the threads and on this one, and
    // returns when all have ended.
    void share(int items, const std::function<void(int)> &work);
    // The same in two steps: `start` has the threads take items while this one goes on (`work`
    // must outlive them), `finish` takes the items left on this thread and returns when all have
    // ended.
    void start(int items, const std::function<void(int)> &work);
    void finish();

private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};

} // namespace loomcast
