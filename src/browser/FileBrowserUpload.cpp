// The upload road: choosing, planning (ZIP archives, companions, task list, VP4 conversion) and
// the batch that sends the files through the adapter's upload session.
#include "FileBrowserStore.h"

#include "FileChooser.h"
#include "RemoteNames.h"
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/UploadSession.h"
#include "common/Async.h"
#include "common/Timings.h"
#include "devices/AppPreferences.h"
#include "devices/DeviceEvents.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace loomcast {

QCoro::Task<> FileBrowserStore::uploadFromPicker()
{
    const QPointer<FileBrowserStore> self(this);
    const Operation running = beginOperation();
    m_fetchedExtensions.reset(); // asked once for this upload, from here to the end of its batch
    auto fetching = fetchAllowedExtensions();
    QSet<QString> allowed = co_await std::move(fetching);
    if (!self || !m_chooser)
        co_return;
    const bool filtered = !allowed.isEmpty() && !allowed.contains(QStringLiteral("*"));
    FileChooser::UploadRequest request{tr("Upload to Loomcast"), tr("Upload"),
                                       filtered ? tr("Embroidery files, ZIP archives and folders") : QString(),
                                       filtered ? allowed : QSet<QString>()};
    auto choosing = m_chooser->chooseUploadItems(std::move(request));
    QList<QUrl> urls = co_await std::move(choosing);
    if (!self || urls.isEmpty())
        co_return;
    auto uploading = upload(std::move(urls), std::nullopt, false);
    co_await std::move(uploading);
}

