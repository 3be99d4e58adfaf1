/*
 * Keeps rendered preview PNGs in one folder, with a JSON index that maps endpoint and remote path
 * to a file name, the source's size and modification time, and optional metadata. The index is
 * loaded once at construction and then lives in memory, where lookups, stores and removals change
 * it and mark it dirty. A store schedules a delayed save; other changes wait for the next save or
 * for the destructor. A lookup hits only while size and time still match the remote file.
 * cleanup() drops entries by age and deletes PNGs that no entry names.
 */
#include "EmbroideryPreviewCache.h"

#include "common/Clock.h"
#include "common/Logging.h"
#include "common/Paths.h"
#include "common/SafeSave.h"
#include "common/Timings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QStandardPaths>

namespace loomcast {

namespace {

// Does not end in .png, so the sweeps in clearAll() and cleanup() leave the index alone.
const QString indexFileName = QStringLiteral("preview_index.json");

// UTC with whole seconds, in the format that cleanup() parses again.
QString nowText()
{
    return Clock::current().now().toUTC().toString(Qt::ISODate);
}

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr)
{
    const VoidResult saved = SafeSave::write(path, bytes);
    if (!saved && error)
        *error = saved.error().message;
    return bool(saved);
}

} // namespace

QString EmbroideryPreviewCache::defaultFolder()
{
    // The program's cache folder: the same place whatever organisation name the running program has.
    return QDir(Paths::cacheFolder()).filePath(QStringLiteral("previews"));
}

// removeFolder() matches prefixes of this form, so the two must change together, and existing
// index files hold such keys.
QString EmbroideryPreviewCache::diskKey(const QString &endpoint, const QString &remotePath)
{
    return endpoint + u'|' + remotePath;
}

// The first 8 digest bytes give 16 hex digits, so a name has 20 characters with its suffix. The
// same key gives the same name, so storing a preview again replaces its file.
QString EmbroideryPreviewCache::pngFileName(const QString &key)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.first(8).toHex()) + QStringLiteral(".png");
}

EmbroideryPreviewCache::EmbroideryPreviewCache(QString basePath, QObject *parent)
    : QObject(parent), m_basePath(std::move(basePath)), m_saveTimer(this)
{
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, &EmbroideryPreviewCache::saveIndex);
    // The folder must exist before the first store, and the index is read from it next.
    QDir().mkpath(m_basePath);
    loadIndex();
}

// Lookups and removals set the flag without starting the timer, so their changes may still be
// unsaved here.
EmbroideryPreviewCache::~EmbroideryPreviewCache()
{
    if (m_dirty)
        saveIndex();
}

QString EmbroideryPreviewCache::indexPath() const
{
    return QDir(m_basePath).filePath(indexFileName);
}

QString EmbroideryPreviewCache::filePath(const QString &fileName) const
{
    return QDir(m_basePath).filePath(fileName);
}

void EmbroideryPreviewCache::deleteFile(const QString &fileName) const
{
    // Only names of the cache's own form ever reach the file system.
    if (PreviewCacheEntry::isCacheFileName(fileName))
        QFile::remove(filePath(fileName));
}

void EmbroideryPreviewCache::loadIndex()
{
    QFile file(indexPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // A missing or unreadable index just means an empty cache; nothing is reported.
    if (!doc.isObject())
        return;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        std::optional<PreviewCacheEntry> entry = PreviewCacheEntry::fromJson(it.value().toObject());
        // The PNGs of a discarded index stay on disk without an entry until a later store reuses
        // their names or cleanup() sweeps them.
        if (!entry) {
            // One undecodable entry makes the whole index unreadable.
            m_index.clear();
            return;
        }
        // Only this entry is dropped. The dirty flag makes sure the next save removes it from the
        // index file too.
        if (!PreviewCacheEntry::isCacheFileName(entry->fileName)) {
            m_dirty = true;
            continue;
        }
        m_index.insert(it.key(), std::move(*entry));
    }
}

