#pragma once

// Work a widget starts and whose result it paints: bound to the widget (owner) and to what the
// widget shows when it starts it (identity). A result that arrives after the owner is gone, or
// after the identity changed, is dropped: never painted, never a use-after-free.
//
//     class PreviewPanel : public QWidget {
//         BoundTasks m_tasks{this};
//         void setItem(RemoteFileItem item) {
//             m_tasks.setKey(item.path);                        // older results are now stale
//             m_tasks.run(loadPreview(item), [this](Result<QImage> r) { showImage(r); });
//         }
//     };
//
// It is `launch` (common/Async.h) with a context object per identity, a child of the owner: a new
// identity ends the old context (with its launched work, whose results are dropped), and the
// owner going ends the current one. The callback may use `this`. The tasks themselves are not
// cancelled (each runs to its end; pass a CancelToken for long work); an exception that ends one
// is logged and its result dropped. Fire-and-forget work that must finish even when the screen
// goes (rename, restart, refresh) belongs to a long-lived store: start it there.

#include "common/Async.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <memory>
#include <type_traits>
#include <utility>

namespace loomcast {

namespace detail {

// Runs `task` and counts it in `running` until it has ended, whether its result is still wanted
// or not.
template <typename T> QCoro::Task<T> counted(QCoro::Task<T> task, std::shared_ptr<int> running)
{
    struct Ended
    {
        std::shared_ptr<int> running;
        ~Ended() { --*running; }
    } ended{running};
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        T value = co_await std::move(task);
        co_return value;
    }
}

} // namespace detail

class BoundTasks
{
public:
    explicit BoundTasks(QObject *owner) : m_owner(owner) { renew(); }
    // The current identity's results go with this (with the owner).
    ~BoundTasks() { delete m_identity.data(); }
    BoundTasks(const BoundTasks &) = delete;
    BoundTasks &operator=(const BoundTasks &) = delete;

    // The current identity; results of tasks started under an older one are dropped.
    quint64 generation() const { return m_generation; }
    // Makes every pending result stale (the selection changed, the view was reset).
    void renew()
    {
        delete m_identity.data();
        m_identity = new QObject(m_owner);
        ++m_generation;
    }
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
    int running() const { return *m_running; }

    // Starts `task` now; `onResult(value)` (or `onResult()` for Task<>) runs on the owner's
    // thread if the owner lives and the identity is unchanged when the task ends.
    template <typename T, typename F> void run(QCoro::Task<T> task, F onResult)
    {
        ++*m_running;
        launch(m_identity.data(), detail::counted(std::move(task), m_running), std::move(onResult));
    }

private:
    QObject *m_owner;
    QPointer<QObject> m_identity; // the context of the current identity's work, a child of the owner
    quint64 m_generation = 0;
    QVariant m_key;
    std::shared_ptr<int> m_running = std::make_shared<int>(0);
};

} // namespace loomcast
