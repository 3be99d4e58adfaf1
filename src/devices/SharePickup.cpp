// Shared files: the pickup of the share inbox (choice of the adapter) and the start of the job
// that sends a batch, whose reports it shows.
#include "SharePickup.h"

#include "AdapterRefresh.h"
#include "DeviceEvents.h"
#include "DeviceStoreState.h"
#include "ShareFiles.h"
#include "ShareJob.h"
#include "jobs/JobList.h"
#include "jobs/OutcomeRouter.h"
#include "share/AppGroup.h"
#include "share/ShareInbox.h"

namespace loomcast {

SharePickup::SharePickup(DeviceStoreState &state, LoomAPIClient &client, DeviceEvents &events, JobServices jobs,
                         AdapterRefresh &refresh, QObject *parent)
    : QObject(parent), m_state(state), m_client(&client), m_events(&events), m_work(jobs), m_refresh(refresh)
{
    // The pickup says its jobs' outcomes itself when they end (`finishShareTransfer`); while it
    // exists the job list says them nowhere else. Once it is gone, the job list says them where
    // the user is.
    m_work.outcomes->addPresenter(this, {QString(), {}, [](const TransferOutcome &, bool) {}, true});
}

// --- Pickup ---

void SharePickup::checkShareInbox()
{
    const Result<QString> inbox = shareInboxURL();
    if (!m_recoveredBatches) {
        // Batches of a program that ended mid-transfer: what they still hold is sent again.
        m_recoveredBatches = true;
        recoverShareBatches(ShareJob::staleBatchHours);
        // The private folders of shares that were killed mid-copy.
        if (inbox)
            ShareInbox::removeLeftoverStaging(*inbox);
    }
    const Result<QStringList> items = inbox ? listShareFolder(*inbox) : Result<QStringList>(QStringList());
    // Files that were on their way when a transfer ended wait for a pickup as well: it asks the
    // adapter whether they arrived.
    if ((!items || items->isEmpty()) && !hasUnsureShares())
        return;
    if (m_state.hasScannedOnce() && !m_state.isScanning()) {
        consumeShareInbox();
        return;
    }
    m_state.setPendingShareConsume(true);
    if (!m_state.hasScannedOnce())
        emit scanRequested();
}

void SharePickup::consumeShareInbox()
{
    // One pickup at a time: what arrives meanwhile waits in the inbox for the next one.
    if (m_state.isTransferring() || m_sharePickupRunning) {
        m_state.setPendingShareConsume(true);
        return;
    }
    if (m_state.pendingShareSelection())
        return;
    const Result<QString> inbox = shareInboxURL();
    const Result<QStringList> items = inbox ? listShareFolder(*inbox) : Result<QStringList>(fail(inbox.error()));
    if (!items) {
        reportShareInboxError(items.error());
        return;
    }
    if (items->isEmpty() && !hasUnsureShares()) {
        m_state.setPendingShareConsume(false);
        return;
    }
    if (!m_state.hasScannedOnce()) {
        m_state.setPendingShareConsume(true);
        if (!m_state.isScanning())
            emit scanRequested();
        return;
    }
    const ShareTarget target = shareTarget();
    if (items->isEmpty() && target.kind != ShareTarget::Kind::none) {
        // Nothing new, only files whose arrival is unknown: a batch asks their adapter (the one
        // they went to, when it is listed) without making the user choose.
        const QList<UnsureShare> unsure = unsureShares();
        DiscoveredDevice device = target.devices.first();
        for (const DiscoveredDevice &d : m_state.devices()) {
            if (!unsure.isEmpty() && hostKey(d.host) == unsure.first().host)
                device = d;
        }
        m_state.setPendingShareConsume(false);
        m_sharePickupRunning = true;
        startShareJob(device, true, {});
        return;
    }
    switch (target.kind) {
    case ShareTarget::Kind::none:
        m_state.setPendingShareConsume(true);
        m_state.setStatus(
            tr("No device available yet — the shared files are kept and sent as soon as a device is ready."),
            StatusType::warning);
        return;
    case ShareTarget::Kind::several:
        m_state.setPendingShareConsume(false);
        m_state.setPendingShareSelection(PendingShareSelection{QUuid::createUuid(), target.devices, items->size()});
        return;
    case ShareTarget::Kind::one:
        m_state.setPendingShareConsume(false);
        m_sharePickupRunning = true;
        startShareJob(target.devices.first(), true, {});
        return;
    }
}

void SharePickup::sendPendingShare(DiscoveredDevice device)
{
    m_state.setPendingShareSelection(std::nullopt);
    if (m_state.isTransferring() || m_sharePickupRunning) {
        m_state.setPendingShareConsume(true);
        return;
    }
    m_sharePickupRunning = true;
    startShareJob(device, true, {});
}

void SharePickup::cancelPendingShare()
{
    m_state.setPendingShareSelection(std::nullopt);
    m_state.setStatus(tr("Sending cancelled — the files are kept until you choose a device."), StatusType::info);
}

std::optional<DiscoveredDevice> SharePickup::defaultDevice() const
{
    const std::optional<QString> id = m_state.defaultDeviceID();
    if (!id)
        return std::nullopt;
    for (const DiscoveredDevice &d : m_state.devices()) {
        if (d.id() == *id)
            return d;
    }
    return std::nullopt;
}

DeviceList SharePickup::eligibleShareDevices() const
{
    DeviceList eligible;
    for (const DiscoveredDevice &d : m_state.devices()) {
        const AdapterState adapter = m_state.adapter(d.id());
        if (!adapter.locked && !adapter.unreachable)
            eligible.append(d);
    }
    return eligible;
}

DeviceStore::ShareTarget SharePickup::shareTarget() const
{
    const DeviceList eligible = eligibleShareDevices();
    if (eligible.isEmpty())
        return {ShareTarget::Kind::none, {}};
    if (const std::optional<DiscoveredDevice> def = defaultDevice()) {
        for (const DiscoveredDevice &d : eligible) {
            if (d.id() == def->id())
                return {ShareTarget::Kind::one, {*def}};
        }
    }
    if (eligible.size() == 1)
        return {ShareTarget::Kind::one, eligible};
    return {ShareTarget::Kind::several, eligible};
}

void SharePickup::reportShareInboxError(const Error &error)
{
    m_state.setStatus(tr("Share inbox error: %1").arg(error.message), StatusType::error);
}

// --- Transfer ---

void SharePickup::transferShareBatch(QStringList urls, DiscoveredDevice device)
{
    if (urls.isEmpty() || m_state.isTransferring() || m_sharePickupRunning)
        return;
    startShareJob(device, false, std::move(urls));
}

void SharePickup::startShareJob(const DiscoveredDevice &device, bool fromInbox, QStringList items)
{
    ShareJob::Inputs inputs;
    inputs.api = m_client;
    inputs.sessions = m_work.sessions;
    inputs.host = hostKey(device.host);
    inputs.hostText = normalizeHost(device.host);
    inputs.endpoint = m_state.endpoint(inputs.hostText);
    inputs.fromInbox = fromInbox;
    inputs.items = std::move(items);
    inputs.allowed = m_state.allowedExtensions(device.host);
    inputs.conversion = m_shareConversion;
    auto *job = new ShareJob(std::move(inputs));
    // What the job reports reaches the store's state while the store is there.
    connect(job, &ShareJob::said, this,
            [this](const QString &text, StatusType type) { m_state.setStatus(text, type); });
    connect(job, &ShareJob::transferBegan, this, [this] { m_state.setIsTransferring(true); });
    connect(job, &ShareJob::extensionsFetched, &m_refresh,
            [refresh = &m_refresh, key = device.id()](const LoomExtensionsGetResponse &reply) {
                refresh->storeExtensions(key, reply);
            });
    connect(job, &ShareJob::filesKept, this, [this] { m_state.setPendingShareConsume(true); });
    connect(job, &TransferJob::finished, this,
            [this, job](const TransferOutcome &outcome) { finishShareTransfer(*job, outcome); });
    m_work.jobs->start(job, this);
}

void SharePickup::finishShareTransfer(const ShareJob &job, const TransferOutcome &outcome)
{
    if (!outcome.message.isEmpty()) {
        m_state.setStatus(outcome.message, DeviceStore::statusTypeOf(outcome.kind));
        // The share banner of the adapter's browsers: its tone comes from the words of the text.
        m_events->postTransferCompleted(job.hostText(), m_state.statusMessage());
    }
    m_state.setIsTransferring(false);
    m_sharePickupRunning = false;
}

} // namespace loomcast
