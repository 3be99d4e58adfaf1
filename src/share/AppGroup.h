#pragma once

#include "common/Result.h"

#include <QString>
#include <QStringList>

#include <optional>

// The folder shared between the program and the share command ("group.com.loomcast.macos" in
// the user's data folder): the inbox the share command fills, the batch folders of running
// transfers and the shared settings. Plain file work with Qt Core only, so that the share command
// can link these helpers without the device store. Thread-safe.
namespace loomcast {

inline constexpr char shareInboxFolderName[] = "ShareInbox";
inline constexpr char shareProcessingFolderName[] = "ShareProcessing";
// Error code of a container that cannot be found.
inline constexpr int appGroupMissingCode = 9001;

// The container folder; fails with "App Group containerURL is nil." (code 9001) when the user's
// data folder is unknown. The folder itself is not created here.
Result<QString> appGroupContainerURL();

// The folder `name` inside the container, created (with parents) when missing.
Result<QString> appGroupFolder(const QString &name);

Result<QString> shareInboxURL();
Result<QString> shareProcessingURL();

// A new batch folder in "ShareProcessing", named by a fresh upper-case UUID, holding only a
// hidden note of the process that made it.
Result<QString> makeShareBatchFolder();

// Notes in `folder` (a hidden file) which process made it, for `isOrphanedShareBatch`. False
// when the note could not be written; the folder then counts as one whose maker runs.
bool noteFolderOwner(const QString &folder);

// Whether the process that made `folder` (a batch folder, or the private folder of a share) has
// ended: its note names a process that no longer runs. A folder without a note is not known to
// be orphaned.
bool isOrphanedShareBatch(const QString &folder);

// The batch folders left by a program that ended mid-transfer: those whose maker no longer
// runs, and any whose content last changed more than `olderThanHours` ago (measured with the
// current `Clock`). Entries that are not folders are not listed; nothing when the folder of
// batches cannot be read.
QStringList staleShareBatches(int olderThanHours);

// The entries of `folder` that are not hidden, as absolute paths sorted by name (so that every
// pickup sees the same order). Fails when the folder cannot be listed.
Result<QStringList> listShareFolder(const QString &folder);

// The settings file of the group (holding "lomcConvertCounter"), or nothing when the container
// cannot be found or created; callers then fall back to the program's own settings.
std::optional<QString> appGroupSettingsPath();

} // namespace loomcast
