#pragma once

#include "CancelToken.h"
#include "Result.h"
#include "Timings.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <coroutine>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace loomcast {

// Fires `done` once, whichever of several sources comes first.
class OneShot : public QObject
{
    Q_OBJECT
public:
    bool fired = false;
    void fire()
    {
        if (fired)
            return;
        fired = true;
        emit done();
    }

signals:
    void done();
};

// Waits `duration` (already scaled by the caller where it is a nominal delay) unless the token
// is cancelled first. Returns true when the full time passed, false when cancelled.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancelToken token = {});

class ManualTimeStake;

// A stand-in for the passing of time in `sleepFor`, `withTimeLimit` and the adapter transport's
// time limits, for tests on the main thread: while one is installed, waits run on no real timer;
// they fall due when `advance` moves this clock past their end, so a test states exactly how much
// time passes, however busy the machine is.
class ManualTime
{
public:
    ManualTime();  // installs itself
    ~ManualTime(); // uninstalls itself
    ManualTime(const ManualTime &) = delete;
    ManualTime &operator=(const ManualTime &) = delete;

    // The installed clock, or nullptr (real timers).
    static ManualTime *current();
    // The installed clock's time, read from any thread (the last one installed, after it went).
    static std::chrono::milliseconds sharedNow();

    std::chrono::milliseconds now() const { return m_now; }
    // Waits that have not fallen due and are still awaited.
    qsizetype pendingWaits();
    // Moves the clock forward by `by`. Waits falling due on the way fire in the order of their
    // ends, each with the clock at its end. Before the clock moves and before the next wait
    // fires, the work woken so far runs to rest: every call posted to this thread, and every call
    // those post in turn, until none is queued; and work elsewhere that takes no time on this
    // clock (an adapter exchange in flight, see ManualTimeStake) until it has ended or is held.
    // So a wait started a few queued hops, or an answered request, after a woken task begins at
    // the woken wait's end, and falls due within `by` when its own end does.
    void advance(std::chrono::milliseconds by);
    // Moves the clock to the end of the earliest pending wait and fires it, then runs the woken
    // work to rest; false when none is pending.
    bool advanceToNext();

    // Used by `sleepFor`: `target` fires once the clock reaches now + `duration`.
    void schedule(std::chrono::milliseconds duration, OneShot *target);

private:
    friend class ManualTimeStake;
    struct Wait
    {
        std::chrono::milliseconds end;
        quint64 order;
        QPointer<OneShot> target;
    };
    void prune();
    bool fireNextDueBy(std::chrono::milliseconds limit);
    void setNow(std::chrono::milliseconds now);
    bool atRest() const;
    void runToRest();

    std::chrono::milliseconds m_now{0};
    quint64 m_order = 0;
    QList<Wait> m_waits;
    quint64 m_serial;                  // tells this clock from one installed later
    QList<ManualTimeStake *> m_stakes; // alive, joined to this clock
};

// A part in the manual clock's rest for work elsewhere, behind a connection: while a Busy one
// lives, `ManualTime::advance` waits for that work before the clock moves, as the work takes no
// time on the clock (the adapter transport holds one per exchange in flight). A Held one, made by
// the other end of the same connection (its key names the connection the same way), says that
// the work waits there on purpose, for the clock or for nothing (a test's fake adapter that
// answers late on the clock, or never): the clock then moves on. Made and destroyed on the clock's
// thread; without an installed clock it does nothing, and it leaves only the clock it joined.
class ManualTimeStake
{
public:
    enum class Kind { Busy, Held };
    // `key` names the connection (connectionKey); a Busy one's may be empty until the connection
    // is made, and is asked each time the clock looks.
    ManualTimeStake(Kind kind, std::function<QString()> key);
    ~ManualTimeStake();
    ManualTimeStake(const ManualTimeStake &) = delete;
    ManualTimeStake &operator=(const ManualTimeStake &) = delete;

    // The name of a connection from `client` to `server` as stakes use it.
    static QString connectionKey(const QString &clientAddress, int clientPort, const QString &serverAddress,
                                 int serverPort);

private:
    friend class ManualTime;
    Kind m_kind;
    std::function<QString()> m_key;
    quint64 m_clock = 0; // the serial of the clock it joined; 0: none
};

