#include "Async.h"

#include <QCoreApplication>

#include <algorithm>

namespace loomcast {

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancelToken token)
{
    if (token.isCancelled())
        co_return false;
    OneShot race;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &race, &OneShot::fire);
    if (auto *n = token.notifier())
        QObject::connect(n, &CancelState::cancelled, &race, &OneShot::fire);
    if (ManualTime *manual = ManualTime::current())
        manual->schedule(duration, &race);
    else
        timer.start(duration);
    co_await qCoro(&race, &OneShot::done);
    co_return !token.isCancelled();
}

namespace {
ManualTime *installedTime = nullptr;
}

ManualTime::ManualTime()
{
    installedTime = this;
}

ManualTime::~ManualTime()
{
    if (installedTime == this)
        installedTime = nullptr;
}

ManualTime *ManualTime::current()
{
    return installedTime;
}

void ManualTime::schedule(std::chrono::milliseconds duration, OneShot *target)
{
    m_waits.append(Wait{m_now + std::max(duration, std::chrono::milliseconds(0)), m_order++, target});
}

void ManualTime::prune()
{
    m_waits.removeIf([](const Wait &w) { return !w.target || w.target->fired; });
}

qsizetype ManualTime::pendingWaits()
{
    prune();
    return m_waits.size();
}

bool ManualTime::fireNextDueBy(std::chrono::milliseconds limit)
{
    prune();
    const auto next = std::min_element(m_waits.begin(), m_waits.end(), [](const Wait &a, const Wait &b) {
        return a.end < b.end || (a.end == b.end && a.order < b.order);
    });
    if (next == m_waits.end() || next->end > limit)
        return false;
    const Wait due = *next;
    m_waits.erase(next);
    m_now = std::max(m_now, due.end);
    if (due.target)
        due.target->fire();
    // Let the woken tasks run on to their next suspension.
    QCoreApplication::processEvents();
    return true;
}

void ManualTime::advance(std::chrono::milliseconds by)
{
    const std::chrono::milliseconds limit = m_now + by;
    while (fireNextDueBy(limit)) {
    }
    m_now = limit;
    QCoreApplication::processEvents();
}

bool ManualTime::advanceToNext()
{
    return fireNextDueBy(std::chrono::milliseconds::max());
}

} // namespace loomcast
