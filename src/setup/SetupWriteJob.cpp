#include "SetupWriteJob.h"

#include "SetupViewModel.h"
#include "common/Async.h"
#include "common/Logging.h"
#include "common/Timings.h"
#include "common/VisibleName.h"
#include "flashing/LoomcastConfigWriter.h"

#include <QCoreApplication>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace loomcast {

SetupWriteJob::SetupWriteJob(Inputs inputs) : m_inputs(std::move(inputs))
{
    qRegisterMetaType<loomcast::SetupWriteJob::Ending>();
    // On the job list while it runs: the quit question names it, and the program's end cancels
    // it as "Cancel Writing Process" does.
    if (m_inputs.jobs)
        m_inputs.jobs->add(this, {JobKind::cardWrite, {}, {}, [this] { cancel(); }});
}

SetupWriteJob *SetupWriteJob::start(FlashStore *store, Inputs inputs)
{
    if (!store || store->isWriteChainRunning())
        return nullptr;
    store->prepareImage();
    if (!store->isWriteChainRunning())
        return nullptr;
    auto *job = new SetupWriteJob(std::move(inputs));
    job->m_store = store;
    // Direct: the configuration begins inside the chain's last step, before anyone hears that
    // the write has ended.
    connect(store, &FlashStore::writeChainFinished, job, &SetupWriteJob::onWriteFinished);
    // The store goes only with its window, which waits for the job; at the program's end the
    // card's state is not known.
    connect(store, &QObject::destroyed, job, [job] { job->finish(Ending::cancelledIncomplete); });
    return job;
}

SetupWriteJob *SetupWriteJob::startConfiguring(Inputs inputs)
{
    auto *job = new SetupWriteJob(std::move(inputs));
    job->m_phase = Phase::configuring;
    // From the event loop: the caller hears of an ending that comes at once.
    QMetaObject::invokeMethod(job, &SetupWriteJob::beginConfiguring, Qt::QueuedConnection);
    return job;
}

bool SetupWriteJob::cancel()
{
    if (m_finished)
        return false;
    m_cancelled = true;
    if (m_phase == Phase::configuring) {
        m_configToken.cancel();
        return false;
    }
    // The chain checks its token before it asks the helper: a chain that has not asked it yet
    // never will.
    const bool untouched = !m_store || !m_store->hasWriteReachedCard();
    if (m_store)
        m_store->cancel();
    return untouched;
}

void SetupWriteJob::onWriteFinished(const FlashWriteOutcome &outcome)
{
    if (m_phase != Phase::writing)
        return;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    switch (outcome.kind) {
    case FlashWriteOutcome::Kind::written:
        // The helper may have finished before it read a cancel: the whole image is on the card.
        if (m_cancelled)
            finish(m_inputs.skipWiFi ? Ending::cancelledComplete : Ending::cancelledWithoutConfig);
        else
            beginConfiguring();
        return;
    case FlashWriteOutcome::Kind::failed:
        finish(Ending::failed, outcome.message);
        return;
    case FlashWriteOutcome::Kind::cancelled:
        if (!outcome.helperAsked)
            finish(Ending::cancelledUntouched);
        else
            finish(outcome.cardChanged ? Ending::cancelledIncomplete : Ending::cancelledUnchanged);
        return;
    }
}

void SetupWriteJob::beginConfiguring()
{
    m_phase = Phase::configuring;
    launch(this, configure());
}

void SetupWriteJob::finish(Ending ending, const QString &message)
{
    if (m_finished)
        return;
    m_finished = true;
    // How it ended, for a quit that waits for it (a cancelled write is the quit's own doing).
    if (m_inputs.jobs && ending == Ending::configured)
        m_inputs.jobs->finish(this, TransferOutcome{});
    else if (m_inputs.jobs && ending == Ending::failed)
        m_inputs.jobs->finish(this, TransferOutcome::failure(tr("The SD card was not set up: %1").arg(message)));
    else if (m_inputs.jobs)
        m_inputs.jobs->remove(this);
    emit finished(ending, message);
    deleteLater();
}

QCoro::Task<std::optional<QString>> SetupWriteJob::lookForBootVolume()
{
    std::shared_ptr<DiskTool> tool = m_inputs.diskTool;
    const QString diskId = m_inputs.diskId;
    QFuture<std::optional<QString>> check = QtConcurrent::run([tool, diskId]() -> std::optional<QString> {
        Result<QList<BlockDevice>> devices = tool->listBlockDevices();
        if (!devices)
            return std::nullopt;
        return SetupViewModel::findBootVolume(*devices, diskId);
    });
    std::optional<QString> found = co_await check;
    co_return found;
}

void SetupWriteJob::requestMount() const
{
    std::shared_ptr<DiskTool> tool = m_inputs.diskTool;
    const QString diskId = m_inputs.diskId;
    (void)QtConcurrent::run([tool, diskId] {
        Result<QList<BlockDevice>> devices = tool->listBlockDevices();
        if (!devices)
            return;
        for (const QString &partition : SetupViewModel::partitionsOf(*devices, diskId)) {
            if (VoidResult mounted = tool->mountPartition(partition); !mounted)
                qCInfo(lcFlashing).noquote()
                    << "Mount request for" << loggedText(partition) << "failed:" << loggedText(mounted.error().message);
        }
    });
}

// The job lives until it has finished (it deletes itself afterwards), so nothing here depends
// on the wizard.
QCoro::Task<> SetupWriteJob::configure()
{
    if (m_inputs.diskId.isEmpty()) {
        finish(Ending::configured);
        co_return;
    }
    const CancelToken token = m_configToken;
    // The card is whole: a cancel leaves it so, without its Wi-Fi settings when they were wanted.
    const Ending cancelled = m_inputs.skipWiFi ? Ending::cancelledComplete : Ending::cancelledWithoutConfig;
    std::optional<QString> boot = co_await lookForBootVolume();
    int counter = 0;
    bool mountRequested = false;
    while (!boot) {
        co_await sleepFor(Timings::scaled(SetupViewModel::bootCheckInterval), token);
        if (token.isCancelled()) {
            finish(cancelled);
            co_return;
        }
        if (counter == SetupViewModel::bootChecks - 1) {
            finish(Ending::failed, tr("The boot partition was not mounted after flashing. Please re-insert the SD "
                                      "card and try again."));
            co_return;
        }
        const int c = counter++;
        boot = co_await lookForBootVolume();
        if (token.isCancelled()) {
            finish(cancelled);
            co_return;
        }
        if (!boot && !mountRequested && c >= SetupViewModel::mountAfterFailures - 2) {
            requestMount();
            mountRequested = true;
        }
    }
    if (token.isCancelled()) {
        finish(cancelled);
        co_return;
    }
    if (!m_inputs.skipWiFi) {
        Result<QString> written =
            LoomcastConfigWriter::writeWiFiConfig(*boot, m_inputs.wifiSSID, m_inputs.wifiPassword, m_inputs.mountRoots);
        if (!written) {
            finish(Ending::failed,
                   tr("Could not write configuration to SD card.") + QLatin1Char(' ') + written.error().message);
            co_return;
        }
    }
    finish(Ending::configured);
}

} // namespace loomcast
