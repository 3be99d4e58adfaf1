#pragma once

#include <QDateTime>

#include <memory>

namespace loomcast {

// Where "now" comes from. Ages and time stamps ask the current clock so that tests can move
// time forward without waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    static const Clock &current();
    // Installs a clock for the whole process (tests). Passing nullptr restores the system clock.
    static void setCurrent(std::shared_ptr<Clock> clock);
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

class FakeClock : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC)) : m_now(start) {}
    QDateTime now() const override { return m_now; }
    void set(QDateTime t) { m_now = std::move(t); }
    void advance(qint64 msecs) { m_now = m_now.addMSecs(msecs); }

private:
    QDateTime m_now;
};

} // namespace loomcast
