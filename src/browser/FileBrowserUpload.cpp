// The upload road: choosing, then one upload job per batch; the store shows its rows and, after
// the batch, drops the touched listings, pauses and reloads.
#include "FileBrowserStore.h"

#include "FileChooser.h"
#include "RemoteNames.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/AppPreferences.h"
#include "common/Async.h"
#include "common/Timings.h"
#include "devices/DeviceStore.h"
#include "jobs/JobList.h"

namespace loomcast {

QCoro::Task<> FileBrowserStore::uploadFromPicker()
{
    m_fetchedExtensions.reset(); // asked once for this upload, from here to the end of its batch
    auto fetching = fetchAllowedExtensions();
    // The dialog belongs to the screen: none opens for a store that went meanwhile.
    QSet<QString> allowed = co_await bound(this, std::move(fetching));
    if (!m_chooser)
        co_return;
    const bool filtered = !allowed.isEmpty() && !allowed.contains(QStringLiteral("*"));
    FileChooser::UploadRequest request{tr("Upload to Loomcast"), tr("Upload"),
                                       filtered ? tr("Embroidery files, ZIP archives and folders") : QString(),
                                       filtered ? allowed : QSet<QString>()};
    // The batch is prepared before the dialog: what the user chooses is sent also when the
    // window closes while the dialog is open.
    UploadJob::Inputs inputs = uploadInputs({}, m_currentPath, false);
    const QPointer<JobList> jobs = m_jobs;
    const std::shared_ptr<FileChooser> chooser = m_chooser;
    auto choosing = chooser->chooseUploadItems(std::move(request));
    // Not bound to the store: the chosen files go also when the store went while the dialog was open.
    const QPointer<FileBrowserStore> store(this);
    QList<QUrl> urls = co_await std::move(choosing);
    if (urls.isEmpty())
        co_return;
    if (store) {
        auto uploading = upload(std::move(urls), std::nullopt, false);
        co_await std::move(uploading);
        co_return;
    }
    inputs.urls = std::move(urls);
    if (jobs)
        jobs->start(new UploadJob(std::move(inputs)));
}

UploadJob::Inputs FileBrowserStore::uploadInputs(QList<QUrl> urls, QString target, bool skipCompanionCheck) const
{
    UploadJob::Inputs in;
    in.api = m_api;
    in.sessions = m_sessions;
    in.host = jobHost();
    in.endpoint = m_endpoint;
    in.urls = std::move(urls);
    in.skipCompanionCheck = skipCompanionCheck;
    in.fallbackAllowed = fallbackUploadExtensions();
    QSet<QString> known;
    if (DeviceStore *devices = m_deviceStore.data()) {
        for (const QString &e : devices->allowedExtensions(m_deviceHost))
            known.insert(e.toLower());
    }
    if (!known.isEmpty())
        in.allowed = known;
    else if (m_fetchedExtensions)
        in.allowed = m_fetchedExtensions;
    in.vp4Format = AppPreferences::shared().vp4ConvertFormat();
    // Listed folders exist.
    if (target == m_currentPath || m_cache.contains(target))
        in.existingFolders.append(target);
    in.target = std::move(target);
    return in;
}

void FileBrowserStore::followUploadJob(UploadJob *job, std::shared_ptr<QList<QUuid>> rows)
{
    connect(job, &UploadJob::allowedExtensionsFetched, this,
            [this](const QSet<QString> &allowed) { m_fetchedExtensions = allowed; });
    connect(job, &UploadJob::archivesOffered, this, [this](const QList<ZIPSheetInfo> &archives) {
        // Every archive gets its sheet, one after the other.
        for (const ZIPSheetInfo &info : archives) {
            if (m_pendingZIP)
                m_waitingZIPs.append(info);
            else
                setPendingZIP(info);
        }
    });
    connect(job, &UploadJob::companionsOffered, this, &FileBrowserStore::setPendingCompanionUpload);
    connect(job, &UploadJob::unusualNameFound, this, &FileBrowserStore::setUnsafeNameWarning);
    connect(job, &UploadJob::tasksPlanned, this, [this, rows](const QList<UploadTask> &tasks) {
        for (const UploadTask &task : tasks) {
            const QUuid id = QUuid::createUuid();
            rows->append(id);
            m_uploads.append(UploadItem{id, RemoteNames::join(task.remoteDir, task.filename)});
            emit uploadsChanged();
        }
    });
    connect(job, &UploadJob::fileProgress, this,
            [this, rows](int index, double fraction) { updateUploadRow(rows->value(index), fraction); });
    connect(job, &UploadJob::fileFailed, this,
            [this, rows](int index, const QString &) { markUploadRowFailed(rows->value(index)); });
}

QCoro::Task<> FileBrowserStore::upload(QList<QUrl> urls, std::optional<QString> to, bool skipCompanionCheck)
{
    const QString target = to.value_or(m_currentPath);
    auto *job = new UploadJob(uploadInputs(std::move(urls), target, skipCompanionCheck));
    auto rows = std::make_shared<QList<QUuid>>();
    followUploadJob(job, rows);
    // Kept aside for the reload: the job is gone when it has ended.
    auto tasks = std::make_shared<QStringList>(QStringList{target});
    connect(job, &UploadJob::tasksPlanned, this, [tasks](const QList<UploadTask> &planned) {
        for (const UploadTask &task : planned)
            tasks->append(task.remoteDir);
    });
    auto handedToScreen = std::make_shared<bool>(false);
    connect(job, &UploadJob::companionsOffered, this, [handedToScreen] { *handedToScreen = true; });
    auto running = m_jobs->startAndWait(job, this);
    // The batch is over; what follows only updates the screen of a store that is still there.
    TransferOutcome outcome = co_await bound(this, std::move(running));
    if (!*handedToScreen)
        m_fetchedExtensions.reset();
    if (rows->isEmpty())
        co_return; // nothing was sent
    auto finishing = finishUploadBatch(std::move(outcome), *tasks, rows);
    co_await std::move(finishing);
}

void FileBrowserStore::updateUploadRow(const QUuid &id, double progress)
{
    for (UploadItem &row : m_uploads) {
        if (row.id != id)
            continue;
        row.progress = progress;
        if (progress >= 1.0)
            row.done = true;
        emit uploadsChanged();
        return;
    }
}

void FileBrowserStore::markUploadRowFailed(const QUuid &id)
{
    for (UploadItem &row : m_uploads) {
        if (row.id == id) {
            row.failed = true;
            emit uploadsChanged();
            return;
        }
    }
}

QCoro::Task<> FileBrowserStore::finishUploadBatch(TransferOutcome outcome, QStringList touched,
                                                  std::shared_ptr<QList<QUuid>> rows)
{
    invalidateCache(touched);
    if (outcome.failedCount() == 0)
        emit operationSucceeded();
    // The pause ends with this batch's end too (the store going): its wait does not outlive it.
    const CancelToken pause = CancelToken::create();
    const CancelOnEnd pauseEnds(pause);
    auto pausing = sleepFor(Timings::scaled(uploadRowsPause), pause);
    co_await bound(this, std::move(pausing)); // the rows and the reload are the screen's
    // This batch's rows end with it, failed ones too; done rows of other batches go as well.
    m_uploads.removeIf([&rows](const UploadItem &row) { return row.done || rows->contains(row.id); });
    emit uploadsChanged();
    // The reload clears the message; the batch's outcome, said here and not dismissed, stays.
    const bool saidHere = !outcome.message.isEmpty() && m_errorMessage == outcome.message;
    auto reloading = refresh();
    co_await bound(this, std::move(reloading));
    if (!saidHere || m_errorMessage)
        co_return;
    m_errorKind = outcome.kind;
    m_errorMessage = outcome.message;
    emit errorMessageChanged();
}

} // namespace loomcast
