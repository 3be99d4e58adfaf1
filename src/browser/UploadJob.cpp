#include "UploadJob.h"

#include "RemoteNames.h"
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/UploadSession.h"
#include "common/Async.h"

#include <QFile>
#include <QFileInfo>

namespace loomcast {

UploadJob::UploadJob(Inputs inputs)
    : TransferJob(Kind::upload, inputs.host, inputs.endpoint, inputs.sessions), m_in(std::move(inputs)), m_api(m_in.api)
{
}

UploadJob::~UploadJob() = default;

bool UploadJob::hasScreen() const
{
    // The store that started the batch asks the questions while it is there; it goes with its
    // window.
    return origin() != nullptr;
}

QCoro::Task<QSet<QString>> UploadJob::allowedExtensions()
{
    if (m_in.allowed)
        co_return *m_in.allowed;
    if (!m_api)
        co_return m_in.fallbackAllowed;
    auto asking = m_api->fetchExtensions(endpoint());
    Result<LoomExtensionsGetResponse> reply = co_await std::move(asking);
    if (!reply)
        co_return m_in.fallbackAllowed;
    QSet<QString> extensions;
    for (const QString &e : reply->defaults)
        extensions.insert(e.toLower());
    for (const QString &e : reply->additional)
        extensions.insert(e.toLower());
    emit allowedExtensionsFetched(extensions);
    co_return extensions;
}

QCoro::Task<UploadJob::Plan> UploadJob::planTasks(QList<QUrl> files, QSet<QString> allowed)
{
    auto building = runOffThread([files, target = m_in.target, allowed] {
        Plan plan;
        plan.tasks = UploadPreparation::makeUploadTasks(files, target, allowed, &plan.folderArchives);
        return plan;
    });
    Plan plan = co_await std::move(building);
    const QString format = m_in.vp4Format;
    if (format == QLatin1String("off") || plan.tasks.isEmpty())
        co_return plan;
    m_work = std::make_unique<QTemporaryDir>();
    if (!m_work->isValid())
        co_return plan;
    auto converting = runOffThread([tasks = plan.tasks, format, folder = m_work->path()] {
        return UploadPreparation::convertVP4Tasks(tasks, format, folder);
    });
    plan.tasks = co_await std::move(converting);
    co_return plan;
}

namespace {

QString joinSentences(const QStringList &parts)
{
    QStringList kept;
    for (const QString &p : parts) {
        if (!p.isEmpty())
            kept.append(p);
    }
    return kept.join(QLatin1Char(' '));
}

// Archives that needed the sheet when no screen was left to show it.
QString unopenedText(const QList<FileResult> &archives)
{
    if (archives.isEmpty())
        return {};
    QStringList names;
    for (const FileResult &a : archives)
        names.append(OutcomeText::quotedName(a.name));
    return QCoreApplication::translate("UploadJob", "Not imported, as its window was closed: %1.")
        .arg(names.join(QStringLiteral(", ")));
}

// What a batch says at its end: nothing when every file arrived; the reason alone for a single
// file; otherwise how many of how many arrived and which did not, and why.
TransferOutcome batchOutcome(QList<FileResult> files, const QList<FileResult> &unopened)
{
    TransferOutcome outcome;
    const int total = int(files.size());
    outcome.files = std::move(files);
    outcome.files += unopened;
    const int failed = outcome.failedCount() - int(unopened.size());
    QString sent;
    if (failed == 1 && total == 1) {
        sent = outcome.files.constFirst().reason;
    } else if (failed > 0) {
        sent = QCoreApplication::translate("UploadJob", "%1 of %2 files sent.").arg(total - failed).arg(total) +
               QLatin1Char(' ') +
               QCoreApplication::translate("UploadJob", "Not sent: %1.")
                   .arg(OutcomeText::failedFiles(outcome.files.first(total)));
    }
    outcome.message = joinSentences({sent, unopenedText(unopened)});
    if (failed > 0)
        outcome.kind = failed == total ? TransferOutcome::Kind::failure : TransferOutcome::Kind::partial;
    else if (!unopened.isEmpty())
        outcome.kind = total > 0 ? TransferOutcome::Kind::partial : TransferOutcome::Kind::failure;
    return outcome;
}

} // namespace

QCoro::Task<TransferOutcome> UploadJob::run()
{
    auto fetching = allowedExtensions();
    const QSet<QString> allowed = co_await std::move(fetching);

    QList<QUrl> archives;
    QList<QUrl> files;
    for (const QUrl &url : std::as_const(m_in.urls)) {
        const bool zip =
            RemoteNames::split(QFileInfo(url.toLocalFile()).fileName()).extension.toLower() == QLatin1String("zip");
        (zip ? archives : files).append(url);
    }
    const bool zipsAccepted = allowed.contains(QStringLiteral("*")) || allowed.contains(QStringLiteral("zip"));
    QList<FileResult> unopened;
    if (zipsAccepted) {
        files += archives;
    } else if (!archives.isEmpty()) {
        // Every archive gets its sheet, one after the other, while a screen is there for it.
        if (hasScreen()) {
            QList<ZIPSheetInfo> offers;
            for (const QUrl &archive : std::as_const(archives))
                offers.append(ZIPSheetInfo{QUuid::createUuid(), archive, m_in.target});
            emit archivesOffered(offers);
        } else {
            for (const QUrl &archive : std::as_const(archives))
                unopened.append(FileResult{QFileInfo(archive.toLocalFile()).fileName(), false, {}});
        }
    }
    if (files.isEmpty())
        co_return batchOutcome({}, unopened);

    // Without a screen to offer the companions on, what was chosen is sent.
    if (!m_in.skipCompanionCheck && hasScreen()) {
        const QList<QUrl> companions = UploadPreparation::findLocalCompanions(files, allowed);
        if (!companions.isEmpty()) {
            m_handedToScreen = true;
            emit companionsOffered(CompanionUploadInfo{QUuid::createUuid(), files, companions, m_in.target});
            co_return batchOutcome({}, unopened);
        }
    }

    auto planning = planTasks(files, allowed);
    const Plan plan = co_await std::move(planning);
    const QList<UploadTask> &tasks = plan.tasks;
    // An archive inside a chosen folder is imported as a chosen one is, into the folder it was in.
    if (!plan.folderArchives.isEmpty()) {
        if (hasScreen()) {
            QList<ZIPSheetInfo> offers;
            for (const UploadTask &archive : plan.folderArchives)
                offers.append(ZIPSheetInfo{QUuid::createUuid(), archive.localURL, archive.remoteDir});
            emit archivesOffered(offers);
        } else {
            for (const UploadTask &archive : plan.folderArchives)
                unopened.append(FileResult{archive.filename, false, {}});
        }
    }
    if (tasks.isEmpty() && !plan.folderArchives.isEmpty())
        co_return batchOutcome({}, unopened);
    if (tasks.isEmpty()) {
        TransferOutcome none = TransferOutcome::failure(QCoreApplication::translate(
            "FileBrowserStore", "No supported files found. Check allowed file types in Settings."));
        none.message = joinSentences({none.message, unopenedText(unopened)});
        none.files = unopened;
        co_return none;
    }
    for (const UploadTask &task : tasks) {
        if (RemoteNames::hasNonAscii(task.filename)) {
            emit unusualNameFound(task.filename);
            break;
        }
    }
    emit tasksPlanned(tasks);

    // The session is the adapter's, held while any upload of it runs.
    co_await bound(this, joinUploadSession(m_api.data()));
    QList<FileResult> results;
    const int total = int(tasks.size());
    if (LoomAPIClient *api = m_api.data()) {
        UploadSession sending(*api, endpoint(), UploadSession::Rules::browser());
        for (const QString &folder : std::as_const(m_in.existingFolders))
            sending.assumeExisting(folder);
        // A cancel (the program ends) stops the batch after its current request, which the client
        // gives a moment to be answered before it cuts it; the session is still ended below.
        const CancelToken token = cancelToken();
        for (int i = 0; i < total && !token.isCancelled(); ++i) {
            const UploadTask &task = tasks[i];
            const QString remotePath = RemoteNames::join(task.remoteDir, task.filename);
            // Reported as events of their own: the client may call from its worker thread.
            auto progress = [this, i](double fraction) {
                QMetaObject::invokeMethod(
                    this, [this, i, fraction] { emit fileProgress(i, fraction); }, Qt::QueuedConnection);
            };
            auto sendingFile = sending.send(task.localURL.toLocalFile(), remotePath, progress);
            Result<UploadFileResponse> sent = co_await std::move(sendingFile);
            results.append(FileResult{remotePath, bool(sent), sent ? QString() : sent.error().message});
            if (!sent)
                emit fileFailed(i, sent.error().message);
        }
    } else {
        for (const UploadTask &task : tasks)
            results.append(FileResult{RemoteNames::join(task.remoteDir, task.filename), false,
                                      QCoreApplication::translate("UploadJob", "The connection is gone.")});
    }
    // Exactly the files this batch converted; the user's own files are never touched.
    for (const UploadTask &task : tasks) {
        if (task.temporary)
            QFile::remove(task.localURL.toLocalFile());
    }
    m_work.reset(); // the batch's private folder goes with its files
    co_await bound(this, leaveUploadSession());
    co_return batchOutcome(std::move(results), unopened);
}

} // namespace loomcast
