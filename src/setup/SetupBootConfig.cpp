// After a successful write: find the card's boot partition (asking the desktop to mount it
// once when it does not show up), then write the Wi-Fi settings file onto it.

#include "SetupViewModel.h"

#include "common/Async.h"
#include "common/Logging.h"
#include "common/Timings.h"
#include "flashing/LoomcastConfigWriter.h"

#include <QCoreApplication>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace loomcast {

namespace {

const BlockDevice *findDisk(const QList<BlockDevice> &devices, const QString &diskId)
{
    for (const BlockDevice &d : devices) {
        if (d.path == diskId)
            return &d;
    }
    return nullptr;
}

} // namespace

QStringList SetupViewModel::partitionsOf(const QList<BlockDevice> &devices, const QString &diskId)
{
    QStringList paths;
    if (const BlockDevice *disk = findDisk(devices, diskId)) {
        for (const BlockDevice &p : disk->children)
            paths << p.path;
    }
    return paths;
}

std::optional<QString> SetupViewModel::findBootVolume(const QList<BlockDevice> &devices, const QString &diskId)
{
    const BlockDevice *disk = findDisk(devices, diskId);
    if (!disk)
        return std::nullopt;
    QStringList mountPoints;
    for (const BlockDevice &partition : disk->children)
        mountPoints << partition.mountPoints;
    return LoomcastConfigWriter::chooseBootVolume(mountPoints);
}

QCoro::Task<std::optional<QString>> SetupViewModel::checkBootVolumeAsync(QString diskId)
{
    std::shared_ptr<DiskTool> tool = m_diskTool;
    QFuture<std::optional<QString>> check = QtConcurrent::run([tool, diskId]() -> std::optional<QString> {
        Result<QList<BlockDevice>> devices = tool->listBlockDevices();
        if (!devices)
            return std::nullopt;
        return findBootVolume(*devices, diskId);
    });
    std::optional<QString> found = co_await check;
    co_return found;
}

void SetupViewModel::requestMount(const QString &diskId)
{
    std::shared_ptr<DiskTool> tool = m_diskTool;
    (void)QtConcurrent::run([tool, diskId] {
        Result<QList<BlockDevice>> devices = tool->listBlockDevices();
        if (!devices)
            return;
        for (const QString &partition : partitionsOf(*devices, diskId)) {
            if (VoidResult mounted = tool->mountPartition(partition); !mounted)
                qCInfo(lcFlashing).noquote()
                    << "Mount request for" << partition << "failed:" << mounted.error().message;
        }
    });
}

QCoro::Task<> SetupViewModel::configureCardAfterFlash()
{
    QPointer<SetupViewModel> self(this);
    if (!m_flashStore || !m_flashStore->selectedDisk()) {
        setCurrentStep({SetupStep::Case::success});
        co_return;
    }
    const QString diskId = m_flashStore->selectedDisk()->id;
    m_configuring = true;
    m_configToken = CancelToken::create();
    const CancelToken token = m_configToken;
    std::optional<QString> boot = co_await checkBootVolumeAsync(diskId);
    int counter = 0;
    bool mountRequested = false;
    while (self && !token.isCancelled() && !boot) {
        co_await sleepFor(Timings::scaled(bootCheckInterval), token);
        if (!self || token.isCancelled())
            co_return;
        if (counter == bootChecks - 1) {
            m_configuring = false;
            setCurrentStep(SetupStep::error(
                tr("The boot partition was not mounted after flashing. Please re-insert the SD card and try again.")));
            co_return;
        }
        const int c = counter++;
        boot = co_await checkBootVolumeAsync(diskId);
        if (!self || token.isCancelled())
            co_return;
        if (!boot && !mountRequested && c >= mountAfterFailures - 2) {
            requestMount(diskId);
            mountRequested = true;
        }
    }
    if (!self || token.isCancelled())
        co_return;
    m_configuring = false;
    if (!m_skipWiFi) {
        Result<QString> written =
            LoomcastConfigWriter::writeWiFiConfig(*boot, m_wifiSSID, m_wifiPassword, m_mountRoots);
        if (!written) {
            setCurrentStep(SetupStep::error(tr("Could not write configuration to SD card.") + QLatin1Char(' ') +
                                            written.error().message));
            co_return;
        }
    }
    setCurrentStep({SetupStep::Case::success});
}

} // namespace loomcast
