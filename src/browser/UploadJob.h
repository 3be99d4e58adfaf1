#pragma once

#include "UploadPreparation.h"
#include "jobs/TransferJob.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace loomcast {

class LoomAPIClient;

// A ZIP archive the adapter does not take as it is, waiting for the ZIP selection sheet.
struct ZIPSheetInfo
{
    QUuid id;
    QUrl url;
    QString destinationPath;
    bool operator==(const ZIPSheetInfo &) const = default;
};

// Local companion files found beside files the user asked to upload.
struct CompanionUploadInfo
{
    QUuid id;
    QList<QUrl> originalURLs;
    QList<QUrl> companionURLs;
    QString targetPath;
    bool operator==(const CompanionUploadInfo &) const = default;
};

// One upload batch from what the user chose to the last file sent: it plans (allowed types, ZIP
// archives for the sheet, companions to offer, the file list, VP4 conversion), joins the
// adapter's upload session through the job list, sends every file one after the other and says
// how many arrived. Questions for the screen (archives, companions, an unusual name) are
// signals; with nobody left to hear them, what was chosen is sent, and archives that needed the
// sheet are named in the outcome.
class UploadJob : public TransferJob
{
    Q_OBJECT
public:
    struct Inputs
    {
        LoomAPIClient *api = nullptr;
        UploadSessions *sessions = nullptr; // the adapters' upload sessions, one of which it joins
        QString host;                       // key in the job list
        QString endpoint;                   // address of the requests
        QList<QUrl> urls;
        QString target;
        bool skipCompanionCheck = false;
        // The adapter's allowed types when known; otherwise the job asks the adapter, and takes
        // `fallbackAllowed` when it cannot answer.
        std::optional<QSet<QString>> allowed;
        QSet<QString> fallbackAllowed;
        QString vp4Format = QStringLiteral("off");
        // Remote folders known to exist (listed): never created again.
        QStringList existingFolders;
    };

    explicit UploadJob(Inputs inputs);
    ~UploadJob() override;

    // The batch stopped to let the screen offer companion files; the screen's answer starts a
    // new batch.
    bool handedToScreen() const { return m_handedToScreen; }

signals:
    void allowedExtensionsFetched(const QSet<QString> &allowed);
    void archivesOffered(const QList<loomcast::ZIPSheetInfo> &archives);
    void companionsOffered(const loomcast::CompanionUploadInfo &offer);
    void unusualNameFound(const QString &name);
    // The files to send, in order; the file reports below use their index.
    void tasksPlanned(const QList<loomcast::UploadTask> &tasks);
    void fileProgress(int index, double fraction);
    void fileFailed(int index, const QString &reason);

protected:
    QCoro::Task<TransferOutcome> run() override;

private:
    QCoro::Task<QSet<QString>> allowedExtensions();
    // The files to send, and the archives found inside chosen folders (each with the remote
    // folder it was found in as its `remoteDir`).
    struct Plan
    {
        QList<UploadTask> tasks;
        QList<UploadTask> folderArchives;
    };
    QCoro::Task<Plan> planTasks(QList<QUrl> files, QSet<QString> allowed);
    // Whether the screen that started the batch is still there to be asked.
    bool hasScreen() const;

    Inputs m_in;
    QPointer<LoomAPIClient> m_api;
    // Designs converted for this batch live here and go with the job.
    std::unique_ptr<QTemporaryDir> m_work;
    bool m_handedToScreen = false;
};

} // namespace loomcast
