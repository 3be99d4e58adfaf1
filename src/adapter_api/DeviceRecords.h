/*
 * Describes the adapter's JSON bodies as records whose fields are listed once, in a LOOM_FIELDS_
 * macro beside the struct. Each row gives X four things: required or optional, the C++ type, the
 * member name and the JSON key. LOOM_RECORD, given the record's name, stands where the members
 * would be, so a field is changed in the list and not in the struct. LoomExtensionsGetResponse
 * differs: it declares its members and conversions by hand. The keys are the contract with the
 * adapter, while member names matter only to the C++ code.
 */
#pragma once

// Records the adapter API exchanges about the adapter itself: device record, SD-card and storage
// reports, names, allowed extensions, USB sync, firmware update, Wi-Fi, quote, plain success and
// the error body.

#include "RecordMacros.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace loomcast {

// Each row but the last ends in a backslash, which must be the final character of its line; a row
// added at the end needs one on the row before it. The firmware, platform and model rows are
// optional, so their presence has to be tested before use.
#define LOOM_FIELDS_LoomDeviceResponse(X)                                                                              \
    X(required, QString, deviceID, "device_id")                                                                        \
    X(required, bool, usbReady, "usb_ready")                                                                           \
    X(required, QString, hostname, "hostname")                                                                         \
    X(required, QString, displayName, "display_name")                                                                  \
    X(required, bool, hasCustomName, "has_custom_name")                                                                \
    X(optional, QString, firmwareVersion, "firmware_version")                                                          \
    X(optional, QString, firmwareUpdateState, "firmware_update_state")                                                 \
    X(optional, QString, firmwareUpdateVersion, "firmware_update_version")                                             \
    X(optional, QString, platform, "platform")                                                                         \
    X(optional, QString, model, "model")
struct LoomDeviceResponse
{
    LOOM_RECORD(LoomDeviceResponse)
};

// This list and the next stand outside the struct although their types are nested in it. Macros
// know no C++ scope, so the names must be unique wherever this header is included.
#define LOOM_FIELDS_DiskInfo(X) X(required, double, usedPercent, "used_percent")
// The speed is optional inside an object that is itself optional, so a reader tests `baseline`
// first and then `writeSpeedMbs`.
#define LOOM_FIELDS_BaselineInfo(X) X(optional, double, writeSpeedMbs, "write_speed_mbs")
struct SDCardResponse
{
    // The nested types come before the outer LOOM_RECORD because the rows of SDCardResponse name
    // them without qualification.
    struct DiskInfo
    {
        LOOM_RECORD(DiskInfo)
    };
    struct BaselineInfo
    {
        LOOM_RECORD(BaselineInfo)
    };
// Only the status is required: a body with "status" alone is complete, and the disk and baseline
// details may be missing.
#define LOOM_FIELDS_SDCardResponse(X)                                                                                  \
    X(required, QString, status, "status")                                                                             \
    X(optional, QString, message, "message")                                                                           \
    X(optional, DiskInfo, disk, "disk")                                                                                \
    X(optional, BaselineInfo, baseline, "baseline")
    LOOM_RECORD(SDCardResponse)
};

// Byte counts are qint64 because a 32-bit int ends at 2147483647, just short of 2 GiB.
#define LOOM_FIELDS_DropStorageInfo(X) X(required, qint64, usedBytes, "used_bytes")
struct DropStorageInfo
{
    LOOM_RECORD(DropStorageInfo)
};

// The four values are required together, while the object as a whole is optional in
// StorageResponse. A reader that has the object therefore has all four. The percentage is a field
// of its own and is not derived from the byte counts here.
#define LOOM_FIELDS_FilesystemInfo(X)                                                                                  \
    X(required, qint64, totalBytes, "total_bytes")                                                                     \
    X(required, qint64, freeBytes, "free_bytes")                                                                       \
    X(required, qint64, usedBytes, "used_bytes")                                                                       \
    X(required, double, usedPercent, "used_percent")
struct FilesystemInfo
{
    LOOM_RECORD(FilesystemInfo)
};

