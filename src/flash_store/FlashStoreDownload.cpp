// The download run: image link, reuse of a matching staged container, or a streamed download
// into the staging folder, then the hash check and the card list.

#include "FlashStore.h"

#include "common/Async.h"
#include "common/Logging.h"
#include "common/Timings.h"
#include "flashing/FlashErrors.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <deque>

namespace loomcast {

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

// A download's temporary file, removed when it goes unless it was kept.
struct PartialFile
{
    std::shared_ptr<QFile> file;
    QString path;
    bool kept = false;
    PartialFile(std::shared_ptr<QFile> f, QString p) : file(std::move(f)), path(std::move(p)) {}
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;
    ~PartialFile()
    {
        if (kept)
            return;
        file->close();
        QFile::remove(path);
    }
};

// Ends a download's reply: aborted (nothing to abort once it has finished), then deleted.
struct EndReply
{
    void operator()(QNetworkReply *reply) const
    {
        reply->abort();
        reply->deleteLater();
    }
};

} // namespace

FlashStoreState FlashStore::downloadProgressState(qint64 written, qint64 expected, std::optional<qint64> announced)
{
    qint64 total = 0;
    if (expected > 0)
        total = expected;
    else if (announced && *announced > 0)
        total = *announced;
    if (total > 0) {
        return FlashStoreState::downloading(
            std::min(1.0, double(written) / double(total)),
            QString::asprintf("%.1f MB / %.1f MB", double(written) / mebibyte, double(total) / mebibyte));
    }
    return FlashStoreState::downloading(0, QString::asprintf("%.1f MB", double(written) / mebibyte));
}

void FlashStore::startDownload()
{
    m_currentRunID = QUuid::createUuid();
    cancelDownload();
    m_verified.reset();
    setState(FlashStoreState::downloading(0, tr("Initializing download…")));
    launch(this, runDownload(m_currentRunID));
}

QCoro::Task<> FlashStore::runDownload(QUuid runID)
{
    if (!isCurrent(runID))
        co_return;
    const QString platform = m_platform;
    QPointer<ImageLinkClient> client = m_imageLink;
    if (!client)
        co_return;
    m_linkToken = CancelToken::create();
    // However this run ends (the store going with it included), its link request goes.
    const CancelOnEnd linkRequest(m_linkToken);
    Result<ImageDownloadInfo> info = co_await bound(this, client->fetchImageLink(platform, m_linkToken));
    if (!isCurrent(runID))
        co_return;
    if (!info && info.error().isCancelled()) {
        setState(FlashStoreState::idle());
        co_return;
    }
    if (!info) {
        setState(FlashStoreState::failed(info.error().message));
        co_return;
    }
    m_imageInfo = *info;
    m_expectedDownloadBytes = info->fileSize;
    startCleanup();

    const std::optional<QString> container = m_staging.containerPath(platform);
    if (container && QFileInfo::exists(*container)) {
        setState(FlashStoreState::verifying());
        Result<bool> match = co_await bound(this, verifyImage(*container, info->fileHash));
        if (!isCurrent(runID))
            co_return;
        if (!match) {
            setState(FlashStoreState::failed(match.error().message));
            co_return;
        }
        if (*match) {
            co_await finishVerified(runID, platform, *container);
            co_return;
        }
        (void)m_staging.deleteStagedImage(platform);
    }

    const bool downloaded = co_await bound(this, downloadContainer(runID, info->downloadURL, platform));
    if (!isCurrent(runID) || !downloaded)
        co_return;

    // The downloaded container is in place: check it.
    if (!m_imageInfo) {
        setState(FlashStoreState::failed(tr("Download metadata missing. Please try again.")));
        co_return;
    }
    const std::optional<QString> staged = m_staging.containerPath(platform);
    if (!staged) {
        setState(FlashStoreState::failed(tr("Staging path missing.")));
        co_return;
    }
    setState(FlashStoreState::verifying());
    Result<bool> match = co_await bound(this, verifyImage(*staged, m_imageInfo->fileHash));
    if (!isCurrent(runID))
        co_return;
    if (!match) {
        setState(FlashStoreState::failed(match.error().message));
        co_return;
    }
    if (!*match) {
        (void)m_staging.deleteStagedImage(platform);
        setState(FlashStoreState::failed(tr("Verification failed (Checksum mismatch).")));
        co_return;
    }
    (void)m_staging.deleteStagedGzip(platform);
    co_await finishVerified(runID, platform, *staged);
}

