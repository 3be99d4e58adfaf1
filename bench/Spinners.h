#pragma once

// Keeps every processor busy while it lives, for benchmarks that judge their figures on a busy
// machine too: one thread spinning per processor.
//
//     {
//         const Spinners spinners{processors};
//         measure();
//     }

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class Spinners
{
public:
    explicit Spinners(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                std::uint64_t n = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    n = n * 6364136223846793005ULL + 1442695040888963407ULL;
                m_sink.fetch_add(n, std::memory_order_relaxed);
            });
    }
    ~Spinners()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }
    Spinners(const Spinners &) = delete;
    Spinners &operator=(const Spinners &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_sink{0};
    std::vector<std::thread> m_threads;
};
