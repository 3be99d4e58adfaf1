// A batch of shared files from the inbox to the adapter: batch folder, allowed types, conversion,
// session, uploads, files put back, summary.
#include "ShareJob.h"

#include "AdapterRefresh.h"
#include "ShareFiles.h"
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/UploadSession.h"
#include "common/AppPreferences.h"
#include "common/Async.h"
#include "common/SettingsKeys.h"
#include "common/VisibleName.h"
#include "share/AppGroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

TransferOutcome::Kind kindOf(StatusType type)
{
    switch (type) {
    case StatusType::success:
    case StatusType::info:
        return TransferOutcome::Kind::success;
    case StatusType::warning:
        return TransferOutcome::Kind::partial;
    case StatusType::error:
        break;
    }
    return TransferOutcome::Kind::failure;
}

// Converted copies are the job's own: they go when the upload loop has ended.
void removeConverted(const QList<DeviceStore::TransferEntry> &entries)
{
    for (const DeviceStore::TransferEntry &e : entries) {
        if (e.localURL != e.sourceURL)
            QFile::remove(e.localURL);
    }
}

} // namespace

ShareJob::ShareJob(Inputs inputs)
    : TransferJob(Kind::share, inputs.host, inputs.endpoint, inputs.sessions), m_in(std::move(inputs)), m_api(m_in.api)
{
}

ShareJob::~ShareJob() = default;

QCoro::Task<TransferOutcome> ShareJob::run()
{
    QStringList items = m_in.items;
    QString batchFolder;
    if (m_in.fromInbox) {
        // Batches of a program that ended mid-transfer go back to the inbox, but for the files
        // whose answer never came: the adapter is asked about those first.
        auto recovering = runOffThread([] { recoverShareBatches(staleBatchHours); });
        co_await std::move(recovering);
        auto settling = settleUnsureShares();
        co_await std::move(settling);
        auto move = [] { return moveInboxToBatch(); };
        auto moving = runOffThread(std::move(move));
        Result<ShareBatch> batch = co_await std::move(moving);
        if (!batch) {
            emit said(tr("Share inbox error: %1").arg(batch.error().message), StatusType::error);
            co_return TransferOutcome{};
        }
        if (batch->items.isEmpty())
            co_return TransferOutcome{};
        batchFolder = batch->folder;
        m_batchFolder = batchFolder;
        items = batch->items;
        emit said(tr("Preparing shared items…"), StatusType::info);
    }
    emit transferBegan();
    emit said(tr("Connecting to %1…").arg(m_in.hostText), StatusType::warning);
    auto sending = transfer(std::move(items));
    const Sent sent = co_await std::move(sending);
    // The batch folder goes once the transfer has ended, except what could be neither sent nor
    // put back.
    if (!batchFolder.isEmpty()) {
        auto removing = runOffThread([batchFolder, keep = sent.unreturned] { removeShareBatch(batchFolder, keep); });
        co_await std::move(removing);
    }
    co_return sent.outcome;
}

QCoro::Task<QSet<QString>> ShareJob::allowedExtensions()
{
    if (!m_in.allowed.isEmpty())
        co_return m_in.allowed;
    LoomAPIClient *api = m_api.data();
    if (!api)
        co_return QSet<QString>();
    auto asking = api->fetchExtensions(endpoint());
    const Result<LoomExtensionsGetResponse> reply = co_await std::move(asking);
    emit extensionsFetched(AdapterRefresh::answerOf(reply));
    QSet<QString> allowed;
    if (reply && reply->success) {
        for (const QString &e : std::as_const(reply->defaults))
            allowed.insert(e);
        for (const QString &e : std::as_const(reply->additional))
            allowed.insert(e);
    }
    co_return allowed;
}

