#pragma once

#include "PreviewCacheEntry.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <utility>

namespace loomcast {

// Rendered thumbnails kept across launches: one PNG per remote design in one flat folder and an
// index, "preview_index.json", mapping each disk key (endpoint "|" remote path) to its entry.
// Not thread-safe: the object lives on its own thread and `PreviewCacheExecutor` runs every
// operation there, one at a time; tests may also use it directly on their own thread.
class EmbroideryPreviewCache : public QObject
{
    Q_OBJECT
public:
    // Index writes wait this long after the last store (restarted by every store).
    static constexpr std::chrono::milliseconds saveDelay{2000};
    // Entries not served for this long go at the launch clean-up.
    static constexpr qint64 maxAgeSeconds = 2'419'200;

    struct Hit
    {
        QByteArray png;
        std::optional<EmbroideryMetadata> metadata;
    };

    // The cache's folder in the user's cache folder: <cache>/previews.
    static QString defaultFolder();
    static QString diskKey(const QString &endpoint, const QString &remotePath);
    // The first 8 bytes of the key's SHA-256 digest in lower-case hex, then ".png".
    static QString pngFileName(const QString &key);

    // Creates the folder if needed and reads the index; a missing or corrupt index reads as
    // empty, and entries naming a file the cache would not make are dropped.
    explicit EmbroideryPreviewCache(QString basePath, QObject *parent = nullptr);
    // Writes the index when it has unsaved changes.
    ~EmbroideryPreviewCache() override;

    // The PNG and metadata stored for the file when its size and modification text equal the
    // given ones (a missing value equals only a missing value). A stale entry is removed.
    std::optional<Hit> lookup(const QString &endpoint, const QString &remotePath, std::optional<qint64> fileSize,
                              const std::optional<QString> &modifiedUtc);
    void store(const QString &endpoint, const QString &remotePath, std::optional<qint64> fileSize,
               const std::optional<QString> &modifiedUtc, const QByteArray &png,
               const std::optional<EmbroideryMetadata> &metadata);
    void removeFile(const QString &endpoint, const QString &remotePath);
    // Every entry below the folder ("" covers the whole endpoint).
    void removeFolder(const QString &endpoint, const QString &folderPath);
    void removeEntry(const QString &key, std::optional<PreviewCacheEntry> entry = std::nullopt);
    void clearAll();
    // (entry count, total bytes of their PNG files).
    std::pair<qint64, qint64> stats() const;
    // Launch clean-up: entries not served for 28 days, and PNGs no entry names.
    void cleanup();
    void saveIndex();
    void scheduleSave();

    const QString &basePath() const { return m_basePath; }
    QString indexPath() const;
    bool isDirty() const { return m_dirty; }
    const QHash<QString, PreviewCacheEntry> &index() const { return m_index; }
    // For tests: how often the index file was written, and the debounce timer.
    int indexWrites() const { return m_indexWrites; }
    const QTimer &saveTimer() const { return m_saveTimer; }

private:
    void loadIndex();
    void deleteFile(const QString &fileName) const;
    QString filePath(const QString &fileName) const;

    QString m_basePath;
    QHash<QString, PreviewCacheEntry> m_index;
    bool m_dirty = false;
    int m_indexWrites = 0;
    QTimer m_saveTimer;
};

} // namespace loomcast
