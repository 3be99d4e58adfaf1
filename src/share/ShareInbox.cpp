#include "ShareInbox.h"

#include "share/AppGroup.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdio.h> // renameat2, RENAME_NOREPLACE
#include <sys/stat.h>
#include <unistd.h>

namespace loomcast::ShareInbox {

namespace {

Error copyError(const QString &source, const QString &reason)
{
    return Error(Error::Kind::Io, QStringLiteral("“%1” could not be copied: %2").arg(source, reason));
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a descriptor when it goes out of scope.
struct Fd
{
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Length of the valid UTF-8 sequence at `i`, or 0 when the byte there does not start one.
qsizetype utf8SequenceAt(const QByteArray &text, qsizetype i)
{
    const auto byte = [&text](qsizetype k) { return quint8(text.at(k)); };
    const quint8 lead = byte(i);
    if (lead < 0x80)
        return 1;
    // The lead byte gives the length, its first bits and the smallest point of that length.
    struct Form
    {
        quint8 mask;
        quint8 bits;
        qsizetype length;
        quint32 smallest;
    };
    static constexpr Form forms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
    const Form *form =
        std::find_if(std::begin(forms), std::end(forms), [lead](const Form &f) { return (lead & f.mask) == f.bits; });
    if (form == std::end(forms))
        return 0;
    const qsizetype length = form->length;
    const quint32 smallest = form->smallest;
    quint32 point = lead & quint8(~form->mask);
    if (i + length > text.size())
        return 0;
    for (qsizetype k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and points past Unicode are no text either.
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// `name` as text, each byte that is not text written as "\xNN" (so that two such names differ
// on screen as they do on disk).
QString readableName(const QByteArray &name)
{
    QString out;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype length = utf8SequenceAt(name, i);
        if (length == 0)
            out += QStringLiteral("\\x") + QString::number(quint8(name.at(i)), 16).toUpper().rightJustified(2, u'0');
        else
            out += QString::fromUtf8(name.mid(i, length));
        i += length == 0 ? 1 : length;
    }
    return out;
}

// The last component of a path given as bytes ("a/b/" gives "b").
QByteArray lastComponent(const QByteArray &path)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

enum class Copied { Yes, LeftOut };

class Copier
{
public:
    explicit Copier(ShareReport &report) : m_report(report) {}

    // Copies the regular file open at `source` (already checked) to the new file `destination`.
    VoidResult copyData(int source, const QString &sourcePath, const QString &destination, mode_t mode)
    {
        const QByteArray target = QFile::encodeName(destination);
        Fd out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (mode & 0777) | 0600));
        if (out.fd < 0)
            return fail(copyError(sourcePath, errnoText(errno)));
        constexpr size_t chunk = 1 << 20;
        const std::unique_ptr<char[]> buffer(new char[chunk]);
        for (;;) {
            const ssize_t got = ::read(source, buffer.get(), chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return fail(copyError(sourcePath, errnoText(errno)));
            if (got == 0)
                break;
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(out.fd, buffer.get() + done, size_t(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put < 0)
                    return fail(copyError(sourcePath, errnoText(errno)));
                done += put;
            }
        }
        const int closed = ::close(out.fd);
        out.fd = -1;
        if (closed != 0)
            return fail(copyError(sourcePath, errnoText(errno)));
        return {};
    }

    // One item: `at` is opened relative to `dirFd` (or is a whole path when dirFd is AT_FDCWD).
    // Inside a shared folder (`inside`), links are not followed and are left out.
    Result<Copied> copyItem(int dirFd, const QByteArray &at, const QString &sourcePath, const QString &destination,
                            bool inside)
    {
        struct stat st = {};
        if (::fstatat(dirFd, at.constData(), &st, inside ? AT_SYMLINK_NOFOLLOW : 0) != 0)
            return fail(copyError(sourcePath, errnoText(errno)));
        if (S_ISLNK(st.st_mode)) {
            m_report.leftOutLinks << sourcePath;
            return Copied::LeftOut;
        }
        if (S_ISDIR(st.st_mode))
            return copyFolder(dirFd, at, sourcePath, destination, inside);
        if (!S_ISREG(st.st_mode)) {
            m_report.leftOutOthers << sourcePath;
            return Copied::LeftOut;
        }
        // Opened without waiting (a file swapped for a pipe after the check cannot block us) and
        // checked again on the open descriptor.
        Fd in(
            ::openat(dirFd, at.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (inside ? O_NOFOLLOW : 0)));
        if (in.fd < 0) {
            if (inside && errno == ELOOP) {
                m_report.leftOutLinks << sourcePath;
                return Copied::LeftOut;
            }
            return fail(copyError(sourcePath, errnoText(errno)));
        }
        struct stat opened = {};
        if (::fstat(in.fd, &opened) != 0)
            return fail(copyError(sourcePath, errnoText(errno)));
        if (!S_ISREG(opened.st_mode)) {
            m_report.leftOutOthers << sourcePath;
            return Copied::LeftOut;
        }
        ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
        VoidResult r = copyData(in.fd, sourcePath, destination, opened.st_mode);
        if (!r)
            return fail(r.error());
        return Copied::Yes;
    }

    Result<Copied> copyFolder(int dirFd, const QByteArray &at, const QString &sourcePath, const QString &destination,
                              bool inside)
    {
        Fd folder(::openat(dirFd, at.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (inside ? O_NOFOLLOW : 0)));
        if (folder.fd < 0)
            return fail(copyError(sourcePath, errnoText(errno)));
        if (!QDir().mkdir(destination))
            return fail(copyError(sourcePath, QStringLiteral("the folder could not be created")));
        // The listing gets its own descriptor: closedir() closes it.
        DIR *listing = ::fdopendir(::dup(folder.fd));
        if (!listing)
            return fail(copyError(sourcePath, errnoText(errno)));
        const std::unique_ptr<DIR, int (*)(DIR *)> closer(listing, ::closedir);
        QList<QByteArray> names;
        errno = 0;
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        if (errno != 0)
            return fail(copyError(sourcePath, errnoText(errno)));
        // Names that are text first, under their own names; then the others, each under a text
        // name that none of them took, so that no two items ever meet under one name.
        std::sort(names.begin(), names.end());
        std::stable_partition(names.begin(), names.end(),
                              [](const QByteArray &name) { return validTextName(name) == name; });
        for (const QByteArray &name : std::as_const(names)) {
            const QString child = QFile::decodeName(name);
            const QString childSource = QDir(sourcePath).filePath(child);
            QString target = QDir(destination).filePath(child);
            const QByteArray textName = validTextName(name);
            if (textName != name)
                target = uniqueInboxURL(QString::fromUtf8(textName), destination);
            Result<Copied> r = copyItem(folder.fd, name, childSource, target, true);
            if (!r)
                return r;
            if (*r == Copied::Yes && textName != name)
                m_report.renamed.append({QDir(sourcePath).filePath(readableName(name)), QFileInfo(target).fileName()});
        }
        return Copied::Yes;
    }

private:
    ShareReport &m_report;
};

// Moves `from` to `to` unless something is at `to` (EEXIST then).
bool renameNoReplace(const QString &from, const QString &to, int &error)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    return false;
}

// Moves the staged item into the inbox under the first free name; the destination.
Result<QString> moveIntoInbox(const QString &staged, const QString &name, const QString &inbox)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString destination = uniqueInboxURL(name, inbox);
        int error = 0;
        if (renameNoReplace(staged, destination, error))
            return destination;
        // Another share took that name between the check and the move: take the next one.
        if (error != EEXIST && error != ENOTEMPTY)
            return fail(copyError(name, errnoText(error)));
    }
    return fail(copyError(name, QStringLiteral("no free name in the inbox")));
}

} // namespace

