// Shared files: the pickup of the share inbox (choice of the adapter, batch folder) and the
// transfer of one batch (session, folders, uploads, summary line, announcement).
#include "AppGroup.h"
#include "AppPreferences.h"
#include "DeviceStore.h"
#include "ShareFiles.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/SettingsKeys.h"
#include "common/Timings.h"

#include <QDir>
#include <QFile>
#include <QPointer>

namespace loomcast {

namespace {

// Pause between two looks at a running transfer before its batch folder is removed.
constexpr std::chrono::milliseconds batchRemovalPoll{150};

// Without a stored setting the answer is "off", which makes runShareTransfer skip the conversion
// step.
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
        // One shared file can yield several entries. Entries from A, A and B give the pairs for A
        // and B, in that order, with the shared path of the first entry for each; otherwise A
        // would be handed back twice.
        if (!seen.contains(e.sourceURL)) {
            seen.insert(e.sourceURL);
            files.append({e.sourceURL, e.sharedPath});
        }
    }
    return files;
}

// The store went away during a transfer (the program is ending): the converted copies are
// deleted and every shared file not sent yet goes back into the inbox.
void abandonTransfer(const QList<DeviceStore::TransferEntry> &entries, qsizetype from,
                     QList<DeviceStore::TransferEntry> unsent)
{
    // Copies are deleted for all entries, sent or not, but only those from the given index on are
    // handed back. With four entries and from = 2, entries 2 and 3 join the files already listed
    // as unsent. Done directly rather than in a coroutine, as no store is left to continue one.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries.at(i).localURL != entries.at(i).sourceURL)
            QFile::remove(entries.at(i).localURL);
        if (i >= from)
            unsent.append(entries.at(i));
    }
    returnFilesToInbox(sourcesOf(unsent));
}

} // namespace

bool DeviceStore::connectShareInbox()
{
    // To be called once per store: a second connection would run the pickup twice for each
    // request.
    connect(this, &DeviceStore::shareInboxConsumeRequested, this, &DeviceStore::consumeShareInbox);
    return true;
}

// --- Pickup ---

void DeviceStore::checkShareInbox()
{
    const Result<QString> inbox = shareInboxURL();
    const Result<QStringList> items = inbox ? listShareFolder(*inbox) : Result<QStringList>(QStringList());
    if (!items || items->isEmpty())
        return;
    // A pickup needs a finished scan, since the device list decides the target. Otherwise the wish
    // is only noted, and a scan is started if there has been none. An unreadable inbox was passed
    // over above; consumeShareInbox is the one that reports it.
    if (m_hasScannedOnce && !m_isScanning) {
        consumeShareInbox();
        return;
    }
    m_pendingShareConsume = true;
    if (!m_hasScannedOnce)
        startScan(false);
}

// Decides what happens to the waiting files but moves none of them itself. Each exit before
// startSharePickup leaves them in the inbox, so a later call can begin again from the same state.
void DeviceStore::consumeShareInbox()
{
    // One pickup at a time: what arrives meanwhile waits in the inbox for the next one.
    if (m_isTransferring || m_sharePickupRunning) {
        m_pendingShareConsume = true;
        return;
    }
    // A choice of device is still open. Asking again would replace it; files that arrived since
    // are still in the inbox when the choice is made.
    if (m_pendingShareSelection)
        return;
    const Result<QString> inbox = shareInboxURL();
    const Result<QStringList> items = inbox ? listShareFolder(*inbox) : Result<QStringList>(fail(inbox.error()));
    if (!items) {
        reportShareInboxError(items.error());
        return;
    }
    if (items->isEmpty()) {
        m_pendingShareConsume = false;
        return;
    }
    // Without a scan the device list says nothing yet, so the files wait. A scan already under way
    // is not started a second time.
    if (!m_hasScannedOnce) {
        m_pendingShareConsume = true;
        if (!m_isScanning)
            startScan(false);
        return;
    }
    const ShareTarget target = shareTarget();
    switch (target.kind) {
    case ShareTarget::Kind::none:
        // The flag stays set because no device could take the files; in the next two cases it is
        // cleared, as a question or a pickup takes over.
        m_pendingShareConsume = true;
        setStatus(tr("No device available yet — the shared files are kept and sent as soon as a device is ready."),
                  StatusType::warning);
        return;
    case ShareTarget::Kind::several:
        m_pendingShareConsume = false;
        // Only the number of items is kept with the question, not their names: the pickup reads
        // the inbox anew.
        setPendingShareSelection(PendingShareSelection{QUuid::createUuid(), target.devices, items->size()});
        return;
    case ShareTarget::Kind::one:
        m_pendingShareConsume = false;
        startSharePickup(target.devices.first());
        return;
    }
}

