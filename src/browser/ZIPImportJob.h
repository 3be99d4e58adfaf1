#pragma once

#include "jobs/TransferJob.h"
#include "transfer/ZIPReader.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace loomcast {

class LoomAPIClient;

// The import of chosen entries of one ZIP archive: inside the adapter's upload session (held by
// the job list, so it is shared with the adapter's other uploads), each entry is extracted into a
// private folder and sent, one after the other; the first failure stops the run. It owns the
// archive's reader and the plan, so the sheet that asked may close at any time.
class ZIPImportJob : public TransferJob
{
    Q_OBJECT
public:
    struct Entry
    {
        QString relativePath;   // in the archive
        QString uploadFilename; // on the adapter
        QString remotePath;     // remote folder
    };

    struct Inputs
    {
        LoomAPIClient *api = nullptr;
        UploadSessions *sessions = nullptr; // the adapters' upload sessions, one of which it joins
        QString host;
        QString endpoint;
        QString archiveName;
        std::shared_ptr<const ZIPReader> reader;
        QList<Entry> entries;
        // Runs after a run that sent every entry (the browser reloads its listing).
        std::function<QCoro::Task<>()> onCompleted;
    };

    static const QString sessionFailedText;
    static const QString uploadFailedText;

    explicit ZIPImportJob(Inputs inputs);
    ~ZIPImportJob() override;

signals:
    // Entry `current` (from 1) of `total` is on its way.
    void entryStarted(int current, int total);

protected:
    QCoro::Task<TransferOutcome> run() override;

private:
    QCoro::Task<> requestFolders(QString path);

    Inputs m_in;
    QPointer<LoomAPIClient> m_api;
    QSet<QString> m_requested;
};

} // namespace loomcast
