#pragma once

#include "ImageContainer.h"
#include "common/CancelToken.h"
#include "common/Result.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace loomcast {

// One staged image container as the settings list it.
struct CachedImage
{
    QString platform; // "linux/armv6" or "linux/arm64"
    qint64 sizeBytes = 0;

    bool operator==(const CachedImage &) const = default;
};

// The private folder where downloaded image containers wait and where the gzip payload is
// extracted for the helper to write. The flash store owns one and calls it for every file step
// of the download and write chains; the application settings use it to list and delete images.
//
// A StagingFolder is a small value: background work takes a copy, so nothing here can outlive
// its owner. All members are safe to call from any thread; none of them changes shared state
// other than files.
class StagingFolder
{
public:
    // Bytes free on the volume that holds `folder`, as an unprivileged user may use them.
    using FreeSpaceProbe = std::function<Result<quint64>(const QString &folder)>;

    static constexpr quint64 freeSpaceMargin = 256ull * 1024 * 1024;
    static constexpr qint64 copyBlockSize = 8ll * 1024 * 1024;

    // The adapter platforms whose images may be staged, in the order every walk uses.
    static const QStringList &platforms();
    // "linux/arm64" -> "arm64".
    static QString shortPlatform(const QString &platform);
    static QString containerName(const QString &platform); // "loomcast_latest_arm64.loom.image"
    static QString gzipName(const QString &platform);      // "loomcast_latest_arm64.img.gz"
    // "<home from the password database>/.local/share/Loomcast/Staging", the folder the helper
    // accepts (HelperProtocol::stagingFolderForUid), or nothing when the user has no home.
    static std::optional<QString> defaultLocation();
    static Result<quint64> volumeFreeBytes(const QString &folder);

    // Uses the default location, looked up at every call.
    StagingFolder();
    // Uses `location`; an empty text means the folder is unknown.
    explicit StagingFolder(const QString &location);

    void setFreeSpaceProbe(FreeSpaceProbe probe) { m_freeSpace = std::move(probe); }

    std::optional<QString> stagingDirectory() const;
    // Makes the folder (and its parents) if needed and sets its permissions to 0700.
    Result<QString> ensureStagingDirectory() const;
    // Removes one file (or folder); an absent file is not an error.
    static VoidResult removeIfExists(const std::optional<QString> &file);

    std::optional<QString> containerPath(const QString &platform) const;
    std::optional<QString> gzipPath(const QString &platform) const;
    VoidResult deleteStagedGzip(const QString &platform) const;
    VoidResult deleteStagedImage(const QString &platform) const;

    // Write chain, free space: the staging volume must hold the payload plus 256 MiB.
    QCoro::Task<VoidResult> checkFreeSpace(QString container, CancelToken token = {}) const;
    VoidResult checkFreeSpaceNow(const QString &container, const CancelToken &token = {}) const;

    // Write chain, extraction: copies the gzip payload of `container` to the staged gzip of
    // `platform` through a temporary file, on a worker thread. Returns the header; fails after
    // the copy when the header gives no uncompressed size.
    QCoro::Task<Result<LoomImageHeaderLite>> extractPayload(QString container, QString platform,
                                                            CancelToken token = {}) const;
    // The worker-thread part of `extractPayload`: copy to `target` and return the header.
    Result<LoomImageHeaderLite> copyPayload(const QString &container, const QString &target,
                                            const CancelToken &token = {}) const;

    // Housekeeping. None of them fails: errors are logged.
    void cleanupStagingRemainders() const;
    void cleanupStaleImages(int days) const;
    QList<CachedImage> cachedImages() const;
    // Start the removal on a worker thread and return at once.
    QFuture<void> deleteCachedImage(const QString &platform) const;
    QFuture<void> deleteStagedGzipLater(const QString &platform) const;

private:
    VoidResult removeRemainders() const;

    std::optional<QString> m_location; // unset: default location
    bool m_fixed = false;
    FreeSpaceProbe m_freeSpace;
};

} // namespace loomcast
