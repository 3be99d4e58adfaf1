#pragma once

#include "UploadJob.h"
#include "UploadPreparation.h"
#include "adapter_api/DeviceRecords.h"
#include "adapter_api/FileRecords.h"
#include "common/CancelToken.h"
#include "common/Result.h"
#include "jobs/JobServices.h"
#include "jobs/TransferOutcome.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace loomcast {

class DeviceEvents;
class DeviceStore;
class DownloadJob;
class FileChooser;
class JobList;
class LoomAPIClient;
class OutcomeRouter;
class PreviewInvalidation;
class UploadSessions;

// One row of the upload panel.
struct UploadItem
{
    QUuid id;
    QString displayPath;
    double progress = 0.0;
    bool failed = false;
    bool done = false;

    bool operator==(const UploadItem &) const = default;
};

// What a file browser store talks to. Empty members mean the process-wide instances (the shared
// API client and device events), the application's work as the device store was handed it, no
// preview service, and no chooser (downloads then do nothing). A chooser given as `sharedChooser`
// is kept by every job that asks it, as long as the job runs. The work (job list, upload sessions,
// outcome router) is handed in here or through the device store; a store has it one way or the
// other.
struct FileBrowserServices
{
    LoomAPIClient *api = nullptr;
    DeviceEvents *events = nullptr;
    PreviewInvalidation *previews = nullptr;
    FileChooser *chooser = nullptr;
    JobServices jobs = {};
    std::shared_ptr<FileChooser> sharedChooser = {};
};

// The store behind the remote file browser of one adapter: the listing of the current folder
// with its cache, the way back, the selection, the upload rows, pending dialogs, the last
// error, the banner of a finished transfer and the temporary lock while the adapter restarts,
// re-plugs its USB stick or syncs.
//
// Lives on the main thread. Every field is read through its getter and announced by its own
// change signal; only the few fields that the screens own (selection, banner, warnings, pending
// dialogs, preview generation) have public setters. Operations that talk to the adapter are
// tasks that suspend while their requests run; each changing operation drops the cached
// listings it touches, reports failures in `errorMessage` and ends by reloading the folder.
//
// Transfers (uploads, downloads) are jobs of the application's job list: the store starts them
// and shows their rows and outcomes while it lives, and goes with its screen whatever runs. A
// job's outcome goes to this store while it is shown, else to another shown browser of the
// adapter, else to the main window's status line.
class FileBrowserStore : public QObject
{
    Q_OBJECT
public:
    // The newest listing failed: the folder asked for and why. Cleared when a listing starts.
    struct ListingFailure
    {
        QString path;
        QString message;
        bool operator==(const ListingFailure &) const = default;
    };

    using ZIPSheetInfo = loomcast::ZIPSheetInfo;
    using CompanionUploadInfo = loomcast::CompanionUploadInfo;

    // One step of the path in the top bar: `id` is the folder's remote path ("" for the root).
    struct BreadcrumbSegment
    {
        QString id;
        QString name;
        bool operator==(const BreadcrumbSegment &) const = default;
    };

    using Services = FileBrowserServices;

    // Delays of the store, nominal (scaled through `Timings`).
    static constexpr int restartLockSeconds = 45;
    static constexpr int ejectLockSeconds = 10;
    // Pause after a batch before its finished rows go and the folder is reloaded.
    static constexpr std::chrono::milliseconds uploadRowsPause{2000};

    // `deviceHost` defaults to `endpoint`. The device store is held weakly; without one the
    // allowed extensions come from the adapter or the built-in list.
    explicit FileBrowserStore(QString endpoint, std::optional<QString> deviceHost = std::nullopt,
                              DeviceStore *deviceStore = nullptr, Services services = {}, QObject *parent = nullptr);
    ~FileBrowserStore() override;

    // --- Built-in extension sets (lower case, without the dot) ---
    static const QSet<QString> &companionExtensions();
    static const QSet<QString> &previewImageExtensions();
    static const QSet<QString> &embroideryExtensions();
    static const QSet<QString> &fallbackUploadExtensions();

