#pragma once

#include "DeviceStore.h"
#include "ShareFiles.h"
#include "jobs/TransferJob.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace loomcast {

class LoomAPIClient;

// One batch of shared files sent to an adapter, from the share inbox to the last file: it moves
// the inbox into a batch folder of its own, learns the adapter's allowed types, converts VP4
// designs, joins the adapter's upload session through the job list, sends every entry, puts the
// shared files that were not sent back into the inbox and removes the batch folder. It owns all
// of that (batch folder, items, converted copies, address, client); the pickup that started it
// only shows what it reports, and whether the pickup still exists changes nothing it does.
//
// Its outcome is the summary line of the batch (empty when there was nothing to send or the
// inbox failed), in the tone of its kind: success, partial (a warning) or failure (an error).
class ShareJob : public TransferJob
{
    Q_OBJECT
public:
    // Batch folders older than this go back to the inbox whoever made them.
    static constexpr int staleBatchHours = 24;

    struct Inputs
    {
        LoomAPIClient *api = nullptr;
        UploadSessions *sessions = nullptr; // the adapters' upload sessions, one of which it joins
        QString host;                       // key in the job list
        QString endpoint;                   // address of the requests
        QString hostText;                   // the adapter's normalised host: shown and announced
        // Moves the inbox into a new batch folder first; otherwise sends `items` as they are.
        bool fromInbox = false;
        QStringList items;
        // The adapter's allowed types when known; otherwise the adapter is asked (no answer, or
        // an empty one: no filter).
        QSet<QString> allowed;
        std::shared_ptr<const ShareConversion> conversion;
    };

    explicit ShareJob(Inputs inputs);
    ~ShareJob() override;

    const QString &hostText() const { return m_in.hostText; }

signals:
    // A line for the status line while the job runs, or the error of an inbox that could not
    // be read (the job then ends with nothing more to say).
    void said(const QString &text, loomcast::StatusType type);
    // The batch holds items: the transfer runs from here to the end of the job.
    void transferBegan();
    // What the adapter answered about its allowed types (a failed request: `success` false and
    // the reason in `error`).
    void extensionsFetched(const loomcast::LoomExtensionsGetResponse &reply);
    // Shared files went back into the inbox, to be sent with the next pickup.
    void filesKept();

protected:
    QCoro::Task<TransferOutcome> run() override;

private:
    using TransferEntry = DeviceStore::TransferEntry;
    using ConvertedEntries = DeviceStore::ConvertedEntries;
    struct Sent
    {
        TransferOutcome outcome;
        QStringList unreturned; // items that could be neither sent nor put back, and notes kept
    };
    // What the adapter's listing says of a file whose answer never came.
    enum class Arrival { arrived, missing, unknown };
    QCoro::Task<Arrival> checkArrival(QString endpoint, QString remotePath, qint64 size);
    // The files of earlier batches whose answer never came: gone when the listing shows them,
    // else back in the inbox (to be sent with this batch). Those whose adapter could not be asked
    // go back too, and are named in the outcome.
    QCoro::Task<> settleUnsureShares();
    // Whether a failed upload may have arrived all the same (the answer never came).
    static bool mayHaveArrived(const Error &error);
    QCoro::Task<QSet<QString>> allowedExtensions();
    QCoro::Task<Sent> transfer(QStringList items);
    QCoro::Task<Sent> uploadEntries(QStringList items, ConvertedEntries converted, QString format);
    static QString keptSentence();
    QString resentSentence() const;
    // Removes a shared file from its batch folder once it went out.
    static void forgetSentFile(const QString &file);

    Inputs m_in;
    QPointer<LoomAPIClient> m_api;
    QString m_batchFolder;
    // Files of earlier batches sent again without knowing whether they had arrived.
    QStringList m_resentUnchecked;
};

} // namespace loomcast
