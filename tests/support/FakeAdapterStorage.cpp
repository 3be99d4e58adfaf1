/*
 * Keeps a folder tree as a flat map from full path to entry, and large bodies as files on disk.
 * Folders hold no child lists: listing compares each key's parent, while removal and moves match
 * keys by a prefix that ends in a slash. Both ways of adding a file go through placeFile, which
 * creates missing parent folders first. Spooled entries share ownership of a FakeSpool, whose
 * destructor deletes the disk file once the last reference is gone.
 */
#include "FakeAdapterStorage.h"

namespace loomcast::test {

namespace {
// An unset time becomes the current one, and fractions are dropped: 10:20:30.750 is stored as
// 10:20:30.
QDateTime stamp(QDateTime modified)
{
    if (!modified.isValid())
        modified = QDateTime::currentDateTimeUtc();
    modified = modified.toUTC();
    return QDateTime::fromSecsSinceEpoch(modified.toSecsSinceEpoch(), Qt::UTC);
}
} // namespace

// m_file must use m_path, as the parameter has been moved from; this relies on m_path being
// declared first.
FakeSpool::FakeSpool(QString path) : m_path(std::move(path)), m_file(m_path) {}

FakeSpool::~FakeSpool()
{
    // Closed first because Windows does not normally delete an open file.
    m_file.close();
    QFile::remove(m_path);
}

QByteArray FakeSpool::read(qint64 offset, qint64 length) const
{
    // A separate handle leaves the position of m_file alone.
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    return f.read(length);
}

bool FakeStorage::isValidPath(const QString &path)
{
    if (path.isEmpty())
        return true;
    // Splitting /a, a/ or a//b yields an empty name, which is how stray slashes are caught.
    for (const QString &name : path.split(QLatin1Char('/'))) {
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return false;
        for (QChar c : name) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return false;
        }
    }
    return true;
}

QString FakeStorage::parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString FakeStorage::nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString FakeStorage::join(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

bool FakeStorage::addFolder(const QString &path, QDateTime modified)
{
    if (path.isEmpty())
        return true;
    if (!isValidPath(path) || isFile(path))
        return false;
    // Parents come first, down from the root; a folder is not inserted until the call for its
    // parent has succeeded.
    if (!addFolder(parentOf(path), modified))
        return false;
    if (!m_entries.contains(path)) {
        FakeEntry e;
        e.isDir = true;
        e.modified = stamp(modified);
        m_entries.insert(path, e);
    }
    return true;
}

bool FakeStorage::placeFile(const QString &path, FakeEntry entry)
{
    // addFolder comes last because it changes the tree: a path refused by the earlier checks
    // leaves no new folders behind.
    if (path.isEmpty() || !isValidPath(path) || isFolder(path) || !addFolder(parentOf(path)))
        return false;
    m_entries.insert(path, std::move(entry));
    return true;
}

bool FakeStorage::addFile(const QString &path, QByteArray data, QDateTime modified)
{
    FakeEntry e;
    e.modified = stamp(modified);
    e.size = data.size();
    e.data = std::move(data);
    return placeFile(path, std::move(e));
}

bool FakeStorage::addSpooledFile(const QString &path, std::shared_ptr<FakeSpool> spool, qint64 offset, qint64 size,
                                 QDateTime modified)
{
    FakeEntry e;
    e.modified = stamp(modified);
    e.size = size;
    e.spool = std::move(spool);
    e.spoolOffset = offset;
    return placeFile(path, std::move(e));
}

const FakeEntry *FakeStorage::entry(const QString &path) const
{
    auto it = m_entries.constFind(path);
    return it == m_entries.constEnd() ? nullptr : &*it;
}

std::optional<QByteArray> FakeStorage::fileData(const QString &path) const
{
    const FakeEntry *e = entry(path);
    if (!e || e->isDir)
        return std::nullopt;
    if (e->spool)
        return e->spool->read(e->spoolOffset, e->size);
    return e->data;
}

QStringList FakeStorage::children(const QString &folder) const
{
    QStringList out;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        if (parentOf(it.key()) == folder)
            out.append(it.key());
    }
    return out;
}

bool FakeStorage::remove(const QString &path)
{
    if (path.isEmpty() || !m_entries.contains(path))
        return false;
    // The slash keeps a sibling such as ab when a is removed.
    const QString prefix = path + QLatin1Char('/');
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it.key() == path || it.key().startsWith(prefix))
            it = m_entries.erase(it);
        else
            ++it;
    }
    return true;
}

FakeStorage::MoveResult FakeStorage::move(const QString &source, const QString &destination, bool overwrite)
{
    if (source.isEmpty() || destination.isEmpty() || !isValidPath(source) || !isValidPath(destination) ||
        destination == source || destination.startsWith(source + QLatin1Char('/')))
        return MoveResult::Invalid;
    if (!m_entries.contains(source))
        return MoveResult::NoSource;
    if (!isFolder(parentOf(destination)))
        return MoveResult::NoParent;
    if (exists(destination)) {
        if (!overwrite)
            return MoveResult::DestinationExists;
        remove(destination);
    }
    const QString prefix = source + QLatin1Char('/');
    QMap<QString, FakeEntry> moved;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it.key() == source || it.key().startsWith(prefix)) {
            // Moving a to b/x turns a/f into b/x/f: the tail /f is kept. Renamed entries wait in a
            // second map so that the loop cannot meet them again.
            moved.insert(destination + it.key().mid(source.size()), std::move(*it));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    m_entries.insert(moved);
    return MoveResult::Moved;
}

} // namespace loomcast::test
