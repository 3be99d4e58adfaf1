/*
 * Answers thumbnail requests from memory, then the disk cache, and only then by fetching and
 * drawing the file, and opens whole designs through a separate short list. `preview` settles what
 * memory can answer and lets one request per key go on to `makePreview`, while others for that key
 * wait on its `Making`. Both paths fetch with `download`, take thread colours from `threadList`
 * and do the heavy work off the thread. `makePreview` leaves small fetched files in
 * `m_recentFiles`, where `loadPattern` looks before it fetches. The in-memory stores share the key
 * made by `memoryKey`, whose leading endpoint and path let invalidation work by prefix.
 */
#include "EmbroideryPreviewService.h"

#include "FormatSniffer.h"

#include "common/AppPreferences.h"
#include "common/Async.h"
#include "common/Installed.h"
#include "common/Logging.h"
#include "common/VisibleName.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

namespace loomcast {

namespace {

// An unknown size becomes "-1", which keeps it apart from a file known to be empty ("0").
QString sizeText(std::optional<qint64> fileSize)
{
    return QString::number(fileSize.value_or(-1));
}

QString extensionHint(const QString &remotePath)
{
    return QFileInfo(remotePath).suffix().toLower();
}

// Bytes that do not decode as PNG give no image rather than a null QImage, so callers test one
// thing only.
std::optional<QImage> imageOf(const QByteArray &png)
{
    QImage image = QImage::fromData(png, "png");
    return image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image));
}

} // namespace

EmbroideryPreviewService &EmbroideryPreviewService::shared()
{
    return Installed<EmbroideryPreviewService>::get("EmbroideryPreviewService::shared()");
}

void EmbroideryPreviewService::setShared(EmbroideryPreviewService *service)
{
    Installed<EmbroideryPreviewService>::set(service);
}

bool EmbroideryPreviewService::previewSettingEnabled()
{
    return AppPreferences::shared().previewEnabled();
}

EmbroideryPreviewService::EmbroideryPreviewService(Download download, PreviewSwitch previewEnabled,
                                                   std::shared_ptr<PreviewCacheExecutor> cache, QObject *parent)
    : QObject(parent), m_download(std::move(download)), m_previewEnabled(std::move(previewEnabled)),
      m_cache(std::move(cache))
{
}

const QStringList &EmbroideryPreviewService::supportedExtensions()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QStringList extensions = [] {
        QStringList out;
        for (const QString &name : FormatSniffer::formatNames())
            out << u'.' + name;
        return out;
    }();
    return extensions;
}

bool EmbroideryPreviewService::hasSupportedExtension(const QString &fileName)
{
    // Only what follows the last dot counts: "rose.v2.PES" gives "pes". The format names carry no
    // dot, unlike `supportedExtensions`.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return !suffix.isEmpty() && FormatSniffer::formatNames().contains(suffix);
}

bool EmbroideryPreviewService::isPreviewable(const QString &fileName) const
{
    return m_previewEnabled() && hasSupportedExtension(fileName);
}

QString EmbroideryPreviewService::memoryKey(const QString &endpoint, const QString &remotePath,
                                            std::optional<qint64> fileSize, const std::optional<QString> &modifiedUtc)
{
    // The modification text is part of the key: a file changed at the same size is a new image.
    return endpoint + u'|' + remotePath + u'|' + sizeText(fileSize) + u'|' + modifiedUtc.value_or(QString());
}

QStringList EmbroideryPreviewService::patternKeys() const
{
    // The most recently used design comes first, as `loadPattern` puts both hits and new designs
    // at the front.
    QStringList keys;
    for (const auto &[key, value] : m_patternCache)
        keys << key;
    return keys;
}

// The strings are taken by value because the coroutine still needs them after it has been
// suspended. `what` is a bare pointer and must outlive the wait; the callers pass literals.
QCoro::Task<std::optional<QByteArray>> EmbroideryPreviewService::download(QString endpoint, QString remotePath,
                                                                          QString key, const char *what)
{
    auto fetching = m_download(endpoint, remotePath, maxPreviewFileSize);
    Result<QByteArray> data = co_await std::move(fetching);
    if (!data) {
        logFailure(key, what, remotePath, data.error().message);
        co_return std::nullopt;
    }
    co_return std::move(*data);
}

