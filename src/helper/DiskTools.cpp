/*
 * Takes a disk's mounts off and makes the kernel read its partition table again, using system
 * tools whose paths come from the environment. Unmounting starts from the mount check in
 * FlashChecks, so a system mount stops it before umount runs. Its failures go back to the caller,
 * while those of the re-read are only logged.
 */
#include "DiskTools.h"

#include "HelperLog.h"
#include "HelperProtocol.h"
#include "ProgramRunner.h"

#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loomcast::DiskTools {

HelperStatus unmountWholeDisk(const FlashTarget &target, const FlashEnvironment &env)
{
    const HelperResult<QList<MountEntry>> mounts = FlashChecks::diskMounts(target, env);
    if (!mounts)
        return std::unexpected(mounts.error());
    // No mounts counts as success; umount without a mount point would report an error.
    if (mounts->isEmpty())
        return {};

    // Deepest mount points first, so that nested mounts come off before their parents.
    QStringList points;
    for (const MountEntry &entry : *mounts)
        points.append(entry.mountPoint);
    points.removeDuplicates();
    // A nested path is longer than its parent, so sorting by length is enough: "/media/a/b" with
    // 10 characters comes before "/media/a" with 8.
    std::sort(points.begin(), points.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });

    const auto outcome = runProgram(env.umountProgram, QStringList{QStringLiteral("--")} + points);
    if (!outcome)
        return std::unexpected(HelperError::plain(outcome.error()));
    if (outcome->exitStatus != 0) {
        qCCritical(lcHelperFlash).noquote() << "umount failed:" << outcome->output;
        return helperFail(HelperProtocol::UnmountFailed, QStringLiteral("umount failed: ") + outcome->output);
    }
    return {};
}

void rereadPartitionTable(const FlashTarget &target, const FlashEnvironment &env)
{
    const QByteArray path = QFile::encodeName(target.devicePath);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Turned into text before logging, because the log calls may change errno.
        const QString error = errnoDescription(errno);
        qCWarning(lcHelperFlash).noquote()
            << "Could not open" << target.devicePath << "to re-read partitions:" << error;
        return;
    }
    struct stat st = {};
    // Asks the open descriptor rather than the path, so the answer is about the very file that the
    // ioctl acts on.
    const bool isBlock = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
    // The kernel refuses this while a partition is in use. That is not final, since partx still
    // gets its turn below.
    if (isBlock && ::ioctl(fd, BLKRRPART) != 0) {
        const QString error = errnoDescription(errno);
        qCInfo(lcHelperFlash).noquote() << "BLKRRPART on" << target.devicePath << "failed:" << error;
    }
    ::close(fd);
    if (!isBlock)
        return;

    const auto outcome = runProgram(env.partxProgram, {QStringLiteral("-u"), target.devicePath});
    if (!outcome)
        qCWarning(lcHelperFlash).noquote() << outcome.error();
    else if (outcome->exitStatus != 0)
        qCInfo(lcHelperFlash).noquote() << "partx -u failed:" << outcome->output;
}

} // namespace loomcast::DiskTools