// Runs `f` on the thread pool and resumes the awaiting coroutine on its own thread with the result.
template <typename F> auto runOffThread(F f) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        co_await QtConcurrent::run(std::move(f));
    } else {
        R r = co_await QtConcurrent::run(std::move(f));
        co_return r;
    }
}

namespace detail {
struct NoValue
{
};

template <typename T> struct RaceState
{
    OneShot finished;
    std::optional<std::conditional_t<std::is_void_v<T>, NoValue, T>> value;
    std::exception_ptr ended; // how the task ended when it gave no result (its owner went)
};

template <typename T> QCoro::Task<> raceRunner(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = NoValue{};
        } else {
            T v = co_await std::move(task);
            state->value = std::move(v);
        }
    } catch (...) {
        state->ended = std::current_exception();
    }
    state->finished.fire();
}
} // namespace detail

// Waits for `task` at most `limit` (already scaled by the caller). When the limit passes first,
// `token` (the one the task checks) is cancelled and the wait goes on until the task has wound
// down, so nothing of it runs after this returns; with a token that cannot be cancelled, the
// task runs on to its end unobserved. Gives the task's result, or nothing when the time ran out
// (for a task without a result: whether it ended in time).
template <typename T>
auto withTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit, CancelToken token = {})
    -> QCoro::Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>>
{
    auto state = std::make_shared<detail::RaceState<T>>();
    auto runner = detail::raceRunner<T>(std::move(task), state);
    if (!state->finished.fired) {
        OneShot first;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &first, &OneShot::fire);
        QObject::connect(&state->finished, &OneShot::done, &first, &OneShot::fire);
        if (ManualTime *manual = ManualTime::current())
            manual->schedule(limit, &first);
        else
            timer.start(limit);
        co_await qCoro(&first, &OneShot::done);
    }
    if (!state->finished.fired && token.canBeCancelled()) {
        token.cancel();
        if (!state->finished.fired)
            co_await qCoro(&state->finished, &OneShot::done);
        state->value.reset(); // the task lost the race: its result is dropped
    }
    if (state->ended)
        std::rethrow_exception(state->ended); // the task's owner went: so does the wait for it
    if constexpr (std::is_void_v<T>) {
        co_return state->finished.fired && state->value.has_value();
    } else {
        std::optional<T> result = std::move(state->value);
        co_return result;
    }
}

// --- Work bound to an owner ---
//
// A coroutine started for an object never resumes after that object is gone. Each of its awaits
// is tied to the owner with `bound`:
//
//     QCoro::Task<> Store::reload()
//     {
//         Result<Listing> listing = co_await bound(this, m_client->fetchListing(m_path));
//         m_listing = *listing; // runs only while the store lives
//     }
//
// When the owner is destroyed while the coroutine waits there, or is already gone when it gets
// there, the coroutine ends at that await instead of going on: no statement after it runs, its
// locals are destroyed on the way out, and whatever awaits it (the launcher, an outer coroutine
// of the same owner) ends the same way. It ends at once, whether or not the awaited work ever
// finishes; that work runs on to its own end unobserved (a reply, a thread-pool job, another
// object's task), as nothing of it refers to the ended coroutine any more.
//
// The ending travels as an `OwnerGone` exception through the coroutines of the chain, which is
// how QCoro lets a frame end early while the one awaiting it learns of it; `launch` ends on it
// quietly. Code never catches it, nor uses catch (...) across a bound await (scripts/test.d checks
// that no catch (...) stands outside this file); `caught` hands over every other exception.
// (Destroying the suspended frames from outside is not an option with QCoro 0.8: a Task that holds
// a frame, as a local, in a list or while awaiting it, reads that frame when it is destroyed
// itself, and nothing tells which frames hold which.)
//
// The ending is the owner's own: a coroutine ends early only when its own owner goes. When a
// coroutine of A awaits, bound to A, a task that ended because its owner B went
// (`co_await bound(a, b->task())`), A's code goes on and learns of it as an error: a task whose
// result is a `Result` gives the error `Error::abandoned()`, any other throws `WorkAbandoned`.
//
// Every await of a coroutine that uses its owner after it must be bound: an unbound await
// resumes whatever happened to the owner meanwhile.
//
// The owner's destruction is what ends its work: it ends when the destruction reaches QObject,
// after the owner's own destructor and members. So a destructor does not cancel or abort what its
// work waits for (that could resume the work inside the destructor); the work stops what it
// started itself as it ends, through what its frame holds (a `CancelOnEnd`, a reply that aborts
// when it goes), and an owner keeps what that needs (a network manager) as a child, which QObject
// deletes after the work has ended. Work that must outlive its starter gets an owner of its own
// and tells the starter what it shows through signals.