void EmbroideryPreviewService::logFailure(const QString &key, const char *what, const QString &remotePath,
                                          const QString &reason)
{
    // Bounded like the caches: past this many, the oldest news may be said once more.
    constexpr qsizetype maxRemembered = 4096;
    // With `what` in front, a failed thumbnail and a failed design load of the same file are each
    // logged once.
    const QString said = QLatin1String(what) + u'|' + key;
    if (m_failuresLogged.contains(said))
        return;
    if (m_failuresLogged.size() >= maxRemembered)
        m_failuresLogged.clear();
    m_failuresLogged.insert(said);
    qCDebug(lcPreviewService).noquote() << what << "failed for" << loggedText(remotePath) + u':' << loggedText(reason);
}

QCoro::Task<PreviewDecoding::ThreadList> EmbroideryPreviewService::threadList(QString endpoint, QString hint,
                                                                              std::optional<QString> companionInfPath)
{
    // Only "exp" designs get their colours from a companion file. Each way of coming up short (no
    // companion, a failed fetch, no threads in it) gives no list and is not logged, and the design
    // is still decoded without one.
    if (hint != QLatin1String("exp") || !companionInfPath)
        co_return std::nullopt;
    auto fetching = m_download(endpoint, *companionInfPath, maxPreviewFileSize);
    Result<QByteArray> data = co_await std::move(fetching);
    if (!data)
        co_return std::nullopt;
    std::vector<InfReader::InfThread> threads =
        InfReader::read(ByteView(reinterpret_cast<const std::uint8_t *>(data->constData()), std::size_t(data->size())));
    if (threads.empty())
        co_return std::nullopt;
    co_return threads;
}

QCoro::Task<EmbroideryPreviewService::Preview>
EmbroideryPreviewService::preview(QString endpoint, QString remotePath, int pixelSize, std::optional<qint64> fileSize,
                                  std::optional<QString> modifiedUtc, std::optional<QString> companionInfPath)
{
    if (!m_previewEnabled())
        co_return Preview{};
    const QString key = memoryKey(endpoint, remotePath, fileSize, modifiedUtc);
    // A thumbnail can be in memory without metadata, because a disk hit may carry none; the image
    // is then returned alone.
    if (auto it = m_memCache.constFind(key); it != m_memCache.cend()) {
        const auto meta = m_metaCache.constFind(key);
        co_return Preview{imageOf(*it), meta == m_metaCache.cend() ? std::nullopt : std::optional(*meta)};
    }
    // Turns down a file listed above 32 MiB (33554432 bytes) without fetching it. An unlisted size
    // passes here and is held to the same limit by the download.
    if (fileSize && *fileSize > maxPreviewFileSize) {
        logFailure(key, "Preview", remotePath, QStringLiteral("The file is too large."));
        co_return Preview{};
    }
    // A loop, because a making that ended without a result leaves its waiters to try again, and
    // one of them may already have started a new one. The shared pointer keeps the `Making` alive
    // after it has left the list. Nothing suspends between the lookup that finds none and the
    // insert below, so two requests cannot both start one for the same key.
    while (std::shared_ptr<Making> other = m_making->value(key)) {
        co_await bound(this, qCoro(&other->finished, &OneShot::done));
        if (other->result)
            co_return Preview(*other->result);
    }

    auto making = std::make_shared<Making>();
    m_making->insert(key, making);
    // Those waiting hear of the end however it comes; a service being taken down has no list to
    // leave, and its waits end with it.
    const auto settled = qScopeGuard([list = std::weak_ptr(m_making), key, making] {
        // Removes this making only, not a later one under the same key.
        if (auto inList = list.lock(); inList && inList->value(key) == making)
            inList->remove(key);
        // Fired from the event loop rather than here, so waiters do not resume while this
        // coroutine is still being torn down. The captured pointer keeps the `Making` alive until
        // then.
        QTimer::singleShot(0, [making] { making->finished.fire(); });
    });
    auto made = makePreview(endpoint, remotePath, key, pixelSize, fileSize, modifiedUtc, companionInfPath);
    making->result = co_await bound(this, std::move(made));
    // A copy: QCoro's task moves from any other lvalue it is given.
    co_return Preview(*making->result);
}

