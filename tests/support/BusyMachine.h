#pragma once

// For the benchmarks' runs on a busy machine: every processor kept busy while the object lives, one
// thread spinning per processor.
//
//     {
//         const test::BusyMachine busy;
//         ... the same runs, judged by CPU time (wall time mostly measures the wait) ...
//     }

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace loomcast::test {

class BusyMachine
{
public:
    explicit BusyMachine(unsigned threads = std::thread::hardware_concurrency())
    {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                std::uint64_t n = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    n = n * 6364136223846793005ULL + 1442695040888963407ULL;
                m_sink.fetch_add(n, std::memory_order_relaxed);
            });
    }
    ~BusyMachine()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }
    BusyMachine(const BusyMachine &) = delete;
    BusyMachine &operator=(const BusyMachine &) = delete;

    unsigned threads() const { return unsigned(m_threads.size()); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_sink{0};
    std::vector<std::thread> m_threads;
};

} // namespace loomcast::test