QCoro::Task<> FileBrowserStore::upload(QList<QUrl> urls, std::optional<QString> to, bool skipCompanionCheck)
{
    // Counted from the start: a window closed while the batch is still being planned does not
    // drop it. The checks of `self` below only matter when the program ends.
    const QPointer<FileBrowserStore> self(this);
    const Operation running = beginOperation();
    const QString target = to.value_or(m_currentPath);
    auto fetching = fetchAllowedExtensions();
    const QSet<QString> allowed = co_await std::move(fetching);
    if (!self)
        co_return;

    QList<QUrl> archives;
    QList<QUrl> files;
    for (const QUrl &url : std::as_const(urls)) {
        const bool zip =
            RemoteNames::split(QFileInfo(url.toLocalFile()).fileName()).extension.toLower() == QLatin1String("zip");
        (zip ? archives : files).append(url);
    }
    // Every archive gets its sheet, one after the other.
    const auto offerZIP = [this](const QUrl &archive, const QString &destination) {
        ZIPSheetInfo info{QUuid::createUuid(), archive, destination};
        if (m_pendingZIP)
            m_waitingZIPs.append(std::move(info));
        else
            setPendingZIP(std::move(info));
    };
    const bool zipsAccepted = allowed.contains(QStringLiteral("*")) || allowed.contains(QStringLiteral("zip"));
    if (zipsAccepted) {
        files += archives;
    } else {
        for (const QUrl &archive : std::as_const(archives))
            offerZIP(archive, target);
    }
    if (files.isEmpty()) {
        m_fetchedExtensions.reset();
        co_return;
    }

    // A retired store has no screen to offer the companions on: it sends what was chosen.
    if (!skipCompanionCheck && !isRetired()) {
        const QList<QUrl> companions = UploadPreparation::findLocalCompanions(files, allowed);
        if (!companions.isEmpty()) {
            setPendingCompanionUpload(CompanionUploadInfo{QUuid::createUuid(), files, companions, target});
            co_return;
        }
    }

    // Converted designs live in a private folder of this batch and go with it.
    auto work = std::make_shared<QTemporaryDir>();
    auto building = runOffThread([files, target, allowed] {
        QList<UploadTask> archivesFound;
        QList<UploadTask> planned = UploadPreparation::makeUploadTasks(files, target, allowed, &archivesFound);
        return std::pair{planned, archivesFound};
    });
    auto planned = co_await std::move(building);
    QList<UploadTask> tasks = std::move(planned.first);
    const QList<UploadTask> folderArchives = std::move(planned.second);
    if (!self)
        co_return;
    // An archive inside a chosen folder is imported as a chosen one is, into the folder it was in.
    for (const UploadTask &archive : std::as_const(folderArchives))
        offerZIP(archive.localURL, archive.remoteDir);
    const QString format = AppPreferences::shared().vp4ConvertFormat();
    if (format != QLatin1String("off") && work->isValid()) {
        auto converting = runOffThread([tasks, format, folder = work->path()] {
            return UploadPreparation::convertVP4Tasks(tasks, format, folder);
        });
        tasks = co_await std::move(converting);
        if (!self)
            co_return;
    }
    if (tasks.isEmpty()) {
        m_fetchedExtensions.reset();
        if (folderArchives.isEmpty())
            reportFailure(tr("No supported files found. Check allowed file types in Settings."));
        co_return;
    }
    for (const UploadTask &task : std::as_const(tasks)) {
        if (RemoteNames::hasNonAscii(task.filename)) {
            setUnsafeNameWarning(task.filename);
            break;
        }
    }
    auto sending = runUploadBatch(std::move(tasks), target);
    co_await std::move(sending);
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

QCoro::Task<> FileBrowserStore::runUploadBatch(QList<UploadTask> tasks, QString target)
{
    const QPointer<FileBrowserStore> self(this);
    // A retired store waits for this batch; a store deleted all the same (the program ends)
    // does not stop it: every file is still sent and the session ended, and the outcome goes
    // to the adapter's other browsers.
    const Operation running = beginOperation();
    const QPointer<DeviceEvents> events = m_events;
    const QString host = m_deviceHost;
    UploadSession session(*m_api, m_endpoint, UploadSession::Rules::browser());
    if (target == m_currentPath || m_cache.contains(target))
        session.assumeExisting(target); // listed: it exists
    auto beginning = session.begin();
    co_await std::move(beginning);
    TransferHold hold;
    QList<QUuid> rows;
    if (self) {
        if (session.holdsSession())
            hold = holdTransfer();
        for (const UploadTask &task : std::as_const(tasks)) {
            const QUuid id = QUuid::createUuid();
            rows.append(id);
            m_uploads.append(UploadItem{id, RemoteNames::join(task.remoteDir, task.filename)});
            emit uploadsChanged();
        }
    }

    std::optional<QString> failure;
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        const UploadTask &task = tasks[i];
        const QUuid row = rows.value(i);
        // Each report updates the row as a task of its own, for a store that still exists.
        auto progress = [self, row](double fraction) {
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, row, fraction] {
                    if (self)
                        self->updateUploadRow(row, fraction);
                },
                Qt::QueuedConnection);
        };
        auto sending =
            session.send(task.localURL.toLocalFile(), RemoteNames::join(task.remoteDir, task.filename), progress);
        Result<UploadFileResponse> sent = co_await std::move(sending);
        if (!sent) {
            failure = sent.error().message;
            if (self) {
                markUploadRowFailed(row);
                setErrorMessage(failure);
            }
        }
    }

    // Exactly the files this batch converted; the user's own files are never touched.
    for (const UploadTask &task : std::as_const(tasks)) {
        if (task.temporary)
            QFile::remove(task.localURL.toLocalFile());
    }
    auto ending = session.end();
    co_await std::move(ending);
    const bool shown = self && !self->isRetired();
    if (failure && self && !shown)
        reportFailure(*failure);
    else if (failure && !self && events)
        events->postTransferCompleted(host, *failure);
    if (!self)
        co_return;
    hold.release();
    m_fetchedExtensions.reset();

    QStringList touched{target};
    for (const UploadTask &task : std::as_const(tasks))
        touched.append(task.remoteDir);
    invalidateCache(touched);
    if (!shown)
        co_return;

    auto pausing = sleepFor(Timings::scaled(uploadRowsPause));
    co_await std::move(pausing);
    if (!self)
        co_return;
    // This batch's rows end with it, failed ones too; done rows of other batches go as well.
    m_uploads.removeIf([&rows](const UploadItem &row) { return row.done || rows.contains(row.id); });
    emit uploadsChanged();
    auto reloading = refreshReporting(std::move(failure));
    co_await std::move(reloading);
}

} // namespace loomcast
