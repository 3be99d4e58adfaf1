#pragma once

#include "common/CancelToken.h"
#include "common/Result.h"
#include "flash_store/FlashStore.h"
#include "platform/DiskTool.h"
#include "setup/SetupWriteJob.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace loomcast {

class LoomAPIClient;

enum class SetupMode { install, usbWifi };

struct SetupStep
{
    enum class Case {
        error,
        modeSelection,
        platformSelection,
        download,
        scanDisk,
        wifiConfig,
        preFlashInfo,
        flashing,
        success,
        usbDeviceSearch,
        usbWifiResult,
    };
    Case kind = Case::modeSelection;
    QString errorText; // error only

    SetupStep(Case c = Case::modeSelection, QString text = {}) : kind(c), errorText(std::move(text)) {}
    static SetupStep error(QString text) { return SetupStep(Case::error, std::move(text)); }
    bool operator==(const SetupStep &) const = default;
    bool operator==(Case c) const { return kind == c; }
};

// The result of one attempt to send Wi-Fi settings over the USB cable.
enum class WiFiOverUSBOutcome { applied, connectionLost, failed };

// The setup wizard's state machine: mode, step, entered values and the progress of the USB
// search and Wi-Fi transfer. It follows the states of its window's flash store. No widgets:
// the screens read its properties and call its operations.
class SetupViewModel : public QObject
{
    Q_OBJECT
public:
    static constexpr auto bootCheckInterval = std::chrono::milliseconds(500);
    static constexpr int bootChecks = 20;        // the first check and 19 more
    static constexpr int mountAfterFailures = 6; // one mount request after this many failed checks
    static constexpr auto wifiRetryDelay = std::chrono::milliseconds(3000);

    // `client` null: the shared adapter client. `diskTool` null: the system's tools.
    explicit SetupViewModel(FlashStore *flashStore, LoomAPIClient *client = nullptr,
                            std::shared_ptr<DiskTool> diskTool = nullptr, QObject *parent = nullptr);

    SetupMode setupMode() const { return m_setupMode; }
    const SetupStep &currentStep() const { return m_currentStep; }
    const QString &selectedPlatform() const { return m_selectedPlatform; }
    bool skipWiFi() const { return m_skipWiFi; }
    bool showCancelFlashConfirm() const { return m_showCancelFlashConfirm; }
    const QString &wifiSSID() const { return m_wifiSSID; }
    const QString &wifiPassword() const { return m_wifiPassword; }
    bool showPassword() const { return m_showPassword; }
    bool isSearchingUSBDevice() const { return m_isSearchingUSBDevice; }
    bool usbDeviceFound() const { return m_usbDeviceFound; }
    const std::optional<QString> &usbDeviceSearchError() const { return m_usbDeviceSearchError; }
    bool isApplyingWifiUSB() const { return m_isApplyingWifiUSB; }
    bool usbWifiSuccess() const { return m_usbWifiSuccess; }
    bool usbWifiIsNetworkError() const { return m_usbWifiIsNetworkError; }
    bool showEraseConfirm() const { return m_showEraseConfirm; }
    FlashStore *flashStore() const { return m_flashStore; }

    void setSelectedPlatform(const QString &platform);
    // Ignored in mode usbWifi: settings sent over the cable are never empty.
    void setSkipWiFi(bool skip);
    void setWifiSSID(const QString &ssid);
    void setWifiPassword(const QString &password);
    void setShowPassword(bool show);
    void setShowEraseConfirm(bool show);
    void setShowCancelFlashConfirm(bool show);
    void setCurrentStep(const SetupStep &step);
    // Where a boot partition may be mounted for the configuration file (tests use their own).
    void setMountRoots(const QStringList &roots) { m_mountRoots = roots; }
    // The application's job list, which a card write is on while it runs.
    void setJobs(JobList *jobs) { m_jobs = jobs; }

    QString stepCounterText() const;
    double progressFraction() const;

    // The mode cards.
    void chooseNewInstallation();
    void chooseWiFiOverUSB();
    void continueFromPlatformSelection();
    void continueFromDiskSelection();
    // The Wi-Fi form's continue button.
    void continueFromWiFiForm();
    bool validateWiFiInput() const;
    // The form's hint when a value holds a control character, else empty.
    QString wifiInputHint() const;
    void startWriting();
    // Starts the card write: one job from the write to the end of the boot partition's
    // configuration.
    void confirmErase();
    // The cancel alert's "Cancel Writing Process". A write that has not reached the helper ends
    // at the mode selection at once; otherwise the wizard stays on the writing step until the
    // job has wound down and then says what the card holds.
    void cancelWriting();
    static QString cardIncompleteText();
    static QString cardUnchangedText();
    static QString configurationNotWrittenText();
    void goBack();
    void reset();
    void handleFlashState(const FlashStoreState &state);

    // The card write job (or a write chain of the store) is running, from the start of the write
    // to the end of the configuration: closing the window should ask "Cancel Writing?" first.
    bool isWriting() const;
    // The user cancelled the write and the job has not wound down yet.
    bool isCancellingWrite() const;
    // Closing the window: false when nothing is written (the window may go). Otherwise true: the
    // window stays, and "Cancel Writing?" is asked unless the write is already being cancelled.
    bool requestClose();
    // How the latest card write job ended (none before the first has ended).
    const std::optional<SetupWriteJob::Ending> &lastWriteEnding() const { return m_lastWriteEnding; }

    // Writes the Wi-Fi configuration onto an already written card, as the last part of a card
    // write job.
    void configureCardAfterFlash();
    QCoro::Task<> searchUSBDevice();
    QCoro::Task<> applyWiFiOverUSB();
    QCoro::Task<WiFiOverUSBOutcome> sendWiFiOverUSB();

    // The boot partition of the card `diskId` among `devices`: the first mounted partition
    // holding the marker file, else the first mount path containing "boot".
    static std::optional<QString> findBootVolume(const QList<BlockDevice> &devices, const QString &diskId);
    static QStringList partitionsOf(const QList<BlockDevice> &devices, const QString &diskId);

signals:
    void changed();

private:
    template <typename T> void assign(T &field, const T &value);
    SetupWriteJob::Inputs writeInputs() const;
    void follow(SetupWriteJob *job);
    void onWriteJobFinished(SetupWriteJob::Ending ending, const QString &message);
    // Ends the running USB search or Wi-Fi request for the screens: its result is dropped.
    void endUSBRun();

    QPointer<FlashStore> m_flashStore;
    QPointer<LoomAPIClient> m_client;
    std::shared_ptr<DiskTool> m_diskTool;
    QStringList m_mountRoots;
    QPointer<JobList> m_jobs;

    SetupMode m_setupMode = SetupMode::install;
    SetupStep m_currentStep;
    QString m_selectedPlatform;
    bool m_skipWiFi = false;
    bool m_showCancelFlashConfirm = false;
    QString m_wifiSSID;
    QString m_wifiPassword;
    bool m_showPassword = false;
    bool m_isSearchingUSBDevice = false;
    bool m_usbDeviceFound = false;
    std::optional<QString> m_usbDeviceSearchError;
    bool m_isApplyingWifiUSB = false;
    bool m_usbWifiSuccess = false;
    bool m_usbWifiIsNetworkError = false;
    bool m_showEraseConfirm = false;
    QPointer<SetupWriteJob> m_writeJob; // the running card write
    std::optional<SetupWriteJob::Ending> m_lastWriteEnding;
    // Counts USB searches and Wi-Fi requests; a result lands only while its run is the latest.
    quint64 m_usbRun = 0;
};

} // namespace loomcast
