// The write chain: clean-up, free space, payload extraction, helper readiness, a fresh look at
// the chosen card, and the helper's write. A cancel stops it after any step; the store that
// started it only shows it.

#include "FlashStore.h"

#include "FlashWriteChain.h"
#include "HelperProtocol.h"
#include "common/Async.h"
#include "common/Logging.h"
#include "common/Timings.h"
#include "common/VisibleName.h"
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
    // The chain runs from its own copies and goes on when the store goes (its token, cancelled
    // then, stops it after its current step); what it shows reaches the store while it is there.
    auto *chain = new FlashWriteChain(
        WriteChain{*container, *m_selectedDisk, m_platform, m_staging, m_helper, m_diskTool, m_chainToken});
    connect(chain, &FlashWriteChain::shown, this, &FlashStore::setState);
    connect(chain, &FlashWriteChain::imageSizeKnown, this, [this](qint64 bytes) { m_expectedImageBytes = bytes; });
    connect(chain, &FlashWriteChain::cardsScanned, this, &FlashStore::applyScannedDisks);
    connect(chain, &FlashWriteChain::reachingCard, this, [this] { m_writeReachedCard = true; });
    connect(chain, &FlashWriteChain::ended, this,
            [this, chain](const FlashWriteOutcome &outcome) { finishWriteChain(chain->chain(), outcome); });
    launch(chain, chain->run());
}

QCoro::Task<> FlashWriteChain::run()
{
    const FlashStore::WriteChain &chain = m_chain;
    const StagingFolder &staging = chain.staging;
    const CancelToken &token = chain.token;
    std::optional<Error> failure;
    FlashWriteOutcome outcome;

    do {
        QFuture<void> cleanup = QtConcurrent::run([staging] { staging.cleanupStagingRemainders(); });
        co_await bound(this, cleanup);
        if (token.isCancelled())
            break;

        VoidResult space = co_await bound(this, staging.checkFreeSpace(chain.container, token));
        if (token.isCancelled())
            break;
        if (!space) {
            failure = space.error();
            break;
        }

        emit shown(FlashStoreState::verifying());
        Result<LoomImageHeaderLite> header =
            co_await bound(this, staging.extractPayload(chain.container, chain.platform, token));
        if (token.isCancelled())
            break;
        if (!header) {
            failure = header.error();
            break;
        }
        const qint64 imageBytes = qint64(header->uncompressedBytesExact);
        emit imageSizeKnown(imageBytes);

        const std::optional<QString> gzip = staging.gzipPath(chain.platform);
        if (!gzip || !QFileInfo::exists(*gzip)) {
            failure = FlashError::make(FlashError::PreparedImageMissing, Error::Kind::Io, "Prepared image missing.");
            break;
        }
        emit shown(FlashStoreState::flashing(0, FlashStore::tr("Preparing helper…")));
        QPointer<HelperConnection> helper = chain.helper;
        if (!helper) {
            failure = HelperConnection::notResponding();
            break;
        }
        VoidResult ready =
            co_await bound(this, helper->ensureHelperReady(Timings::scaled(FlashStore::helperReadyTimeout)));
        if (token.isCancelled())
            break;
        if (ready && !helper)
            ready = std::unexpected(HelperConnection::notResponding());
        if (!ready) {
            failure = ready.error();
            break;
        }

        // Device names are reused: the card must still be there, the same card, right now.
        QList<FlashableDisk> cards = co_await bound(this, FlashStore::scanCards(chain.diskTool));
        if (token.isCancelled())
            break;
        emit cardsScanned(cards);
        if (!cards.contains(chain.disk)) {
            failure = Error(Error::Domain::Helper, Error::Kind::Generic,
                            HelperProtocol::messageForHelperCode(HelperProtocol::InvalidTarget),
                            HelperProtocol::InvalidTarget);
            break;
        }
        // An image larger than the card is refused before a byte is written.
        if (chain.disk.sizeInBytes > 0 && imageBytes > chain.disk.sizeInBytes) {
            failure = Error(Error::Domain::Helper, Error::Kind::Generic,
                            FlashStore::imageTooLargeText(imageBytes, chain.disk.sizeInBytes),
                            HelperProtocol::InvalidImageSize);
            break;
        }
        if (!helper) {
            failure = HelperConnection::notResponding();
            break;
        }
        emit shown(FlashStoreState::flashing(0, FlashStore::tr("Writing to SD Card...")));
        if (token.isCancelled()) // by someone who saw the state just shown
            break;
        emit reachingCard();
        outcome.helperAsked = true;
        VoidResult written = co_await bound(this, helper->flashGzSession(*gzip, chain.disk.id, imageBytes));
        // The helper's own word on whether it began writing; unknown without the connection.
        outcome.cardChanged = !helper || helper->lastSessionMayHaveChangedCard();
        if (!written) {
            failure = written.error();
            break;
        }
        outcome.kind = FlashWriteOutcome::Kind::written;
    } while (false);

    (void)staging.deleteStagedGzipLater(chain.platform);
    if (outcome.kind != FlashWriteOutcome::Kind::written) {
        if (failure && !failure->isCancelled() && !token.isCancelled()) {
            qCWarning(lcFlashing).noquote() << "Write chain failed:" << loggedText(failure->message);
            outcome.kind = FlashWriteOutcome::Kind::failed;
            outcome.message = HelperConnection::classifyConnectionError(*failure);
        } else {
            outcome.kind = FlashWriteOutcome::Kind::cancelled;
        }
    }
    emit ended(outcome);
    deleteLater();
}

void FlashStore::finishWriteChain(const WriteChain &chain, const FlashWriteOutcome &outcome)
{
    emit writeChainFinished(outcome);
    setChainRunning(false);
    // A run the user cancelled publishes nothing more, even when the helper finished anyway.
    if (chain.token.isCancelled())
        return;
    switch (outcome.kind) {
    case FlashWriteOutcome::Kind::written: {
        setState(FlashStoreState::preparing(tr("Preparing SD card…")));
        const HelperConnection *helper = chain.helper;
        const double finished = helper ? helper->lastProgressAtFinish().value_or(helper->progressValue()) : 1.0;
        setState(FlashStoreState::success(successSummary(chain.platform), finished));
        return;
    }
    case FlashWriteOutcome::Kind::cancelled:
        setState(FlashStoreState::idle());
        return;
    case FlashWriteOutcome::Kind::failed:
        setState(FlashStoreState::failed(outcome.message));
        return;
    }
}

} // namespace loomcast