    // --- Companion rules over a listing ---
    // The listed files among `selectedPaths` with the companion files of the selected designs,
    // each once; folders and paths not listed are left out.
    static QList<RemoteFileItem> withCompanions(const QSet<QString> &selectedPaths,
                                                const QList<RemoteFileItem> &listing);
    // The path of the first listed file with the item's base name and `extension` (any case).
    static std::optional<QString> companionPath(const RemoteFileItem &item, const QString &extension,
                                                const QList<RemoteFileItem> &listing);
    // For a companion file: the name of the first listed design with its base name.
    static std::optional<QString> companionOwnerName(const RemoteFileItem &item, const QList<RemoteFileItem> &listing);

    // --- Constant fields ---
    const QString &endpoint() const { return m_endpoint; }
    const QString &deviceHost() const { return m_deviceHost; }
    LoomAPIClient &api() const { return *m_api; }
    // The application's work as this store was handed it (the ZIP sheet starts its import there).
    JobServices jobServices() const;
    // The adapter's key in the job list.
    QString jobHost() const;
    DeviceStore *deviceStore() const;

    // --- Published state ---
    const QList<RemoteFileItem> &items() const { return m_items; }
    const QString &currentPath() const { return m_currentPath; }
    const QStringList &pathStack() const { return m_pathStack; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<ListingFailure> &listingFailure() const { return m_listingFailure; }
    // Entries of the shown listing left out for a name or path that requests could not use
    // safely (see `usableListing`); 0 for none.
    qsizetype leftOutEntries() const { return m_leftOutEntries; }
    const QSet<QString> &selection() const { return m_selection; }
    const QList<UploadItem> &uploads() const { return m_uploads; }
    // The job list holds an upload session of ours for this adapter.
    bool isUploadSessionActive() const;
    int previewVersion() const { return m_previewVersion; }
    const std::optional<QString> &shareBanner() const { return m_shareBanner; }
    // The kind of the outcome the banner says, when a job's outcome was routed here; none for
    // the share texts, whose words give their tone.
    const std::optional<TransferOutcome::Kind> &bannerKind() const { return m_bannerKind; }
    // The kind of the outcome in `errorMessage` (a failure unless a job said otherwise).
    TransferOutcome::Kind errorKind() const { return m_errorKind; }
    // Whether a screen shows the store now, as the screens set it (none at first; the main window
    // shows only its selected adapter's, and only while it is visible).
    bool isShown() const { return m_shown; }
    const std::optional<QString> &unsafeNameWarning() const { return m_unsafeNameWarning; }
    const std::optional<ZIPSheetInfo> &pendingZIP() const { return m_pendingZIP; }
    const std::optional<CompanionUploadInfo> &pendingCompanionUpload() const { return m_pendingCompanionUpload; }
    const std::optional<QString> &lockMessage() const { return m_lockMessage; }
    const std::optional<int> &lockSecondsRemaining() const { return m_lockSecondsRemaining; }

    // --- What the screens write ---
    void setSelection(QSet<QString> selection);
    void setErrorMessage(std::optional<QString> message);
    void setShareBanner(std::optional<QString> banner);
    void setShown(bool shown);
    void setUnsafeNameWarning(std::optional<QString> name);
    // Clearing the pending archive shows the next one waiting, if any.
    void setPendingZIP(std::optional<ZIPSheetInfo> info);
    void setPendingCompanionUpload(std::optional<CompanionUploadInfo> info);
    // Raises `previewVersion` by one: every grid cell loads its thumbnail again.
    void bumpPreviewVersion();

    // --- Browsing ---
    QCoro::Task<> load(QString path);
    QCoro::Task<> refresh();
    QCoro::Task<> open(RemoteFileItem item);
    QCoro::Task<> goBack();
    QCoro::Task<> navigate(QString path);
    // The segments of `currentPath`. A path of more than `maxBreadcrumbFolders` folders shows
    // the root, a "…" segment standing for the folders between (its id is the last of them) and
    // the last `maxBreadcrumbFolders` - 1 folders: the work and the widgets stay small however
    // deep the adapter's folders go.
    QList<BreadcrumbSegment> breadcrumbs() const;
    // The same for any folder (the one a failed listing was about).
    QList<BreadcrumbSegment> breadcrumbs(const QString &path) const;
    static constexpr qsizetype maxBreadcrumbFolders = 8;
    // Forgets the cached listings of exactly these folders.
    void invalidateCache(const QStringList &paths);
    // Whether a listing of `path` is cached (for tests and the move picker).
    bool isCached(const QString &path) const { return m_cache.contains(path); }

    // --- Changing the storage ---
    // Where `createFolder` with `name` makes the folder, and `rename` with `newName` puts `item`.
    QString newFolderPath(const QString &name) const;
    static QString renamedPath(const RemoteFileItem &item, const QString &newName);
    QCoro::Task<> deleteItem(RemoteFileItem item);
    QCoro::Task<> deleteSelection();
    QCoro::Task<> createFolder(QString name);
    // `takeRefusal`, when given, is offered the reason a name is refused (here or by the adapter)
    // before it is reported; when it takes it (true: the rename dialog says it), it is not.
    QCoro::Task<> rename(RemoteFileItem item, QString newName, std::function<bool(QString)> takeRefusal = {});
    QCoro::Task<> moveSelection(QString destination);

    // --- Uploads ---
    // Lets the user choose files and folders and uploads them into the current folder.
    QCoro::Task<> uploadFromPicker();
    // Plans and sends one batch into `to` (the current folder when none). ZIP archives the
    // adapter does not take wait for the ZIP sheet (`pendingZIP`, one after the other); local
    // companions are offered first (`pendingCompanionUpload`) unless `skipCompanionCheck`.
    QCoro::Task<> upload(QList<QUrl> urls, std::optional<QString> to = std::nullopt, bool skipCompanionCheck = false);

    // --- Downloads ---
    // One item: a folder as "<name>.zip", a design with its companions into a chosen folder,
    // else the file alone.
    QCoro::Task<> downloadItem(RemoteFileItem item);
    // Fetches one path, then asks where to save it.
    QCoro::Task<> downloadSingleFile(RemoteFileItem item, QString suggestedName);
    // The selected files with the companions of selected designs.
    QCoro::Task<> downloadSelection();
    // A VP4 design converted to `format` ("pes" or "exp").
    QCoro::Task<> downloadConverted(RemoteFileItem item, QString format);

    // --- Adapter ---
    // The extensions the adapter accepts, lower case: the device store's list, else the
    // adapter's, else the built-in list. The adapter's answer serves the rest of the upload in
    // progress; the next upload asks again.
    QCoro::Task<QSet<QString>> fetchAllowedExtensions();
    // Covers the browser with `message` for `seconds`, counting down once a second.
    void startLock(const QString &message, int seconds);

signals:
    // An operation the user started here ended well: an older failure is no longer news.
    void operationSucceeded();
    // `isUploadSessionActive` turned true, and false again.
    void transferBegan();
    void transferEnded();
    void itemsChanged();
    void currentPathChanged();
    void pathStackChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void listingFailureChanged();
    void leftOutEntriesChanged();
    void selectionChanged();
    void uploadsChanged();
    void isUploadSessionActiveChanged();
    void previewVersionChanged();
    void shareBannerChanged();
    void unsafeNameWarningChanged();
    void pendingZIPChanged();
    void pendingCompanionUploadChanged();
    void lockMessageChanged();
    void lockSecondsRemainingChanged();

private:
    bool concernsThisAdapter(const QString &host) const;
    void onTransferCompleted(const QString &host, const QString &message);
    void onSyncing(const QString &host);
    void onSyncFinished(const QString &host);
    void cancelLockCountdown();
    void setLock(std::optional<QString> message, std::optional<int> seconds);
    void setLockSecondsRemaining(std::optional<int> seconds);
    QCoro::Task<> runLockCountdown(int seconds, CancelToken token);
    // Says what an operation the user started ended with: in this store's alert while a screen
    // shows the store, else in a shown browser of the same adapter, else in the main window's
    // status line.
    void reportFailure(QString message);
    // A job's outcome routed here: in the alert when the job was this store's, else in the banner.
    void presentOutcome(const TransferOutcome &outcome, bool own);
    void onUploadSessionChanged(const QString &host);
    // The job of an upload batch with this store's knowledge filled in.
    UploadJob::Inputs uploadInputs(QList<QUrl> urls, QString target, bool skipCompanionCheck) const;
    // Hears the planning questions and file reports of `job`; the row ids go into `rows`.
    void followUploadJob(UploadJob *job, std::shared_ptr<QList<QUuid>> rows);

    void setListing(QList<RemoteFileItem> items, QString path, qsizetype leftOut);
    void setIsLoading(bool on);
    // After a listing: the device store asks for the adapter's record once when the listing could
    // not reach it, or when it answered while marked as not responding.
    void checkAdapterAfterListing(const Error *failure);
    void setListingFailure(std::optional<ListingFailure> failure);
    void setPathStack(QStringList stack);
    void bumpPreviewVersionIfEnabled();
    // Sends one bulk delete; the text to report when something was not deleted.
    QCoro::Task<std::optional<QString>> sendDelete(QStringList paths, std::optional<QString> folderName);
    // What a change of the storage needs once its requests are answered, taken before them.
    struct AfterChange
    {
        QPointer<FileBrowserStore> store;
        QPointer<OutcomeRouter> outcomes;
        QString host;
    };
    AfterChange afterChange();
    // Reloads the folder shown (while the store is there) and then says `failure`, which the
    // reload would clear: in this store, or where the user is when it has gone.
    static QCoro::Task<> finishChange(AfterChange where, std::optional<QString> failure);
    QCoro::Task<Result<LoomSimpleSuccessResponse>> sendMove(QString source, QString destination);
    // After a batch: the touched listings, the pause, the rows, the reload.
    QCoro::Task<> finishUploadBatch(TransferOutcome outcome, QStringList touched, std::shared_ptr<QList<QUuid>> rows);
    void updateUploadRow(const QUuid &id, double progress);
    void markUploadRowFailed(const QUuid &id);
    // Several files flat into one chosen folder.
    QCoro::Task<> downloadFiles(QList<RemoteFileItem> files);
    // Runs a download job of this store, and says a success (`operationSucceeded`).
    QCoro::Task<> runDownload(DownloadJob *job);

    const QString m_endpoint;
    const QString m_deviceHost;
    LoomAPIClient *m_api;
    QPointer<JobList> m_jobs;
    QPointer<UploadSessions> m_sessions;
    QPointer<OutcomeRouter> m_outcomes;
    PreviewInvalidation *m_previews;
    std::shared_ptr<FileChooser> m_chooser;
    QPointer<DeviceStore> m_deviceStore;
    QPointer<DeviceEvents> m_events;

    QList<RemoteFileItem> m_items;
    QString m_currentPath;
    QStringList m_pathStack;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<ListingFailure> m_listingFailure;
    QSet<QString> m_selection;
    QList<UploadItem> m_uploads;
    bool m_sessionActive = false;
    bool m_shown = false;
    TransferOutcome::Kind m_errorKind = TransferOutcome::Kind::failure;
    std::optional<TransferOutcome::Kind> m_bannerKind;
    int m_previewVersion = 0;
    std::optional<QString> m_shareBanner;
    std::optional<QString> m_unsafeNameWarning;
    std::optional<ZIPSheetInfo> m_pendingZIP;
    // Archives waiting for the ZIP sheet after the one shown.
    QList<ZIPSheetInfo> m_waitingZIPs;
    std::optional<CompanionUploadInfo> m_pendingCompanionUpload;
    std::optional<QString> m_lockMessage;
    std::optional<int> m_lockSecondsRemaining;
    CancelToken m_lockTask;
    QHash<QString, QList<RemoteFileItem>> m_cache;
    // How many entries each cached listing left out.
    QHash<QString, qsizetype> m_cachedLeftOut;
    qsizetype m_leftOutEntries = 0;
    // The adapter's allowed extensions as fetched for the upload in progress: asked once from the
    // picker to the end of the batch (companion offer included), then forgotten.
    std::optional<QSet<QString>> m_fetchedExtensions;
    // Listing requests started; only the newest one's reply is shown.
    quint64 m_listingGeneration = 0;
    CancelToken m_listing; // the listing request in flight; a newer one cancels it
    // The folder whose listing is on its way: a refresh meanwhile reloads it, not the folder
    // still shown, so it never undoes a navigation.
    std::optional<QString> m_loadingPath;
};

} // namespace loomcast
