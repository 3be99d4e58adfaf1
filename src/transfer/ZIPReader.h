#pragma once

#include "ZIPEntryItem.h"
#include "ZipFormat.h"
#include "common/Result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace loomcast {

// Failures of the ZIP reader. The enumerator's value is the `code` of a loomcast::Error of
// domain Zip.
enum class ZIPReadError {
    unsupportedCompression,
    notAZIPFile,
    corruptedArchive,
    decompressionFailed,
    encrypted,
    entryNotFound,
    checksumMismatch,
    entryTooLarge, // stated size over ZIPReader::maxEntrySize or the destination's free space
};

// A local ZIP archive opened for listing and extraction: stored and deflated entries; no ZIP64,
// encryption or multi-disk archives. The directory is parsed on creation; afterwards the reader
// only reads its state (and, for an opened file, the file through a QFile of each call's own), so
// listing and extraction may run on any thread.
class ZIPReader
{
public:
    // Reads only the file's end and its central directory; `extract` later reads each entry's own
    // byte range, so memory follows the entries extracted, not the archive. A read failure gives
    // an Io error with the file's own error text; format failures give notAZIPFile. A damaged
    // central directory keeps the entries before the damage; a directory over maxDirectorySize
    // counts as damaged from its start.
    static Result<ZIPReader> open(const QString &filePath);
    static Result<ZIPReader> fromData(QByteArray data);

    // The uploadable files (see ZIPEntryItem::fromPath), sorted for display. Never fails.
    QList<ZIPEntryItem> entries(const QSet<QString> &allowedExtensions) const;

    // The largest uncompressed entry `extract` writes.
    static constexpr qint64 maxEntrySize = qint64(256) << 20;
    // The largest central directory (with the end record) `open` reads.
    static constexpr qint64 maxDirectorySize = qint64(64) << 20;

    // Refuses (entryTooLarge) an entry whose stated size is over maxEntrySize or over the free
    // space where the destination goes, before anything is written.
    // Writes the entry's uncompressed bytes to `destinationFile` atomically, creating missing
    // folders on the way; a failure leaves no partial file. `entryPath` is an item's relativePath.
    VoidResult extract(const QString &entryPath, const QString &destinationFile) const;

    // The ZIPReadError an error of this reader stands for; nothing for file errors.
    static std::optional<ZIPReadError> readError(const Error &error);

private:
    using InternalEntry = zip::EntryRecord;

    ZIPReader() = default;
    static Result<ZIPReader> fromDirectory(zip::Bytes window, qint64 windowStart, ZIPReader reader);
    zip::Bytes bytes() const;
    // Checks the entry's local header and range; `start` is where its stored bytes begin.
    VoidResult locate(const InternalEntry &entry, std::uint64_t &start) const;
    // The entry's stored bytes, from memory or read from the file into `buffer`.
    VoidResult readStored(const InternalEntry &entry, std::uint64_t start, QByteArray &buffer,
                          zip::Bytes &stored) const;

    QByteArray m_data;  // the archive, when made fromData
    QString m_filePath; // the archive, when opened from a file
    qint64 m_fileSize = 0;
    QHash<QString, InternalEntry> m_entries;
};

} // namespace loomcast