QCoro::Task<EmbroideryPreviewService::Preview>
EmbroideryPreviewService::makePreview(QString endpoint, QString remotePath, QString key, int pixelSize,
                                      std::optional<qint64> fileSize, std::optional<QString> modifiedUtc,
                                      std::optional<QString> companionInfPath)
{
    // The lambda runs on the cache's thread, so it captures copies instead of referring to this
    // coroutine's variables.
    auto looking = m_cache->run([endpoint, remotePath, fileSize, modifiedUtc](EmbroideryPreviewCache &c) {
        return c.lookup(endpoint, remotePath, fileSize, modifiedUtc);
    });
    std::optional<EmbroideryPreviewCache::Hit> hit = co_await bound(this, std::move(looking));
    if (hit) {
        // Moves the disk hit up into memory, so the next request for this version needs no disk.
        m_memCache.insert(key, hit->png);
        if (hit->metadata)
            m_metaCache.insert(key, *hit->metadata);
        co_return Preview{imageOf(hit->png), hit->metadata};
    }

    auto fetching = download(endpoint, remotePath, key, "Preview");
    std::optional<QByteArray> data = co_await bound(this, std::move(fetching));
    if (!data) {
        m_memCache.remove(key);
        co_return Preview{};
    }
    // Kept before drawing, so `loadPattern` finds the bytes even when the thumbnail fails. Erasing
    // the old entry first keeps each key in the list once; with four files of at most 4 MiB, the
    // list holds no more than 16 MiB.
    if (data->size() <= maxRecentFileSize) {
        std::erase_if(m_recentFiles, [&](const auto &entry) { return entry.first == key; });
        m_recentFiles.emplace_front(key, *data);
        while (m_recentFiles.size() > std::size_t(maxRecentFiles))
            m_recentFiles.pop_back();
    }
    const QString hint = extensionHint(remotePath);
    auto listing = threadList(endpoint, hint, companionInfPath);
    PreviewDecoding::ThreadList threads = co_await bound(this, std::move(listing));

    // `data` is given up here and must not be read afterwards; the entry in `m_recentFiles` keeps
    // its own handle on the bytes.
    auto rendering = runOffThread([bytes = std::move(*data), hint, pixelSize, threads] {
        return PreviewDecoding::renderData(bytes, hint, pixelSize, threads);
    });
    std::optional<RenderResult> result = co_await bound(this, std::move(rendering));
    // The `damaged` flag tells this apart from a failed download. Neither failure is stored in
    // memory or on disk, so a later request fetches the file again.
    if (!result) {
        m_memCache.remove(key);
        co_return Preview{std::nullopt, std::nullopt, true};
    }
    // Memory is filled before the disk write is awaited, so requests arriving during the write are
    // answered at once.
    m_memCache.insert(key, result->png);
    m_metaCache.insert(key, result->meta);
    auto storing = m_cache->run([endpoint, remotePath, fileSize, modifiedUtc, png = result->png,
                                 meta = result->meta](EmbroideryPreviewCache &c) {
        c.store(endpoint, remotePath, fileSize, modifiedUtc, png, meta);
    });
    // Only local values are used after this wait.
    co_await std::move(storing);
    co_return Preview{imageOf(result->png), result->meta};
}

