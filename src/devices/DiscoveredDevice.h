#pragma once

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace loomcast {

// One adapter found on the network or added by hand. Its identity is the host key of `host`;
// equality compares all fields, so two records of one adapter with different addresses share
// an identity without being equal.
struct DiscoveredDevice
{
    QString host;     // as discovery found it (normal form, case kept), or as the user typed it
    QStringList ipv4; // dotted addresses, ascending when from discovery
    QStringList ipv6; // without zone suffix, ascending

    // The host key of `host`.
    QString id() const;
    // The address through which the adapter is called: the first IPv4 address when there is
    // one and it is not empty, else the normalised host (an IPv6 literal as it is).
    QString endpoint() const;

    bool operator==(const DiscoveredDevice &) const = default;
};

size_t qHash(const DiscoveredDevice &device, size_t seed = 0) noexcept;

using DeviceList = QList<DiscoveredDevice>;

// The kind of the status line; the status footer colours itself by it.
enum class StatusType { info, success, warning, error };

// What the status line is about. A failure stands until a line of its own kind that is no
// failure (or a newer failure) follows: the scan's lines never replace an action's failure.
// `transfer` is the kind of every line that names none (transfer and share outcomes).
enum class StatusKind { transfer, scanning, deviceCount, restart, eject, sync, rename, addresses };

// One status line and its kind.
struct StatusLine
{
    QString message;
    StatusType type = StatusType::info;
    StatusKind kind = StatusKind::transfer;

    bool operator==(const StatusLine &) const = default;
};

// Shared files wait for the user to choose one of several adapters.
struct PendingShareSelection
{
    QUuid id;
    DeviceList devices;
    qint64 fileCount = 0;

    bool operator==(const PendingShareSelection &) const = default;
};

} // namespace loomcast

Q_DECLARE_METATYPE(loomcast::DiscoveredDevice)
Q_DECLARE_METATYPE(loomcast::StatusType)
