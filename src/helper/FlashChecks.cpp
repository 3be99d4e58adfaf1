#include "FlashChecks.h"

#include "HelperProtocol.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loomcast::FlashChecks {

namespace {

std::unexpected<HelperError> invalidTarget()
{
    return helperFail(
        HelperProtocol::InvalidTarget,
        QStringLiteral("Target must be a whole removable disk such as /dev/sdX or /dev/mmcblkN (no partitions)"));
}

bool isLoopName(const QString &name)
{
    static const QRegularExpression loop(QStringLiteral("^loop[0-9]+$"));
    return loop.match(name).hasMatch();
}

bool hasSegmentStartingWith(const QStringList &segments, QLatin1String prefix)
{
    return std::any_of(segments.cbegin(), segments.cend(),
                       [prefix](const QString &segment) { return segment.startsWith(prefix); });
}

// Removable media, or a device below a USB or MMC host in the device tree.
bool isOnRemovableTransport(const FlashEnvironment &env, const QString &name)
{
    if (KernelView::blockAttribute(env.sysfsRoot, name, QStringLiteral("removable")) == QByteArray("1"))
        return true;
    const QStringList segments = KernelView::canonicalDevicePath(env.sysfsRoot, name).split(QLatin1Char('/'));
    return hasSegmentStartingWith(segments, QLatin1String("usb")) ||
           hasSegmentStartingWith(segments, QLatin1String("mmc"));
}

// A device on an MMC host (not behind USB) must be an SD card: internal eMMC says "MMC".
bool isMmcButNotSdCard(const FlashEnvironment &env, const QString &name)
{
    const QStringList segments = KernelView::canonicalDevicePath(env.sysfsRoot, name).split(QLatin1Char('/'));
    const bool onMmcHost =
        name.startsWith(QLatin1String("mmcblk")) || (hasSegmentStartingWith(segments, QLatin1String("mmc")) &&
                                                     !hasSegmentStartingWith(segments, QLatin1String("usb")));
    return onMmcHost &&
           KernelView::blockAttribute(env.sysfsRoot, name, QStringLiteral("device/type")) != QByteArray("SD");
}

// A card holds something and is not larger than kMaxTargetBytes; an empty card-reader slot
// shows 0. The kernel counts in 512-byte sectors whatever the medium's own sector size.
// The card's size in bytes, or 0 when it fails that rule.
qint64 cardSize(const FlashEnvironment &env, const QString &name)
{
    const std::optional<QByteArray> sectors = KernelView::blockAttribute(env.sysfsRoot, name, QStringLiteral("size"));
    bool ok = false;
    const qulonglong count = sectors ? sectors->toULongLong(&ok) : 0;
    return ok && count > 0 && count <= qulonglong(kMaxTargetBytes / 512) ? qint64(count) * 512 : 0;
}

int closeAndKeepErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return saved;
}

// Opens the absolute path `resolved` one component at a time from "/", never following a
// symbolic link: a folder swapped for a link after realpath makes the open fail (ELOOP or
// ENOTDIR) instead of reaching another file. -1 with errno on failure.
int openWithoutLinks(const QByteArray &resolved, int flags)
{
    const QList<QByteArray> parts = resolved.split('/');
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    QList<QByteArray> names;
    for (const QByteArray &part : parts) {
        if (!part.isEmpty())
            names.append(part);
    }
    if (names.isEmpty()) {
        ::close(folder);
        errno = EISDIR;
        return -1;
    }
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        const int next = ::openat(folder, names.at(i).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        closeAndKeepErrno(folder);
        if (next < 0)
            return -1;
        folder = next;
    }
    const int fd = ::openat(folder, names.last().constData(), flags | O_NOFOLLOW);
    closeAndKeepErrno(folder);
    return fd;
}

// The path with "." and ".." taken away as text, without looking at the file system.
QString lexicallyClean(const QString &path)
{
    QStringList kept;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

bool isInStaging(const QString &path, const FlashEnvironment &env)
{
    return isInAllowedStagingDirectory(path, env.stagingDirectory) ||
           isInAllowedStagingDirectory(path, env.stagingFolderAsNamed);
}

// Whether a component of `source` below the staging folder is a symbolic link now.
bool passesThroughLink(const QString &source, const FlashEnvironment &env)
{
    for (qsizetype end = source.indexOf(QLatin1Char('/'), 1);; end = source.indexOf(QLatin1Char('/'), end + 1)) {
        const QString prefix = end < 0 ? source : source.left(end);
        struct stat st = {};
        if (isInStaging(lexicallyClean(prefix), env) && ::lstat(QFile::encodeName(prefix).constData(), &st) == 0 &&
            S_ISLNK(st.st_mode))
            return true;
        if (end < 0)
            return false;
    }
}

} // namespace

bool isRemovableMediaMountPoint(const QString &mountPoint)
{
    return mountPoint == QLatin1String("/mnt") || mountPoint.startsWith(QLatin1String("/mnt/")) ||
           mountPoint.startsWith(QLatin1String("/media/")) || mountPoint.startsWith(QLatin1String("/run/media/"));
}

