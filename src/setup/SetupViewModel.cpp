/*
 * Moves the user through the setup screens along two paths: writing a card (platform, download,
 * disk, Wi-Fi, confirmation, write) and sending Wi-Fi settings to a device over USB. User actions
 * and outside results both end in setCurrentStep, and field changes go through assign, which
 * signals the screens. Outside results come from three places: queued flash store states, the
 * ending of the one write job followed at a time, and coroutines talking to the device. The
 * coroutines share a run counter, so a reply that arrives after the user has moved on changes
 * nothing.
 */
#include "SetupViewModel.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Timings.h"
#include "flashing/LoomcastConfigWriter.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

namespace loomcast {

namespace {

using Step = SetupStep::Case;

// What the step counter and the progress bar show for one step. The progress is a fraction from 0
// to 1.
struct StepInfo
{
    int number; // 0: none
    double progress;
};

// Numbers start at 2 and end at 7, the total stepCounterText prints. Success has a full bar but no
// number; steps outside this path, such as the mode selection or an error, get neither.
StepInfo installInfo(Step step)
{
    switch (step) {
    case Step::platformSelection:
        return {2, 0.2};
    case Step::download:
        return {3, 0.3};
    case Step::scanDisk:
        return {4, 0.45};
    case Step::wifiConfig:
        return {5, 0.6};
    case Step::preFlashInfo:
        return {6, 0.75};
    case Step::flashing:
        return {7, 0.88};
    case Step::success:
        return {0, 1.0};
    default:
        return {0, 0.0};
    }
}

// The Wi-Fi form belongs to both paths, so its place depends on the mode: step 3 of 3 here, step 5
// of 7 in a new installation.
StepInfo usbInfo(Step step)
{
    switch (step) {
    case Step::usbDeviceSearch:
        return {2, 0.33};
    case Step::wifiConfig:
        return {3, 0.67};
    case Step::usbWifiResult:
        return {0, 1.0};
    default:
        return {0, 0.0};
    }
}

// User-perceived characters (grapheme clusters).
int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at position 0 and returns -1 past the end, so an empty text counts 0. A
    // letter followed by a combining accent counts as 1.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

SetupViewModel::SetupViewModel(FlashStore *flashStore, LoomAPIClient *client, std::shared_ptr<DiskTool> diskTool,
                               QObject *parent)
    : QObject(parent), m_flashStore(flashStore), m_client(client ? client : &LoomAPIClient::shared()),
      m_diskTool(diskTool ? std::move(diskTool) : std::make_shared<SystemDiskTool>()),
      m_mountRoots(LoomcastConfigWriter::defaultMountRoots() << QStringLiteral("/mnt/"))
{
    // Queued: a state published while the model is made reaches it after creation, in order.
    connect(flashStore, &FlashStore::stateChanged, this, &SetupViewModel::handleFlashState, Qt::QueuedConnection);
    // Whether a write runs is part of what the screens show (and when a closing window may go).
    connect(flashStore, &FlashStore::writeChainRunningChanged, this, &SetupViewModel::changed);
}

// Signals only on a real change, so setting the same value again is silent. The signal goes out
// after each single field: a listener can run between two assignments of a sequence, which makes
// their order matter.
template <typename T> void SetupViewModel::assign(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    emit changed();
}

void SetupViewModel::setSelectedPlatform(const QString &platform)
{
    assign(m_selectedPlatform, platform);
}

// Skipping exists only in a new installation; in USB mode a request to skip is stored as false.
void SetupViewModel::setSkipWiFi(bool skip)
{
    assign(m_skipWiFi, skip && m_setupMode == SetupMode::install);
}

void SetupViewModel::setWifiSSID(const QString &ssid)
{
    assign(m_wifiSSID, ssid);
}

void SetupViewModel::setWifiPassword(const QString &password)
{
    assign(m_wifiPassword, password);
}

void SetupViewModel::setShowPassword(bool show)
{
    assign(m_showPassword, show);
}

void SetupViewModel::setShowEraseConfirm(bool show)
{
    assign(m_showEraseConfirm, show);
}

void SetupViewModel::setShowCancelFlashConfirm(bool show)
{
    assign(m_showCancelFlashConfirm, show);
}

void SetupViewModel::setCurrentStep(const SetupStep &step)
{
    assign(m_currentStep, step);
}

// For example "3/7" while downloading in a new installation, and an empty text for a step without
// a number.
QString SetupViewModel::stepCounterText() const
{
    const bool install = m_setupMode == SetupMode::install;
    const StepInfo info = install ? installInfo(m_currentStep.kind) : usbInfo(m_currentStep.kind);
    if (info.number == 0)
        return {};
    return QStringLiteral("%1/%2").arg(info.number).arg(install ? 7 : 3);
}

double SetupViewModel::progressFraction() const
{
    return (m_setupMode == SetupMode::install ? installInfo(m_currentStep.kind) : usbInfo(m_currentStep.kind)).progress;
}

// Raising the counter makes a suspended search or apply see that it is outdated when it resumes.
// Such a coroutine returns without clearing its busy flag, so both flags are cleared here.
void SetupViewModel::endUSBRun()
{
    ++m_usbRun;
    assign(m_isSearchingUSBDevice, false);
    assign(m_isApplyingWifiUSB, false);
}

void SetupViewModel::chooseNewInstallation()
{
    endUSBRun();
    assign(m_setupMode, SetupMode::install);
    setCurrentStep({Step::platformSelection});
}

// The mode must be set before the search starts, because searchUSBDevice drops its result in any
// other mode.
void SetupViewModel::chooseWiFiOverUSB()
{
    assign(m_setupMode, SetupMode::usbWifi);
    assign(m_skipWiFi, false);
    setCurrentStep({Step::usbDeviceSearch});
    launch(this, searchUSBDevice());
}

void SetupViewModel::continueFromPlatformSelection()
{
    if (m_selectedPlatform.isEmpty() || !m_flashStore)
        return;
    m_flashStore->setPlatform(m_selectedPlatform);
    // handleFlashState goes on to the disk selection only from the download step, so this step is
    // set before the download starts.
    setCurrentStep({Step::download});
    m_flashStore->startDownload();
}

void SetupViewModel::continueFromDiskSelection()
{
    if (!m_flashStore || !m_flashStore->selectedDisk())
        return;
    setCurrentStep({Step::wifiConfig});
}

void SetupViewModel::continueFromWiFiForm()
{
    if (!validateWiFiInput())
        return;
    if (m_setupMode == SetupMode::usbWifi)
        launch(this, applyWiFiOverUSB());
    else
        setCurrentStep({Step::preFlashInfo});
}

// An SSID of blanks alone is refused, though the value itself is kept untrimmed. The password
// needs at least 8 user-perceived characters: 7 fail, 8 pass, and an empty one fails too. Skipping
// Wi-Fi passes without looking at either field.
bool SetupViewModel::validateWiFiInput() const
{
    if (m_skipWiFi && m_setupMode == SetupMode::install)
        return true;
    if (m_wifiSSID.trimmed().isEmpty())
        return false;
    if (!LoomcastConfigWriter::checkWiFiValues(m_wifiSSID, m_wifiPassword))
        return false;
    return graphemeCount(m_wifiPassword) > 7;
}

// Carries only the message of checkWiFiValues. The blank-name and password-length tests of
// validateWiFiInput add no text here, so an empty hint does not mean that the form can be
// continued.
QString SetupViewModel::wifiInputHint() const
{
    const VoidResult check = LoomcastConfigWriter::checkWiFiValues(m_wifiSSID, m_wifiPassword);
    return check ? QString() : check.error().message;
}

// Only raises the erase question; the write itself starts in confirmErase.
void SetupViewModel::startWriting()
{
    if (m_setupMode == SetupMode::install)
        setShowEraseConfirm(true);
}

// Gathers the form and disk choice as they are at the call. Without a selected disk, diskId keeps
// its default value.
SetupWriteJob::Inputs SetupViewModel::writeInputs() const
{
    SetupWriteJob::Inputs inputs;
    if (m_flashStore && m_flashStore->selectedDisk())
        inputs.diskId = m_flashStore->selectedDisk()->id;
    inputs.wifiSSID = m_wifiSSID;
    inputs.wifiPassword = m_wifiPassword;
    inputs.skipWiFi = m_skipWiFi;
    inputs.mountRoots = m_mountRoots;
    inputs.diskTool = m_diskTool;
    inputs.jobs = m_jobs;
    return inputs;
}

// Takes a null job too. m_writeJob is set without assign, so the change is signalled by hand for
// isWriting and isCancellingWrite.
void SetupViewModel::follow(SetupWriteJob *job)
{
    m_writeJob = job;
    if (job)
        connect(job, &SetupWriteJob::finished, this, &SetupViewModel::onWriteJobFinished);
    emit changed();
}

void SetupViewModel::confirmErase()
{
    setShowEraseConfirm(false);
    // One job at a time: a second confirmation closes the question but starts nothing.
    if (m_writeJob)
        return;
    follow(SetupWriteJob::start(m_flashStore, writeInputs()));
}

// Runs the configuration part without the flash store, under the same one-job rule as
// confirmErase. It ends in onWriteJobFinished as well.
void SetupViewModel::configureCardAfterFlash()
{
    if (m_writeJob)
        return;
    follow(SetupWriteJob::startConfiguring(writeInputs()));
}

QString SetupViewModel::cardIncompleteText()
{
    return tr("Writing was cancelled. The SD card is incomplete and must be written again before it can be used.");
}

QString SetupViewModel::cardUnchangedText()
{
    return tr("Writing was cancelled before anything was written. The SD card is unchanged.");
}

QString SetupViewModel::configurationNotWrittenText()
{
    return tr("Writing was cancelled after the system was written. The Wi-Fi settings were not written to the SD "
              "card: write the card again, or set up Wi-Fi via USB.");
}

void SetupViewModel::cancelWriting()
{
    setShowCancelFlashConfirm(false);
    if (m_writeJob) {
        // When cancel() returns true, the mode selection shows at once. Otherwise the current step
        // stays until onWriteJobFinished chooses the screen that tells what state the card is in.
        if (m_writeJob->cancel())
            setCurrentStep({Step::modeSelection});
        emit changed(); // the job is being cancelled now
        return;
    }
    // With no job to ask, the store is cancelled directly and no ending will follow, so the step
    // changes here.
    if (m_flashStore)
        m_flashStore->cancel();
    setCurrentStep({Step::modeSelection});
}

void SetupViewModel::onWriteJobFinished(SetupWriteJob::Ending ending, const QString &message)
{
    using Ending = SetupWriteJob::Ending;
    // Cleared before any signal goes out, so listeners no longer count this job as a running
    // write.
    m_writeJob = nullptr;
    m_lastWriteEnding = ending;
    // The question whether to cancel has no object any more: the outcome shows instead.
    assign(m_showCancelFlashConfirm, false);
    switch (ending) {
    case Ending::configured:
        setCurrentStep({Step::success});
        break;
    case Ending::failed:
        setCurrentStep(SetupStep::error(message));
        break;
    case Ending::cancelledUntouched: // the mode selection shows since the cancel
        break;
    case Ending::cancelledComplete:
        setCurrentStep({Step::modeSelection});
        break;
    case Ending::cancelledUnchanged:
        setCurrentStep(SetupStep::error(cardUnchangedText()));
        break;
    case Ending::cancelledIncomplete:
        setCurrentStep(SetupStep::error(cardIncompleteText()));
        break;
    case Ending::cancelledWithoutConfig:
        setCurrentStep(SetupStep::error(configurationNotWrittenText()));
        break;
    }
    // The job pointer and the ending were set without assign, and an ending such as
    // cancelledUntouched may change no other field, so this signal is needed.
    emit changed();
}

// The store's write chain counts on its own, so this can stay true when no job is followed.
bool SetupViewModel::isWriting() const
{
    return m_writeJob || (m_flashStore && m_flashStore->isWriteChainRunning());
}

bool SetupViewModel::isCancellingWrite() const
{
    return (m_writeJob && m_writeJob->isCancelled()) || (m_flashStore && m_flashStore->isWriteChainCancelled());
}

// Returns false when nothing is being written. True means that a write still runs, and the cancel
// question is then raised unless the write is already being cancelled.
bool SetupViewModel::requestClose()
{
    if (!isWriting())
        return false;
    // A cancelled write that is still winding down has nothing left to ask.
    if (!isCancellingWrite())
        setShowCancelFlashConfirm(true);
    return true;
}

// In a new installation, steps not named here, such as the download or the write, have no way back
// and the call does nothing.
void SetupViewModel::goBack()
{
    const Step step = m_currentStep.kind;
    if (m_setupMode == SetupMode::install) {
        if (step == Step::platformSelection || step == Step::scanDisk)
            setCurrentStep({Step::modeSelection});
        else if (step == Step::wifiConfig)
            setCurrentStep({Step::scanDisk});
        else if (step == Step::preFlashInfo)
            setCurrentStep({Step::wifiConfig});
        return;
    }
    endUSBRun();
    if (step == Step::usbDeviceSearch) {
        setCurrentStep({Step::modeSelection});
    } else if (step == Step::wifiConfig) {
        // Shows the search screen with the earlier result and starts no new search; only the way
        // back from the result screen searches again.
        setCurrentStep({Step::usbDeviceSearch});
    } else if (step == Step::usbWifiResult) {
        setCurrentStep({Step::usbDeviceSearch});
        launch(this, searchUSBDevice());
    }
}

// Ends the download and outdates running USB coroutines before clearing the fields, so that a late
// reply cannot fill them again. The chosen platform and m_writeJob are left as they are.
void SetupViewModel::reset()
{
    if (m_flashStore) {
        m_flashStore->setCurrentRunID(QUuid::createUuid());
        m_flashStore->cancelDownload();
        m_flashStore->setState(FlashStoreState::idle());
    }
    endUSBRun();
    setCurrentStep({Step::modeSelection});
    assign(m_setupMode, SetupMode::install);
    assign(m_skipWiFi, false);
    assign(m_wifiSSID, QString());
    assign(m_wifiPassword, QString());
    assign(m_showPassword, false);
    assign(m_showEraseConfirm, false);
    assign(m_isSearchingUSBDevice, false);
    assign(m_usbDeviceFound, false);
    assign(m_usbDeviceSearchError, std::optional<QString>());
    assign(m_isApplyingWifiUSB, false);
    assign(m_usbWifiSuccess, false);
    assign(m_usbWifiIsNetworkError, false);
}

void SetupViewModel::handleFlashState(const FlashStoreState &state)
{
    using C = FlashStoreState::Case;
    // States arrive queued: one the store has already left (for example a write's progress
    // delivered after "Cancel Writing Process") no longer speaks for the store.
    if (m_flashStore && !(state == m_flashStore->state()))
        return;
    switch (state.kind) {
    case C::idle:
    case C::downloading:
    case C::verifying:
        return;
    case C::readyToFlash:
        // A download that becomes ready while another step shows does not move the user.
        if (m_currentStep == Step::download && m_setupMode == SetupMode::install)
            setCurrentStep({Step::scanDisk});
        return;
    case C::preparing:
    case C::flashing:
        setCurrentStep({Step::flashing});
        return;
    case C::success:
        // In a new installation the card write job goes on with the configuration itself.
        if (m_setupMode != SetupMode::install)
            setCurrentStep({Step::success});
        return;
    case C::failed:
        setCurrentStep(SetupStep::error(state.message()));
        return;
    }
}

// Wi-Fi over USB ------------------------------------------------------------------------------

QCoro::Task<> SetupViewModel::searchUSBDevice()
{
    // Searching and applying draw from the same counter, so starting either outdates the other. A
    // search started as run 4 finds 5 after the user goes back, and drops its reply.
    const quint64 run = ++m_usbRun;
    assign(m_isSearchingUSBDevice, true);
    assign(m_usbDeviceSearchError, std::optional<QString>());
    assign(m_usbDeviceFound, false);
    QPointer<LoomAPIClient> client = m_client;
    if (!client)
        co_return;
    const QString host = client->usbCableHost();
    Result<LoomDeviceResponse> device = co_await bound(this, client->fetchDevice(host));
    // A result for a search the user has left (another mode, back, reset, a newer search) is dropped.
    if (run != m_usbRun || m_setupMode != SetupMode::usbWifi)
        co_return;
    if (device) {
        assign(m_usbDeviceFound, true);
        setCurrentStep({Step::wifiConfig});
    } else {
        assign(m_usbDeviceFound, false);
        assign(m_usbDeviceSearchError, std::optional<QString>(device.error().message));
    }
    assign(m_isSearchingUSBDevice, false);
}

// Sends the settings once and sorts the reply for applyWiFiOverUSB. An answer without success
// counts as failed, as do error kinds other than the three below.
QCoro::Task<WiFiOverUSBOutcome> SetupViewModel::sendWiFiOverUSB()
{
    QPointer<LoomAPIClient> client = m_client;
    if (!client)
        co_return WiFiOverUSBOutcome::failed;
    // Copies, because the form fields can change while the request is pending.
    const QString ssid = m_wifiSSID;
    const QString password = m_wifiPassword;
    Result<WiFiSetResponse> reply = co_await client->setWiFi(ssid, password);
    if (reply)
        co_return reply->success ? WiFiOverUSBOutcome::applied : WiFiOverUSBOutcome::failed;
    const Error::Kind kind = reply.error().kind;
    // These kinds leave open whether the device took the settings, so they are kept apart from a
    // refusal and are not retried.
    if (kind == Error::Kind::Network || kind == Error::Kind::InvalidResponse || kind == Error::Kind::TimedOut)
        co_return WiFiOverUSBOutcome::connectionLost;
    co_return WiFiOverUSBOutcome::failed;
}

QCoro::Task<> SetupViewModel::applyWiFiOverUSB()
{
    // Never sends empty or multi-line settings, whatever called it.
    if (m_wifiSSID.trimmed().isEmpty() || !LoomcastConfigWriter::checkWiFiValues(m_wifiSSID, m_wifiPassword))
        co_return;
    const quint64 run = ++m_usbRun;
    // Checked after each wait, since the user can go back, reset or start another run during any
    // of them.
    const auto left = [this, run] { return run != m_usbRun || m_setupMode != SetupMode::usbWifi; };
    assign(m_isApplyingWifiUSB, true);
    const WiFiOverUSBOutcome first = co_await bound(this, sendWiFiOverUSB());
    if (left())
        co_return;
    bool success = false;
    bool networkError = false;
    if (first == WiFiOverUSBOutcome::applied) {
        success = true;
    } else if (first == WiFiOverUSBOutcome::connectionLost) {
        networkError = true;
    } else {
        // A plain failure gets one more try after a pause. The second outcome counts only as
        // applied or not: failed followed by connectionLost gives success false and networkError
        // false.
        co_await bound(this, sleepFor(Timings::scaled(wifiRetryDelay)));
        if (left())
            co_return;
        const WiFiOverUSBOutcome second = co_await bound(this, sendWiFiOverUSB());
        if (left())
            co_return;
        success = second == WiFiOverUSBOutcome::applied;
    }
    // Both results are set before the step changes, so the result screen never opens with those of
    // an earlier run.
    assign(m_usbWifiSuccess, success);
    assign(m_usbWifiIsNetworkError, networkError);
    setCurrentStep({Step::usbWifiResult});
    assign(m_isApplyingWifiUSB, false);
}

} // namespace loomcast
