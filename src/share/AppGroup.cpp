/*
 * Finds and creates the folders shared by the program and the share command, and tells which batch
 * folders were left behind. The path helpers build on each other: the container, then a named
 * folder in it, then a new batch folder, each passing an error on to its caller. A new batch
 * folder gets a hidden note with its maker's process identity; staleShareBatches() later compares
 * such notes with the running processes and also applies an age limit. No state is kept between
 * calls except what lies on the disk.
 */
#include "AppGroup.h"

#include "common/Clock.h"
#include "common/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

namespace loomcast {

namespace {

Error ioError(const QString &text)
{
    return Error(Error::Kind::Io, text);
}

// Names the process that made a batch folder; hidden, so it is never taken for a shared item.
const QString ownerFileName = QStringLiteral(".owner");

// "<pid> <start time> <boot id>" of a running process, empty when there is none: a process id
// alone may be reused, the start time (clock ticks since boot) and the boot make it unique.
QByteArray processIdentity(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.read(4096);
    // The command name may hold spaces and parentheses: the fields after it follow the last ")".
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    // Skips the parenthesis and the space after it. For "42 (a b) S 1 …" the list starts with "S",
    // the 3rd field, so the 22nd is at index 22 - 3 = 19.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    constexpr qsizetype startTimeField = 19; // the 22nd field; the list starts at the 3rd
    if (fields.size() <= startTimeField)
        return {};
    QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    const QByteArray bootID = boot.open(QIODevice::ReadOnly) ? boot.read(64).trimmed() : QByteArray();
    return QByteArray::number(pid) + ' ' + fields.at(startTimeField) + ' ' + bootID;
}

} // namespace

bool isOrphanedShareBatch(const QString &folder)
{
    QFile owner(QDir(folder).filePath(ownerFileName));
    if (!owner.open(QIODevice::ReadOnly))
        return false;
    const QByteArray recorded = owner.read(256).trimmed();
    bool ok = false;
    // An empty note, as written when the identity could not be read, gives no number; ok is then
    // false and the folder is not taken for orphaned.
    const qint64 pid = recorded.left(recorded.indexOf(' ')).toLongLong(&ok);
    // A process that has ended gives an empty identity, which differs from the note. If its id was
    // reused, the start time differs: a note with id 812 and start 5000 does not match a process
    // 812 started at 9100.
    return ok && processIdentity(pid) != recorded;
}

Result<QString> appGroupContainerURL()
{
    const QString container = Paths::appGroupContainer();
    if (container.isEmpty())
        return fail(Error(Error::Domain::AppGroup, Error::Kind::Io, QStringLiteral("App Group containerURL is nil."),
                          appGroupMissingCode));
    return container;
}

Result<QString> appGroupFolder(const QString &name)
{
    Result<QString> container = appGroupContainerURL();
    if (!container)
        return container;
    const QString path = QDir(*container).filePath(name);
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        return fail(ioError(QStringLiteral("The folder “%1” could not be created.").arg(name)));
    return path;
}

Result<QString> shareInboxURL()
{
    return appGroupFolder(QLatin1String(shareInboxFolderName));
}

Result<QString> shareProcessingURL()
{
    return appGroupFolder(QLatin1String(shareProcessingFolderName));
}

Result<QString> makeShareBatchFolder()
{
    Result<QString> processing = shareProcessingURL();
    if (!processing)
        return processing;
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString path = QDir(*processing).filePath(name);
    if (!QDir().mkpath(path))
        return fail(ioError(QStringLiteral("The folder “%1” could not be created.").arg(name)));
    // The result may be ignored: without a note the folder is never reported as orphaned, and only
    // its age can make it stale.
    noteFolderOwner(path);
    return path;
}

bool noteFolderOwner(const QString &folder)
{
    const QByteArray identity = processIdentity(QCoreApplication::applicationPid());
    QFile owner(QDir(folder).filePath(ownerFileName));
    // NewOnly makes opening fail when a note is already there, so an existing owner is never
    // overwritten.
    if (!owner.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    if (owner.write(identity) == identity.size() && owner.flush()) {
        owner.close();
        // Checked after close() because closing can itself report a write error.
        if (owner.error() == QFileDevice::NoError)
            return true;
    }
    owner.close();
    // A note cut short would match no running process and make the folder look orphaned while its
    // maker still works, so no note is better than a partial one.
    owner.remove();
    return false;
}

QStringList staleShareBatches(int olderThanHours)
{
    // The cast comes before the multiplication, so large hour counts do not overflow an int. For
    // 24 hours the cutoff lies 86400 seconds back.
    const QDateTime cutoff = Clock::current().now().addSecs(-qint64(olderThanHours) * 3600);
    const Result<QString> folder = shareProcessingURL();
    const Result<QStringList> entries = folder ? listShareFolder(*folder) : Result<QStringList>(QStringList());
    QStringList stale;
    if (!entries)
        return stale;
    for (const QString &entry : *entries) {
        const QFileInfo info(entry);
        // isDir() follows symbolic links, so a link to a folder has to be ruled out separately.
        if (!info.isDir() || info.isSymLink())
            continue;
        const QDateTime changed = info.lastModified();
        // An unreadable time counts as stale. The age limit applies even if the maker still runs;
        // the note is read only for folders recent enough to pass it.
        if (!changed.isValid() || changed < cutoff || isOrphanedShareBatch(entry))
            stale.append(entry);
    }
    return stale;
}

Result<QStringList> listShareFolder(const QString &folder)
{
    const QDir dir(folder);
    // entryInfoList() gives an empty list for a folder it cannot read, so this is tested first to
    // tell a failure from an empty folder.
    if (!dir.exists() || !dir.isReadable())
        return fail(ioError(QStringLiteral("The folder “%1” could not be read.").arg(dir.dirName())));
    // Hidden entries are left out because QDir::Hidden is not asked for; this keeps the owner note
    // out of the list.
    const QFileInfoList infos = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QStringList paths;
    paths.reserve(infos.size());
    for (const QFileInfo &info : infos)
        paths.append(info.absoluteFilePath());
    return paths;
}

std::optional<QString> appGroupSettingsPath()
{
    Result<QString> container = appGroupContainerURL();
    // The container is created here because appGroupContainerURL() only names it, and a settings
    // file needs an existing folder.
    if (!container || !QDir().mkpath(*container))
        return std::nullopt;
    return QDir(*container).filePath(QStringLiteral("settings.ini"));
}

} // namespace loomcast
