#pragma once

#include "AdapterState.h"
#include "DeviceText.h"
#include "DiscoveredDevice.h"
#include "common/Result.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace loomcast {

// The state behind `DeviceStore`: what it publishes and the plain fields beside it. Only the
// store's collaborators (and tests, through the test seam) write here; screens read the store.
// Per-adapter state is one `AdapterState` per host key with one change signal carrying the key.
class DeviceStoreState : public QObject
{
    Q_OBJECT
public:
    explicit DeviceStoreState(QObject *parent = nullptr);

    const DeviceList &devices() const { return m_devices; }
    void setDevices(DeviceList devices);
    const QString &statusMessage() const { return m_statusMessage; }
    StatusType statusType() const { return m_statusType; }
    // True while the line is the count of listed adapters rather than an outcome.
    bool statusCountsDevices() const { return m_statusKind == StatusKind::deviceCount; }
    StatusKind statusKind() const { return m_statusKind; }
    // The newest failure, until a line of its kind that is no failure follows.
    const std::optional<StatusLine> &standingFailure() const { return m_standingFailure; }
    // Writes the line, its type and its kind together (one change signal).
    void setStatus(QString message, StatusType type, StatusKind kind = StatusKind::transfer);
    // Says how many adapters are listed ("No devices found." or "%n devices found"); the line
    // follows the list until something else is written to it.
    void showDeviceCount();
    bool isScanning() const { return m_isScanning; }
    void setIsScanning(bool on);
    bool isTransferring() const { return m_isTransferring; }
    void setIsTransferring(bool on);
    const std::optional<QString> &defaultDeviceID() const { return m_defaultDeviceID; }
    void setDefaultDeviceID(std::optional<QString> id);
    const std::optional<PendingShareSelection> &pendingShareSelection() const { return m_pendingShareSelection; }
    void setPendingShareSelection(std::optional<PendingShareSelection> selection);
    bool pendingShareConsume() const { return m_pendingShareConsume; }
    void setPendingShareConsume(bool on) { m_pendingShareConsume = on; }
    bool hasScannedOnce() const { return m_hasScannedOnce; }
    void markScanned() { m_hasScannedOnce = true; }
    bool isDiscoveryUnavailable() const { return m_discoveryUnavailable; }
    void setDiscoveryUnavailable(bool on);

    // Addresses of adapters added by hand, as cleaned when added, oldest first; kept in the
    // settings ("loomcast.addedDeviceAddresses"), read once at start.
    const QStringList &addedAddresses() const { return m_addedAddresses; }
    void loadAddedAddresses();
    // Adds `address` (unless one of the same host key is kept) and writes the list.
    // Both write the settings at once; when they cannot, the list stays as it was and the error
    // says why (`SettingsWrite`).
    VoidResult rememberAddedAddress(const QString &address);
    // Drops the address of the same host key as `address` and writes the list; false when none was kept.
    Result<bool> forgetAddedAddress(const QString &address);
    // The address of the same host key as `host` is kept.
    bool isAddedAddress(const QString &host) const;

    // --- Per adapter ---
    const QHash<QString, AdapterState> &adapters() const { return m_adapters; }
    // The state kept under the host key of `host` (an empty one when none is kept).
    AdapterState adapter(const QString &host) const { return m_adapters.value(hostKey(host)); }
    // Applies `change` to the state of `host`; announces it once when something changed.
    template <typename F> void updateAdapter(const QString &host, F &&change)
    {
        const QString key = hostKey(host);
        const auto it = m_adapters.constFind(key);
        const bool known = it != m_adapters.constEnd();
        AdapterState next = known ? *it : AdapterState{};
        change(next);
        if (known ? *it == next : next == AdapterState{})
            return;
        m_adapters.insert(key, std::move(next));
        emit adapterStateChanged(key);
    }

    // Both extension lists of the adapter as reported (letter case kept); empty when unknown.
    QSet<QString> allowedExtensions(const QString &host) const;

    // The address for API calls: the first IPv4 address of the listed record, else its
    // normalised host; for a host that is not listed, `requestHost(host)`.
    QString endpoint(const QString &host) const;

    // The display-names file: "<application data>/Loomcast/deviceDisplayNames.json" (the folder is
    // made on every call); the local names are read once at start and written whole.
    static std::optional<QString> displayNamesFileURL();
    void loadDisplayNames();
    void saveDisplayNames() const;

signals:
    void devicesChanged();
    void statusChanged();
    void isScanningChanged();
    void isTransferringChanged();
    void defaultDeviceIDChanged();
    void pendingShareSelectionChanged();
    void discoveryUnavailableChanged();
    void adapterStateChanged(const QString &hostKey);

private:
    void writeStatus(QString message, StatusType type, StatusKind kind);
    VoidResult writeAddedAddresses() const;

    DeviceList m_devices;
    QString m_statusMessage;
    StatusType m_statusType = StatusType::info;
    StatusKind m_statusKind = StatusKind::transfer;
    std::optional<StatusLine> m_standingFailure;
    bool m_isScanning = false;
    bool m_isTransferring = false;
    std::optional<QString> m_defaultDeviceID;
    std::optional<PendingShareSelection> m_pendingShareSelection;
    bool m_pendingShareConsume = false;
    bool m_hasScannedOnce = false;
    bool m_discoveryUnavailable = false;
    QStringList m_addedAddresses;
    QHash<QString, AdapterState> m_adapters;
};

} // namespace loomcast
