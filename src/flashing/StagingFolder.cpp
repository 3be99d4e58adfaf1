/*
 * Manages the folder where downloaded images are staged: where it lies, what its files are called,
 * and when they are removed. Paths are derived afresh from stagingDirectory() on each call, and
 * the deletions here go through removeIfExists(), which treats a missing file as success, so
 * cleanups can be repeated. For each platform there is a container, a gzip file and a ".tmp"
 * sibling of each. The synchronous delete methods return the first error, while the cleanup and
 * background ones only log it.
 */
#include "StagingFolder.h"

#include "FlashErrors.h"
#include "common/Clock.h"
#include "common/Logging.h"
#include "helper/HelperProtocol.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace loomcast {

namespace {

const QString legacyContainer = QStringLiteral("loomcast_latest.loom.image");
const QString legacyGzip = QStringLiteral("loomcast_latest.img.gz");
const QString tmpSuffix = QStringLiteral(".tmp");

std::optional<QString> withSuffix(const std::optional<QString> &path, const QString &suffix)
{
    if (!path)
        return std::nullopt;
    return *path + suffix;
}

// Status of `path` without following a final symbolic link; errno of a failure.
int lstatOf(const QString &path, struct stat &st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? 0 : errno;
}

// Follows links, unlike lstatOf(): size and age are those of the target, whereas removal must act
// on the link itself.
int statOf(const QString &path, struct stat &st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? 0 : errno;
}

QString removeText()
{
    return QCoreApplication::translate("FlashStore", "Removing");
}

} // namespace

// The loops over staged files run on this list, so images of a platform absent here are neither
// listed nor aged out.
const QStringList &StagingFolder::platforms()
{
    static const QStringList list{QStringLiteral("linux/armv6"), QStringLiteral("linux/arm64")};
    return list;
}

// Dropping the prefix also drops the slash, which would otherwise turn the file name into a
// subfolder path: "linux/arm64" leads to "loomcast_latest_arm64.loom.image".
QString StagingFolder::shortPlatform(const QString &platform)
{
    QString s = platform;
    return s.remove(QStringLiteral("linux/"));
}

QString StagingFolder::containerName(const QString &platform)
{
    return QStringLiteral("loomcast_latest_") + shortPlatform(platform) + QStringLiteral(".loom.image");
}

QString StagingFolder::gzipName(const QString &platform)
{
    return QStringLiteral("loomcast_latest_") + shortPlatform(platform) + QStringLiteral(".img.gz");
}

std::optional<QString> StagingFolder::defaultLocation()
{
    // The helper accepts sources only from this folder, so the environment must not move it.
    const QString folder = HelperProtocol::stagingFolderForUid(::getuid());
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

Result<quint64> StagingFolder::volumeFreeBytes(const QString &folder)
{
    struct statvfs vfs
    {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &vfs) != 0)
        return fail(
            FlashError::fileSystem(QCoreApplication::translate("FlashStore", "Reading free space of"), folder, errno));
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Widening before
    // the product matters where these types have 32 bits: 2,000,000 blocks of 4096 bytes make
    // 8,192,000,000.
    return quint64(vfs.f_bavail) * quint64(vfs.f_frsize);
}

StagingFolder::StagingFolder() : m_freeSpace(&StagingFolder::volumeFreeBytes) {}

// An empty location does not fall back to the per-user folder, because m_fixed is set either way.
StagingFolder::StagingFolder(const QString &location) : m_fixed(true), m_freeSpace(&StagingFolder::volumeFreeBytes)
{
    if (!location.isEmpty())
        m_location = location;
}

std::optional<QString> StagingFolder::stagingDirectory() const
{
    return m_fixed ? m_location : defaultLocation();
}

