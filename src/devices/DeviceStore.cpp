#include "DeviceStore.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Paths.h"
#include "common/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>

namespace loomcast {

DeviceStore::DeviceStore(LoomAPIClient *client, DeviceEvents *events, QObject *parent)
    : QObject(parent), m_client(client), m_events(events), m_statusMessage(tr("Ready."))
{
    Q_ASSERT(m_client && m_events);
    loadDisplayNames();
    const QSettings settings;
    const QVariant stored = settings.value(QLatin1String(SettingsKeys::defaultDeviceID));
    if (stored.isValid())
        m_defaultDeviceID = stored.toString();
}

DeviceStore::~DeviceStore()
{
    // Running lock timers and sync polls hold the store weakly; stop them now.
    for (const CancelToken &t : std::as_const(m_lockTimers))
        t.cancel();
    for (const CancelToken &t : std::as_const(m_syncPollTasks))
        t.cancel();
}

// --- Published state ---

void DeviceStore::setDevices(DeviceList devices)
{
    assign(m_devices, std::move(devices), &DeviceStore::devicesChanged);
}

void DeviceStore::setStatusMessage(QString message)
{
    assign(m_statusMessage, std::move(message), &DeviceStore::statusChanged);
}

void DeviceStore::setStatusType(StatusType type)
{
    assign(m_statusType, type, &DeviceStore::statusChanged);
}

void DeviceStore::setStatus(QString message, StatusType type)
{
    if (m_statusMessage == message && m_statusType == type)
        return;
    m_statusMessage = std::move(message);
    m_statusType = type;
    emit statusChanged();
}

void DeviceStore::setIsScanning(bool on)
{
    assign(m_isScanning, on, &DeviceStore::isScanningChanged);
}

void DeviceStore::setIsTransferring(bool on)
{
    assign(m_isTransferring, on, &DeviceStore::isTransferringChanged);
}

void DeviceStore::setIsBrowserTransferActive(bool on)
{
    assign(m_isBrowserTransferActive, on, &DeviceStore::isBrowserTransferActiveChanged);
}

void DeviceStore::setDisplayNames(NameMap names)
{
    assign(m_displayNames, std::move(names), &DeviceStore::displayNamesChanged);
}

void DeviceStore::setRemoteDisplayNames(NameMap names)
{
    assign(m_remoteDisplayNames, std::move(names), &DeviceStore::remoteDisplayNamesChanged);
}

void DeviceStore::setRemoteHasCustomName(FlagMap flags)
{
    assign(m_remoteHasCustomName, std::move(flags), &DeviceStore::remoteHasCustomNameChanged);
}

void DeviceStore::setDefaultDeviceID(std::optional<QString> id)
{
    assign(m_defaultDeviceID, std::move(id), &DeviceStore::defaultDeviceIDChanged);
}

void DeviceStore::setRemoteDefaultExtensions(ListMap lists)
{
    assign(m_remoteDefaultExtensions, std::move(lists), &DeviceStore::remoteDefaultExtensionsChanged);
}

void DeviceStore::setRemoteAdditionalExtensions(ListMap lists)
{
    assign(m_remoteAdditionalExtensions, std::move(lists), &DeviceStore::remoteAdditionalExtensionsChanged);
}

void DeviceStore::setRemoteExtensionsError(NameMap errors)
{
    assign(m_remoteExtensionsError, std::move(errors), &DeviceStore::remoteExtensionsErrorChanged);
}

void DeviceStore::setRemoteUnreachable(HostSet hosts)
{
    assign(m_remoteUnreachable, std::move(hosts), &DeviceStore::remoteUnreachableChanged);
}

void DeviceStore::setRemoteUSBReady(FlagMap flags)
{
    assign(m_remoteUSBReady, std::move(flags), &DeviceStore::remoteUSBReadyChanged);
}

void DeviceStore::setRemoteDeviceID(NameMap ids)
{
    assign(m_remoteDeviceID, std::move(ids), &DeviceStore::remoteDeviceIDChanged);
}

void DeviceStore::setRemoteFirmwareVersion(NameMap versions)
{
    assign(m_remoteFirmwareVersion, std::move(versions), &DeviceStore::remoteFirmwareVersionChanged);
}

void DeviceStore::setRemoteFirmwareUpdateState(NameMap states)
{
    assign(m_remoteFirmwareUpdateState, std::move(states), &DeviceStore::remoteFirmwareUpdateStateChanged);
}

void DeviceStore::setRemotePlatform(NameMap platforms)
{
    assign(m_remotePlatform, std::move(platforms), &DeviceStore::remotePlatformChanged);
}

void DeviceStore::setRemoteModel(NameMap models)
{
    assign(m_remoteModel, std::move(models), &DeviceStore::remoteModelChanged);
}

void DeviceStore::setRemoteSDCard(SDCardMap cards)
{
    assign(m_remoteSDCard, std::move(cards), &DeviceStore::remoteSDCardChanged);
}

void DeviceStore::setRemoteSyncRunning(FlagMap flags)
{
    assign(m_remoteSyncRunning, std::move(flags), &DeviceStore::remoteSyncRunningChanged);
}

void DeviceStore::setRemoteSyncLastState(SyncStateMap states)
{
    assign(m_remoteSyncLastState, std::move(states), &DeviceStore::remoteSyncLastStateChanged);
}

void DeviceStore::setRemoteSyncError(NameMap errors)
{
    assign(m_remoteSyncError, std::move(errors), &DeviceStore::remoteSyncErrorChanged);
}

void DeviceStore::setLockedHosts(HostSet hosts)
{
    assign(m_lockedHosts, std::move(hosts), &DeviceStore::lockedHostsChanged);
}

void DeviceStore::setRemoteStorage(StorageMap storage)
{
    assign(m_remoteStorage, std::move(storage), &DeviceStore::remoteStorageChanged);
}

void DeviceStore::setPendingShareSelection(std::optional<PendingShareSelection> selection)
{
    assign(m_pendingShareSelection, std::move(selection), &DeviceStore::pendingShareSelectionChanged);
}

void DeviceStore::beginBrowserTransfer()
{
    ++m_browserTransferCount;
    setIsBrowserTransferActive(true);
}

void DeviceStore::endBrowserTransfer()
{
    m_browserTransferCount = std::max<qint64>(0, m_browserTransferCount - 1);
    setIsBrowserTransferActive(m_browserTransferCount > 0);
}

// --- Default adapter and allowed extensions ---

void DeviceStore::setDefaultDevice(const std::optional<QString> &host)
{
    std::optional<QString> id;
    if (host)
        id = hostKey(*host);
    setDefaultDeviceID(id);
    QSettings settings;
    if (id)
        settings.setValue(QLatin1String(SettingsKeys::defaultDeviceID), *id);
    else
        settings.remove(QLatin1String(SettingsKeys::defaultDeviceID));
}

bool DeviceStore::isDefaultDevice(const QString &host) const
{
    return m_defaultDeviceID && *m_defaultDeviceID == hostKey(host);
}

QSet<QString> DeviceStore::allowedExtensions(const QString &host) const
{
    const QString key = hostKey(host);
    QSet<QString> all;
    for (const QString &e : m_remoteDefaultExtensions.value(key))
        all.insert(e);
    for (const QString &e : m_remoteAdditionalExtensions.value(key))
        all.insert(e);
    return all;
}

// --- Display-names file ---

std::optional<QString> DeviceStore::displayNamesFileURL()
{
    const QString folder = Paths::applicationSupport();
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        return std::nullopt;
    Paths::ensureFolder(folder);
    return QDir(folder).filePath(QStringLiteral("deviceDisplayNames.json"));
}

void DeviceStore::loadDisplayNames()
{
    const auto path = displayNamesFileURL();
    if (!path)
        return;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return;
    NameMap names;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return;
        names.insert(it.key(), it.value().toString());
    }
    m_displayNames = std::move(names);
}

void DeviceStore::saveDisplayNames() const
{
    const auto path = displayNamesFileURL();
    if (!path)
        return;
    QJsonObject object;
    for (auto it = m_displayNames.begin(); it != m_displayNames.end(); ++it)
        object.insert(it.key(), it.value());
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

} // namespace loomcast