QCoro::Task<std::optional<LoadedPattern>> EmbroideryPreviewService::loadPattern(QString endpoint, QString remotePath,
                                                                                QString fileName,
                                                                                std::optional<qint64> fileSize,
                                                                                std::optional<QString> modifiedUtc,
                                                                                std::optional<QString> companionInfPath)
{
    const QString key = memoryKey(endpoint, remotePath, fileSize, modifiedUtc);
    // A plain search will do for at most six designs. The entry is moved out before `erase`
    // invalidates the iterator, then put in front as the most recently used; returning at once
    // keeps the loop from going on with that iterator.
    for (auto it = m_patternCache.begin(); it != m_patternCache.end(); ++it) {
        if (it->first == key) {
            auto entry = std::move(*it);
            m_patternCache.erase(it);
            m_patternCache.push_front(entry);
            co_return entry.second;
        }
    }
    if (fileSize && *fileSize > maxPreviewFileSize) {
        logFailure(key, "Pattern load", remotePath, QStringLiteral("The file is too large."));
        co_return std::nullopt;
    }
    std::optional<QByteArray> data;
    for (const auto &[recentKey, bytes] : m_recentFiles) {
        if (recentKey == key)
            data = bytes; // a thumbnail has just fetched this version of the file
    }
    // Runs only when no thumbnail left the bytes behind, as with a file above 4 MiB or one pushed
    // out by four newer ones.
    if (!data) {
        auto fetching = download(endpoint, remotePath, key, "Pattern load");
        data = co_await bound(this, std::move(fetching));
    }
    if (!data)
        co_return std::nullopt;
    const QString hint = extensionHint(remotePath);
    auto listing = threadList(endpoint, hint, companionInfPath);
    PreviewDecoding::ThreadList threads = co_await bound(this, std::move(listing));
    auto decoding = runOffThread([bytes = std::move(*data), hint, threads, fileName, fileSize] {
        return PreviewDecoding::decodePattern(bytes, hint, threads, fileName, fileSize);
    });
    std::optional<LoadedPattern> result = co_await bound(this, std::move(decoding));
    if (!result)
        co_return std::nullopt;
    // Only decoded designs are added, so a failure is tried afresh next time. A seventh entry
    // pushes out the one unused for longest.
    m_patternCache.emplace_front(key, *result);
    while (m_patternCache.size() > std::size_t(maxPatternCacheEntries))
        m_patternCache.pop_back();
    co_return result;
}

// Takes in the kept source files too, so a changed file is not opened from old bytes. Callers end
// the prefix with a separator to keep it from matching longer names.
void EmbroideryPreviewService::removeMemoryPrefix(const QString &prefix)
{
    m_memCache.removeIf([&](const auto &it) { return it.key().startsWith(prefix); });
    m_metaCache.removeIf([&](const auto &it) { return it.key().startsWith(prefix); });
    std::erase_if(m_recentFiles, [&](const auto &entry) { return entry.first.startsWith(prefix); });
}

void EmbroideryPreviewService::invalidateFile(const QString &endpoint, const QString &remotePath)
{
    // The closing '|' limits the match to this path: "e|a.pes|" covers "e|a.pes|10|" but not
    // "e|a.pes.bak|10|".
    removeMemoryPrefix(endpoint + u'|' + remotePath + u'|');
    m_cache->start([endpoint, remotePath](EmbroideryPreviewCache &c) { c.removeFile(endpoint, remotePath); });
}

void EmbroideryPreviewService::invalidateFolder(const QString &endpoint, const QString &path)
{
    // Folder "a" gives "e|a/", which leaves "e|ab/c.pes|10|" alone; the empty path gives "e|", the
    // whole endpoint.
    removeMemoryPrefix(endpoint + u'|' + (path.isEmpty() ? QString() : path + u'/'));
    m_cache->start([endpoint, path](EmbroideryPreviewCache &c) { c.removeFolder(endpoint, path); });
}

QCoro::Task<> EmbroideryPreviewService::flushCache()
{
    return m_cache->flush();
}

void EmbroideryPreviewService::clearMemory()
{
    // The recently fetched source files stay as well, since they are not thumbnails.
    m_memCache.clear();
    m_metaCache.clear();
}

} // namespace loomcast