QCoro::Task<ShareJob::Sent> ShareJob::transfer(QStringList items)
{
    auto fetching = allowedExtensions();
    const QSet<QString> allowed = co_await std::move(fetching);
    const std::optional<QSet<QString>> filter = allowed.isEmpty() ? std::nullopt : std::optional(allowed);
    const QString format = vp4ConvertFormat();
    auto prepare = [items, filter, format, conversion = m_in.conversion] {
        DeviceStore::CollectedEntries collected = DeviceStore::collectTransferEntries(items, filter);
        if (format == QLatin1String("off")) {
            ConvertedEntries plain;
            plain.entries = std::move(collected.entries);
            plain.notTransferred = std::move(collected.notTransferred);
            return plain;
        }
        return DeviceStore::convertVP4Entries(std::move(collected.entries), std::move(collected.notTransferred), format,
                                              conversion ? *conversion : ShareConversion::standard());
    };
    auto preparing = runOffThread(std::move(prepare));
    ConvertedEntries prepared = co_await std::move(preparing);
    if (!prepared.entries.isEmpty()) {
        auto uploading = uploadEntries(std::move(items), std::move(prepared), format);
        Sent sent = co_await std::move(uploading);
        co_return sent;
    }

    // Nothing to send; designs whose converted copy could not be written wait in the inbox.
    Sent ended;
    const QList<QPair<QString, QString>> kept = sourcesOf(prepared.unconverted);
    if (!kept.isEmpty()) {
        auto returning = runOffThread([kept] { return returnFilesToInbox(kept); });
        ended.unreturned = co_await std::move(returning);
        emit filesKept();
    }
    QString message =
        prepared.notTransferred.isEmpty()
            ? tr("Nothing to transfer. No matching files were found.")
            : tr("Not transferred — unsupported file type: %1").arg(visibleNames(prepared.notTransferred));
    if (!kept.isEmpty())
        message += QLatin1Char(' ') + keptSentence();
    ended.outcome = {TransferOutcome::Kind::partial, message, {}};
    co_return ended;
}

QCoro::Task<ShareJob::Sent> ShareJob::uploadEntries(QStringList items, ConvertedEntries converted, QString format)
{
    const QList<TransferEntry> &entries = converted.entries;
    // The adapter's session is held while any upload to it runs; a batch that finds another
    // client's session open sends nothing. A session of ours left over from before is ended and a
    // new one begun.
    co_await bound(this, joinUploadSession(m_api.data(), UploadSession::Rules{}));
    const bool busy = isUploadSessionBusy();

    QStringList sentPaths;
    QStringList failedPaths;
    QList<FileResult> results;
    QList<TransferEntry> unsent = converted.unconverted;
    // The first entry of a shared file is its file or converted design; a converted EXP design is
    // followed by its INF companion. A shared file goes back to the inbox only when its first
    // entry did not go out: a companion is never sent without its design, and a design that
    // went out is not sent again (under a new counted name) because its companion failed.
    QSet<QString> seen;
    QSet<QString> failedSources;
    QStringList unsureKept;
    // Folders and uploads only; the session is the job list's. Every entry asks for its folders.
    std::unique_ptr<UploadSession> sending = m_api ? std::make_unique<UploadSession>(*m_api, endpoint()) : nullptr;
    // A cancel (the program ends) stops the batch after its current request, which the client
    // gives a moment to be answered before it cuts it (a file whose answer never came waits with
    // its note): what was not sent goes back to the inbox like a file that failed.
    const CancelToken token = cancelToken();
    for (qsizetype i = 0; i < entries.size() && !busy; ++i) {
        const TransferEntry &entry = entries.at(i);
        const QString name = UploadSession::splitRemotePath(entry.remotePath).second;
        const bool first = !seen.contains(entry.sourceURL);
        seen.insert(entry.sourceURL);
        if (!first && failedSources.contains(entry.sourceURL)) {
            failedPaths.append(entry.remotePath);
            results.append(FileResult{entry.remotePath, false, {}});
            continue;
        }
        if (!token.isCancelled())
            emit said(tr("Sending %1…").arg(visibleName(name)), StatusType::info);
        Result<UploadFileResponse> reply = std::unexpected(LoomAPIClientError::cancelled());
        // A shared file of the batch is noted before it goes out: should its answer never come
        // (the program ends on the way), the adapter is asked before it is sent again.
        UnsureShare share{{},
                          entry.sourceURL,
                          entry.sharedPath,
                          host(),
                          endpoint(),
                          entry.remotePath,
                          QFileInfo(entry.localURL).size()};
        const bool noted = sending && !token.isCancelled() && first && !m_batchFolder.isEmpty() &&
                           noteUnsureShare(m_batchFolder, share);
        if (sending && !token.isCancelled()) {
            auto uploading = sending->send(entry.localURL, entry.remotePath);
            reply = co_await std::move(uploading);
        }
        bool unsure = false;
        if (noted && !reply && mayHaveArrived(reply.error())) {
            auto checking = checkArrival(endpoint(), entry.remotePath, share.size);
            const Arrival arrival = co_await std::move(checking);
            if (arrival == Arrival::arrived)
                reply = UploadFileResponse{true, {}};
            unsure = arrival == Arrival::unknown;
        }
        (reply ? sentPaths : failedPaths).append(entry.remotePath);
        results.append(FileResult{entry.remotePath, bool(reply), reply ? QString() : reply.error().message});
        if (!first)
            continue;
        if (unsure) {
            // It waits in the batch folder with its note until the adapter can be asked.
            failedSources.insert(entry.sourceURL);
            unsureKept << share.file << share.note;
            continue;
        }
        if (noted)
            forgetUnsureShare(share);
        if (reply) {
            forgetSentFile(entry.sourceURL);
        } else {
            failedSources.insert(entry.sourceURL);
            unsent.append(entry);
        }
    }
    removeConverted(entries);

    // Shared files that were not sent go back to the inbox.
    const QList<QPair<QString, QString>> kept = sourcesOf(unsent);
    auto tidy = [busy, items, kept] { return busy ? returnItemsToInbox(items) : returnFilesToInbox(kept); };
    auto tidying = runOffThread(std::move(tidy));
    Sent sent;
    sent.unreturned = co_await std::move(tidying);
    sent.unreturned += unsureKept;
    if (busy || !kept.isEmpty() || !unsureKept.isEmpty())
        emit filesKept();
    co_await bound(this, leaveUploadSession());
    if (busy) {
        sent.outcome = {TransferOutcome::Kind::partial,
                        tr("Not transferred — the device is busy with another upload. The shared files are kept "
                           "and sent with the next try."),
                        {}};
        co_return sent;
    }

    QStringList failedNames;
    for (const QString &p : std::as_const(failedPaths))
        failedNames.append(UploadSession::splitRemotePath(p).second);
    auto [message, type] =
        DeviceStore::shareSummary(int(sentPaths.size()), int(failedPaths.size()), converted.convertedCount,
                                  converted.notTransferred, format, failedNames);
    if (!kept.isEmpty() || !unsureKept.isEmpty())
        message += QLatin1Char(' ') + keptSentence();
    if (!m_resentUnchecked.isEmpty())
        message += QLatin1Char(' ') + resentSentence();
    sent.outcome = {kindOf(type), message, results};
    co_return sent;
}

