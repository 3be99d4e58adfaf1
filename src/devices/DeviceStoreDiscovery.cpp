// Discovery: timed network scans, their results, and adapters added by hand.
#include "AdapterRefresh.h"
#include "DeviceStore.h"
#include "DeviceStoreState.h"
#include "DeviceText.h"
#include "LoomcastScanner.h"
#include "common/Async.h"
#include "common/Logging.h"
#include "common/Timings.h"

#include <QHostAddress>
#include <QPointer>

namespace loomcast {

namespace {

// The record of an adapter added by hand: the host as typed, and the address when it is IPv4.
DiscoveredDevice addedDevice(const QString &address)
{
    const QHostAddress literal(address);
    const bool isIPv4 = !literal.isNull() && literal.protocol() == QAbstractSocket::IPv4Protocol;
    return DiscoveredDevice{address, isIPv4 ? QStringList{address} : QStringList{}, {}};
}

// True when `list` holds the adapter at `address` (by host key or by one of its addresses).
bool lists(const DeviceList &list, const QString &address)
{
    const QString key = hostKey(address);
    for (const DiscoveredDevice &d : list) {
        if (d.id() == key || d.ipv4.contains(address) || d.ipv6.contains(address))
            return true;
    }
    return false;
}

} // namespace

void DeviceStore::startScan(bool clearList)
{
    if (m_state->isScanning() && m_scanner) {
        // Its completion still fires, but the store no longer waits for that scanner.
        LoomcastScanner *old = m_scanner;
        m_scanner = nullptr;
        old->finish();
        old->deleteLater();
    }
    m_state->setIsScanning(true);
    m_state->setStatus(tr("Scanning network…"), StatusType::warning, StatusKind::scanning);
    if (clearList)
        m_state->setDevices({});
    if (!m_state->hasScannedOnce())
        listAddedAddresses();

    auto *scanner = new LoomcastScanner(this);
    m_scanner = scanner;
    QPointer<DeviceStore> self(this);
    QPointer<LoomcastScanner> guard(scanner);
    connect(scanner, &LoomcastScanner::discoveryUnavailable, this, [this, scanner] {
        if (scanner == m_scanner)
            m_state->setDiscoveryUnavailable(true);
    });
    scanner->scan(Timings::scaled(LoomcastScanner::scanDuration), [self, guard](DeviceList devices) {
        // Handled on a later turn of the event loop, never inside the scanner's own call.
        QMetaObject::invokeMethod(
            self.data(),
            [self, guard, devices] {
                if (self)
                    self->applyScanResult(guard.data(), devices);
            },
            Qt::QueuedConnection);
    });
}

void DeviceStore::listAddedAddresses()
{
    // Their addresses are known: they are listed and asked at once, not after the first scan.
    DeviceList devices = m_state->devices();
    DeviceList joined;
    for (const QString &address : m_state->addedAddresses()) {
        if (!lists(devices, address)) {
            devices.append(addedDevice(address));
            joined.append(devices.last());
        }
    }
    if (joined.isEmpty())
        return;
    m_state->setDevices(std::move(devices));
    for (const DiscoveredDevice &device : std::as_const(joined)) {
        m_refreshedBeforeScan.insert(device.id());
        launch(m_refresh.get(), m_refresh->refreshJoined(device));
    }
}

void DeviceStore::deviceJoined(const DiscoveredDevice &device)
{
    m_state->markScanned();
    launch(m_refresh.get(), m_refresh->refreshJoined(device));
    if (m_state->pendingShareConsume()) {
        m_state->setPendingShareConsume(false);
        emit shareInboxConsumeRequested();
    }
}

void DeviceStore::applyScanResult(LoomcastScanner *scanner, DeviceList devices)
{
    if (!scanner || scanner != m_scanner)
        return;
    const bool scannedBefore = m_state->hasScannedOnce();
    // Adapters added by address stay listed while their address is kept, answering or not.
    for (const QString &address : m_state->addedAddresses()) {
        if (!lists(devices, address))
            devices.append(addedDevice(address));
    }
    m_state->setDevices(std::move(devices));
    m_state->setIsScanning(false);
    m_state->setDiscoveryUnavailable(scanner->isDiscoveryUnavailable());
    m_scanner = nullptr;
    scanner->deleteLater();
    m_state->markScanned();

    const std::optional<QString> defaultID = m_state->defaultDeviceID();
    if (defaultID && !defaultID->isEmpty()) {
        bool found = false;
        for (const DiscoveredDevice &d : m_state->devices())
            found = found || d.id() == *defaultID;
        if (!found)
            setDefaultDevice(std::nullopt);
    }

    m_state->showDeviceCount();

    // The adapters refreshed when the first scan started are not asked again for it.
    launch(m_refresh.get(), m_refresh->refreshAfterScan(!scannedBefore, std::exchange(m_refreshedBeforeScan, {})));

    if (m_state->pendingShareConsume()) {
        m_state->setPendingShareConsume(false);
        emit shareInboxConsumeRequested();
    }
}

DeviceStore::AddDeviceResult DeviceStore::addDevice(const QString &input)
{
    using Kind = AddDeviceResult::Kind;
    // Only an address or a host name is kept. An IPv6 literal stays the host (it is bracketed in
    // request addresses); the adapter's own port may be given, a zone cannot.
    const TypedAddress typed = readTypedAddress(input);
    if (!typed.refusal.isEmpty())
        return {Kind::invalidInput, std::nullopt, typed.refusal};
    const QString s = typed.address;

    if (lists(m_state->devices(), s))
        return {Kind::duplicate, std::nullopt, {}};

    if (VoidResult saved = m_state->rememberAddedAddress(s); !saved)
        return {Kind::notSaved, std::nullopt, saved.error().message};
    const DiscoveredDevice device = addedDevice(s);
    DeviceList devices = m_state->devices();
    devices.append(device);
    m_state->setDevices(std::move(devices));
    deviceJoined(device);
    return {Kind::added, device, {}};
}

bool DeviceStore::isAddedByAddress(const DiscoveredDevice &device) const
{
    return m_state->isAddedAddress(device.host) && device == addedDevice(device.host);
}

bool DeviceStore::removeAddedDevice(const DiscoveredDevice &device)
{
    if (!isAddedByAddress(device))
        return false;
    // An address that cannot be forgotten in the settings would be back after a restart: the
    // adapter stays listed, and the status line says why.
    if (Result<bool> forgotten = m_state->forgetAddedAddress(device.host); !forgotten) {
        m_state->setStatus(forgotten.error().message, StatusType::error, StatusKind::addresses);
        return false;
    }
    DeviceList devices = m_state->devices();
    devices.removeAll(device);
    m_state->setDevices(std::move(devices));
    return true;
}

} // namespace loomcast
