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
// encryption or multi-disk archives. All parsing happens on creation; afterwards the reader only
// reads its state, so listing and extraction may run on any thread.
class ZIPReader
{
public:
    // Reads the whole file and its central directory. A read failure gives an Io error with the
    // file's own error text; format failures give notAZIPFile. A damaged central directory keeps
    // the entries before the damage.
    static Result<ZIPReader> open(const QString &filePath);
    static Result<ZIPReader> fromData(QByteArray data);

    // The uploadable files (see ZIPEntryItem::fromPath), sorted for display. Never fails.
    QList<ZIPEntryItem> entries(const QSet<QString> &allowedExtensions) const;

    // The largest uncompressed entry `extract` writes.
    static constexpr qint64 maxEntrySize = qint64(256) << 20;

    // Refuses (entryTooLarge) an entry whose stated size is over maxEntrySize or over the free
    // space where the destination goes, before anything is written.
    // Writes the entry's uncompressed bytes to `destinationFile` atomically, creating missing
    // folders on the way; a failure leaves no partial file. `entryPath` is an item's relativePath.
    VoidResult extract(const QString &entryPath, const QString &destinationFile) const;

    const QByteArray &data() const { return m_data; }

    // The ZIPReadError an error of this reader stands for; nothing for file errors.
    static std::optional<ZIPReadError> readError(const Error &error);

private:
    using InternalEntry = zip::EntryRecord;

    explicit ZIPReader(QByteArray data) : m_data(std::move(data)) {}
    zip::Bytes bytes() const;

    QByteArray m_data;
    QHash<QString, InternalEntry> m_entries;
};

} // namespace loomcast
