#pragma once

#include "CancelToken.h"
#include "Timings.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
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

// A stand-in for the passing of time in `sleepFor`, for tests on the main thread: while one is
// installed, waits run on no real timer; they fall due when `advance` moves this clock past
// their end, so a test states exactly how much time passes, however busy the machine is.
class ManualTime
{
public:
    ManualTime();  // installs itself
    ~ManualTime(); // uninstalls itself
    ManualTime(const ManualTime &) = delete;
    ManualTime &operator=(const ManualTime &) = delete;

    // The installed clock, or nullptr (real timers).
    static ManualTime *current();

    std::chrono::milliseconds now() const { return m_now; }
    // Waits that have not fallen due and are still awaited.
    qsizetype pendingWaits();
    // Moves the clock forward by `by`. Waits falling due on the way fire in the order of their
    // ends, each with the clock at its end; the tasks they wake run (and may start new waits,
    // which fire too when they fall due within `by`) before the next one fires.
    void advance(std::chrono::milliseconds by);
    // Moves the clock to the end of the earliest pending wait and fires it; false when none is pending.
    bool advanceToNext();

    // Used by `sleepFor`: `target` fires once the clock reaches now + `duration`.
    void schedule(std::chrono::milliseconds duration, OneShot *target);

private:
    struct Wait
    {
        std::chrono::milliseconds end;
        quint64 order;
        QPointer<OneShot> target;
    };
    void prune();
    bool fireNextDueBy(std::chrono::milliseconds limit);

    std::chrono::milliseconds m_now{0};
    quint64 m_order = 0;
    QList<Wait> m_waits;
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
};

template <typename T> QCoro::Task<> raceRunner(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state)
{
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        state->value = NoValue{};
    } else {
        T v = co_await std::move(task);
        state->value = std::move(v);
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
        timer.start(limit);
        co_await qCoro(&first, &OneShot::done);
    }
    if (!state->finished.fired && token.canBeCancelled()) {
        token.cancel();
        if (!state->finished.fired)
            co_await qCoro(&state->finished, &OneShot::done);
        state->value.reset(); // the task lost the race: its result is dropped
    }
    if constexpr (std::is_void_v<T>) {
        co_return state->finished.fired && state->value.has_value();
    } else {
        std::optional<T> result = std::move(state->value);
        co_return result;
    }
}

// Starts `task` and calls `callback` with its result on `context`'s thread, unless `context` is
// gone by then, in which case the result is dropped.
template <typename T, typename Callback> void launch(QObject *context, QCoro::Task<T> task, Callback callback)
{
    QCoro::connect(std::move(task), context, std::move(callback));
}

inline void launch(QObject *context, QCoro::Task<> task)
{
    QCoro::connect(std::move(task), context, [] {});
}

} // namespace loomcast
