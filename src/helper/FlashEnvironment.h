#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <sys/types.h>

namespace loomcast {

// Delays of a write job. Tests shrink them.
struct FlashTimings
{
    std::chrono::milliseconds unmountPause{600};
    std::chrono::milliseconds openRetryPause{500};
    std::chrono::milliseconds progressInterval{200};
};

// Everything a job needs to know about its caller and the machine. The roots of the kernel's
// view (sysfs, procfs, /dev) are parameters so that tests can give the checks fake trees.
struct FlashEnvironment
{
    uid_t callerUid = 0;
    QString stagingDirectory; // the caller's staging folder, links resolved; empty: nothing is allowed
    // The same folder as the application names it (links not resolved), for the check of a
    // source path as written; empty: only `stagingDirectory` counts.
    QString stagingFolderAsNamed;
    QString sysfsRoot = QStringLiteral("/sys");
    QString procRoot = QStringLiteral("/proc");
    QString devRoot = QStringLiteral("/dev");
    bool allowLoopDevices = false;
    QString umountProgram = QStringLiteral("/usr/bin/umount");
    QString partxProgram = QStringLiteral("/usr/bin/partx");
    FlashTimings timings;
    // How the target is opened; ::open when empty. Tests count or fail attempts with it.
    std::function<int(const QByteArray &path, int flags)> openTarget;
    // How blocks are written; ::write when empty. Tests make it fail or stall with it.
    std::function<ssize_t(int fd, const void *data, size_t size)> writeTarget;
};

inline constexpr int kTargetOpenAttempts = 4;
inline constexpr qsizetype kWriteBlockBytes = 4 * 1024 * 1024;

} // namespace loomcast