void DeviceStore::sendPendingShare(DiscoveredDevice device)
{
    // The question is closed first, whatever follows; left open, it would make consumeShareInbox
    // return early each time.
    setPendingShareSelection(std::nullopt);
    // A transfer can have begun while the question was open. The files then stay in the inbox, the
    // chosen device is not remembered, and the next pickup picks its target afresh.
    if (m_isTransferring || m_sharePickupRunning) {
        m_pendingShareConsume = true;
        return;
    }
    startSharePickup(std::move(device));
}

void DeviceStore::cancelPendingShare()
{
    // Nothing has left the inbox at this point, so there is nothing to give back.
    setPendingShareSelection(std::nullopt);
    setStatus(tr("Sending cancelled — the files are kept until you choose a device."), StatusType::info);
}

std::optional<DiscoveredDevice> DeviceStore::defaultDevice() const
{
    if (!m_defaultDeviceID)
        return std::nullopt;
    // The stored ID alone is not enough: the device must be in the present list to be returned.
    for (const DiscoveredDevice &d : m_devices) {
        if (d.id() == *m_defaultDeviceID)
            return d;
    }
    return std::nullopt;
}

// Devices that are neither locked nor marked unreachable by refreshDevice, in the order of the
// device list.
DeviceList DeviceStore::eligibleShareDevices() const
{
    DeviceList eligible;
    for (const DiscoveredDevice &d : m_devices) {
        const QString key = d.id();
        if (!m_lockedHosts.contains(key) && !m_remoteUnreachable.contains(key))
            eligible.append(d);
    }
    return eligible;
}

// The default device wins, but only while it is eligible. With A as default and B and C also
// there, the target is A; if A is locked the user is asked about B and C; if A is locked and only
// B is left, B is taken without asking.
DeviceStore::ShareTarget DeviceStore::shareTarget() const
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

void DeviceStore::startSharePickup(DiscoveredDevice device)
{
    // Set before the launch, so that a request arriving in the meantime sees the pickup and waits.
    // Each path that ends the pickup while the store lives must clear it again, or no later pickup
    // could start.
    m_sharePickupRunning = true;
    launch(this, sendInboxToDevice(std::move(device)));
}