Result<QString> StagingFolder::ensureStagingDirectory() const
{
    const auto dir = stagingDirectory();
    if (!dir)
        return fail(FlashError::stagingUnavailable());
    const QByteArray native = QFile::encodeName(*dir);
    struct stat st
    {
    };
    if (statOf(*dir, st) != 0) {
        // Only the parents are made with mkpath(); the folder itself is made by mkdir() with mode
        // 0700, so it is private from its first moment. EEXIST is accepted because another process
        // may create it in between.
        if (!QDir().mkpath(QFileInfo(*dir).absolutePath()))
            return fail(FlashError::stagingUnavailable());
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return fail(FlashError::fileSystem(QCoreApplication::translate("FlashStore", "Creating"), *dir, errno));
    }
    // Runs for an existing folder too, which resets permissions that were widened since, and it
    // undoes any bits the umask took from mkdir().
    if (::chmod(native.constData(), 0700) != 0)
        return fail(FlashError::fileSystem(QCoreApplication::translate("FlashStore", "Protecting"), *dir, errno));
    return *dir;
}

// No path means no staging folder and hence nothing to delete, which counts as success. A link is
// unlinked without touching its target, because the type comes from lstatOf().
VoidResult StagingFolder::removeIfExists(const std::optional<QString> &file)
{
    if (!file)
        return {};
    struct stat st
    {
    };
    if (const int err = lstatOf(*file, st); err != 0) {
        if (err == ENOENT)
            return {};
        return fail(FlashError::fileSystem(removeText(), *file, err));
    }
    if (S_ISDIR(st.st_mode)) {
        // removeRecursively() reports only true or false, so a general I/O error is given instead
        // of an errno.
        if (!QDir(*file).removeRecursively())
            return fail(FlashError::fileSystem(removeText(), *file, EIO));
        return {};
    }
    // ENOENT here means that something else removed the file after the status check, which is the
    // wanted result.
    if (::unlink(QFile::encodeName(*file).constData()) != 0 && errno != ENOENT)
        return fail(FlashError::fileSystem(removeText(), *file, errno));
    return {};
}

std::optional<QString> StagingFolder::containerPath(const QString &platform) const
{
    const auto dir = stagingDirectory();
    if (!dir)
        return std::nullopt;
    return QDir(*dir).filePath(containerName(platform));
}

std::optional<QString> StagingFolder::gzipPath(const QString &platform) const
{
    const auto dir = stagingDirectory();
    if (!dir)
        return std::nullopt;
    return QDir(*dir).filePath(gzipName(platform));
}

VoidResult StagingFolder::deleteStagedGzip(const QString &platform) const
{
    const auto gz = gzipPath(platform);
    if (auto r = removeIfExists(gz); !r)
        return r;
    return removeIfExists(withSuffix(gz, tmpSuffix));
}

// Stops at the first failure, so an error can leave the later files in place, the gzip ones last.
VoidResult StagingFolder::deleteStagedImage(const QString &platform) const
{
    const auto container = containerPath(platform);
    if (auto r = removeIfExists(container); !r)
        return r;
    if (auto r = removeIfExists(withSuffix(container, tmpSuffix)); !r)
        return r;
    return deleteStagedGzip(platform);
}

VoidResult StagingFolder::removeRemainders() const
{
    // Only something staged makes the folder: where there is none there is nothing to clean up,
    // and a program that stages nothing leaves the user's data folder alone.
    const auto location = stagingDirectory();
    if (!location)
        return fail(FlashError::stagingUnavailable());
    struct stat st
    {
    };
    // Other failures fall through to ensureStagingDirectory(), which reports them.
    if (lstatOf(*location, st) == ENOENT)
        return {};
    const auto dir = ensureStagingDirectory();
    if (!dir)
        return fail(dir.error());
    const QDir staging(*dir);

    // The finished container is left out of this list on purpose: it is the cached image, and only
    // its ".tmp" is a remainder.
    for (const QString &platform : platforms()) {
        const QString gz = staging.filePath(gzipName(platform));
        for (const QString &path : {gz, gz + tmpSuffix, staging.filePath(containerName(platform)) + tmpSuffix}) {
            if (auto r = removeIfExists(path); !r)
                return r;
        }
    }

    // Hidden and System are needed to see dot files and dangling links as well. The sweep catches
    // ".tmp" entries whatever the rest of their name, folders included.
    const QStringList entries =
        staging.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        if (!name.endsWith(tmpSuffix))
            continue;
        if (auto r = removeIfExists(staging.filePath(name)); !r)
            return r;
    }

    for (const QString &name : {legacyContainer, legacyGzip}) {
        if (auto r = removeIfExists(staging.filePath(name)); !r)
            return r;
    }

    // An empty container holds no image and cachedImages() skips it, so it goes too. One with any
    // content stays, whatever its age.
    for (const QString &platform : platforms()) {
        const QString container = staging.filePath(containerName(platform));
        struct stat st
        {
        };
        if (statOf(container, st) != 0 || st.st_size != 0)
            continue;
        if (auto r = removeIfExists(container); !r)
            return r;
    }
    return {};
}

