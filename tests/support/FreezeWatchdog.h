#pragma once

// A watchdog for the main thread. A screen that freezes never gives the event loop back, so no
// QTRY_* or syncWait can notice it; this one watches from a thread of its own:
//
//     FreezeWatchdog watchdog;
//     {
//         auto step = watchdog.arm(std::chrono::seconds(30), "the grid of a 1,000,000-character name");
//         view.grab(); // a first frame
//     } // disarmed
//
// When a step is still armed after its limit, the program prints which step froze and ends at
// once with exit code 1: the test fails by this time-out of its own, long before ctest's. The
// limit is a freeze bound, far above what the step should take; speed goals belong in benchmarks.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace loomcast::test {

class FreezeWatchdog
{
public:
    FreezeWatchdog() : m_thread([this] { watch(); }) {}
    ~FreezeWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    FreezeWatchdog(const FreezeWatchdog &) = delete;
    FreezeWatchdog &operator=(const FreezeWatchdog &) = delete;

    // Disarms its step when it goes.
    class Step
    {
    public:
        explicit Step(FreezeWatchdog *dog) : m_dog(dog) {}
        Step(Step &&other) noexcept : m_dog(std::exchange(other.m_dog, nullptr)) {}
        Step(const Step &) = delete;
        Step &operator=(const Step &) = delete;
        Step &operator=(Step &&) = delete;
        ~Step()
        {
            if (m_dog)
                m_dog->disarm();
        }

    private:
        FreezeWatchdog *m_dog;
    };

    [[nodiscard]] Step arm(std::chrono::milliseconds limit, std::string what)
    {
        {
            std::lock_guard lock(m_mutex);
            m_deadline = std::chrono::steady_clock::now() + limit;
            m_limit = limit;
            m_what = std::move(what);
        }
        m_changed.notify_all();
        return Step(this);
    }

private:
    void disarm()
    {
        {
            std::lock_guard lock(m_mutex);
            m_deadline.reset();
        }
        m_changed.notify_all();
    }

    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (!m_deadline) {
                m_changed.wait(lock);
                continue;
            }
            const auto deadline = *m_deadline;
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && m_deadline == deadline) {
                std::fprintf(stderr, "FAIL!  : the screen froze: %s did not end within %lld s\n", m_what.c_str(),
                             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(m_limit).count()));
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::chrono::milliseconds m_limit{0};
    std::string m_what;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the rest is made
};

} // namespace loomcast::test