// Ends a coroutine at a bound await whose owner is gone. Not a std::exception: a handler for
// those lets it pass.
struct OwnerGone
{
};

// What a bound await of a task without a `Result` throws when the task ended because its own
// owner went, while the awaiting one's lives.
class WorkAbandoned : public std::exception
{
public:
    const char *what() const noexcept override { return "the awaited work ended with its owner"; }
};

namespace detail {

// One coroutine waiting at a bound await.
struct BoundWait
{
    std::coroutine_handle<> frame; // until it is resumed or ended
    bool ownerGone = false;
};

// Keeps `wait` until `forgetWait`; when `owner` is destroyed meanwhile, its frame is resumed to end.
void keepWait(QObject *owner, const std::shared_ptr<BoundWait> &wait);
void forgetWait(QObject *owner, const BoundWait *wait);
void endWaitsOf(QObject *owner);
// True while `owner` is being destroyed (its pointer guards are already cleared then).
bool isEnding(const QObject *owner);

// A small frame of its own that the awaited work resumes in place of the waiting coroutine, so that
// work which outlives an ended coroutine (a reply, a thread-pool job, another task) resumes
// nothing: it passes the resumption on only while the coroutine still waits. It frees itself once
// resumed.
class Relay
{
public:
    struct promise_type
    {
        Relay get_return_object() noexcept { return Relay{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};
Relay relayTo(std::shared_ptr<BoundWait> wait);

// Awaits a QTimer's next timeout; unlike QCoro's own awaiter it lets go of the timer when it is
// destroyed first, so an ended coroutine is never resumed by a timer that outlives it.
class TimerWait
{
public:
    explicit TimerWait(QTimer &timer) : m_timer(&timer) {}
    TimerWait(TimerWait &&other) noexcept : m_timer(std::move(other.m_timer)) { Q_ASSERT(!other.m_connection); }
    TimerWait(const TimerWait &) = delete;
    TimerWait &operator=(const TimerWait &) = delete;
    ~TimerWait() { QObject::disconnect(m_connection); }
    bool await_ready() const noexcept { return !m_timer || !m_timer->isActive(); }
    void await_suspend(std::coroutine_handle<> frame)
    {
        m_connection = QObject::connect(m_timer, &QTimer::timeout, [this, frame] {
            QObject::disconnect(m_connection);
            frame.resume();
        });
    }
    void await_resume() const noexcept {}

private:
    QPointer<QTimer> m_timer;
    QMetaObject::Connection m_connection;
};

// Awaiters that drop their connection when destroyed: nothing can resume through them after an
// ended coroutine destroyed them, so they need no relay.
template <typename A> struct DisconnectsOnDestruction : std::false_type
{
};
template <typename T, typename F> struct DisconnectsOnDestruction<QCoro::detail::QCoroSignal<T, F>> : std::true_type
{
};
template <> struct DisconnectsOnDestruction<TimerWait> : std::true_type
{
};

template <typename T> using TaskAwaiter = decltype(std::declval<const QCoro::Task<T> &>().operator co_await());

template <typename R> struct IsResult : std::false_type
{
};
template <typename V> struct IsResult<std::expected<V, Error>> : std::true_type
{
};

// The awaited task ended because its owner went (not the awaiting one's): an error for the code
// that awaited it.
template <typename R> R abandoned()
{
    if constexpr (IsResult<R>::value)
        return R(std::unexpect, Error::abandoned());
    else
        throw WorkAbandoned{};
}

struct NothingHeld
{
};

// An await of `Awaiter` tied to an owner; `Held` is what the awaiter refers to (the awaited task).
template <typename Awaiter, typename Held = NothingHeld> class Bound
{
public:
    template <typename... Args>
    explicit Bound(QObject *owner, Held held, Args &&...args)
        : m_owner(owner), m_key(owner), m_held(std::move(held)), m_awaiter(makeAwaiter(std::forward<Args>(args)...))
    {
    }
    // g++ 12 moves the awaiter of a co_await once before awaiting it.
    Bound(Bound &&other) noexcept
        : m_owner(std::move(other.m_owner)), m_key(other.m_key), m_held(std::move(other.m_held)),
          m_awaiter(std::move(other.m_awaiter))
    {
        Q_ASSERT(!other.m_wait);
    }
    Bound(const Bound &) = delete;
    Bound &operator=(const Bound &) = delete;
    Bound &operator=(Bound &&) = delete;
    ~Bound()
    {
        if (m_wait)
            forgetWait(m_key, m_wait.get());
    }

    bool await_ready() { return ownerGone() || m_awaiter.await_ready(); }

    bool await_suspend(std::coroutine_handle<> frame)
    {
        m_wait = std::make_shared<BoundWait>();
        m_wait->frame = frame;
        std::coroutine_handle<> resumer = frame;
        std::coroutine_handle<Relay::promise_type> relay;
        if constexpr (!DisconnectsOnDestruction<Awaiter>::value) {
            relay = relayTo(m_wait).handle;
            resumer = relay;
        }
        keepWait(m_key, m_wait);
        using Suspended = decltype(m_awaiter.await_suspend(resumer));
        if constexpr (std::is_void_v<Suspended>) {
            m_awaiter.await_suspend(resumer);
            return true;
        } else {
            static_assert(std::is_same_v<Suspended, bool>,
                          "awaiters that hand over to another coroutine are not bound");
            if (m_awaiter.await_suspend(resumer))
                return true;
            forgetWait(m_key, m_wait.get());
            m_wait.reset();
            if (relay)
                relay.destroy();
            return false;
        }
    }

    decltype(auto) await_resume()
    {
        if (m_wait) {
            forgetWait(m_key, m_wait.get());
            if (m_wait->ownerGone)
                throw OwnerGone{};
        }
        if (ownerGone())
            throw OwnerGone{};
        if constexpr (std::is_same_v<Held, NothingHeld>) {
            return m_awaiter.await_resume();
        } else {
            // The owner lives: an ending that comes out of the task is its own owner's.
            using R = decltype(m_awaiter.await_resume());
            try {
                return m_awaiter.await_resume();
            } catch (const OwnerGone &) {
                return abandoned<R>();
            }
        }
    }

private:
    template <typename... Args> Awaiter makeAwaiter(Args &&...args)
    {
        if constexpr (std::is_same_v<Held, NothingHeld>)
            return Awaiter(std::forward<Args>(args)...);
        else
            return m_held.operator co_await();
    }
    bool ownerGone() const { return m_key && (!m_owner || isEnding(m_key)); }

    QPointer<QObject> m_owner;
    QObject *m_key; // the owner as registered (nullptr: no owner, the await only relays)
    Held m_held;
    Awaiter m_awaiter;
    std::shared_ptr<BoundWait> m_wait;
};

} // namespace detail

// How many coroutines wait at awaits bound to `owner` (for tests: the owner's work has settled
// once none waits).
qsizetype boundWaits(const QObject *owner);

// Awaits `task` (a QCoro::Task), a QFuture, a QNetworkReply * (include QCoroNetworkReply), a
// QTimer's timeout, a `qCoro(object, &Class::signal)` or any other awaiter, tied to `owner` (see
// above). With a null owner the await never ends early; it still lets the awaited work outlive the
// waiting coroutine safely.
template <typename T> auto bound(QObject *owner, QCoro::Task<T> &&task)
{
    return detail::Bound<detail::TaskAwaiter<T>, QCoro::Task<T>>(owner, std::move(task));
}
inline auto bound(QObject *owner, QTimer &timer)
{
    return detail::Bound<detail::TimerWait>(owner, {}, timer);
}
template <typename A> auto bound(QObject *owner, A &&awaitable)
{
    using Plain = std::remove_cvref_t<A>;
    if constexpr (requires { typename QCoro::detail::awaiter_type<Plain>::type; }) {
        using Awaiter = QCoro::detail::awaiter_type_t<Plain>;
        return detail::Bound<Awaiter>(owner, {}, std::forward<A>(awaitable));
    } else {
        return detail::Bound<Plain>(owner, {}, std::forward<A>(awaitable));
    }
}

// A wait for `signal` of `object` to await bound (`co_await bound(this, emitted(gate, &OneShot::done))`)
// in place of `qCoro(object, signal)`: that one is a task of its own, which, once the coroutine that
// awaited it ended, would wait on for ever (and be leaked) for a signal its object never emits
// because it went. This one has no frame of its own and lets go of the signal with the coroutine.
// Gives an empty optional when `object` is already gone.
template <typename T, typename F> auto emitted(T *object, F &&signal)
{
    return QCoro::detail::QCoroSignal(object, std::forward<F>(signal), std::chrono::milliseconds(-1));
}

// How an awaited task ended: its value, or the exception that ended it.
template <typename T>
using Caught = std::expected<std::conditional_t<std::is_void_v<T>, detail::NoValue, T>, std::exception_ptr>;

// Awaits `task` bound to `owner` (see `bound`) and gives its value, or the exception that ended it
// (another owner's ending included, as `WorkAbandoned`): the one way for code to learn of every
// ending of what it awaits without a catch (...). The owner's own ending still ends the caller.
template <typename T> QCoro::Task<Caught<T>> caught(QObject *owner, QCoro::Task<T> task)
{
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await bound(owner, std::move(task));
            co_return detail::NoValue{};
        } else {
            T value = co_await bound(owner, std::move(task));
            co_return Caught<T>(std::move(value));
        }
    } catch (const OwnerGone &) {
        throw; // the owner went: nothing of the caller runs
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::unexpected(error);
}

// What ended a task (from `caught`), for a log line: the exception's own text, or that its type is
// unknown.
QString exceptionText(const std::exception_ptr &error);
// The task ended because its owner went (`WorkAbandoned`, see `caught`).
bool isAbandoned(const std::exception_ptr &error);

namespace detail {

// Says that launched work ended with an exception (its result is dropped).
void reportUnhandled(std::exception_ptr error);

// The outermost frame of work started by `launch`: it belongs to nobody and frees itself at its end.
struct Launched
{
    struct promise_type
    {
        Launched get_return_object() const noexcept { return {}; }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        // The context went (quietly), or the callback threw (said).
        void unhandled_exception() const noexcept { reportUnhandled(std::current_exception()); }
    };
};

template <typename T, typename Callback> Launched launched(QObject *context, QCoro::Task<T> task, Callback callback)
{
    // A task that ends with an exception ends the work without a callback; that is said, unless
    // the task's owner went (its ending is no fault).
    Caught<T> result = co_await caught(context, std::move(task));
    if (!result) {
        reportUnhandled(result.error());
        co_return;
    }
    if constexpr (std::is_void_v<T>)
        callback();
    else if constexpr (std::is_invocable_v<Callback, T>)
        callback(std::move(*result));
    else
        callback();
}

} // namespace detail

// A plain callback (not a coroutine) for work that may outlive the object it calls back, such as a
// request that asks a screen to take its refusal: it calls `f` only while `owner` lives and gives
// whether `f` took the call (`f`'s own answer when it gives one, else true); false when `owner` is
// gone and nothing ran.
template <typename F> auto whileAlive(QObject *owner, F f)
{
    return [owner = QPointer<QObject>(owner), f = std::move(f)](auto &&...args) -> bool {
        if (!owner)
            return false;
        if constexpr (std::is_same_v<std::invoke_result_t<const F &, decltype(args)...>, bool>) {
            return f(std::forward<decltype(args)>(args)...);
        } else {
            f(std::forward<decltype(args)>(args)...);
            return true;
        }
    };
}

// Starts `task` and calls `callback` with its result on `context`'s thread, unless `context` is
// gone by then, in which case the result is dropped. The launched frame is bound to `context`:
// when `context` goes, it ends, and so does `task` where it is bound to the same object. A task
// that ends with an exception has no result either; that is logged (at debug level only when the
// task ended because its own owner went), never swallowed without a word.
template <typename T, typename Callback> void launch(QObject *context, QCoro::Task<T> task, Callback callback)
{
    detail::launched<T, Callback>(context, std::move(task), std::move(callback));
}

inline void launch(QObject *context, QCoro::Task<> task)
{
    launch(context, std::move(task), [] {});
}

} // namespace loomcast
