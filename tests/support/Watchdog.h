#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace loomcast::test {

// Runs `task` to its end in a local event loop, at most `limit`. Gives nothing when the limit
// passed (the task is then abandoned) and rethrows what the task threw. Use instead of
// QCoro::waitFor, which hangs for ever when the task throws.
template <typename T>
auto syncWait(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
    -> std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>
{
    using R = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State
    {
        QEventLoop loop;
        bool done = false;
        std::exception_ptr error;
        std::optional<R> result;
    };
    auto state = std::make_shared<State>();
    auto runner = [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                s->result = true;
            } else {
                s->result = co_await std::move(t);
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        s->loop.quit();
    };
    auto running = runner(std::move(task), state);
    if (!state->done) {
        QTimer::singleShot(limit, &state->loop, &QEventLoop::quit);
        state->loop.exec();
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if (!state->done)
        return std::nullopt;
    return std::move(state->result);
}

} // namespace loomcast::test