QCoro::Task<> DeviceStore::sendInboxToDevice(DiscoveredDevice device)
{
    QPointer<DeviceStore> self(this);
    // Captures nothing from the store, because it runs on another thread and the store may be gone
    // before it ends.
    auto move = [] {
        purgeShareBatches(24);
        return moveInboxToBatch();
    };
    QCoro::Task<Result<ShareBatch>> moving = runOffThread(std::move(move));
    Result<ShareBatch> batch = co_await std::move(moving);
    if (!self) {
        // The store went away (the program is ending): the items go back where they came from.
        if (batch && !batch->items.isEmpty()) {
            // The items must be out of the batch folder before it is removed; the other way round
            // they would be deleted with it.
            returnItemsToInbox(batch->items);
            QDir(batch->folder).removeRecursively();
        }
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
    setStatus(tr("Preparing shared items…"), StatusType::info);
    // The move ran on another thread, so a transfer may have started since the check in
    // consumeShareInbox.
    if (m_isTransferring) {
        // Declined: another transfer of shared items runs. Nothing is lost; the items wait.
        auto giveBack = [items = batch->items, folder = batch->folder] {
            returnItemsToInbox(items);
            QDir(folder).removeRecursively();
        };
        QCoro::Task<> returning = runOffThread(std::move(giveBack));
        co_await std::move(returning);
        if (!self)
            co_return;
        m_pendingShareConsume = true;
        m_sharePickupRunning = false;
        co_return;
    }
    // This sets m_isTransferring before it returns. The wait on the next line relies on that:
    // called the other way round, it would find no transfer and remove the folder at once.
    transferShareBatch(batch->items, device);
    co_await removeBatchWhenIdle(batch->folder);
}

// Holds the batch folder until the transfer has ended, because uploads and the return to the inbox
// still read from it. The pickup counts as running until the folder is gone.
QCoro::Task<> DeviceStore::removeBatchWhenIdle(QString batch)
{
    QPointer<DeviceStore> self(this);
    // self is tested first in each round, as the store can go away during the pause.
    while (self && self->m_isTransferring)
        co_await sleepFor(Timings::scaled(batchRemovalPoll));
    if (!self)
        co_return;
    auto remove = [batch] { QDir(batch).removeRecursively(); };
    QCoro::Task<> removing = runOffThread(std::move(remove));
    co_await std::move(removing);
    if (self)
        self->m_sharePickupRunning = false;
}

void DeviceStore::reportShareInboxError(const Error &error)
{
    setStatus(tr("Share inbox error: %1").arg(error.message), StatusType::error);
}

// --- Transfer ---

void DeviceStore::transferShareBatch(QStringList urls, DiscoveredDevice device)
{
    // A call during a transfer is ignored without a message, so callers check m_isTransferring
    // themselves if they must not lose the request.
    if (urls.isEmpty() || m_isTransferring)
        return;
    // Set before the launch, so that the guards in the pickup see the transfer from its first
    // moment.
    setIsTransferring(true);
    setStatus(tr("Connecting to %1…").arg(normalizeHost(device.host)), StatusType::warning);
    launch(this, runShareTransfer(std::move(urls), std::move(device)));
}

QCoro::Task<> DeviceStore::runShareTransfer(QStringList urls, DiscoveredDevice device)
{
    QPointer<DeviceStore> self(this);
    const QString hostText = normalizeHost(device.host);
    QSet<QString> allowed = allowedExtensions(device.host);
    // The formats may not have been loaded yet, so they are fetched once on demand. If that fails
    // the set stays empty, and the transfer goes on without a filter.
    if (allowed.isEmpty()) {
        co_await loadExtensions(device);
        if (!self) {
            returnItemsToInbox(urls);
            co_return;
        }
        allowed = allowedExtensions(device.host);
    }
    // nullopt says that the formats are unknown, which differs from a known list that allows
    // nothing.
    const std::optional<QSet<QString>> filter = allowed.isEmpty() ? std::nullopt : std::optional(allowed);
    const QString format = vp4ConvertFormat();
    // Everything is captured by value, the setting included, so the worker thread never reaches
    // into the store.
    auto prepare = [urls, filter, format, conversion = m_shareConversion] {
        CollectedEntries collected = collectTransferEntries(urls, filter);
        // Without conversion the entries pass straight through, so their local and source paths
        // are whatever the collection gave them.
        if (format == QLatin1String("off")) {
            ConvertedEntries plain;
            plain.entries = std::move(collected.entries);
            plain.notTransferred = std::move(collected.notTransferred);
            return plain;
        }
        return convertVP4Entries(std::move(collected.entries), std::move(collected.notTransferred), format,
                                 conversion ? *conversion : ShareConversion::standard());
    };
    QCoro::Task<ConvertedEntries> preparing = runOffThread(std::move(prepare));
    ConvertedEntries prepared = co_await std::move(preparing);
    if (!self) {
        returnItemsToInbox(urls);
        co_return;
    }
    if (prepared.entries.isEmpty()) {
        // No entry to upload doesn't mean no file to keep: those whose conversion failed go back
        // to the inbox, each once.
        const QList<QPair<QString, QString>> kept = sourcesOf(prepared.unconverted);
        if (!kept.isEmpty()) {
            auto giveBack = [kept] { returnFilesToInbox(kept); };
            QCoro::Task<> returning = runOffThread(std::move(giveBack));
            co_await std::move(returning);
            if (!self)
                co_return;
            m_pendingShareConsume = true;
        }
        const QString message = prepared.notTransferred.isEmpty()
                                    ? tr("Nothing to transfer. No matching files were found.")
                                    : tr("Not transferred — unsupported file type: %1")
                                          .arg(prepared.notTransferred.join(QStringLiteral(", ")));
        finishShareTransfer(message, hostText);
        co_return;
    }
    SharePreparation preparation;
    preparation.items = urls;
    preparation.converted = std::move(prepared);
    QCoro::Task<> uploading = uploadShareEntries(std::move(preparation), hostText);
    co_await std::move(uploading);
}

QCoro::Task<> DeviceStore::uploadShareEntries(SharePreparation preparation, QString hostText)
{
    QPointer<DeviceStore> self(this);
    LoomAPIClient *client = m_client;
    const QString endpoint = this->endpoint(hostText);
    // A reference into the coroutine's own parameter, which lives until the coroutine ends, so it
    // holds across the awaits.
    const QList<TransferEntry> &entries = preparation.converted.entries;

    // Only a session of our own is ended; another client's session means the adapter is busy.
    bool ownSession = false;
    bool busy = false;
    const QList<TransferEntry> &unconverted = preparation.converted.unconverted;
    Result<UploadSessionResponse> session = co_await client->fetchUploadSession(endpoint);
    if (!self) {
        abandonTransfer(entries, 0, unconverted);
        co_return;
    }
    if (session && session->active) {
        // The adapter's own statement counts if it sent one; otherwise the client IDs are
        // compared. Without isOwner, a matching ID means ours, while a different or absent one
        // makes the adapter busy.
        const bool ours =
            session->isOwner ? *session->isOwner : session->clientID && *session->clientID == client->clientID();
        if (ours) {
            // A session of ours left from before is closed first, then a new one is started below.
            co_await client->endUploadSession(endpoint);
            if (!self) {
                abandonTransfer(entries, 0, unconverted);
                co_return;
            }
        } else {
            busy = true;
        }
    }
    // If the session query fails, no session is opened but the uploads are still tried. The same
    // holds when the start is refused; ownSession then stays false, so none is ended later.
    if (session && !busy) {
        Result<UploadSessionStartResponse> started = co_await client->startUploadSession(endpoint);
        if (!self) {
            abandonTransfer(entries, 0, unconverted);
            co_return;
        }
        ownSession = started && started->success;
    }

    QStringList sentPaths;
    QStringList failedPaths;
    QList<TransferEntry> unsent = unconverted;
    for (qsizetype i = 0; i < entries.size() && !busy; ++i) {
        const TransferEntry &entry = entries.at(i);
        // "music/live/a.mp3" has its last slash at 10, giving the name "a.mp3" and the folder
        // "music/live". Without a slash the index is -1, so the whole path is the name and the
        // folder is empty.
        const qsizetype slash = entry.remotePath.lastIndexOf(QLatin1Char('/'));
        const QString name = entry.remotePath.mid(slash + 1);
        const QString folder = slash < 0 ? QString() : entry.remotePath.left(slash);
        setStatus(tr("Sending %1…").arg(name), StatusType::info);
        if (!folder.isEmpty()) {
            // Its outcome is not looked at here; the answer to the upload decides whether the file
            // counts as sent.
            co_await createRemoteFolders(folder, endpoint);
            if (!self) {
                abandonTransfer(entries, i, unsent);
                co_return;
            }
        }
        const Result<QUrl> address = LoomAPIClient::makeURL(endpoint, QStringLiteral("/api/upload/file"));
        bool sent = false;
        if (address) {
            Result<UploadFileResponse> reply = co_await client->uploadFile(*address, entry.localURL, name, folder);
            if (!self) {
                // If the adapter took this file before the store went away, it must not be sent
                // again. With i = 2 and success the hand-back starts at 3, otherwise at 2.
                abandonTransfer(entries, reply && reply->success ? i + 1 : i, unsent);
                co_return;
            }
            // An answer that says the file was not taken is a failure, whatever its status.
            sent = reply && reply->success;
        }
        (sent ? sentPaths : failedPaths).append(entry.remotePath);
        // A failure doesn't stop the loop; the remaining files still get their try.
        if (!sent)
            unsent.append(entry);
    }

    // Converted copies are ours to delete; shared files that were not sent go back to the inbox.
    QStringList temporary;
    for (const TransferEntry &e : entries) {
        if (e.localURL != e.sourceURL)
            temporary.append(e.localURL);
    }
    const QStringList items = preparation.items;
    const QList<QPair<QString, QString>> kept = sourcesOf(unsent);
    // Works on copies only, as it runs on another thread. When busy, nothing was sent and all the
    // items go back; otherwise only the sources of unsent entries do. A source with one part sent
    // and one failed goes back whole.
    auto tidy = [temporary, busy, items, kept] {
        for (const QString &t : temporary)
            QFile::remove(t);
        if (busy)
            returnItemsToInbox(items);
        else
            returnFilesToInbox(kept);
    };
    QCoro::Task<> tidying = runOffThread(std::move(tidy));
    co_await std::move(tidying);
    if (!self)
        co_return;
    // Files are waiting in the inbox again, so the next pickup has to be noted.
    if (busy || !kept.isEmpty())
        m_pendingShareConsume = true;
    if (busy) {
        finishShareTransfer(tr("Not transferred — the device is busy with another upload. The shared files are "
                               "kept and sent with the next try."),
                            hostText);
        co_return;
    }

    // Reached only when the adapter was free, so another client's session is left untouched.
    if (ownSession) {
        co_await client->endUploadSession(endpoint);
        if (!self)
            co_return;
    }

    QStringList failedNames;
    // The summary gets bare names: "music/a.mp3" becomes "a.mp3", and a path without a slash stays
    // whole.
    for (const QString &p : std::as_const(failedPaths))
        failedNames.append(p.mid(p.lastIndexOf(QLatin1Char('/')) + 1));
    const auto [message, type] =
        shareSummary(int(sentPaths.size()), int(failedPaths.size()), preparation.converted.convertedCount,
                     preparation.converted.notTransferred, vp4ConvertFormat(), failedNames);
    setStatus(message, type);
    m_events->postTransferCompleted(hostText, m_statusMessage);
    // Cleared last: removeBatchWhenIdle may now delete the folder, and the return to the inbox
    // above has already finished with it.
    setIsTransferring(false);
}

QCoro::Task<> DeviceStore::createRemoteFolders(QString folder, QString endpoint)
{
    QPointer<DeviceStore> self(this);
    LoomAPIClient *client = m_client;
    const QStringList pieces = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Creates parents before children: "a/b/c" asks for "a", "a/b" and "a/b/c". Empty parts are
    // dropped, so "a//b/" gives "a" and "a/b". The answers are not examined, so a refusal for one
    // level doesn't stop the next.
    for (qsizetype k = 1; k <= pieces.size(); ++k) {
        const QString path = pieces.first(k).join(QLatin1Char('/'));
        co_await client->createFolder(endpoint, path);
        if (!self)
            co_return;
    }
}

// The ending for transfers that uploaded nothing: no entries, or a busy adapter. Files must be
// back in the inbox before this is called, because clearing the flag lets the batch folder be
// removed.
void DeviceStore::finishShareTransfer(QString message, QString hostText)
{
    setStatus(message, StatusType::warning);
    setIsTransferring(false);
    m_events->postTransferCompleted(hostText, message);
}

} // namespace loomcast
