#pragma once

// Measures how long the main thread goes without returning to its event loop: a timer ticks every
// few milliseconds, and the longest gap between two ticks (less the tick interval) is the longest
// slice of work the window could not answer in. For benchmarks of screens that must stay
// responsive while outside data arrives:
//
//     test::SliceMeter meter;   // starts ticking
//     ...                       // run the event loop through the work
//     meter.longestMs();        // the longest slice so far (longestEndedAtMs: when it ended)
//
// A slice that is still running when it is read is counted too.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace loomcast::test {

class SliceMeter
{
public:
    static constexpr int tickMs = 2;

    SliceMeter()
    {
        m_clock.start();
        m_last = 0;
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(tickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            if (now - m_last - tickMs > m_longest) {
                m_longest = now - m_last - tickMs;
                m_longestEnd = now;
            }
            m_last = now;
        });
        m_timer.start();
    }

    // Forgets what was measured so far (the set-up before the work).
    void reset()
    {
        m_last = m_clock.elapsed();
        m_longest = 0;
        m_longestEnd = 0;
    }

    // When the longest slice ended, in ms since the meter was made.
    qint64 longestEndedAtMs() const { return m_longestEnd; }
    qint64 longestMs() const { return std::max(m_longest, m_clock.elapsed() - m_last - tickMs); }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_longestEnd = 0;
};

} // namespace loomcast::test
