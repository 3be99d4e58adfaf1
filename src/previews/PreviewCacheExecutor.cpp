/*
 * Starts the thread the cache lives on, sends the common operations to it through run, and ends
 * both in order.
 */
#include "PreviewCacheExecutor.h"

namespace loomcast {

PreviewCacheExecutor::PreviewCacheExecutor(QString basePath) : m_cache(new EmbroideryPreviewCache(std::move(basePath)))
{
    m_thread.setObjectName(QStringLiteral("PreviewCache"));
    m_cache->moveToThread(&m_thread);
    m_thread.start();
}

PreviewCacheExecutor::~PreviewCacheExecutor()
{
    EmbroideryPreviewCache *cache = m_cache;
    // The cache is deleted on its own thread, after work already queued there, and before the
    // event loop is told to quit. Blocking makes that order certain, but would deadlock if the
    // destructor ran on the cache's thread.
    QMetaObject::invokeMethod(
        m_cache, [cache] { delete cache; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QCoro::Task<> PreviewCacheExecutor::clearAll()
{
    return run([](EmbroideryPreviewCache &c) { c.clearAll(); });
}

QCoro::Task<> PreviewCacheExecutor::cleanup()
{
    return run([](EmbroideryPreviewCache &c) { c.cleanup(); });
}

QCoro::Task<std::pair<qint64, qint64>> PreviewCacheExecutor::stats()
{
    return run([](EmbroideryPreviewCache &c) { return c.stats(); });
}

QCoro::Task<> PreviewCacheExecutor::flush()
{
    return run([](EmbroideryPreviewCache &c) {
        if (c.isDirty())
            c.saveIndex();
    });
}

} // namespace loomcast
