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
#include <vector>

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
    entryTooLarge, // stated size over ZIPReader::maxEntrySize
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
    // an Io error with the file's own error text; format failures give notAZIPFile. The directory
    // is read where the end record's place says it is, so an archive behind other data (a
    // self-extracting one) is read whole; a directory that is not there, or whose first entry is
    // not where it says, gives corruptedArchive, and so does a directory over maxDirectorySize.
    // So does a directory that disagrees with the end record (a damaged header, a walk that does
    // not end where the recorded size does, another number of entries than counted) and an
    // archive with a second end record: a damaged archive is never listed in part.
    static Result<ZIPReader> open(const QString &filePath);
    static Result<ZIPReader> fromData(QByteArray data);

    // The uploadable files (see ZIPEntryItem::fromPath), sorted for display. Never fails.
    QList<ZIPEntryItem> entries(const QSet<QString> &allowedExtensions) const;

    // The largest uncompressed entry `extract` writes.
    static constexpr qint64 maxEntrySize = qint64(256) << 20;
    // The largest central directory (with the end record) `open` reads.
    static constexpr qint64 maxDirectorySize = qint64(64) << 20;

    // Refuses, before anything is written, an entry whose stated size is over maxEntrySize
    // (entryTooLarge) or over the free space where the destination goes (an Io error of domain
    // System, code ENOSPC, that says the disk is full and how much the entry needs; a write that
    // meets a disk filled meanwhile says the same).
    // Writes the entry's uncompressed bytes to `destinationFile`, creating missing folders on the
    // way; a failure leaves no partial file, and an existing file is replaced only by a complete
    // one. `entryPath` is an item's relativePath. For many entries use an Extraction.
    VoidResult extract(const QString &entryPath, const QString &destinationFile) const;

    // A run of extractions into one folder (an import): the archive stays open, the folder's free
    // space is read once at the start, and buffers are reused, so each entry costs little more
    // than its own bytes. Same results as `extract`. Use it from one thread at a time; the reader
    // must outlive it.
    //
    //     ZIPReader::Extraction run = reader.beginExtraction(scratchFolder);
    //     for (const ZIPEntryItem &item : items)
    //         if (VoidResult done = run.extract(item.relativePath, scratchFolder + u'/' + name); !done)
    //             return done;
    class Extraction
    {
    public:
        Extraction(const Extraction &) = delete;
        Extraction &operator=(const Extraction &) = delete;
        Extraction(Extraction &&other) noexcept;
        Extraction &operator=(Extraction &&) = delete;
        ~Extraction();

        VoidResult extract(const QString &entryPath, const QString &destinationFile);

    private:
        friend class ZIPReader;
        Extraction(const ZIPReader &reader, const QString &folder);
        VoidResult locate(const zip::EntryRecord &entry, std::uint64_t &start);
        VoidResult readStored(const zip::EntryRecord &entry, std::uint64_t start, zip::Bytes &stored);
        Error readFailed(int error) const;

        const ZIPReader *m_reader;
        int m_archive = -1;         // the archive file, when the reader has one
        int m_openError = 0;        // errno of opening it
        qint64 m_available = -1;    // free bytes where the files go; -1 when unknown
        std::vector<char> m_buffer; // an entry's stored bytes
    };
    Extraction beginExtraction(const QString &folder) const;

    // The ZIPReadError an error of this reader stands for; nothing for file errors.
    static std::optional<ZIPReadError> readError(const Error &error);

private:
    using InternalEntry = zip::EntryRecord;

    ZIPReader() = default;
    static Result<ZIPReader> fromDirectory(zip::Bytes window, qint64 windowStart, ZIPReader reader);
    bool hasLocalHeaderAt(std::uint64_t offset) const;
    zip::Bytes bytes() const;
    QByteArray m_data;  // the archive, when made fromData
    QString m_filePath; // the archive, when opened from a file
    qint64 m_fileSize = 0;
    QHash<QString, InternalEntry> m_entries;
    std::vector<QString> m_names; // the keys of m_entries in the directory's order: listed in it, they
                                  // sit in memory in the order they are read
};

} // namespace loomcast