std::optional<EmbroideryPreviewCache::Hit> EmbroideryPreviewCache::lookup(const QString &endpoint,
                                                                          const QString &remotePath,
                                                                          std::optional<qint64> fileSize,
                                                                          const std::optional<QString> &modifiedUtc)
{
    const QString key = diskKey(endpoint, remotePath);
    auto it = m_index.find(key);
    if (it == m_index.end())
        return std::nullopt;
    // The optionals are compared as they are: unknown matches unknown, but an unknown size does
    // not match a stored 5000. A mismatch means the remote file changed, so the preview is deleted
    // and must be made anew.
    if (it->fileSize != fileSize || it->modifiedUtc != modifiedUtc) {
        // The entry is passed by value, so it survives its own removal from the index.
        removeEntry(key, *it);
        return std::nullopt;
    }
    QFile file(filePath(it->fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        m_index.erase(it);
        return std::nullopt;
    }
    Hit hit{file.readAll(), it->metadata};
    it->lastAccessedUtc = nowText();
    // A hit changes only the access time, which is not worth a scheduled save of its own but must
    // not be lost at exit.
    m_dirty = true;
    return hit;
}

void EmbroideryPreviewCache::store(const QString &endpoint, const QString &remotePath, std::optional<qint64> fileSize,
                                   const std::optional<QString> &modifiedUtc, const QByteArray &png,
                                   const std::optional<EmbroideryMetadata> &metadata)
{
    const QString key = diskKey(endpoint, remotePath);
    const QString name = pngFileName(key);
    QString error;
    // The picture is written before the index changes, so a failed write leaves the earlier entry
    // as it was and no new entry points at a missing file.
    if (!writeAtomically(filePath(name), png, &error)) {
        qCCritical(lcPreviewCache).noquote() << "PreviewCache: write failed —" << error;
        return;
    }
    // An entry from a loaded index can carry another file name. The names are compared because an
    // equal one is the file just written.
    if (auto old = m_index.constFind(key); old != m_index.cend() && old->fileName != name)
        deleteFile(old->fileName);
    const QString now = nowText();
    // Creation and last access both start at the time of storing, so the age counted by cleanup()
    // begins here.
    m_index.insert(key, PreviewCacheEntry{name, fileSize, modifiedUtc, now, now, metadata});
    m_dirty = true;
    scheduleSave();
}

void EmbroideryPreviewCache::removeFile(const QString &endpoint, const QString &remotePath)
{
    const std::optional<PreviewCacheEntry> entry = m_index.take(diskKey(endpoint, remotePath));
    if (entry) {
        deleteFile(entry->fileName);
        m_dirty = true;
    }
}

void EmbroideryPreviewCache::removeFolder(const QString &endpoint, const QString &folderPath)
{
    // The closing slash keeps siblings out: "designs" matches "designs/rose" but not
    // "designs2/rose". An empty folder path leaves only the endpoint and the bar, which matches
    // everything stored for that endpoint.
    const QString prefix = endpoint + u'|' + (folderPath.isEmpty() ? QString() : folderPath + u'/');
    QStringList keys;
    for (auto it = m_index.cbegin(); it != m_index.cend(); ++it) {
        if (it.key().startsWith(prefix))
            keys << it.key();
    }
    // The keys were collected first because removeEntry() changes the index and would disturb an
    // iteration over it.
    for (const QString &key : keys)
        removeEntry(key);
}

void EmbroideryPreviewCache::removeEntry(const QString &key, std::optional<PreviewCacheEntry> entry)
{
    std::optional<PreviewCacheEntry> removed;
    if (m_index.contains(key))
        removed = m_index.take(key);
    // An entry given by the caller decides which file is deleted; otherwise the one just taken
    // from the index does. With neither, no file is touched.
    if (!entry)
        entry = std::move(removed);
    if (entry)
        deleteFile(entry->fileName);
    m_dirty = true;
}

void EmbroideryPreviewCache::clearAll()
{
    for (const PreviewCacheEntry &e : std::as_const(m_index))
        deleteFile(e.fileName);
    m_index.clear();
    saveIndex();
    // A second pass for PNGs that no entry named, including hidden ones.
    const QStringList pngs = QDir(m_basePath).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : pngs) {
        if (QFileInfo(name).suffix() == QLatin1String("png"))
            QFile::remove(filePath(name));
    }
    qCInfo(lcPreviewCache) << "PreviewCache: all previews cleared";
}

std::pair<qint64, qint64> EmbroideryPreviewCache::stats() const
{
    qint64 bytes = 0;
    for (const PreviewCacheEntry &e : m_index) {
        // An entry whose file is gone still counts as an entry but adds no bytes.
        const QFileInfo info(filePath(e.fileName));
        if (info.isFile())
            bytes += info.size();
    }
    return {m_index.size(), bytes};
}

void EmbroideryPreviewCache::cleanup()
{
    const QDateTime cutoff = Clock::current().now().toUTC().addSecs(-maxAgeSeconds);
    qint64 removed = 0;
    // A copy of the keys, so that entries can be removed inside the loop.
    const QStringList keys = m_index.keys();
    for (const QString &key : keys) {
        const PreviewCacheEntry entry = m_index.value(key);
        const QDateTime accessed =
            entry.lastAccessedUtc ? QDateTime::fromString(*entry.lastAccessedUtc, Qt::ISODate) : QDateTime();
        // With a readable access time only the age decides. Without one the entry stays for as
        // long as its file exists.
        if (accessed.isValid()) {
            if (accessed < cutoff) {
                removeEntry(key, entry);
                ++removed;
            }
        } else if (!QFileInfo::exists(filePath(entry.fileName))) {
            m_index.remove(key);
            ++removed;
        }
    }
    // Built after the expired entries are gone, so it holds just the names that must survive the
    // sweep.
    QSet<QString> referenced;
    for (const PreviewCacheEntry &e : std::as_const(m_index))
        referenced.insert(e.fileName);
    const QStringList files = QDir(m_basePath).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : files) {
        if (QFileInfo(name).suffix() == QLatin1String("png") && !referenced.contains(name))
            QFile::remove(filePath(name));
    }
    // Sweeping stray PNGs does not change the index, so it is saved only when entries were
    // dropped.
    if (removed > 0) {
        qCInfo(lcPreviewCache, "PreviewCache: cleaned %lld old entries (>%lld days)", removed, maxAgeSeconds / 86400);
        saveIndex();
    }
    const auto [count, bytes] = stats();
    // Whole kilobytes, rounded down: 1535 bytes show as 1 KB.
    qCInfo(lcPreviewCache, "PreviewCache: %lld entries, %lld KB on disk", count, bytes / 1024);
}

void EmbroideryPreviewCache::saveIndex()
{
    // This write covers whatever a pending timer was waiting to save.
    m_saveTimer.stop();
    QJsonObject root;
    for (auto it = m_index.cbegin(); it != m_index.cend(); ++it)
        root.insert(it.key(), it.value().toJson());
    writeAtomically(indexPath(), QJsonDocument(root).toJson(QJsonDocument::Compact));
    ++m_indexWrites;
    m_dirty = false;
}

void EmbroideryPreviewCache::scheduleSave()
{
    // Starting a running timer begins the delay anew, so a burst of stores ends in one index write
    // after the last of them.
    m_saveTimer.start(Timings::scaled(saveDelay));
}

} // namespace loomcast
