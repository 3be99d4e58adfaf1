#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace loomcast::test {

// A request body kept on disk instead of in memory. The file goes away with the last reference.
class FakeSpool
{
public:
    explicit FakeSpool(QString path);
    ~FakeSpool();
    FakeSpool(const FakeSpool &) = delete;
    FakeSpool &operator=(const FakeSpool &) = delete;

    const QString &path() const { return m_path; }
    QFile &file() { return m_file; }
    // `length` bytes from `offset` (fewer at the end of the file).
    QByteArray read(qint64 offset, qint64 length) const;

private:
    QString m_path;
    QFile m_file;
};

// One folder or file of the fake storage tree. A file's bytes are in `data` or, for a large
// upload, a range of a spooled body.
struct FakeEntry
{
    bool isDir = false;
    QDateTime modified; // UTC, whole seconds
    qint64 size = 0;
    QByteArray data;
    std::shared_ptr<FakeSpool> spool;
    qint64 spoolOffset = 0;
};

// The adapter's storage area in memory. Paths are folder names joined by "/"; the root is ""
// and always exists.
class FakeStorage
{
public:
    // No empty, "." or ".." names, no control characters, no "/" at either end; "" is valid.
    static bool isValidPath(const QString &path);
    static QString parentOf(const QString &path);
    static QString nameOf(const QString &path);
    static QString join(const QString &folder, const QString &name);

    // Create the folder and any missing parents; false when a file is in the way.
    bool addFolder(const QString &path, QDateTime modified = {});
    // Create or replace a file, making missing parent folders; false when a file is in the way.
    bool addFile(const QString &path, QByteArray data, QDateTime modified = {});
    bool addSpooledFile(const QString &path, std::shared_ptr<FakeSpool> spool, qint64 offset, qint64 size,
                        QDateTime modified = {});

    bool exists(const QString &path) const { return path.isEmpty() || m_entries.contains(path); }
    bool isFolder(const QString &path) const { return path.isEmpty() || (exists(path) && m_entries[path].isDir); }
    bool isFile(const QString &path) const { return !path.isEmpty() && exists(path) && !m_entries[path].isDir; }
    const FakeEntry *entry(const QString &path) const;
    std::optional<QByteArray> fileData(const QString &path) const;

    // Direct children of a folder, sorted by path.
    QStringList children(const QString &folder) const;
    // Every path in the tree, sorted (the root not included).
    QStringList paths() const { return m_entries.keys(); }

    // Removes the entry and everything below it; false when it does not exist or is the root.
    bool remove(const QString &path);

    enum class MoveResult { Moved, NoSource, DestinationExists, NoParent, Invalid };
    MoveResult move(const QString &source, const QString &destination, bool overwrite);

    void clear() { m_entries.clear(); }

private:
    bool placeFile(const QString &path, FakeEntry entry);
    QMap<QString, FakeEntry> m_entries;
};

} // namespace loomcast::test
