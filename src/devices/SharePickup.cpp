// Shared files: the pickup of the share inbox (choice of the adapter, batch folder) and the
// transfer of one batch (session, folders, uploads, summary line, announcement).
#include "SharePickup.h"

#include "AdapterRefresh.h"
#include "AppGroup.h"
#include "AppPreferences.h"
#include "DeviceEvents.h"
#include "DeviceStoreState.h"
#include "ShareFiles.h"
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/UploadSession.h"
#include "common/Async.h"
#include "common/SettingsKeys.h"
#include "common/VisibleName.h"
#include "share/ShareInbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace loomcast {

namespace {

QString vp4ConvertFormat()
{
    return AppPreferences::shared()
        .defaults()
        .value(QLatin1String(SettingsKeys::vp4ConvertFormat), QStringLiteral("off"))
        .toString();
}

// Shared files of the entries not sent, each file once.
QList<QPair<QString, QString>> sourcesOf(const QList<DeviceStore::TransferEntry> &entries)
{
    QList<QPair<QString, QString>> files;
    QSet<QString> seen;
    for (const DeviceStore::TransferEntry &e : entries) {
        if (!seen.contains(e.sourceURL)) {
            seen.insert(e.sourceURL);
            files.append({e.sourceURL, e.sharedPath});
        }
    }
    return files;
}

} // namespace

SharePickup::SharePickup(DeviceStoreState &state, LoomAPIClient &client, DeviceEvents &events, AdapterRefresh &refresh,
                         QObject *parent)
    : QObject(parent), m_state(state), m_client(&client), m_events(&events), m_refresh(refresh)
{
}

// --- Pickup ---

