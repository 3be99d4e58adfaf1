/*
 * Keeps the adapter list, the status line, the busy flags and the per-adapter states, and stores a
 * value before it emits that value's change signal. Status text goes through `writeStatus`, which
 * also decides whether an earlier failure still stands. Hosts are compared by `hostKey`, so letter
 * case or a missing ".local" does not make a second adapter. Added addresses live in the settings
 * and local names in a JSON file; both are loaded without a signal.
 */
#include "DeviceStoreState.h"

#include "common/Paths.h"
#include "common/SafeSave.h"
#include "common/SettingsKeys.h"
#include "common/SettingsWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>

namespace loomcast {

namespace {
// Sets a field and announces it when the value changed.
template <typename T, typename Signal> void assign(DeviceStoreState *state, T &field, T value, Signal changed)
{
    // Equal values end here, so slots that write the same value back cannot start a signal loop.
    if (field == value)
        return;
    field = std::move(value);
    emit(state->*changed)();
}
} // namespace

// The line starts with type `info` and kind `transfer`, so a new device list does not replace
// "Ready." until `showDeviceCount` has run.
DeviceStoreState::DeviceStoreState(QObject *parent)
    : QObject(parent), m_statusMessage(QCoreApplication::translate("loomcast::DeviceStore", "Ready."))
{
}

void DeviceStoreState::setDevices(DeviceList devices)
{
    assign(this, m_devices, std::move(devices), &DeviceStoreState::devicesChanged);
    // Runs after the list is stored, so the count is the new one. Slots of `devicesChanged` that
    // run directly still see the old count. A line of another kind is left alone.
    if (m_statusKind == StatusKind::deviceCount)
        showDeviceCount();
}

void DeviceStoreState::setStatus(QString message, StatusType type, StatusKind kind)
{
    writeStatus(std::move(message), type, kind);
}

void DeviceStoreState::showDeviceCount()
{
    const int n = int(m_devices.size());
    if (n > 0)
        writeStatus(QCoreApplication::translate("loomcast::DeviceStore", "%n devices found", nullptr, n),
                    StatusType::success, StatusKind::deviceCount);
    else
        writeStatus(QCoreApplication::translate("loomcast::DeviceStore", "No devices found."), StatusType::info,
                    StatusKind::deviceCount);
}

// Works out the next standing failure on a copy, then compares and stores all four values
// together. Example: after an `eject` error, a `scanning` line leaves the failure standing, while
// an `eject` success clears it. A new error replaces the old one whatever its kind.
void DeviceStoreState::writeStatus(QString message, StatusType type, StatusKind kind)
{
    std::optional<StatusLine> failure = m_standingFailure;
    if (type == StatusType::error)
        failure = StatusLine{message, type, kind};
    else if (failure && failure->kind == kind)
        failure.reset();
    if (m_statusMessage == message && m_statusType == type && m_statusKind == kind && m_standingFailure == failure)
        return;
    // All four fields are set before the signal, so a slot never reads a new message with an old
    // type or kind.
    m_statusMessage = std::move(message);
    m_statusType = type;
    m_statusKind = kind;
    m_standingFailure = std::move(failure);
    emit statusChanged();
}

void DeviceStoreState::loadAddedAddresses()
{
    const QStringList stored = QSettings().value(QLatin1String(SettingsKeys::addedDeviceAddresses)).toStringList();
    m_addedAddresses.clear();
    for (const QString &address : stored) {
        const QString cleaned = address.trimmed();
        // An empty entry counts as known and is skipped; its host key would otherwise be ".local".
        bool known = cleaned.isEmpty();
        for (const QString &a : std::as_const(m_addedAddresses))
            known = known || hostKey(a) == hostKey(cleaned);
        // The first spelling wins: "Loom-1" and "loom-1.local" share the key "loom-1.local", so
        // the second is not added.
        if (!known)
            m_addedAddresses.append(cleaned);
    }
}

// An address whose key is already kept is a success without a write, and the kept spelling stays.
VoidResult DeviceStoreState::rememberAddedAddress(const QString &address)
{
    for (const QString &a : std::as_const(m_addedAddresses)) {
        if (hostKey(a) == hostKey(address))
            return {};
    }
    // Appended first because `writeAddedAddresses` writes the member list; on failure the last
    // entry is exactly the one to take back.
    m_addedAddresses.append(address);
    VoidResult saved = writeAddedAddresses();
    if (!saved)
        m_addedAddresses.removeLast();
    return saved;
}

Result<bool> DeviceStoreState::forgetAddedAddress(const QString &address)
{
    const QString key = hostKey(address);
    // The whole list is copied because entries may go from any position; putting it back also
    // restores the order.
    const QStringList before = m_addedAddresses;
    if (m_addedAddresses.removeIf([&key](const QString &a) { return hostKey(a) == key; }) == 0)
        return false;
    if (VoidResult saved = writeAddedAddresses(); !saved) {
        m_addedAddresses = before;
        return std::unexpected(saved.error());
    }
    return true;
}

bool DeviceStoreState::isAddedAddress(const QString &host) const
{
    const QString key = hostKey(host);
    return std::any_of(m_addedAddresses.begin(), m_addedAddresses.end(),
                       [&key](const QString &a) { return hostKey(a) == key; });
}

VoidResult DeviceStoreState::writeAddedAddresses() const
{
    // An empty list is passed as an invalid `QVariant`, not as an empty string list.
    return SettingsWrite::set(QLatin1String(SettingsKeys::addedDeviceAddresses),
                              m_addedAddresses.isEmpty() ? QVariant() : QVariant(m_addedAddresses));
}

void DeviceStoreState::setIsScanning(bool on)
{
    assign(this, m_isScanning, on, &DeviceStoreState::isScanningChanged);
}

void DeviceStoreState::setDiscoveryUnavailable(bool on)
{
    assign(this, m_discoveryUnavailable, on, &DeviceStoreState::discoveryUnavailableChanged);
}

void DeviceStoreState::setIsTransferring(bool on)
{
    assign(this, m_isTransferring, on, &DeviceStoreState::isTransferringChanged);
}

void DeviceStoreState::setDefaultDeviceID(std::optional<QString> id)
{
    assign(this, m_defaultDeviceID, std::move(id), &DeviceStoreState::defaultDeviceIDChanged);
}

void DeviceStoreState::setPendingShareSelection(std::optional<PendingShareSelection> selection)
{
    // Equality includes the selection's `id`, so the same devices under a new `id` are announced
    // again.
    assign(this, m_pendingShareSelection, std::move(selection), &DeviceStoreState::pendingShareSelectionChanged);
}

// A list that was not reported counts as empty. Letter case is kept, so "STL" and "stl" can both
// be in the result.
QSet<QString> DeviceStoreState::allowedExtensions(const QString &host) const
{
    const AdapterState a = adapter(host);
    QSet<QString> all;
    for (const QString &e : a.defaultExtensions.value_or(QStringList()))
        all.insert(e);
    for (const QString &e : a.additionalExtensions.value_or(QStringList()))
        all.insert(e);
    return all;
}

// The first listed record with the same key answers. An IPv6 literal matches too: "fe80::1"
// becomes the key "fe80::1.local" on both sides, while the returned address has no such suffix.
QString DeviceStoreState::endpoint(const QString &host) const
{
    const QString key = hostKey(host);
    for (const DiscoveredDevice &d : m_devices) {
        if (hostKey(d.host) == key)
            return d.endpoint();
    }
    return requestHost(host);
}

// --- Display-names file ---

std::optional<QString> DeviceStoreState::displayNamesFileURL()
{
    const QString folder = Paths::applicationSupport();
    // A relative folder would depend on the working directory. Without a path, loading and saving
    // do nothing.
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        return std::nullopt;
    Paths::ensureFolder(folder);
    return QDir(folder).filePath(QStringLiteral("deviceDisplayNames.json"));
}

void DeviceStoreState::loadDisplayNames()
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
    const QJsonObject object = doc.object();
    // All values are checked before one is stored, so a single value that is not a string leaves
    // every name as it was.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return;
    }
    // Keys are used as they were written (host keys); no change signal at start. A name kept
    // whole by an older version is cut as it would be kept now.
    for (auto it = object.begin(); it != object.end(); ++it)
        m_adapters[it.key()].localName = storableDeviceName(it.value().toString());
}

// Writes the file whole from `m_adapters`; an adapter without a local name is left out, which
// removes its earlier entry.
void DeviceStoreState::saveDisplayNames() const
{
    const auto path = displayNamesFileURL();
    if (!path)
        return;
    QJsonObject object;
    for (auto it = m_adapters.begin(); it != m_adapters.end(); ++it) {
        if (it->localName)
            object.insert(it.key(), *it->localName);
    }
    // A failed save keeps the names saved before.
    (void)SafeSave::write(*path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace loomcast
