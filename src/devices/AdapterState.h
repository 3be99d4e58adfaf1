#pragma once

#include "adapter_api/DeviceRecords.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace loomcast {

// What an adapter is busy with while it is locked.
enum class LockReason { restart, replug, sync };

// Everything the store knows about one adapter, kept under its host key. A field that is absent
// was never reported (or was reset); entries stay when the adapter leaves the device list.
struct AdapterState
{
    std::optional<QString> localName;                // name kept on this computer (display-names file)
    std::optional<QString> remoteDisplayName;        // the name the adapter reports
    std::optional<bool> remoteHasCustomName;         // the adapter reports a user-set name
    std::optional<QStringList> defaultExtensions;    // built-in allowed extensions, sorted
    std::optional<QStringList> additionalExtensions; // extensions the user added, sorted
    std::optional<QString> extensionsError;          // text of the last failed extension request
    bool unreachable = false;                        // the last device request timed out three times
    std::optional<bool> usbReady;
    std::optional<QString> deviceID;
    std::optional<QString> firmwareVersion;
    std::optional<QString> firmwareUpdateState;
    std::optional<QString> platform; // "linux/arm64", ...
    std::optional<QString> model;
    std::optional<SDCardResponse> sdCard;
    std::optional<bool> syncRunning;
    std::optional<LoomSyncJobState> syncLastState;
    std::optional<QString> syncError;
    bool locked = false;                  // busy for a while after a restart, re-plug or sync
    std::optional<LockReason> lockReason; // which of them, while locked (when the locker said)
    std::optional<StorageResponse> storage;

    bool operator==(const AdapterState &) const = default;
};

} // namespace loomcast