void SharePickup::checkShareInbox()
{
    const Result<QString> inbox = shareInboxURL();
    if (!m_recoveredBatches) {
        // Batches of a program that ended mid-transfer: what they still hold is sent again.
        m_recoveredBatches = true;
        recoverShareBatches(staleBatchHours);
        // The private folders of shares that were killed mid-copy.
        if (inbox)
            ShareInbox::removeLeftoverStaging(*inbox);
    }
    const Result<QStringList> items = inbox ? listShareFolder(*inbox) : Result<QStringList>(QStringList());
    if (!items || items->isEmpty())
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
    if (items->isEmpty()) {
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
        startSharePickup(target.devices.first());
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
    startSharePickup(std::move(device));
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

void SharePickup::startSharePickup(DiscoveredDevice device)
{
    m_sharePickupRunning = true;
    launch(this, sendInboxToDevice(std::move(device)));
}

QCoro::Task<> SharePickup::sendInboxToDevice(DiscoveredDevice device)
{
    QPointer<SharePickup> self(this);
    auto move = [] {
        recoverShareBatches(staleBatchHours);
        return moveInboxToBatch();
    };
    QCoro::Task<Result<ShareBatch>> moving = runOffThread(std::move(move));
    Result<ShareBatch> batch = co_await std::move(moving);
    if (!self) {
        // The store went away (the program is ending): the items go back where they came from.
        if (batch && !batch->items.isEmpty())
            removeShareBatch(batch->folder, returnItemsToInbox(batch->items));
        co_return;
    }
    if (!batch) {
        m_sharePickupRunning = false;
        reportShareInboxError(batch.error());
        co_return;
    }
    if (batch->items.isEmpty()) {
        m_sharePickupRunning = false;
        co_return;
    }
    m_state.setStatus(tr("Preparing shared items…"), StatusType::info);
    if (m_state.isTransferring()) {
        // Declined: another transfer of shared items runs. Nothing is lost; the items wait.
        auto giveBack = [items = batch->items, folder = batch->folder] {
            removeShareBatch(folder, returnItemsToInbox(items));
        };
        QCoro::Task<> returning = runOffThread(std::move(giveBack));
        co_await std::move(returning);
        if (!self)
            co_return;
        m_state.setPendingShareConsume(true);
        m_sharePickupRunning = false;
        co_return;
    }
    // The transfer is awaited here; its batch folder goes once it has ended, except what could
    // be neither sent nor put back.
    beginShareTransfer(device);
    QCoro::Task<QStringList> transfer = runShareTransfer(batch->items, device);
    const QStringList keep = co_await std::move(transfer);
    auto remove = [folder = batch->folder, keep] { removeShareBatch(folder, keep); };
    if (!self) {
        remove();
        co_return;
    }
    QCoro::Task<> removing = runOffThread(std::move(remove));
    co_await std::move(removing);
    if (self)
        m_sharePickupRunning = false;
}

void SharePickup::reportShareInboxError(const Error &error)
{
    m_state.setStatus(tr("Share inbox error: %1").arg(error.message), StatusType::error);
}

// --- Transfer ---

void SharePickup::transferShareBatch(QStringList urls, DiscoveredDevice device)
{
    if (urls.isEmpty() || m_state.isTransferring())
        return;
    beginShareTransfer(device);
    launch(this, runShareTransfer(std::move(urls), std::move(device)), [](const QStringList &) {});
}

void SharePickup::beginShareTransfer(const DiscoveredDevice &device)
{
    m_state.setIsTransferring(true);
    m_state.setStatus(tr("Connecting to %1…").arg(normalizeHost(device.host)), StatusType::warning);
}

QCoro::Task<QStringList> SharePickup::runShareTransfer(QStringList urls, DiscoveredDevice device)
{
    QPointer<SharePickup> self(this);
    const QString hostText = normalizeHost(device.host);
    QSet<QString> allowed = m_state.allowedExtensions(device.host);
    if (allowed.isEmpty()) {
        co_await m_refresh.loadExtensions(device);
        if (!self)
            co_return returnItemsToInbox(urls);
        allowed = m_state.allowedExtensions(device.host);
    }
    const std::optional<QSet<QString>> filter = allowed.isEmpty() ? std::nullopt : std::optional(allowed);
    const QString format = vp4ConvertFormat();
    auto prepare = [urls, filter, format, conversion = m_shareConversion] {
        DeviceStore::CollectedEntries collected = DeviceStore::collectTransferEntries(urls, filter);
        if (format == QLatin1String("off")) {
            ConvertedEntries plain;
            plain.entries = std::move(collected.entries);
            plain.notTransferred = std::move(collected.notTransferred);
            return plain;
        }
        return DeviceStore::convertVP4Entries(std::move(collected.entries), std::move(collected.notTransferred), format,
                                              conversion ? *conversion : ShareConversion::standard());
    };
    QCoro::Task<ConvertedEntries> preparing = runOffThread(std::move(prepare));
    ConvertedEntries prepared = co_await std::move(preparing);
    if (!self) {
        for (const TransferEntry &e : std::as_const(prepared.entries)) {
            if (e.localURL != e.sourceURL)
                QFile::remove(e.localURL);
        }
        co_return returnItemsToInbox(urls);
    }
    if (prepared.entries.isEmpty()) {
        const QList<QPair<QString, QString>> kept = sourcesOf(prepared.unconverted);
        QStringList unreturned;
        if (!kept.isEmpty()) {
            auto giveBack = [kept] { return returnFilesToInbox(kept); };
            QCoro::Task<QStringList> returning = runOffThread(std::move(giveBack));
            unreturned = co_await std::move(returning);
            if (!self)
                co_return unreturned;
            m_state.setPendingShareConsume(true);
        }
        QString message =
            prepared.notTransferred.isEmpty()
                ? tr("Nothing to transfer. No matching files were found.")
                : tr("Not transferred — unsupported file type: %1").arg(visibleNames(prepared.notTransferred));
        if (!kept.isEmpty())
            message += QLatin1Char(' ') + keptSentence();
        finishShareTransfer(message, hostText);
        co_return unreturned;
    }
    SharePreparation preparation;
    preparation.items = urls;
    preparation.format = format;
    preparation.converted = std::move(prepared);
    QCoro::Task<QStringList> uploading = uploadShareEntries(std::move(preparation), hostText);
    const QStringList unreturned = co_await std::move(uploading);
    co_return unreturned;
}

QCoro::Task<QStringList> SharePickup::uploadShareEntries(SharePreparation preparation, QString hostText)
{
    QPointer<SharePickup> self(this);
    const QList<TransferEntry> &entries = preparation.converted.entries;
    const QList<TransferEntry> &unconverted = preparation.converted.unconverted;
    // Converted copies are ours to delete, whatever happens to the transfer.
    UploadSession session(*m_client, m_state.endpoint(hostText));
    for (const TransferEntry &e : entries) {
        if (e.localURL != e.sourceURL)
            session.adoptTemporary(e.localURL);
    }
    co_await session.begin();
    if (!self)
        co_return returnFilesToInbox(sourcesOf(entries + unconverted));
    const bool busy = session.isBusy();

    QStringList sentPaths;
    QStringList failedPaths;
    QList<TransferEntry> unsent = unconverted;
    // The first entry of a shared file is its file or converted design; a converted EXP design is
    // followed by its INF companion. A shared file goes back to the inbox only when its first
    // entry did not go out: a companion is never sent without its design, and a design that
    // went out is not sent again (under a new counted name) because its companion failed.
    QSet<QString> seen;
    QSet<QString> sentSources;
    QSet<QString> failedSources;
    for (qsizetype i = 0; i < entries.size() && !busy; ++i) {
        const TransferEntry &entry = entries.at(i);
        const bool first = !seen.contains(entry.sourceURL);
        seen.insert(entry.sourceURL);
        if (!first && failedSources.contains(entry.sourceURL)) {
            failedPaths.append(entry.remotePath);
            continue;
        }
        m_state.setStatus(tr("Sending %1…").arg(visibleName(UploadSession::splitRemotePath(entry.remotePath).second)),
                          StatusType::info);
        Result<UploadFileResponse> reply = co_await session.send(entry.localURL, entry.remotePath);
        if (!self) {
            // The program is ending: every shared file not sent yet goes back into the inbox.
            if (reply && first)
                sentSources.insert(entry.sourceURL);
            QList<TransferEntry> rest = unsent;
            for (const TransferEntry &e : entries.mid(i)) {
                if (!sentSources.contains(e.sourceURL))
                    rest.append(e);
            }
            co_return returnFilesToInbox(sourcesOf(rest));
        }
        (reply ? sentPaths : failedPaths).append(entry.remotePath);
        if (first)
            (reply ? sentSources : failedSources).insert(entry.sourceURL);
        if (reply && first)
            forgetSentFile(entry.sourceURL);
        if (!reply && first)
            unsent.append(entry);
    }

    // Shared files that were not sent go back to the inbox.
    const QStringList items = preparation.items;
    const QList<QPair<QString, QString>> kept = sourcesOf(unsent);
    auto tidy = [busy, items, kept] { return busy ? returnItemsToInbox(items) : returnFilesToInbox(kept); };
    QCoro::Task<QStringList> tidying = runOffThread(std::move(tidy));
    const QStringList unreturned = co_await std::move(tidying);
    if (!self)
        co_return unreturned;
    if (busy || !kept.isEmpty())
        m_state.setPendingShareConsume(true);
    if (busy) {
        finishShareTransfer(tr("Not transferred — the device is busy with another upload. The shared files are "
                               "kept and sent with the next try."),
                            hostText);
        co_return unreturned;
    }

    co_await session.end();
    if (!self)
        co_return unreturned;

    QStringList failedNames;
    for (const QString &p : std::as_const(failedPaths))
        failedNames.append(UploadSession::splitRemotePath(p).second);
    auto [message, type] =
        DeviceStore::shareSummary(int(sentPaths.size()), int(failedPaths.size()), preparation.converted.convertedCount,
                                  preparation.converted.notTransferred, preparation.format, failedNames);
    if (!kept.isEmpty())
        message += QLatin1Char(' ') + keptSentence();
    m_state.setStatus(message, type);
    m_events->postTransferCompleted(hostText, m_state.statusMessage());
    m_state.setIsTransferring(false);
    co_return unreturned;
}

void SharePickup::forgetSentFile(const QString &file)
{
    // Sent is sent: a program that ends before the batch is done must not send it again when it
    // recovers the batch. Only the batch's own copy goes, never a file outside the batches.
    const Result<QString> batches = shareProcessingURL();
    if (batches && QDir::cleanPath(file).startsWith(QDir::cleanPath(*batches) + QLatin1Char('/')) &&
        !QFileInfo(file).isDir())
        QFile::remove(file);
}

QString SharePickup::keptSentence()
{
    // Said whenever shared files went back to wait for the next pickup, so nobody shares them again.
    return tr("The files not sent are kept and sent with the next try.");
}

void SharePickup::finishShareTransfer(QString message, QString hostText)
{
    m_state.setStatus(message, StatusType::warning);
    m_state.setIsTransferring(false);
    m_events->postTransferCompleted(hostText, message);
}

} // namespace loomcast
