#include "Async.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>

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
// Set once this thread's list below is destroyed: an owner that goes later (a static object at
// the program's exit, after the thread's own objects) has nothing left to end.
thread_local bool waitsGone = false;
// The coroutines waiting at bound awaits, per owner, on this thread.
struct Waits
{
    QHash<QObject *, QList<std::weak_ptr<BoundWait>>> byOwner;
    QSet<const QObject *> ending;
    Waits() = default;
    Waits(const Waits &) = delete;
    Waits &operator=(const Waits &) = delete;
    ~Waits() { waitsGone = true; }
};
thread_local Waits waits;
} // namespace

void endWaitsOf(QObject *owner)
{
    if (waitsGone)
        return;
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
    if (!owner || waitsGone)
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
    if (!owner || waitsGone)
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
    return !waitsGone && waits.ending.contains(owner);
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
    if (detail::waitsGone)
        return 0;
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
// The installed clock's time in milliseconds, for readers on other threads.
std::atomic<std::chrono::milliseconds::rep> sharedManualNow{0};

// Counts the events delivered on the main thread while it is installed.
class DeliveryCount : public QObject
{
public:
    DeliveryCount() { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveryCount() override { QCoreApplication::instance()->removeEventFilter(this); }
    qint64 count = 0;

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        ++count;
        return false;
    }
};

// Runs what is ready on this thread (sockets, timers, posted calls) once, then delivers every
// posted call and every call those post in turn, until a round delivers none. (One pass of the
// event loop delivers only what was posted before it began, so a coroutine resumed through a
// queued call that awaits another queued call would wait for the next pass.)
void drainPosted()
{
    QCoreApplication::processEvents();
    DeliveryCount delivered;
    for (qint64 round = 0;; ++round) {
        delivered.count = 0;
        QCoreApplication::sendPostedEvents();
        if (delivered.count == 0)
            return;
        if (round == 1'000'000)
            qFatal("ManualTime: the posted work never comes to rest");
    }
}

quint64 lastSerial = 0;
} // namespace

ManualTime::ManualTime() : m_serial(++lastSerial)
{
    installedTime = this;
    sharedManualNow = m_now.count();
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

std::chrono::milliseconds ManualTime::sharedNow()
{
    return std::chrono::milliseconds(sharedManualNow.load());
}

void ManualTime::setNow(std::chrono::milliseconds now)
{
    m_now = now;
    if (installedTime == this)
        sharedManualNow = now.count();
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
    setNow(std::max(m_now, due.end));
    if (due.target)
        due.target->fire();
    runToRest();
    return true;
}

bool ManualTime::atRest() const
{
    for (const ManualTimeStake *busy : m_stakes) {
        if (busy->m_kind != ManualTimeStake::Kind::Busy)
            continue;
        const QString key = busy->m_key();
        const bool held = !key.isEmpty() && std::any_of(m_stakes.cbegin(), m_stakes.cend(), [&key](auto *s) {
            return s->m_kind == ManualTimeStake::Kind::Held && s->m_key() == key;
        });
        if (!held)
            return false;
    }
    return true;
}

void ManualTime::runToRest()
{
    // Work elsewhere ends with an event here (a queued call, a socket's data): wait for events
    // until all of it has ended or is held. A watchdog ends the wait for work that never does.
    bool stuck = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&stuck] { stuck = true; });
    watchdog.start(std::chrono::seconds(60));
    drainPosted();
    while (!atRest()) {
        if (stuck)
            qFatal("ManualTime: work elsewhere never came to rest");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        drainPosted();
    }
}

ManualTimeStake::ManualTimeStake(Kind kind, std::function<QString()> key) : m_kind(kind), m_key(std::move(key))
{
    if (ManualTime *clock = ManualTime::current()) {
        m_clock = clock->m_serial;
        clock->m_stakes.append(this);
    }
}

ManualTimeStake::~ManualTimeStake()
{
    ManualTime *clock = ManualTime::current();
    if (m_clock != 0 && clock && clock->m_serial == m_clock)
        clock->m_stakes.removeOne(this);
}

QString ManualTimeStake::connectionKey(const QString &clientAddress, int clientPort, const QString &serverAddress,
                                       int serverPort)
{
    return QStringLiteral("%1:%2>%3:%4").arg(clientAddress).arg(clientPort).arg(serverAddress).arg(serverPort);
}

void ManualTime::advance(std::chrono::milliseconds by)
{
    const std::chrono::milliseconds limit = m_now + by;
    // What was woken before the clock moves runs first: it may start waits that fall due on the way.
    runToRest();
    while (fireNextDueBy(limit)) {
    }
    setNow(limit);
    runToRest();
}

bool ManualTime::advanceToNext()
{
    runToRest();
    return fireNextDueBy(std::chrono::milliseconds::max());
}

} // namespace loomcast
