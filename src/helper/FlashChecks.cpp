#include "FlashChecks.h"

#include "HelperProtocol.h"

#include <QFile>
#include <QRegularExpression>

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

// Removable media, or a device below a USB or MMC host in the device tree.
bool isOnRemovableTransport(const FlashEnvironment &env, const QString &name)
{
    if (KernelView::blockAttribute(env.sysfsRoot, name, QStringLiteral("removable")) == QByteArray("1"))
        return true;
    const QStringList segments = KernelView::canonicalDevicePath(env.sysfsRoot, name).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.startsWith(QLatin1String("usb")) || segment.startsWith(QLatin1String("mmc")))
            return true;
    }
    return false;
}

int closeAndKeepErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return saved;
}

} // namespace

bool isRemovableMediaMountPoint(const QString &mountPoint)
{
    return mountPoint == QLatin1String("/mnt") || mountPoint.startsWith(QLatin1String("/mnt/")) ||
           mountPoint.startsWith(QLatin1String("/media/")) || mountPoint.startsWith(QLatin1String("/run/media/"));
}

HelperResult<FlashTarget> validateFlashTarget(const QString &target, const FlashEnvironment &env)
{
    static const QRegularExpression wholePath(QStringLiteral("^/dev/([a-z][a-z0-9]{0,31})$"));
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
    } else if (!isOnRemovableTransport(env, result.name)) {
        return invalidTarget();
    }
    if (KernelView::blockAttribute(env.sysfsRoot, result.name, QStringLiteral("ro")) != QByteArray("0"))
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
    const HelperResult<QString> resolved = resolveRealPath(source);
    if (!resolved)
        return std::unexpected(resolved.error());
    if (!isInAllowedStagingDirectory(*resolved, env.stagingDirectory))
        return helperFail(HelperProtocol::SourceNotInStaging,
                          QStringLiteral("Source path not in allowed staging directory"));
    if (!resolved->toLower().endsWith(QLatin1String(".gz")))
        return helperFail(HelperProtocol::SourceNotGzip, QStringLiteral("Source must be a .gz file"));

    // O_NONBLOCK so that a FIFO in the staging folder cannot block the open; it is
    // refused below as not a regular file.
    const int fd =
        ::open(QFile::encodeName(*resolved).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
