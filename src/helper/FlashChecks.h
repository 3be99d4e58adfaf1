#pragma once

#include "FlashEnvironment.h"
#include "HelperError.h"
#include "KernelView.h"

#include <QString>

namespace loomcast {

// A target that passed the whole-disk checks.
struct FlashTarget
{
    QString name;       // kernel name, e.g. "sdb"
    QString path;       // as the caller named it, "/dev/sdb"
    QString devicePath; // where the helper opens it (<devRoot>/sdb)
    BlockDeviceView device;
    qint64 sizeBytes = 0; // the disk's capacity
};

namespace FlashChecks {

// The largest target accepted: no SD card is larger, many backup disks are.
inline constexpr qint64 kMaxTargetBytes = 256'000'000'000;

// "/dev/NAME" of a whole disk (not a partition) that is removable or sits on a USB or MMC
// transport (a loop device only when the environment allows it), is an SD card when it sits on
// an MMC host (no internal eMMC), is not read-only, holds more than 0 and at most
// kMaxTargetBytes bytes, carries no mount outside the removable-media folders and no active
// swap. Code 2 otherwise.
HelperResult<FlashTarget> validateFlashTarget(const QString &target, const FlashEnvironment &env);

// Mounts of the disk or its partitions. Code 2 when one of them is a system mount (anything
// outside /media, /run/media and /mnt) or when the mount table cannot be read.
HelperResult<QList<MountEntry>> diskMounts(const FlashTarget &target, const FlashEnvironment &env);
bool isRemovableMediaMountPoint(const QString &mountPoint);

// An open, read-only, close-on-exec descriptor of the staged image after the owner, type and
// permission checks (codes 101 to 107 and 110). The path as written must lie in the staging
// folder before anything is resolved (101, whether it exists or not); the resolved path is then
// opened without following a link in any component. The caller owns the descriptor.
HelperResult<int> validateFlashSource(const QString &source, const FlashEnvironment &env);

// The path with every symbolic link resolved (code 110 on failure).
HelperResult<QString> resolveRealPath(const QString &path);
bool isInAllowedStagingDirectory(const QString &resolvedPath, const QString &stagingDirectory);

// HelperProtocol::stagingFolderForUid(uid) with symbolic links resolved when it exists; empty
// when the user is unknown.
QString stagingDirectoryForUid(uid_t uid);

} // namespace FlashChecks
} // namespace loomcast
