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
template <typename T> struct RaceState
{
    OneShot signal;
    std::optional<T> value;
};

template <typename T> QCoro::Task<> raceRunner(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state)
{
    T v = co_await std::move(task);
    if (!state->signal.fired) {
        state->value = std::move(v);
        state->signal.fire();
    }
}
} // namespace detail

// Waits for `task` at most `limit`. Returns nothing when the limit passed first; the task then
// still runs to its end, and its result is dropped.
template <typename T> QCoro::Task<std::optional<T>> withTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<detail::RaceState<T>>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &state->signal, [s = state.get()] { s->fire(); });
    auto runner = detail::raceRunner<T>(std::move(task), state);
    if (!state->signal.fired) {
        timer.start(limit);
        co_await qCoro(&state->signal, &OneShot::done);
    }
    std::optional<T> result = std::move(state->value);
    co_return result;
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