void StagingFolder::cleanupStagingRemainders() const
{
    if (auto r = removeRemainders(); !r)
        qCCritical(lcFlashing, "cleanupStagingRemainders failed: %s", qUtf8Printable(r.error().message));
}

// Age is counted from the container's modification time. A file exactly at the limit is kept, and
// a failure on one platform does not stop the next.
void StagingFolder::cleanupStaleImages(int days) const
{
    if (!stagingDirectory())
        return;
    // Widened first, since 30 days are already 2,592,000,000 ms, beyond a 32-bit int.
    const qint64 limitMs = qint64(days) * 86'400 * 1000;
    const QDateTime now = Clock::current().now();
    const auto logFailure = [](const QString &platform, const Error &e) {
        qCCritical(lcFlashing, "Failed to check/delete stale loom image (%s): %s", qUtf8Printable(platform),
                   qUtf8Printable(e.message));
    };

    for (const QString &platform : platforms()) {
        // The dereference relies on the check for a staging directory at the top.
        const QString container = *containerPath(platform);
        struct stat st
        {
        };
        if (const int err = statOf(container, st); err != 0) {
            if (err != ENOENT)
                logFailure(platform, FlashError::fileSystem(QCoreApplication::translate("FlashStore", "Reading"),
                                                            container, err));
            continue;
        }
        // Seconds and nanoseconds both become milliseconds: 10 s and 250,000,000 ns give 10,250.
        const qint64 modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
        const qint64 ageMs = now.toMSecsSinceEpoch() - modifiedMs;
        if (ageMs <= limitMs)
            continue;
        auto removed = removeIfExists(container);
        if (removed)
            removed = removeIfExists(container + tmpSuffix);
        if (!removed) {
            logFailure(platform, removed.error());
            continue;
        }
        qCInfo(lcFlashing, "Deleted loom image for %s (older than %ld days)", qUtf8Printable(platform), long(days));
    }
}

QList<CachedImage> StagingFolder::cachedImages() const
{
    QList<CachedImage> images;
    for (const QString &platform : platforms()) {
        const auto container = containerPath(platform);
        struct stat st
        {
        };
        if (!container || statOf(*container, st) != 0 || st.st_size <= 0)
            continue;
        images.append(CachedImage{platform, qint64(st.st_size)});
    }
    return images;
}

// Works on a copy of this object, so the caller may destroy the original before the pool thread
// runs. The future finishes after a failure as well and carries no error; callers that need the
// outcome must look at cachedImages() again. Staged gzip files stay.
QFuture<void> StagingFolder::deleteCachedImage(const QString &platform) const
{
    return QtConcurrent::run([self = *this, platform] {
        const auto container = self.containerPath(platform);
        if (!container)
            return;
        auto r = removeIfExists(container);
        if (r)
            r = removeIfExists(*container + tmpSuffix);
        if (!r)
            qCCritical(lcFlashing, "failed to delete loom image (%s): %s", qUtf8Printable(platform),
                       qUtf8Printable(r.error().message));
    });
}

// Same copy and logging as in deleteCachedImage(), but for the gzip and its ".tmp", leaving the
// container cached.
QFuture<void> StagingFolder::deleteStagedGzipLater(const QString &platform) const
{
    return QtConcurrent::run([self = *this, platform] {
        if (auto r = self.deleteStagedGzip(platform); !r)
            qCCritical(lcFlashing, "failed to delete gzip: %s", qUtf8Printable(r.error().message));
    });
}

} // namespace loomcast
