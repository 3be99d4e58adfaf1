#pragma once

#include "adapter_api/FileRecords.h"
#include "common/Result.h"
#include "jobs/TransferJob.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace loomcast {

class FileChooser;
class LoomAPIClient;

// One download from the adapter: a single file (a folder comes as a ZIP archive), several files
// flat into one chosen folder, or a VP4 design converted on the way. It asks its own questions
// (where to save, what to do with files already there) through the chooser it keeps, fetches
// into a private folder of its own, and puts each file in place only after the user chose
// where, so a failed write leaves an old file as it was. One result per file.
class DownloadJob : public TransferJob
{
    Q_OBJECT
public:
    enum class Mode { single, several, converted };

    struct Inputs
    {
        LoomAPIClient *api = nullptr;
        QString host;
        QString endpoint;
        std::shared_ptr<FileChooser> chooser;
        Mode mode = Mode::single;
        QList<RemoteFileItem> items; // one for `single` and `converted`
        QString suggestedName;       // `single`
        QString format;              // `converted`: "pes" or "exp"
        QString folder;              // the listed folder the items come from (listed again when a file grew)
    };

    explicit DownloadJob(Inputs inputs);
    ~DownloadJob() override;

protected:
    QCoro::Task<TransferOutcome> run() override;

private:
    QCoro::Task<TransferOutcome> runSingle();
    QCoro::Task<TransferOutcome> runSeveral();
    QCoro::Task<TransferOutcome> runConverted();
    // Fetches `item` into `file` within its listed size, listing its folder again once when the
    // body passes it.
    QCoro::Task<Result<qint64>> fetchToFile(RemoteFileItem item, QString file);
    // Puts the fetched file at `target` (which stays as it was on failure); the failure's text.
    static QCoro::Task<std::optional<QString>> putInPlace(QString fetched, QString target);

    Inputs m_in;
    QPointer<LoomAPIClient> m_api;
    QTemporaryDir m_work;
};

} // namespace loomcast