// Both parts have a "used_bytes" key, kept apart by the object around it:
// {"drop":{"used_bytes":1024}} is a complete body and says nothing about the file system.
#define LOOM_FIELDS_StorageResponse(X)                                                                                 \
    X(required, DropStorageInfo, drop, "drop")                                                                         \
    X(optional, FilesystemInfo, filesystem, "filesystem")
struct StorageResponse
{
    LOOM_RECORD(StorageResponse)
};

#define LOOM_FIELDS_LoomDeviceNameSetRequest(X) X(required, QString, displayName, "display_name")
struct LoomDeviceNameSetRequest
{
    LOOM_RECORD(LoomDeviceNameSetRequest)
};

// "is_custom" is required even in a refusal, whereas the name and the error text are optional. The
// device record carries its own flag under a different key, "has_custom_name".
#define LOOM_FIELDS_LoomDeviceNameSetResponse(X)                                                                       \
    X(required, bool, success, "success")                                                                              \
    X(optional, QString, displayName, "display_name")                                                                  \
    X(required, bool, isCustom, "is_custom")                                                                           \
    X(optional, QString, error, "error")
struct LoomDeviceNameSetResponse
{
    LOOM_RECORD(LoomDeviceNameSetResponse)
};

// Read by its own forgiving rules: only a body that is not an object is unreadable.
struct LoomExtensionsGetResponse
{
    // The default matches fromJson, which also takes true when the key is missing.
    bool success = true;
    QStringList defaults;
    QStringList additional;
    std::optional<QString> error;

    // Every object gives a value: {} becomes success with two empty lists and no error.
    static std::optional<LoomExtensionsGetResponse> fromJson(const QJsonObject &object);
    // Both lists are written even when empty, and under the main keys: a list read from "extras"
    // comes out as "additional".
    QJsonObject toJson() const;
    // Compares all four members, and the order within a list counts: "pes", "dst" differs from
    // "dst", "pes".
    bool operator==(const LoomExtensionsGetResponse &) const = default;
};

// Only the additional extensions are sent; the defaults have no place in this request.
#define LOOM_FIELDS_LoomExtensionsSetRequest(X) X(required, QStringList, additional, "additional")
struct LoomExtensionsSetRequest
{
    LOOM_RECORD(LoomExtensionsSetRequest)
};

// The list is optional here, so a missing list and an empty one are different results, unlike in
// LoomExtensionsGetResponse, where both end up empty.
#define LOOM_FIELDS_LoomExtensionsSetResponse(X)                                                                       \
    X(required, bool, success, "success")                                                                              \
    X(optional, QStringList, additional, "additional")                                                                 \
    X(optional, QString, error, "error")
struct LoomExtensionsSetResponse
{
    LOOM_RECORD(LoomExtensionsSetResponse)
};

// The flag is required, so each request says outright whether it is a dry run: {"dry_run":true}.
#define LOOM_FIELDS_LoomSyncStartRequest(X) X(required, bool, dryRun, "dry_run")
struct LoomSyncStartRequest
{
    LOOM_RECORD(LoomSyncStartRequest)
};

// `started` is an optional bool: testing it as a condition asks whether the key was there, not
// whether it was true. A reply with "started":false would pass such a test, so the value itself
// has to be compared.
#define LOOM_FIELDS_LoomSyncStartResponse(X)                                                                           \
    X(required, bool, success, "success")                                                                              \
    X(optional, QString, error, "error")                                                                               \
    X(optional, bool, started, "started")                                                                              \
    X(optional, QString, jobID, "job_id")
struct LoomSyncStartResponse
{
    LOOM_RECORD(LoomSyncStartResponse)
};

// `running` and `hasJob` are separate, so the record can express a job that exists but no longer
// runs. The counters are optional, and a missing one is not the same as 0.
#define LOOM_FIELDS_LoomSyncJobState(X)                                                                                \
    X(required, bool, success, "success")                                                                              \
    X(required, bool, running, "running")                                                                              \
    X(required, bool, hasJob, "has_job")                                                                               \
    X(optional, QString, error, "error")                                                                               \
    X(optional, qint64, copied, "copied")                                                                              \
    X(optional, qint64, deleted, "deleted")                                                                            \
    X(optional, qint64, skipped, "skipped")
