#pragma once

#include "EmbroideryPreviewCache.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QThread>

#include <memory>
#include <type_traits>

namespace loomcast {

// Owns the preview cache and the thread it lives on. Every operation runs there, one at a time,
// so the cache's index needs no lock and its debounce timer fires on that thread too.
class PreviewCacheExecutor
{
public:
    explicit PreviewCacheExecutor(QString basePath = EmbroideryPreviewCache::defaultFolder());
    ~PreviewCacheExecutor();
    PreviewCacheExecutor(const PreviewCacheExecutor &) = delete;
    PreviewCacheExecutor &operator=(const PreviewCacheExecutor &) = delete;

    // Runs `work(cache)` on the cache's thread; the awaiting coroutine resumes on its own thread.
    template <typename F> auto run(F work) -> QCoro::Task<std::invoke_result_t<F, EmbroideryPreviewCache &>>
    {
        using R = std::invoke_result_t<F, EmbroideryPreviewCache &>;
        QFuture<R> future = post<R>(std::move(work));
        if constexpr (std::is_void_v<R>) {
            co_await future;
        } else {
            R result = co_await future;
            co_return result;
        }
    }

    // Starts `work(cache)` on the cache's thread without waiting for it.
    template <typename F> void start(F work)
    {
        post<void>([w = std::move(work)](EmbroideryPreviewCache &c) { w(c); });
    }

    // The common operations, for callers that only need these.
    QCoro::Task<> clearAll();
    QCoro::Task<> cleanup();
    QCoro::Task<std::pair<qint64, qint64>> stats();
    // Writes the index now if it has unsaved changes.
    QCoro::Task<> flush();

private:
    template <typename R, typename F> QFuture<R> post(F work)
    {
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        EmbroideryPreviewCache *cache = m_cache;
        QMetaObject::invokeMethod(
            m_cache,
            [promise, cache, work = std::move(work)]() mutable {
                if constexpr (std::is_void_v<R>) {
                    work(*cache);
                } else {
                    promise->addResult(work(*cache));
                }
                promise->finish();
            },
            Qt::QueuedConnection);
        return future;
    }

    QThread m_thread;
    EmbroideryPreviewCache *m_cache;
};

} // namespace loomcast
