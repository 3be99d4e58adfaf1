#pragma once

// Saving a whole file so that a failure of any kind (a full disk included) leaves the file that
// was there exactly as it was:
//
//     if (VoidResult saved = SafeSave::write(path, bytes); !saved)
//         show(tr("\"%1\" could not be saved: %2").arg(name, saved.error().message));
//
// The bytes go into a new file in the same folder (QSaveFile), which replaces the old one only
// after every write and a sync to the disk succeeded; the folder is synced after the replacement. QSaveFile alone is
// not enough: it buffers small writes, and the error of the buffer's last flush in commit() is lost (Qt 6.4), so a full
// disk put an empty or cut file in place of the old one. Here every write goes straight to the file's descriptor and is
// checked, then the sync, then the replacement.
//
// Own library (Qt Core only): the companion programs link it without the rest of common.

#include "common/Result.h"

#include <QByteArrayView>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace loomcast::SafeSave {

// Why a write failed, for the end of a sentence: "the disk is full." for a full disk (or a full
// quota), otherwise the system's own words for `code` (an errno value).
QString reason(int code);

// Writes `bytes` as the whole new content of `path`. The file gets `permissions` when given;
// otherwise a new file gets the usual ones and a replaced file keeps those of the old. On failure the error has domain
// System, kind Io, the errno as code and `reason` as message; the old file (or its absence)
// is untouched and nothing else is left behind.
VoidResult write(const QString &path, QByteArrayView bytes,
                 std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// The same with the content of the file `source`, read in chunks: for files of any size.
// A source that cannot be read fails the same way (its reason, the destination untouched).
VoidResult copy(const QString &source, const QString &path);

// Puts the finished file `finished` (a download, written and closed by its owner) in place of
// `path`, with the guarantees of `write`. When both lie on one file system the file itself is
// synced and renamed into place, so nothing is copied and `finished` is gone afterwards;
// otherwise it is copied as `copy` does and stays for its owner to remove. A replaced file's
// permissions carry over; a new file keeps those `finished` has.
//
//     if (VoidResult saved = SafeSave::place(fetched, chosen); !saved) ...
VoidResult place(const QString &finished, const QString &path);

// A size for a sentence about disk space: "0 bytes", "61.4 kB", "100 kB", "1.2 GB".
QString sizeText(qint64 bytes);

// The bytes an ordinary user may still write in the file system of `folder`; nothing when the
// system cannot say.
std::optional<qint64> freeSpace(const QString &folder);

} // namespace loomcast::SafeSave
