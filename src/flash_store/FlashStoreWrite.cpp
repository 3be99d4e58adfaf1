// The write chain: clean-up, free space, payload extraction, helper readiness, a fresh look at
// the chosen card, and the helper's write. A cancel stops it after any step.

#include "FlashStore.h"

#include "HelperProtocol.h"
#include "common/Async.h"
#include "common/Logging.h"
#include "common/Timings.h"
#include "flashing/FlashErrors.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace loomcast {

QString FlashStore::imageTooLargeText(qint64 imageBytes, qint64 cardBytes)
{
    constexpr double megabyte = 1000.0 * 1000.0;
    return tr("The image is larger than the SD card (%1 MB needed, %2 MB available). Please use a larger card.")
        .arg(QString::number(double(imageBytes) / megabyte, 'f', 1),
             QString::number(double(cardBytes) / megabyte, 'f', 1));
}

void FlashStore::setChainRunning(bool running)
{
    if (running == m_chainRunning)
        return;
    m_chainRunning = running;
    emit writeChainRunningChanged(running);
}

void FlashStore::prepareImage()
{
    if (!m_selectedDisk || m_chainRunning)
        return;
    const std::optional<QString> container = m_staging.containerPath(m_platform);
    // Only a container that this store verified in its current run, unchanged since, is written.
    if (!container || !QFileInfo::exists(*container) || !isVerified(m_platform, *container)) {
        setState(FlashStoreState::failed(tr("Image file missing.")));
        return;
    }
    setState(FlashStoreState::flashing(0, tr("Preparing image…")));
    m_writeReachedCard = false;
    m_chainToken = CancelToken::create();
    setChainRunning(true);
    launch(this, runWriteChain(*container, *m_selectedDisk, m_platform, m_chainToken));
}

QCoro::Task<> FlashStore::runWriteChain(QString container, FlashableDisk disk, QString platform, CancelToken token)
{
    QPointer<FlashStore> self(this);
    const StagingFolder staging = m_staging;
    std::optional<Error> failure;
    bool succeeded = false;

    // The chain is over for this store when the store is gone or the user cancelled; cancel()
    // has then set the state already.
    const auto stopped = [&self, &token] { return !self || token.isCancelled(); };

    do {
        QFuture<void> cleanup = QtConcurrent::run([staging] { staging.cleanupStagingRemainders(); });
        co_await cleanup;
        if (stopped())
            break;

        VoidResult space = co_await staging.checkFreeSpace(container, token);
        if (stopped())
            break;
        if (!space) {
            failure = space.error();
            break;
        }

        setState(FlashStoreState::verifying());
        Result<LoomImageHeaderLite> header = co_await staging.extractPayload(container, platform, token);
        if (stopped())
            break;
        if (!header) {
            failure = header.error();
            break;
        }
        m_expectedImageBytes = qint64(header->uncompressedBytesExact);

        const std::optional<QString> gzip = staging.gzipPath(platform);
        if (!gzip || !QFileInfo::exists(*gzip)) {
            failure = FlashError::make(FlashError::PreparedImageMissing, Error::Kind::Io, "Prepared image missing.");
            break;
        }
        setState(FlashStoreState::flashing(0, tr("Preparing helper…")));
        QPointer<HelperConnection> helper = m_helper;
        VoidResult ready = co_await helper->ensureHelperReady(Timings::scaled(helperReadyTimeout));
        if (stopped() || !helper)
            break;
        if (!ready) {
            failure = ready.error();
            break;
        }

        // Device names are reused: the card must still be there, the same card, right now.
        QList<FlashableDisk> cards = co_await scanCards();
        if (stopped())
            break;
        applyScannedDisks(cards);
        if (!cards.contains(disk)) {
            failure = Error(Error::Domain::Helper, Error::Kind::Generic,
                            HelperProtocol::messageForHelperCode(HelperProtocol::InvalidTarget),
                            HelperProtocol::InvalidTarget);
            break;
        }
        // An image larger than the card is refused before a byte is written.
        if (disk.sizeInBytes > 0 && m_expectedImageBytes > disk.sizeInBytes) {
            failure =
                Error(Error::Domain::Helper, Error::Kind::Generic,
                      imageTooLargeText(m_expectedImageBytes, disk.sizeInBytes), HelperProtocol::InvalidImageSize);
            break;
        }
        if (stopped())
            break;
        setState(FlashStoreState::flashing(0, tr("Writing to SD Card...")));
        m_writeReachedCard = true;
        VoidResult written = co_await helper->flashGzSession(*gzip, disk.id, m_expectedImageBytes);
        if (!self)
            break;
        if (!written) {
            failure = written.error();
            break;
        }
        succeeded = true;
    } while (false);

    (void)staging.deleteStagedGzipLater(platform);
    if (!self)
        co_return;
    setChainRunning(false);
    // A run the user cancelled publishes nothing more, even when the helper finished anyway.
    if (token.isCancelled())
        co_return;
    if (succeeded) {
        setState(FlashStoreState::preparing(tr("Preparing SD card…")));
        const double finished = m_helper->lastProgressAtFinish().value_or(m_helper->progressValue());
        setState(FlashStoreState::success(successSummary(platform), finished));
        co_return;
    }
    if (!failure || failure->isCancelled()) {
        setState(FlashStoreState::idle());
        co_return;
    }
    qCWarning(lcFlashing).noquote() << "Write chain failed:" << failure->message;
    setState(FlashStoreState::failed(HelperConnection::classifyConnectionError(*failure)));
}

} // namespace loomcast