bool ShareJob::mayHaveArrived(const Error &error)
{
    // The adapter refused it, or it never went out: it did not arrive.
    if (error.kind == Error::Kind::Http || error.kind == Error::Kind::Io || error.kind == Error::Kind::InvalidAddress)
        return false;
    if (error.kind == Error::Kind::Network &&
        (error.code == LoomAPIClientError::cannotConnect || error.code == LoomAPIClientError::hostNotFound))
        return false;
    return true;
}

QCoro::Task<ShareJob::Arrival> ShareJob::checkArrival(QString endpoint, QString remotePath, qint64 size)
{
    LoomAPIClient *api = m_api.data();
    if (!api)
        co_return Arrival::unknown;
    const auto [folder, name] = UploadSession::splitRemotePath(remotePath);
    auto listing = api->listFiles(endpoint, folder);
    const Result<FileListResponse> files = co_await std::move(listing);
    if (!files)
        co_return Arrival::unknown;
    for (const RemoteFileItem &item : files->items) {
        const QString path = item.path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
        if (item.isDirectory || (path != name && item.path != remotePath))
            continue;
        // Only a file of the very size sent counts as arrived: a file is never given up on a guess.
        const bool same = item.size.has_value() && size >= 0 && *item.size == size;
        co_return same ? Arrival::arrived : Arrival::missing;
    }
    co_return Arrival::missing;
}

QCoro::Task<> ShareJob::settleUnsureShares()
{
    auto finding = runOffThread([] { return unsureShares(); });
    const QList<UnsureShare> unsure = co_await std::move(finding);
    for (const UnsureShare &share : unsure) {
        if (cancelToken().isCancelled())
            co_return;
        // The adapter of this batch is asked at its address of now.
        const QString at = share.host == host() ? endpoint() : share.endpoint;
        auto checking = checkArrival(at, share.remotePath, share.size);
        const Arrival arrival = co_await std::move(checking);
        if (arrival == Arrival::unknown)
            m_resentUnchecked.append(QFileInfo(share.file).fileName());
        auto settling =
            runOffThread([share, arrival] { return settleUnsureShare(share, arrival == Arrival::arrived); });
        co_await std::move(settling);
    }
}

QString ShareJob::resentSentence() const
{
    return tr("%1 may have arrived before: whether it had could not be checked, so it was sent again.")
        .arg(visibleNames(m_resentUnchecked));
}

void ShareJob::forgetSentFile(const QString &file)
{
    // Sent is sent: a program that ends before the batch is done must not send it again when it
    // recovers the batch. Only the batch's own copy goes, never a file outside the batches.
    const Result<QString> batches = shareProcessingURL();
    if (batches && QDir::cleanPath(file).startsWith(QDir::cleanPath(*batches) + QLatin1Char('/')) &&
        !QFileInfo(file).isDir())
        QFile::remove(file);
}

QString ShareJob::keptSentence()
{
    // Said whenever shared files went back to wait for the next pickup, so nobody shares them again.
    return tr("The files not sent are kept and sent with the next try.");
}

} // namespace loomcast
