#include "Async.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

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

namespace detail {

namespace {
// The coroutines waiting at bound awaits, per owner, on this thread.
struct Waits
{
    QHash<QObject *, QList<std::weak_ptr<BoundWait>>> byOwner;
    QSet<const QObject *> ending;
};
thread_local Waits waits;
} // namespace

void endWaitsOf(QObject *owner)
{
    waits.ending.insert(owner);
    const QList<std::weak_ptr<BoundWait>> list = waits.byOwner.take(owner);
    for (const std::weak_ptr<BoundWait> &weak : list) {
        // An earlier one's ending may have ended or resumed this one meanwhile.
        if (const std::shared_ptr<BoundWait> wait = weak.lock()) {
            if (std::coroutine_handle<> frame = std::exchange(wait->frame, {})) {
                wait->ownerGone = true;
                frame.resume();
            }
        }
    }
    waits.byOwner.remove(owner); // what the endings registered for the same owner on their way out
    waits.ending.remove(owner);
}

void keepWait(QObject *owner, const std::shared_ptr<BoundWait> &wait)
{
    if (!owner)
        return;
    auto it = waits.byOwner.find(owner);
    if (it == waits.byOwner.end()) {
        it = waits.byOwner.insert(owner, {});
        QObject::connect(owner, &QObject::destroyed, [owner] { endWaitsOf(owner); });
    }
    it->append(wait);
}

void forgetWait(QObject *owner, const BoundWait *wait)
{
    if (!owner)
        return;
    const auto it = waits.byOwner.find(owner);
    if (it == waits.byOwner.end())
        return;
    it->removeIf([wait](const std::weak_ptr<BoundWait> &w) {
        const std::shared_ptr<BoundWait> kept = w.lock();
        return !kept || kept.get() == wait;
    });
}

bool isEnding(const QObject *owner)
{
    return waits.ending.contains(owner);
}

void reportUnhandled(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OwnerGone &) {
        // the context went: its work ends without a word
    } catch (const WorkAbandoned &) {
        qCDebug(lcWork) << "Launched work ended: the work it awaited ended with its owner";
    } catch (const std::exception &e) {
        qCWarning(lcWork) << "Launched work ended with an exception; its result is dropped:" << e.what();
    } catch (...) {
        qCWarning(lcWork) << "Launched work ended with an exception of an unknown type; its result is dropped";
    }
}

Relay relayTo(std::shared_ptr<BoundWait> wait)
{
    if (std::coroutine_handle<> frame = std::exchange(wait->frame, {}))
        frame.resume();
    co_return;
}

} // namespace detail

QString exceptionText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("an exception of an unknown type");
    }
}

bool isAbandoned(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WorkAbandoned &) {
        return true;
    } catch (...) {
        return false;
    }
}

qsizetype boundWaits(const QObject *owner)
{
    const auto it = detail::waits.byOwner.constFind(const_cast<QObject *>(owner));
    if (it == detail::waits.byOwner.cend())
        return 0;
    return std::count_if(it->cbegin(), it->cend(), [](const std::weak_ptr<detail::BoundWait> &w) {
        const std::shared_ptr<detail::BoundWait> wait = w.lock();
        return wait && wait->frame;
    });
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