QString uniqueInboxURL(const QString &name, const QString &inbox)
{
    QString single = QFileInfo(name).fileName();
    if (single.isEmpty())
        single = QStringLiteral("shared-file");
    const QDir dir(inbox);
    if (!QFileInfo::exists(dir.filePath(single)) && !QFileInfo(dir.filePath(single)).isSymLink())
        return dir.filePath(single);
    // The last extension only: archive.tar.gz -> archive.tar-2.gz.
    const qsizetype dot = single.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot < single.size() - 1;
    const QString base = hasExtension ? single.left(dot) : single;
    const QString extension = hasExtension ? single.mid(dot + 1) : QString();
    for (qint64 n = 2;; ++n) {
        const QString candidate =
            base + u'-' + QString::number(n) + (extension.isEmpty() ? QString() : u'.' + extension);
        const QString path = dir.filePath(candidate);
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

QByteArray validTextName(const QByteArray &name)
{
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype length = utf8SequenceAt(name, i);
        out += length == 0 ? QByteArray(1, '_') : name.mid(i, length);
        i += length == 0 ? 1 : length;
    }
    return out;
}

void removeLeftoverStaging(const QString &inbox)
{
    const QFileInfoList leftovers =
        QDir(inbox).entryInfoList({QStringLiteral(".share-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &old : leftovers) {
        if (old.isSymLink())
            continue;
        // A folder without a note (its share was killed before writing it) goes after a day.
        if (isOrphanedShareBatch(old.absoluteFilePath()) ||
            old.lastModified().secsTo(QDateTime::currentDateTime()) > 24 * 3600)
            QDir(old.absoluteFilePath()).removeRecursively();
    }
}

Result<ShareReport> copyIntoInbox(const QStringList &sources, const QString &inbox)
{
    QList<QByteArray> paths;
    paths.reserve(sources.size());
    for (const QString &source : sources)
        paths.append(QFile::encodeName(source));
    return copyIntoInbox(paths, inbox);
}

Result<ShareReport> copyIntoInbox(const QList<QByteArray> &sources, const QString &inbox)
{
    // What shares killed mid-copy left behind.
    removeLeftoverStaging(inbox);
    // The private folder: hidden, so the program's inbox check never lists it, and inside the
    // inbox, so that moving out of it is a rename on the same file system. Its note names this
    // process, so that it is removed once this share no longer runs.
    QByteArray pattern = QFile::encodeName(QDir(inbox).filePath(QStringLiteral(".share-XXXXXX")));
    if (!::mkdtemp(pattern.data()))
        return fail(Error(Error::Kind::Io, QStringLiteral("The inbox could not be written: %1").arg(errnoText(errno))));
    const QString staging = QFile::decodeName(pattern);
    noteFolderOwner(staging);
    auto discard = [&staging] { QDir(staging).removeRecursively(); };

    ShareReport report;
    Copier copier(report);
    struct Staged
    {
        QString path;
        QString name;
        QString renamedFrom; // the source, when `name` is not its own
    };
    QList<Staged> staged;
    for (const QByteArray &source : sources) {
        const QString shown = QFile::decodeName(source);
        const QString stagedPath = QDir(staging).filePath(QString::number(staged.size()));
        const Result<Copied> r = copier.copyItem(AT_FDCWD, source, shown, stagedPath, false);
        if (!r) {
            discard();
            return fail(r.error());
        }
        if (*r != Copied::Yes)
            continue;
        const QByteArray name = lastComponent(source);
        const QByteArray textName = validTextName(name);
        staged << Staged{stagedPath,
                         textName == name ? QFileInfo(QDir::cleanPath(shown)).fileName() : QString::fromUtf8(textName),
                         textName == name ? QString() : readableName(source)};
    }

    // The items under their own names go first, so that a name made for one whose name is not
    // text never takes the name of another item of the share (as inside a folder).
    QList<qsizetype> order;
    for (const bool renamed : {false, true}) {
        for (qsizetype i = 0; i < staged.size(); ++i) {
            if (staged.at(i).renamedFrom.isEmpty() != renamed)
                order << i;
        }
    }
    QStringList moved(staged.size());
    QList<qsizetype> done;
    for (const qsizetype i : std::as_const(order)) {
        const Result<QString> r = moveIntoInbox(staged.at(i).path, staged.at(i).name, inbox);
        if (!r) {
            // Put back what already moved, so that the inbox holds nothing of this share.
            for (const qsizetype j : std::as_const(done))
                QDir().rename(moved.at(j), staged.at(j).path);
            discard();
            return fail(r.error());
        }
        moved[i] = *r;
        done << i;
    }
    for (qsizetype i = 0; i < staged.size(); ++i) {
        report.copied << moved.at(i);
        if (!staged.at(i).renamedFrom.isEmpty())
            report.renamed.append({staged.at(i).renamedFrom, QFileInfo(moved.at(i)).fileName()});
    }
    discard();
    return report;
}

namespace {

// The entries of the folder at `folder` (bytes), without "." and "..", in listing order.
QList<QByteArray> entryNames(const QByteArray &folder)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void giveTextNamesBelow(const QByteArray &folder, bool skipHidden, QStringList &renamed)
{
    for (const QByteArray &name : entryNames(folder)) {
        if (skipHidden && name.startsWith('.'))
            continue;
        QByteArray path = folder + '/' + name;
        const QByteArray textName = validTextName(name);
        if (textName != name) {
            // Beside the names already there, which keep theirs.
            for (int attempt = 0; attempt < 1000; ++attempt) {
                const QByteArray target =
                    QFile::encodeName(uniqueInboxURL(QString::fromUtf8(textName), QFile::decodeName(folder)));
                if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
                    renamed << QStringLiteral("%1 -> %2").arg(readableName(path), QFile::decodeName(target));
                    path = target;
                    break;
                }
                if (errno != EEXIST)
                    break;
            }
        }
        struct stat st = {};
        if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            giveTextNamesBelow(path, false, renamed);
    }
}

} // namespace

QStringList giveTextNames(const QString &folder)
{
    QStringList renamed;
    giveTextNamesBelow(QFile::encodeName(folder), true, renamed);
    return renamed;
}

} // namespace loomcast::ShareInbox