HelperResult<FlashTarget> validateFlashTarget(const QString &target, const FlashEnvironment &env)
{
    // Anchored at the very end: "$" alone would also accept a trailing newline.
    static const QRegularExpression wholePath(
        QRegularExpression::anchoredPattern(QStringLiteral("/dev/([a-z][a-z0-9]{0,31})")));
    const QRegularExpressionMatch match = wholePath.match(target);
    if (!match.hasMatch())
        return invalidTarget();

    FlashTarget result;
    result.name = match.captured(1);
    result.path = target;
    result.devicePath = env.devRoot + QLatin1Char('/') + result.name;

    if (!KernelView::blockDeviceExists(env.sysfsRoot, result.name) ||
        KernelView::isPartition(env.sysfsRoot, result.name))
        return invalidTarget();
    if (isLoopName(result.name)) {
        if (!env.allowLoopDevices)
            return invalidTarget();
    } else if (!isOnRemovableTransport(env, result.name) || isMmcButNotSdCard(env, result.name)) {
        return invalidTarget();
    }
    if (KernelView::blockAttribute(env.sysfsRoot, result.name, QStringLiteral("ro")) != QByteArray("0"))
        return invalidTarget();
    result.sizeBytes = cardSize(env, result.name);
    if (result.sizeBytes == 0)
        return invalidTarget();

    result.device = KernelView::blockDevice(env.sysfsRoot, result.name);
    if (result.device.devNumber.isEmpty())
        return invalidTarget();

    const HelperResult<QList<MountEntry>> mounts = diskMounts(result, env);
    if (!mounts)
        return std::unexpected(mounts.error());

    QStringList deviceNodes{QStringLiteral("/dev/") + result.name};
    for (const QString &partition : std::as_const(result.device.partitionNames))
        deviceNodes.append(QStringLiteral("/dev/") + partition);
    const QStringList swaps = KernelView::readSwaps(env.procRoot);
    for (const QString &swap : swaps) {
        if (deviceNodes.contains(swap))
            return invalidTarget();
    }
    return result;
}

HelperResult<QList<MountEntry>> diskMounts(const FlashTarget &target, const FlashEnvironment &env)
{
    const std::optional<QList<MountEntry>> table = KernelView::readMountInfo(env.procRoot);
    if (!table)
        return invalidTarget();
    QList<MountEntry> mounts;
    for (const MountEntry &entry : *table) {
        if (!target.device.devNumbers.contains(entry.devNumber))
            continue;
        if (!isRemovableMediaMountPoint(entry.mountPoint))
            return invalidTarget();
        mounts.append(entry);
    }
    return mounts;
}

HelperResult<QString> resolveRealPath(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || encoded.contains('\0'))
        return helperFail(HelperProtocol::RealpathFailed,
                          QStringLiteral("realpath failed: ") + errnoDescription(ENOENT));
    char *resolved = ::realpath(encoded.constData(), nullptr);
    if (resolved == nullptr)
        return helperFail(HelperProtocol::RealpathFailed,
                          QStringLiteral("realpath failed: ") + errnoDescription(errno));
    const QString result = QString::fromUtf8(resolved);
    std::free(resolved);
    return result;
}

bool isInAllowedStagingDirectory(const QString &resolvedPath, const QString &stagingDirectory)
{
    if (!stagingDirectory.startsWith(QLatin1Char('/')))
        return false;
    QString folder = stagingDirectory;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString prefix = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
    return resolvedPath.size() > prefix.size() && resolvedPath.startsWith(prefix);
}

HelperResult<int> validateFlashSource(const QString &source, const FlashEnvironment &env)
{
    // The prefix is checked on the text first, before anything is resolved: the codes must not
    // tell the caller whether a path exists in folders it cannot read.
    const auto notInStaging = [] {
        return helperFail(HelperProtocol::SourceNotInStaging,
                          QStringLiteral("Source path not in allowed staging directory"));
    };
    if (!source.startsWith(QLatin1Char('/')) || !isInStaging(lexicallyClean(source), env))
        return notInStaging();
    const HelperResult<QString> resolved = resolveRealPath(source);
    // A link in the staging folder may lead anywhere: whether its target exists must not show.
    if (!resolved)
        return passesThroughLink(source, env) ? notInStaging() : std::unexpected(resolved.error());
    if (!isInAllowedStagingDirectory(*resolved, env.stagingDirectory))
        return notInStaging();
    if (!resolved->toLower().endsWith(QLatin1String(".gz")))
        return helperFail(HelperProtocol::SourceNotGzip, QStringLiteral("Source must be a .gz file"));

    // O_NONBLOCK so that a FIFO in the staging folder cannot block the open; it is
    // refused below as not a regular file.
    const int fd = openWithoutLinks(QFile::encodeName(*resolved), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return helperFail(HelperProtocol::SourceOpenFailed,
                          QStringLiteral("Failed to open source file (O_NOFOLLOW): ") + errnoDescription(errno));
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        const int error = closeAndKeepErrno(fd);
        return helperFail(HelperProtocol::SourceStatFailed, QStringLiteral("fstat failed: ") + errnoDescription(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return helperFail(HelperProtocol::SourceNotRegular, QStringLiteral("Source is not a regular file"));
    }
    if (st.st_uid != env.callerUid) {
        ::close(fd);
        return helperFail(HelperProtocol::SourceOwnerMismatch, QStringLiteral("Source file owner mismatch"));
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return helperFail(HelperProtocol::SourceTooPermissive,
                          QStringLiteral("Source file permissions too permissive"));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

QString stagingDirectoryForUid(uid_t uid)
{
    const QString folder = HelperProtocol::stagingFolderForUid(uid);
    if (folder.isEmpty())
        return {};
    const HelperResult<QString> resolved = resolveRealPath(folder);
    return resolved ? *resolved : folder;
}

} // namespace loomcast::FlashChecks