QCoro::Task<bool> FlashStore::downloadContainer(QUuid runID, QUrl url, QString platform)
{
    cancelDownload();
    setState(FlashStoreState::downloading(0, tr("Starting download…")));
    // A running clean-up would remove the temporary file of the download.
    QFuture<void> cleanup = m_cleanup;
    if (cleanup.isRunning())
        co_await bound(this, cleanup);
    if (!isCurrent(runID))
        co_return false;

    Result<QString> folder = m_staging.ensureStagingDirectory();
    const std::optional<QString> target = m_staging.containerPath(platform);
    if (!folder || !target) {
        const QString text =
            folder
                ? FlashError::make(FlashError::DownloadStagingMissing, Error::Kind::Io, "Staging path missing.").message
                : folder.error().message;
        setState(FlashStoreState::failed(tr("File error: ") + text));
        co_return false;
    }
    // Streamed into a private temporary file next to the target, then renamed into place.
    const QString temporary =
        QDir(*folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('-') +
                               StagingFolder::containerName(platform) + QStringLiteral(".tmp"));
    auto file = std::make_shared<QFile>(temporary);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        setState(FlashStoreState::failed(tr("File error: ") + file->errorString()));
        co_return false;
    }
    // From here, whatever ends this coroutine (the store going with it included), the partial
    // file goes unless it was renamed into place.
    PartialFile partial(file, temporary);
    if (!file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        setState(FlashStoreState::failed(tr("File error: ") + file->errorString()));
        co_return false;
    }

    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", ImageLinkClient::userAgent);
    request.setTransferTimeout(int(Timings::scaled(downloadTimeout).count()));
    QNetworkReply *reply = m_network->get(request);
    // However this coroutine ends (the store going with it included), the reply is aborted and goes.
    const std::unique_ptr<QNetworkReply, EndReply> held(reply);
    reply->setReadBufferSize(1024 * 1024);
    m_downloadReply = reply;
    auto writeFailed = std::make_shared<QString>();
    // The image service announced the container's size: a body that grows past it is not the
    // container and is stopped before it fills the disk.
    const qint64 announced = m_expectedDownloadBytes.value_or(0);
    auto grewPastSize = std::make_shared<bool>(false);
    auto received = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, file, writeFailed, announced, grewPastSize, received] {
        const QByteArray chunk = reply->readAll();
        *received += chunk.size();
        if (announced > 0 && *received > announced) {
            *grewPastSize = true;
            reply->abort();
            return;
        }
        if (writeFailed->isEmpty() && file->write(chunk) != chunk.size()) {
            *writeFailed = file->errorString();
            reply->abort();
        }
    });
    // The bytes as they arrive (the reply's own progress signal is held back at first, so a
    // download that stalls after its first bytes would still say "Starting download…"). The
    // text moves in steps of 0.1 MB: a new state when it changes.
    connect(reply, &QNetworkReply::readyRead, this, [this, runID, reply, received] {
        if (!isCurrent(runID) || m_state.kind != FlashStoreState::Case::downloading)
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const FlashStoreState next = downloadProgressState(
            *received, length.isValid() ? length.toLongLong() : qint64(-1), m_expectedDownloadBytes);
        if (next.detail != m_state.detail)
            setState(next);
    });
    // The transfer time-out notices only silence: a download that trickles ends here.
    auto tooSlow = std::make_shared<bool>(false);
    auto *rate = new QTimer(reply);
    const auto window = std::chrono::duration_cast<std::chrono::seconds>(downloadTimeout);
    rate->setInterval(Timings::scaled(std::chrono::milliseconds(1000)));
    connect(rate, &QTimer::timeout, reply,
            [reply, received, tooSlow, samples = std::make_shared<std::deque<qint64>>(), window] {
                samples->push_back(*received);
                if (qsizetype(samples->size()) <= window.count())
                    return;
                const qint64 moved = samples->back() - samples->front();
                samples->pop_front();
                if (moved < minimumDownloadRate * window.count() && !*tooSlow) {
                    *tooSlow = true;
                    reply->abort();
                }
            });
    rate->start();
    // When the store goes, this ends here: `held` aborts the reply and `partial` removes the file.
    co_await bound(this, reply);
    rate->stop();
    // `cancelDownload` lets go of the reply before aborting it: a reply still held here that
    // ended as cancelled was ended by its transfer time-out (no data for too long) or by its
    // minimum rate.
    const bool stalled = m_downloadReply == reply || *tooSlow;
    if (m_downloadReply == reply)
        m_downloadReply = nullptr;
    const QByteArray rest = *grewPastSize ? QByteArray() : reply->readAll();
    *received += rest.size();
    if (announced > 0 && *received > announced)
        *grewPastSize = true;
    else if (!rest.isEmpty() && writeFailed->isEmpty() && file->write(rest) != rest.size())
        *writeFailed = file->errorString();
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!isCurrent(runID)) {
        co_return false;
    }
    if (*grewPastSize) {
        setState(FlashStoreState::failed(tr("The download is larger than the image service announced.")));
        co_return false;
    }
    if (!writeFailed->isEmpty()) {
        setState(FlashStoreState::failed(tr("File error: ") + *writeFailed));
        co_return false;
    }
    if (error == QNetworkReply::OperationCanceledError && stalled) {
        setState(FlashStoreState::failed(tr("The request timed out.")));
        co_return false;
    }
    if (error == QNetworkReply::OperationCanceledError) {
        setState(FlashStoreState::idle());
        co_return false;
    }
    if (error != QNetworkReply::NoError || status < 200 || status > 299) {
        const QString text = (status >= 300 || (status > 0 && status < 200))
                                 ? ImageLinkClient::errorForStatus(status, {}).message
                                 : reply->errorString();
        setState(FlashStoreState::failed(text));
        co_return false;
    }
    if (!file->flush() || (file->close(), file->error() != QFileDevice::NoError)) {
        setState(FlashStoreState::failed(tr("File error: ") + file->errorString()));
        co_return false;
    }
    (void)StagingFolder::removeIfExists(*target);
    if (!QFile::rename(temporary, *target)) {
        setState(FlashStoreState::failed(tr("File error: ") + tr("Could not move the downloaded image into place.")));
        co_return false;
    }
    partial.kept = true;
    co_return true;
}

QCoro::Task<> FlashStore::finishVerified(QUuid runID, QString platform, QString container)
{
    const std::optional<VerifiedContainer> verified = describeFile(platform, container);
    QList<FlashableDisk> cards = co_await bound(this, scanCards(m_diskTool));
    if (!isCurrent(runID))
        co_return;
    m_verified = verified;
    applyScannedDisks(cards);
    setState(FlashStoreState::readyToFlash());
}

} // namespace loomcast