struct LoomSyncJobState
{
    LOOM_RECORD(LoomSyncJobState)
};

// Both values are required for each file in the list, although the list itself is optional.
#define LOOM_FIELDS_ChangedFile(X)                                                                                     \
    X(required, QString, name, "name")                                                                                 \
    X(required, qint64, size, "size")
struct LoomUpdateCheckResponse
{
    struct ChangedFile
    {
        LOOM_RECORD(ChangedFile)
    };
    using ChangedFileList = QList<ChangedFile>;
// Nothing here ties the fields together: `updateAvailable` can be true without an
// `availableVersion`, and `totalFiles` need not equal the length of `changedFiles`. The release
// time stays text and is not parsed by its type.
#define LOOM_FIELDS_LoomUpdateCheckResponse(X)                                                                         \
    X(required, bool, success, "success")                                                                              \
    X(required, bool, updateAvailable, "update_available")                                                             \
    X(required, QString, currentVersion, "current_version")                                                            \
    X(optional, QString, availableVersion, "available_version")                                                        \
    X(optional, QString, releasedAtUtc, "released_at_utc")                                                             \
    X(optional, ChangedFileList, changedFiles, "changed_files")                                                        \
    X(optional, qint64, totalFiles, "total_files")                                                                     \
    X(optional, QString, error, "error")
    LOOM_RECORD(LoomUpdateCheckResponse)
};

// Text for people can arrive under "msg" or "error"; withPlainAdapterMessages covers both keys.
#define LOOM_FIELDS_LoomUpdateTriggerResponse(X)                                                                       \
    X(required, bool, success, "success")                                                                              \
    X(optional, QString, msg, "msg")                                                                                   \
    X(optional, QString, error, "error")
struct LoomUpdateTriggerResponse
{
    LOOM_RECORD(LoomUpdateTriggerResponse)
};

// The three firmware fields use the same keys as in LoomDeviceResponse but are required here, so
// code shared between the two records must allow for the optional form there.
#define LOOM_FIELDS_LoomUpdateStatusResponse(X)                                                                        \
    X(required, bool, success, "success")                                                                              \
    X(required, QString, firmwareVersion, "firmware_version")                                                          \
    X(required, QString, firmwareUpdateState, "firmware_update_state")                                                 \
    X(required, QString, firmwareUpdateVersion, "firmware_update_version")
struct LoomUpdateStatusResponse
{
    LOOM_RECORD(LoomUpdateStatusResponse)
};

// Both keys are required, so a network without a password needs an empty string rather than a
// missing key.
#define LOOM_FIELDS_WiFiSetRequest(X)                                                                                  \
    X(required, QString, ssid, "ssid")                                                                                 \
    X(required, QString, password, "password")
struct WiFiSetRequest
{
    LOOM_RECORD(WiFiSetRequest)
};

#define LOOM_FIELDS_WiFiSetResponse(X)                                                                                 \
    X(required, bool, success, "success")                                                                              \
    X(optional, QString, error, "error")
struct WiFiSetResponse
{
    LOOM_RECORD(WiFiSetResponse)
};

#define LOOM_FIELDS_HHGTTGResponse(X) X(required, QString, quote, "quote")
struct HHGTTGResponse
{
    LOOM_RECORD(HHGTTGResponse)
};

// Serves as the reply of several endpoints, such as creating a folder, moving an item and ending
// an upload session. It has no error field, so the record alone cannot say why something failed.
#define LOOM_FIELDS_LoomSimpleSuccessResponse(X) X(required, bool, success, "success")
struct LoomSimpleSuccessResponse
{
    LOOM_RECORD(LoomSimpleSuccessResponse)
};

// The text is required: {"error":"disk full"} fits, while an object without "error" is not this
// record.
#define LOOM_FIELDS_LoomAPIErrorEnvelope(X) X(required, QString, error, "error")
struct LoomAPIErrorEnvelope
{
    LOOM_RECORD(LoomAPIErrorEnvelope)
};

} // namespace loomcast
