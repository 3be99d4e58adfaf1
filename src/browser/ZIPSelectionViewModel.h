#pragma once

#include "jobs/JobServices.h"
#include "transfer/ZIPEntryItem.h"
#include "transfer/ZIPReader.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace loomcast {

class JobList;
class LoomAPIClient;

// The model behind the ZIP selection sheet: reads a local archive in the background, lists the
// entries the adapter accepts, plans a remote folder and a collision-free name for each chosen
// entry, and hands them to an import job, which sends them inside the adapter's upload session.
//
// Entry names are outside input. Entries whose stored path is unsafe (absolute, "..", backslash,
// control character) are left out of the list and counted in `leftOutCount`; the others are
// listed with their folder normalised (empty and "." components dropped). Extracted files live
// in a private folder of their own, named only "lomc_zip_" + a UUID + the extension.
class ZIPSelectionViewModel : public QObject
{
    Q_OBJECT
public:
    struct Phase
    {
        enum class Kind { analyzing, ready, empty, error, uploading, done, uploadError };
        Kind kind = Kind::analyzing;
        QList<ZIPEntryItem> entries;             // ready
        QString text;                            // error, uploadError
        int current = 0, total = 0;              // uploading
        int uploadedCount = 0, renamedCount = 0; // done

        static Phase empty() { return {Kind::empty, {}, {}, 0, 0, 0, 0}; }
        static Phase ready(QList<ZIPEntryItem> items) { return {Kind::ready, std::move(items), {}, 0, 0, 0, 0}; }
        static Phase error(QString message) { return {Kind::error, {}, std::move(message), 0, 0, 0, 0}; }
        static Phase uploadError(QString message) { return {Kind::uploadError, {}, std::move(message), 0, 0, 0, 0}; }
        static Phase uploading(int k, int n) { return {Kind::uploading, {}, {}, k, n, 0, 0}; }
        static Phase done(int uploaded, int renamed) { return {Kind::done, {}, {}, 0, 0, uploaded, renamed}; }
        friend bool operator==(const Phase &, const Phase &) = default;
    };

    struct UploadPlanEntry
    {
        ZIPEntryItem item;
        QString uploadFilename;
        QString remotePath;
        friend bool operator==(const UploadPlanEntry &, const UploadPlanEntry &) = default;
    };

    struct UploadPlan
    {
        QList<UploadPlanEntry> entries;
        int renamedCount = 0;
    };

    using Completion = std::function<QCoro::Task<>()>;

    // `api` defaults to LoomAPIClient::shared().
    ZIPSelectionViewModel(QString zipPath, QString endpoint, QSet<QString> allowedExtensions, QString destinationPath,
                          Completion onCompleted = {}, LoomAPIClient *api = nullptr, QObject *parent = nullptr);
    ~ZIPSelectionViewModel() override;

    const Phase &phase() const { return m_phase; }
    const QSet<QUuid> &selectedIDs() const { return m_selectedIDs; }
    bool preserveFolderStructure() const { return m_preserveFolderStructure; }
    // Entries of the archive with an allowed extension that were left out because of an unsafe path.
    int leftOutCount() const { return m_leftOutCount; }
    const QString &zipPath() const { return m_zipPath; }
    const QString &endpoint() const { return m_endpoint; }
    const QString &destinationPath() const { return m_destinationPath; }

    void setSelectedIDs(QSet<QUuid> ids);
    void setPreserveFolderStructure(bool preserve);

    QCoro::Task<> analyze();
    QList<ZIPEntryItem> selectedItems() const;
    bool allSelected() const;
    void selectAll();
    void toggle(const ZIPEntryItem &item);

    UploadPlan makeUploadPlan(const QList<ZIPEntryItem> &items) const;
    QString remotePath(const ZIPEntryItem &item) const;
    // The application's work the import of the chosen entries joins (its job list, the adapters'
    // upload sessions, where outcomes go), keyed by the adapter's `host` (the endpoint when
    // empty). Handed in before `upload`.
    void setJobs(JobServices jobs, QString host);
    QCoro::Task<> upload();

    // "a/./b//c" → "a/b/c": empty and "." components dropped.
    static QString normalizedFolder(const QString &folder);
    // "rose.pes", 2 → "rose (2).pes"; "notes", 2 → "notes (2)".
    static QString numberedName(const QString &filename, int n);

signals:
    void phaseChanged();
    void selectedIDsChanged();
    void preserveFolderStructureChanged();
    void leftOutCountChanged();

private:
    void setPhase(Phase phase);

    QString m_zipPath;
    QString m_endpoint;
    QSet<QString> m_allowedExtensions;
    QString m_destinationPath;
    Completion m_onCompleted;
    LoomAPIClient *m_api;
    JobServices m_work;
    QString m_jobHost;

    Phase m_phase;
    QSet<QUuid> m_selectedIDs;
    bool m_preserveFolderStructure = true;
    int m_leftOutCount = 0;
    std::shared_ptr<const ZIPReader> m_reader;
    bool m_uploading = false;
};

} // namespace loomcast
