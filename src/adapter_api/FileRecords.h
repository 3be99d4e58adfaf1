#pragma once

// Records the adapter API exchanges about files: listing entries and listings, upload sessions,
// the reply to one upload, and the bodies and replies of folder creation, moving and bulk
// deletion.

#include "RecordMacros.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace loomcast {

// One entry of a folder listing, read by forgiving rules: only a missing or non-text "name"
// makes it unreadable. Identified by `path`.
struct RemoteFileItem
{
    QString name; // as shown: a name longer than any file system allows is cut (`displayableName`)
    QString path; // as the adapter sent it
    // A count of bytes: nothing when unknown (absent, not a whole number, negative, or more than
    // any card holds), so that no screen, preview or download works with a size that cannot be.
    std::optional<qint64> size;
    bool isDirectory = false;
    std::optional<QDateTime> modifiedAt; // UTC

    // The largest size a listing is believed: 2 TiB, the largest card an adapter takes (SDXC).
    static constexpr qint64 maxListedSize = qint64(2) << 40;

    static std::optional<RemoteFileItem> fromJson(const QJsonObject &object);
    bool operator==(const RemoteFileItem &other) const;

    // An ISO 8601 internet date-time with whole seconds and a zone ("Z" or +hh:mm); a text
    // without zone counts as UTC. Anything else gives nothing.
    static std::optional<QDateTime> parseTime(const QString &text);
};

size_t qHash(const RemoteFileItem &item, size_t seed = 0) noexcept;

// Reply of GET /api/files for one folder. Forgiving: the entries come from the first of
// "items", "files", "entries", "data", "list" that reads completely, and a reply with none of
// them is an empty folder. Unreadable are a body that is not an object and a reply whose only
// lists hold an unreadable entry (that is a fault, not an empty folder).
struct FileListResponse
{
    bool success = true;
    QString path;
    QList<RemoteFileItem> items;

    static std::optional<FileListResponse> fromJson(const QJsonObject &object);
    bool operator==(const FileListResponse &) const = default;
};

#define LOOM_FIELDS_UploadSessionResponse(X)                                                                           \
    X(required, bool, active, "active")                                                                                \
    X(optional, bool, isOwner, "is_owner")                                                                             \
    X(optional, QString, sessionID, "session_id")                                                                      \
    X(optional, QString, clientID, "client_id")
struct UploadSessionResponse
{
    LOOM_RECORD(UploadSessionResponse)

    // Whether the open session is this computer's: the adapter's own judgement when it gives
    // one, else the session's client identity compared with ours (made and stored when none
    // exists yet). False when the reply says neither.
    bool isOwnedByCurrentClient() const;
};

#define LOOM_FIELDS_UploadSessionStartResponse(X)                                                                      \
    X(required, bool, success, "success")                                                                              \
    X(optional, QString, sessionID, "session_id")                                                                      \
    X(optional, QString, error, "error")
struct UploadSessionStartResponse
{
    LOOM_RECORD(UploadSessionStartResponse)
};

#define LOOM_FIELDS_UploadFileResponse(X)                                                                              \
    X(required, bool, success, "success")                                                                              \
    X(optional, QString, error, "error")
struct UploadFileResponse
{
    LOOM_RECORD(UploadFileResponse)
};

#define LOOM_FIELDS_FolderCreateRequest(X) X(required, QString, path, "path")
struct FolderCreateRequest
{
    LOOM_RECORD(FolderCreateRequest)
};

#define LOOM_FIELDS_FileMoveRequest(X)                                                                                 \
    X(required, QString, source, "source")                                                                             \
    X(required, QString, destination, "destination")                                                                   \
    X(required, bool, overwrite, "overwrite")
struct FileMoveRequest
{
    LOOM_RECORD(FileMoveRequest)
};

#define LOOM_FIELDS_BulkDeleteRequest(X) X(required, QStringList, paths, "paths")
struct BulkDeleteRequest
{
    LOOM_RECORD(BulkDeleteRequest)
};

#define LOOM_FIELDS_DeleteFailure(X)                                                                                   \
    X(required, QString, path, "path")                                                                                 \
    X(required, QString, error, "error")
struct DeleteFailure
{
    LOOM_RECORD(DeleteFailure)
};

using DeleteFailureList = QList<DeleteFailure>;

#define LOOM_FIELDS_BulkDeleteResponse(X)                                                                              \
    X(required, bool, success, "success")                                                                              \
    X(required, qint64, deletedCount, "deleted_count")                                                                 \
    X(required, qint64, failedCount, "failed_count")                                                                   \
    X(required, QStringList, deleted, "deleted")                                                                       \
    X(required, DeleteFailureList, failed, "failed")
struct BulkDeleteResponse
{
    LOOM_RECORD(BulkDeleteResponse)
};

} // namespace loomcast
