// Adapter names and allowed file formats, kept on the adapter and mirrored here.
#include "DeviceStore.h"

#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/LoomAPIClientError.h"

#include <QPointer>

#include <algorithm>

namespace loomcast {

namespace {
// Takes the list by value so the caller's copy stays as it is. QString's < compares code units, so
// capitals come first: "mp4", "MOV", "avi" becomes "MOV", "avi", "mp4".
QStringList sortedList(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}
} // namespace

QCoro::Task<VoidResult> DeviceStore::setDisplayName(std::optional<QString> name, QString host)
{
    // The store can be destroyed while the request is under way. This pointer turns null then, so
    // it has to be checked after the co_await and before a member is touched.
    QPointer<DeviceStore> self(this);
    const QString key = hostKey(host);
    const QString address = endpoint(host);
    // An empty name asks the adapter to go back to its default name.
    QString cleaned = sanitizeDeviceName(name);
    Result<LoomDeviceNameSetResponse> reply = co_await m_client->setDeviceName(address, std::move(cleaned));
    // Both error exits read only the reply, so they may stand before the check of self.
    if (!reply)
        co_return std::unexpected(reply.error());
    if (!reply->success)
        co_return std::unexpected(
            LoomAPIClientError::httpError(0, reply->error.value_or(tr("Could not save device name."))));
    if (!self)
        co_return {};
    const QString confirmed = reply->displayName.value_or(QString()).trimmed();
    // The adapter's answer decides, not the name that was sent. With isCustom set and " Den " both
    // maps get "Den"; with isCustom unset, or a blank name, both entries go and the flag becomes
    // false.
    if (reply->isCustom && !confirmed.isEmpty()) {
        setEntry(m_remoteDisplayNames, key, confirmed, &DeviceStore::remoteDisplayNamesChanged);
        setEntry(m_displayNames, key, confirmed, &DeviceStore::displayNamesChanged);
        setEntry(m_remoteHasCustomName, key, true, &DeviceStore::remoteHasCustomNameChanged);
    } else {
        removeEntry(m_remoteDisplayNames, key, &DeviceStore::remoteDisplayNamesChanged);
        removeEntry(m_displayNames, key, &DeviceStore::displayNamesChanged);
        setEntry(m_remoteHasCustomName, key, false, &DeviceStore::remoteHasCustomNameChanged);
    }
    saveDisplayNames();
    co_return {};
}

QStringList DeviceStore::defaultExtensions(const QString &host) const
{
    // A host without an entry gives an empty list, so "not loaded yet" and "no formats" look the
    // same here.
    return m_remoteDefaultExtensions.value(hostKey(host));
}

QStringList DeviceStore::additionalExtensions(const QString &host) const
{
    return m_remoteAdditionalExtensions.value(hostKey(host));
}

std::optional<QString> DeviceStore::extensionsError(const QString &host) const
{
    const auto it = m_remoteExtensionsError.constFind(hostKey(host));
    return it == m_remoteExtensionsError.constEnd() ? std::nullopt : std::optional(*it);
}

QCoro::Task<> DeviceStore::loadExtensions(DiscoveredDevice device)
{
    QPointer<DeviceStore> self(this);
    // The readers look up by hostKey(host), so the device's id must be that same key.
    const QString key = device.id();
    Result<LoomExtensionsGetResponse> reply = co_await m_client->fetchExtensions(device.endpoint());
    if (!self)
        co_return;
    if (!reply) {
        // A failure records only the message; lists loaded earlier stay readable.
        setEntry(m_remoteExtensionsError, key, reply.error().message, &DeviceStore::remoteExtensionsErrorChanged);
        co_return;
    }
    if (!reply->success) {
        setEntry(m_remoteExtensionsError, key, reply->error.value_or(tr("Unknown error.")),
                 &DeviceStore::remoteExtensionsErrorChanged);
        co_return;
    }
    setEntry(m_remoteDefaultExtensions, key, sortedList(reply->defaults), &DeviceStore::remoteDefaultExtensionsChanged);
    setEntry(m_remoteAdditionalExtensions, key, sortedList(reply->additional),
             &DeviceStore::remoteAdditionalExtensionsChanged);
    // Cleared last, when both lists already hold the new values.
    removeEntry(m_remoteExtensionsError, key, &DeviceStore::remoteExtensionsErrorChanged);
}

QCoro::Task<VoidResult> DeviceStore::saveAdditionalExtensions(DiscoveredDevice device, QStringList additional)
{
    QPointer<DeviceStore> self(this);
    const QString key = device.id();
    Result<LoomExtensionsSetResponse> reply = co_await m_client->setExtensions(device.endpoint(), additional);
    if (!reply)
        co_return std::unexpected(reply.error());
    if (!reply->success)
        co_return std::unexpected(LoomAPIClientError::httpError(0, reply->error.value_or(tr("Saving failed."))));
    if (!self)
        co_return {};
    // If the adapter sends no list back, the one just sent counts as saved.
    setEntry(m_remoteAdditionalExtensions, key, sortedList(reply->additional.value_or(additional)),
             &DeviceStore::remoteAdditionalExtensionsChanged);
    // Tests for the entry, not for an empty list: a stored empty list counts as loaded. If this
    // extra load fails, the save still returns success and the failure shows up in
    // extensionsError.
    if (!m_remoteDefaultExtensions.contains(key))
        co_await loadExtensions(std::move(device));
    co_return {};
}

} // namespace loomcast
