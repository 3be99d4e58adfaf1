#pragma once

#include "PreviewCacheExecutor.h"
#include "PreviewDecoding.h"
#include "common/Async.h"

#include "common/Result.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace loomcast {

// Turns embroidery files on an adapter into thumbnails (for the browser's grid and detail panel)
// and decoded designs (for the design preview window). Thumbnails are kept in memory and, through
// the preview cache, on disk; decoded designs in a short most-recently-used list. Lives on the
// main thread; decoding and rendering run on the thread pool. The files come through a `Download`
// it is given (the adapter client's, in src/previews/download), so this library renders and
// caches but never talks to an adapter itself.
class EmbroideryPreviewService : public QObject
{
    Q_OBJECT
public:
    // Whether previews are switched on (read each time it matters).
    using PreviewSwitch = std::function<bool()>;
    // Fetches the file `remotePath` of the adapter at `endpoint`, whole, failing when it is larger
    // than `maxBytes`.
    using Download =
        std::function<QCoro::Task<Result<QByteArray>>(QString endpoint, QString remotePath, qint64 maxBytes)>;

    static constexpr int maxPatternCacheEntries = 6;
    // Files listed or growing larger than this are not previewed.
    static constexpr qint64 maxPreviewFileSize = 32 * 1024 * 1024;
    // The design files a thumbnail fetched last are kept (this many, each up to this size), so
    // opening the design right after does not fetch it again.
    static constexpr int maxRecentFiles = 4;
    static constexpr qint64 maxRecentFileSize = 4 * 1024 * 1024;

    struct Preview
    {
        std::optional<QImage> image;
        std::optional<EmbroideryMetadata> metadata;
        // The file was fetched but could not be read or drawn (`damagedDesignText` says why).
        bool damaged = false;
    };

    // The process's service (downloads through the shared adapter client, the previews setting of
    // the user settings, the preview cache in its default folder), made and installed by main() on
    // the main thread; tests install their own.
    static EmbroideryPreviewService &shared();
    static void setShared(EmbroideryPreviewService *service);
    // The previews setting as stored ("loomcast.previewEnabled"; absent or not a truth value: on).
    static bool previewSettingEnabled();

    EmbroideryPreviewService(Download download, PreviewSwitch previewEnabled,
                             std::shared_ptr<PreviewCacheExecutor> cache, QObject *parent = nullptr);

    // The eight extensions, lower case with the dot.
    static const QStringList &supportedExtensions();
    // True when the name's extension (any case) is one of them.
    static bool hasSupportedExtension(const QString &fileName);
    // True when previews are on and the name has a supported extension.
    bool isPreviewable(const QString &fileName) const;

    // The thumbnail and summary of a remote design; nothing when previews are off or the file
    // cannot be fetched, decoded or drawn (failures are logged at debug level, not remembered).
    QCoro::Task<Preview> preview(QString endpoint, QString remotePath, int pixelSize, std::optional<qint64> fileSize,
                                 std::optional<QString> modifiedUtc, std::optional<QString> companionInfPath);
    // The decoded design (whatever the previews switch says).
    QCoro::Task<std::optional<LoadedPattern>> loadPattern(QString endpoint, QString remotePath, QString fileName,
                                                          std::optional<qint64> fileSize,
                                                          std::optional<QString> modifiedUtc,
                                                          std::optional<QString> companionInfPath);

    // Forget one file's thumbnails (all sizes and versions), in memory now and on disk soon.
    void invalidateFile(const QString &endpoint, const QString &remotePath);
    // Forget everything below a folder ("" covers the whole endpoint).
    void invalidateFolder(const QString &endpoint, const QString &path);
    // Writes the disk index now if it has unsaved changes.
    QCoro::Task<> flushCache();
    // Empties the memory thumbnails (after the disk cache was cleared); decoded designs stay.
    void clearMemory();

    PreviewCacheExecutor &cache() { return *m_cache; }

    // For tests.
    qsizetype memoryEntries() const { return m_memCache.size(); }
    QStringList patternKeys() const;

    static QString memoryKey(const QString &endpoint, const QString &remotePath, std::optional<qint64> fileSize,
                             const std::optional<QString> &modifiedUtc);

private:
    // The file's bytes; a failure is logged once per `key` (see logFailure) with `what` failed.
    QCoro::Task<std::optional<QByteArray>> download(QString endpoint, QString remotePath, QString key,
                                                    const char *what);
    // `preview` past the memory: from the disk cache, else fetched and drawn.
    QCoro::Task<Preview> makePreview(QString endpoint, QString remotePath, QString key, int pixelSize,
                                     std::optional<qint64> fileSize, std::optional<QString> modifiedUtc,
                                     std::optional<QString> companionInfPath);
    // "<what> failed for <path>: <reason>", with the path and reason as log lines carry outside
    // text, the first time for `key` only: a listing refresh asks again for every file that failed.
    void logFailure(const QString &key, const char *what, const QString &remotePath, const QString &reason);
    QCoro::Task<PreviewDecoding::ThreadList> threadList(QString endpoint, QString hint,
                                                        std::optional<QString> companionInfPath);
    void removeMemoryPrefix(const QString &prefix);

    Download m_download;
    PreviewSwitch m_previewEnabled;
    std::shared_ptr<PreviewCacheExecutor> m_cache;
    QHash<QString, QByteArray> m_memCache;
    QHash<QString, EmbroideryMetadata> m_metaCache;
    std::deque<std::pair<QString, LoadedPattern>> m_patternCache;
    std::deque<std::pair<QString, QByteArray>> m_recentFiles; // by `memoryKey`, newest first
    QSet<QString> m_failuresLogged;                           // by `memoryKey` and what failed
    // A thumbnail being made; whoever asks for the same file meanwhile (the grid and the side
    // panel at once) waits for it instead of fetching the file again.
    struct Making
    {
        OneShot finished;
        std::optional<Preview> result; // none: given up, ask again
    };
    using MakingByKey = QHash<QString, std::shared_ptr<Making>>;
    std::shared_ptr<MakingByKey> m_making = std::make_shared<MakingByKey>(); // by `memoryKey`
};

} // namespace loomcast
