// The write chain: clean-up, free space, payload extraction, helper readiness, a fresh look at
// the chosen card, and the helper's write. A cancel stops it after any step; the store that
// started it only shows it.

#include "FlashStore.h"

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
    WriteChain chain{*container, *m_selectedDisk, m_platform, m_staging, m_helper, m_diskTool, m_chainToken};
    launch(this, runWriteChain(QPointer<FlashStore>(this), std::move(chain)));
}

// Runs from its own copies: the store is only told (when it is still there) what to show.
QCoro::Task<> FlashStore::runWriteChain(QPointer<FlashStore> store, WriteChain chain)
{
    const StagingFolder &staging = chain.staging;
    const CancelToken &token = chain.token;
    const auto show = [&store](const FlashStoreState &state) {
        if (store)
            store->setState(state);
    };
    std::optional<Error> failure;
    FlashWriteOutcome outcome;

    do {
        QFuture<void> cleanup = QtConcurrent::run([staging] { staging.cleanupStagingRemainders(); });
        co_await cleanup;
        if (token.isCancelled())
            break;

        VoidResult space = co_await staging.checkFreeSpace(chain.container, token);
        if (token.isCancelled())
            break;
        if (!space) {
            failure = space.error();
            break;
        }

        show(FlashStoreState::verifying());
        Result<LoomImageHeaderLite> header = co_await staging.extractPayload(chain.container, chain.platform, token);
        if (token.isCancelled())
            break;
        if (!header) {
            failure = header.error();
            break;
        }
        const qint64 imageBytes = qint64(header->uncompressedBytesExact);
        if (store)
            store->m_expectedImageBytes = imageBytes;

        const std::optional<QString> gzip = staging.gzipPath(chain.platform);
        if (!gzip || !QFileInfo::exists(*gzip)) {
            failure = FlashError::make(FlashError::PreparedImageMissing, Error::Kind::Io, "Prepared image missing.");
            break;
        }
        show(FlashStoreState::flashing(0, tr("Preparing helper…")));
        QPointer<HelperConnection> helper = chain.helper;
        if (!helper) {
            failure = HelperConnection::notResponding();
            break;
        }
        VoidResult ready = co_await helper->ensureHelperReady(Timings::scaled(helperReadyTimeout));
        if (token.isCancelled())
            break;
        if (ready && !helper)
            ready = std::unexpected(HelperConnection::notResponding());
        if (!ready) {
            failure = ready.error();
            break;
        }

        // Device names are reused: the card must still be there, the same card, right now.
        QList<FlashableDisk> cards = co_await scanCards(chain.diskTool);
        if (token.isCancelled())
            break;
        if (store)
            store->applyScannedDisks(cards);
        if (!cards.contains(chain.disk)) {
            failure = Error(Error::Domain::Helper, Error::Kind::Generic,
                            HelperProtocol::messageForHelperCode(HelperProtocol::InvalidTarget),
                            HelperProtocol::InvalidTarget);
            break;
        }
        // An image larger than the card is refused before a byte is written.
        if (chain.disk.sizeInBytes > 0 && imageBytes > chain.disk.sizeInBytes) {
            failure = Error(Error::Domain::Helper, Error::Kind::Generic,
                            imageTooLargeText(imageBytes, chain.disk.sizeInBytes), HelperProtocol::InvalidImageSize);
            break;
        }
        if (!helper) {
            failure = HelperConnection::notResponding();
            break;
        }
        show(FlashStoreState::flashing(0, tr("Writing to SD Card...")));
        if (token.isCancelled()) // by someone who saw the state just shown
            break;
        if (store)
            store->m_writeReachedCard = true;
        outcome.helperAsked = true;
        VoidResult written = co_await helper->flashGzSession(*gzip, chain.disk.id, imageBytes);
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
    finishWriteChain(store, chain, outcome);
}

void FlashStore::finishWriteChain(FlashStore *store, const WriteChain &chain, const FlashWriteOutcome &outcome)
{
    if (!store)
        return;
    emit store->writeChainFinished(outcome);
    store->setChainRunning(false);
    // A run the user cancelled publishes nothing more, even when the helper finished anyway.
    if (chain.token.isCancelled())
        return;
    switch (outcome.kind) {
    case FlashWriteOutcome::Kind::written: {
        store->setState(FlashStoreState::preparing(tr("Preparing SD card…")));
        const HelperConnection *helper = chain.helper;
        const double finished = helper ? helper->lastProgressAtFinish().value_or(helper->progressValue()) : 1.0;
        store->setState(FlashStoreState::success(successSummary(chain.platform), finished));
        return;
    }
    case FlashWriteOutcome::Kind::cancelled:
        store->setState(FlashStoreState::idle());
        return;
    case FlashWriteOutcome::Kind::failed:
        store->setState(FlashStoreState::failed(outcome.message));
        return;
    }
}

} // namespace loomcast
