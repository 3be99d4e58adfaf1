#pragma once

#include "common/CancelToken.h"
#include "flash_store/FlashStore.h"
#include "jobs/JobList.h"
#include "platform/DiskTool.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace loomcast {

// One card write of the setup wizard: the flash store's write chain, then the Wi-Fi
// configuration on the card's boot partition, as one piece of work that runs from the start of
// the write to the end of the configuration with no moment between them. It owns what it needs
// (the card, the Wi-Fi values, the disk tool) and goes on whatever happens to the wizard that
// started it; the wizard only shows it. A cancel stops it at its next step, and its ending says
// what the card holds. It deletes itself after `finished`.
class SetupWriteJob : public QObject
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString diskId; // the card whose boot partition is configured; empty: none chosen
        QString wifiSSID;
        QString wifiPassword;
        bool skipWiFi = false;
        QStringList mountRoots;
        std::shared_ptr<DiskTool> diskTool;
        // The application's job list: the write is on it while it runs (none: on no list).
        QPointer<JobList> jobs;
    };

    enum class Ending {
        configured,             // the card is written and configured
        failed,                 // a step failed; `message` says which
        cancelledUntouched,     // cancelled before the helper was asked to write
        cancelledUnchanged,     // cancelled after the helper was asked, before it wrote anything
        cancelledIncomplete,    // cancelled while the helper wrote: part of the image is on the card
        cancelledWithoutConfig, // cancelled after the whole image was written, before its Wi-Fi settings
        cancelledComplete,      // cancelled after the whole image was written; no Wi-Fi settings were wanted
    };

    enum class Phase { writing, configuring };

    // Starts the store's write chain onto its selected card; nullptr when the store started
    // nothing (no card, no verified image: the store says why in its state).
    static SetupWriteJob *start(FlashStore *store, Inputs inputs);
    // Starts at the configuration of an already written card (from the event loop).
    static SetupWriteJob *startConfiguring(Inputs inputs);

    Phase phase() const { return m_phase; }
    bool isCancelled() const { return m_cancelled; }
    // Asks the job to stop at its next step. True when the card is sure to stay as it was (the
    // helper has not been asked to write and no longer will be).
    bool cancel();

signals:
    // Once, at the end; `message` is the failure's text.
    void finished(loomcast::SetupWriteJob::Ending ending, const QString &message);

private:
    explicit SetupWriteJob(Inputs inputs);
    void onWriteFinished(const FlashWriteOutcome &outcome);
    void beginConfiguring();
    QCoro::Task<> configure();
    QCoro::Task<std::optional<QString>> lookForBootVolume();
    void requestMount() const;
    void finish(Ending ending, const QString &message = {});

    const Inputs m_inputs;
    QPointer<FlashStore> m_store;
    Phase m_phase = Phase::writing;
    bool m_cancelled = false;
    bool m_finished = false;
    CancelToken m_configToken = CancelToken::create();
};

} // namespace loomcast

Q_DECLARE_METATYPE(loomcast::SetupWriteJob::Ending)
