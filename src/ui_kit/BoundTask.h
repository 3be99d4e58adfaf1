#pragma once

// Work a widget starts and whose result it paints: bound to the widget (owner) and to what the
// widget showed when it started (identity). A result that arrives after the owner is gone, or
// after the identity changed, is dropped: never painted, never a use-after-free.
//
//     class PreviewPanel : public QWidget {
//         TaskScope m_tasks{this};
//         void setItem(RemoteFileItem item) {
//             m_tasks.setKey(item.path);                        // older results are now stale
//             m_tasks.run(loadPreview(item), [this](Result<QImage> r) { showImage(r); });
//         }
//     };
//
// The callback may use `this`: it only runs while the owner lives and the identity holds.
// Tasks are not cancelled (a coroutine runs to its end); pass a CancelToken for long work.
// Fire-and-forget work that must finish even when the screen goes (rename, restart, refresh)
// belongs to a long-lived store: start it there, not on a sheet that can close.
// An exception escaping the task is logged and the result dropped.

#include "common/Async.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace loomcast {

Q_DECLARE_LOGGING_CATEGORY(lcBoundTask)

namespace detail {

struct ScopeState
{
    quint64 generation = 0;
    bool alive = true;
    int running = 0; // tasks started and not ended, wanted or not
};

inline bool stillWanted(const QPointer<QObject> &owner, const std::shared_ptr<ScopeState> &state, quint64 generation)
{
    return owner && state->alive && state->generation == generation;
}

template <typename T, typename F>
QCoro::Task<> boundRunner(QCoro::Task<T> task, QPointer<QObject> owner, std::shared_ptr<ScopeState> state,
                          quint64 generation, F callback)
{
    struct Ended
    {
        ScopeState &state;
        ~Ended() { --state.running; }
    } ended{*state};
    if constexpr (std::is_void_v<T>) {
        bool ok = true;
        try {
            co_await std::move(task);
        } catch (const OwnerGone &) {
            ok = false; // the task's owner went: nothing to say
        } catch (...) {
            ok = false;
            qCWarning(lcBoundTask) << "a bound task failed with an exception; its result is dropped";
        }
        if (ok && stillWanted(owner, state, generation))
            callback();
    } else {
        std::optional<T> value;
        try {
            T v = co_await std::move(task);
            value.emplace(std::move(v));
        } catch (const OwnerGone &) {
            // the task's owner went: nothing to say
        } catch (...) {
            qCWarning(lcBoundTask) << "a bound task failed with an exception; its result is dropped";
        }
        if (value && stillWanted(owner, state, generation))
            callback(std::move(*value));
    }
}

} // namespace detail

class TaskScope
{
public:
    explicit TaskScope(QObject *owner) : m_owner(owner), m_state(std::make_shared<detail::ScopeState>()) {}
    ~TaskScope() { m_state->alive = false; }
    TaskScope(const TaskScope &) = delete;
    TaskScope &operator=(const TaskScope &) = delete;

    // The current identity; results of tasks started under an older one are dropped.
    quint64 generation() const { return m_state->generation; }
    // Makes every pending result stale (the selection changed, the view was reset).
    void renew() { ++m_state->generation; }
    // Renews when `key` differs from the current key (e.g. the selected item's path).
    void setKey(const QVariant &key)
    {
        if (key != m_key) {
            m_key = key;
            renew();
        }
    }
    const QVariant &key() const { return m_key; }
    // Tasks started here that have not ended yet, whether their results are still wanted or will
    // be dropped (tests: the work has settled, late results included, once none runs).
    int running() const { return m_state->running; }

    // Starts `task` now; `onResult(value)` (or `onResult()` for Task<>) runs on the owner's
    // thread if the owner lives and the identity is unchanged when the task ends.
    template <typename T, typename F> void run(QCoro::Task<T> task, F onResult)
    {
        ++m_state->running;
        auto running =
            detail::boundRunner<T, F>(std::move(task), m_owner, m_state, m_state->generation, std::move(onResult));
        Q_UNUSED(running); // runs on by itself; dropping the handle does not stop it
    }

private:
    QPointer<QObject> m_owner;
    std::shared_ptr<detail::ScopeState> m_state;
    QVariant m_key;
};

} // namespace loomcast
