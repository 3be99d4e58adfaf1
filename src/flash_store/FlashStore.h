#pragma once

#include "FlashStoreState.h"
#include "FlashableDisk.h"
#include "HelperConnection.h"
#include "ImageLinkClient.h"
#include "common/CancelToken.h"
#include "flashing/StagingFolder.h"
#include "platform/DiskTool.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <optional>

class QNetworkReply;

namespace loomcast {

// What a flash store works with; empty members take the program's shared instances.
struct FlashStoreServices
{
    StagingFolder staging;
    ImageLinkClient *imageLink = nullptr;
    HelperConnection *helper = nullptr;
    std::shared_ptr<DiskTool> diskTool;
};

// How a write chain ended; said once, before `writeChainRunningChanged(false)` and the final state.
struct FlashWriteOutcome
{
    enum class Kind { written, failed, cancelled };
    Kind kind = Kind::cancelled;
    QString message;          // failed: the user's text
    bool helperAsked = false; // the helper was asked to write onto the card
    bool cardChanged = false; // the card may have changed (always so once written)
};

// Turns a blank card into an adapter card: image link, download and verification of the image
// container, card list, payload extraction and the helper's write. State changes on the main
// thread only; background work comes back to it before touching the store.
class FlashStore : public QObject
{
    Q_OBJECT
public:
    static constexpr auto helperReadyTimeout = std::chrono::milliseconds(8000);
    static constexpr auto downloadTimeout = std::chrono::milliseconds(30'000);
    // A download that moves less than this per second over any `downloadTimeout` fails as timed
    // out, even while bytes keep trickling in.
    static constexpr qint64 minimumDownloadRate = 1024;
    static constexpr qint64 hashBlockSize = 4 * 1024 * 1024;

    explicit FlashStore(FlashStoreServices services = {}, QObject *parent = nullptr);
    ~FlashStore() override;

    const FlashStoreState &state() const { return m_state; }
    const QList<FlashableDisk> &availableDisks() const { return m_availableDisks; }
    const std::optional<FlashableDisk> &selectedDisk() const { return m_selectedDisk; }
    void setSelectedDisk(std::optional<FlashableDisk> disk);
    const QString &platform() const { return m_platform; }
    void setPlatform(const QString &platform) { m_platform = platform; }
    const QUuid &currentRunID() const { return m_currentRunID; }
    void setCurrentRunID(const QUuid &id) { m_currentRunID = id; }
    // The wizard's reset and the chain's end write the state directly.
    void setState(const FlashStoreState &state);
    const std::optional<ImageDownloadInfo> &imageInfo() const { return m_imageInfo; }
    qint64 expectedImageBytes() const { return m_expectedImageBytes; }
    const StagingFolder &staging() const { return m_staging; }
    HelperConnection &helper() const { return *m_helper; }
    bool isWriteChainRunning() const { return m_chainRunning; }
    // The running write chain was cancelled and is winding down (its current step has not
    // returned yet); `writeChainRunningChanged(false)` follows when it has.
    bool isWriteChainCancelled() const { return m_chainRunning && m_chainToken.isCancelled(); }
    // The running (or latest) write chain has asked the helper to write onto the card.
    bool hasWriteReachedCard() const { return m_writeReachedCard; }
    // The refusal of an image that does not fit on the card.
    static QString imageTooLargeText(qint64 imageBytes, qint64 cardBytes);

    void startDownload();
    void prepareImage();
    void refreshDisks();
    void cancel();
    void cancelDownload();

    // Staging folder maintenance.
    void cleanupStaleImages(int olderThanDays) const { m_staging.cleanupStaleImages(olderThanDays); }
    QList<CachedImage> cachedImages() const { return m_staging.cachedImages(); }
    void deleteCachedImage(const QString &platform) const { m_staging.deleteCachedImage(platform); }
    void cleanupStagingRemainders() const { m_staging.cleanupStagingRemainders(); }

    // Publishes a card scan: the list, the only card as selection, and a selection that is no
    // longer listed dropped.
    void applyScannedDisks(const QList<FlashableDisk> &cards);

    // "%.1f MB / %.1f MB" or "%.1f MB" when the total is unknown (sizes in units of 2^20).
    static FlashStoreState downloadProgressState(qint64 written, qint64 expected, std::optional<qint64> announced);
    // Lower case hexadecimal digits only.
    static QString normalizeHex(const QString &text);
    static Result<QString> sha256OfFile(const QString &file, const CancelToken &token = {});
    // Whether `file` hashes to `expectedHash`; error 20 when the expected value is not 64 hex
    // digits (the file is hashed first).
    static QCoro::Task<Result<bool>> verifyImage(QString file, QString expectedHash);
    static QString successSummary(const QString &platform);

signals:
    void stateChanged(const loomcast::FlashStoreState &state);
    void availableDisksChanged();
    void selectedDiskChanged();
    void writeChainRunningChanged(bool running);
    // The write chain has ended; emitted once per chain, before the two above say so.
    void writeChainFinished(const loomcast::FlashWriteOutcome &outcome);

private:
    struct VerifiedContainer
    {
        QString platform;
        QString path;
        qint64 size = 0;
        qint64 modified = 0;
        quint64 inode = 0;
    };

    QCoro::Task<> runDownload(QUuid runID);
    QCoro::Task<bool> downloadContainer(QUuid runID, QUrl url, QString platform);
    QCoro::Task<> finishVerified(QUuid runID, QString platform, QString container);
    friend class FlashWriteChain;
    // What a write chain works with: its own copies, so that it runs to its end whatever happens
    // to the store that started it (the store only shows it).
    struct WriteChain
    {
        QString container;
        FlashableDisk disk;
        QString platform;
        StagingFolder staging;
        QPointer<HelperConnection> helper;
        std::shared_ptr<DiskTool> diskTool;
        CancelToken token;
    };
    // Publishes the chain's end (the chain tells it while the store is there).
    void finishWriteChain(const WriteChain &chain, const FlashWriteOutcome &outcome);
    static QCoro::Task<QList<FlashableDisk>> scanCards(std::shared_ptr<DiskTool> tool);
    void onHelperProgress(double value);
    void setChainRunning(bool running);
    // Starts the clean-up of staging leftovers on a worker thread.
    void startCleanup();
    bool isCurrent(const QUuid &runID) const { return runID == m_currentRunID; }
    static std::optional<VerifiedContainer> describeFile(const QString &platform, const QString &path);
    bool isVerified(const QString &platform, const QString &path) const;

    StagingFolder m_staging;
    QPointer<ImageLinkClient> m_imageLink;
    QPointer<HelperConnection> m_helper;
    std::shared_ptr<DiskTool> m_diskTool;
    // A child, not a member: its replies outlive the store's own work, which ends (and lets go of
    // them) when the store's destruction reaches QObject.
    QNetworkAccessManager *m_network;

    FlashStoreState m_state;
    QList<FlashableDisk> m_availableDisks;
    std::optional<FlashableDisk> m_selectedDisk;
    QUuid m_currentRunID = QUuid::createUuid();
    QPointer<QNetworkReply> m_downloadReply; // the running download, for a cancel
    CancelToken m_linkToken;                 // the running image-link request, for a cancel
    qint64 m_expectedImageBytes = 0;
    std::optional<ImageDownloadInfo> m_imageInfo;
    std::optional<qint64> m_expectedDownloadBytes;
    QString m_platform = QStringLiteral("linux/arm64");
    std::optional<VerifiedContainer> m_verified;
    CancelToken m_chainToken;
    // The latest clean-up: a download waits for it, since it removes temporary files.
    QFuture<void> m_cleanup;
    bool m_chainRunning = false;
    bool m_writeReachedCard = false;
};

} // namespace loomcast
