#pragma once

#include <functional>
#include <memory>

namespace loomcast {

// Threads that wait to draw bands. Starting a thread can take milliseconds; a program that draws
// one picture starts them first and reads its design meanwhile.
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
    // Runs `band(i)` for each i from 1 to count() on the threads and `band(0)` on this one, and
    // returns when all have ended.
    void run(const std::function<void(int)> &band);
    // The same in two steps: `start` has the threads run `band(i)` while this one goes on (it
    // must outlive them), `wait` returns when they have ended.
    void start(const std::function<void(int)> &band);
    void wait();

private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};

} // namespace loomcast
