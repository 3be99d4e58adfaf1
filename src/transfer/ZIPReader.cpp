#include "ZIPReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace loomcast {

namespace {

Error zipError(ZIPReadError kind, const QString &detail = {})
{
    // The reader's errors carry no wording of their own; this is the generic description a
    // caller shows when it has nothing better.
    QString text = QStringLiteral("The operation couldn’t be completed. (ZIPReadError error %1.)").arg(int(kind));
    if (!detail.isEmpty())
        text += QLatin1Char(' ') + detail;
    return Error(Error::Domain::Zip, Error::Kind::Decoding, text, int(kind));
}

// An error of `kind` that says in words what is wrong with the archive.
Error zipErrorSaying(ZIPReadError kind, const QString &sentence)
{
    return Error(Error::Domain::Zip, Error::Kind::Decoding, sentence, int(kind));
}

Error fileError(const QString &text, const QString &path, const QString &reason)
{
    return Error(Error::Kind::Io, text.arg(QFileInfo(path).fileName(), reason));
}

ZIPReadError fromStatus(zip::ExtractStatus status)
{
    switch (status) {
    case zip::ExtractStatus::UnsupportedCompression:
        return ZIPReadError::unsupportedCompression;
    case zip::ExtractStatus::Encrypted:
        return ZIPReadError::encrypted;
    case zip::ExtractStatus::DecompressionFailed:
        return ZIPReadError::decompressionFailed;
    case zip::ExtractStatus::ChecksumMismatch:
        return ZIPReadError::checksumMismatch;
    case zip::ExtractStatus::Ok:
    case zip::ExtractStatus::CorruptedArchive:
    case zip::ExtractStatus::SinkFailed:
        break;
    }
    return ZIPReadError::corruptedArchive;
}

} // namespace

Result<ZIPReader> ZIPReader::open(const QString &filePath)
{
    // Read by range rather than mapped: a mapped file that shrinks under us would crash the process
    // on access instead of failing.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(fileError(QStringLiteral("The file “%1” couldn’t be opened: %2"), filePath, file.errorString()));
    const qint64 size = file.size();
    const auto readFrom = [&](qint64 start, QByteArray &into) {
        into = file.seek(start) ? file.read(size - start) : QByteArray();
        return file.error() == QFileDevice::NoError && into.size() == size - start;
    };
    const auto readFailed = [&] {
        return fail(fileError(QStringLiteral("The file “%1” couldn’t be read: %2"), filePath, file.errorString()));
    };

    qint64 windowStart = std::max<qint64>(0, size - qint64(zip::kEndRecordSize + zip::kMaxCommentLength));
    QByteArray window;
    if (!readFrom(windowStart, window))
        return readFailed();
    const auto bytesOf = [](const QByteArray &b) {
        return zip::Bytes(reinterpret_cast<const std::uint8_t *>(b.constData()), std::size_t(b.size()));
    };
    const auto directory = zip::centralDirectoryOffset(bytesOf(window));
    if (directory && qint64(*directory) < windowStart && size - qint64(*directory) <= maxDirectorySize) {
        windowStart = qint64(*directory);
        if (!readFrom(windowStart, window))
            return readFailed();
    }

    ZIPReader reader;
    reader.m_filePath = filePath;
    reader.m_fileSize = size;
    return fromDirectory(bytesOf(window), windowStart, std::move(reader));
}

Result<ZIPReader> ZIPReader::fromData(QByteArray data)
{
    ZIPReader reader;
    reader.m_data = std::move(data);
    const zip::Bytes all = reader.bytes();
    return fromDirectory(all, 0, std::move(reader));
}

Result<ZIPReader> ZIPReader::fromDirectory(zip::Bytes window, qint64 windowStart, ZIPReader reader)
{
    std::vector<zip::CentralEntry> headers;
    if (!zip::readCentralDirectory(window, std::uint64_t(windowStart), headers)) {
        if (zip::hasZip64Markers(window))
            return fail(zipErrorSaying(ZIPReadError::notAZIPFile,
                                       QStringLiteral("This archive is in the ZIP64 format, which is not supported.")));
        return fail(zipError(ZIPReadError::notAZIPFile));
    }
    // Entries that share their bytes make a small archive extract to any size.
    if (zip::entriesOverlap(headers))
        return fail(
            zipErrorSaying(ZIPReadError::corruptedArchive,
                           QStringLiteral("This archive is damaged: some of its entries share the same data.")));
    for (const zip::CentralEntry &header : headers) {
        if (const auto name = ZIPEntryItem::decodeName(header.name, header.utf8Name))
            reader.m_entries.insert(*name, header.record); // a later duplicate replaces the earlier
    }
    return reader;
}

QList<ZIPEntryItem> ZIPReader::entries(const QSet<QString> &allowedExtensions) const
{
    QList<ZIPEntryItem> items;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (auto item = ZIPEntryItem::fromPath(it.key(), allowedExtensions))
            items.append(std::move(*item));
    }
    ZIPEntryItem::sortForDisplay(items);
    return items;
}

VoidResult ZIPReader::extract(const QString &entryPath, const QString &destinationFile) const
{
    const auto found = m_entries.constFind(entryPath);
    if (found == m_entries.cend())
        return fail(zipError(ZIPReadError::entryNotFound));
    const InternalEntry &entry = *found;

    std::uint64_t start = 0;
    if (VoidResult located = locate(entry, start); !located)
        return located;
    if (qint64(entry.uncompressedSize) > maxEntrySize ||
        (entry.compressionMethod == zip::kMethodStored && qint64(entry.compressedSize) > maxEntrySize))
        return fail(zipError(ZIPReadError::entryTooLarge));
    const QString folder = QFileInfo(destinationFile).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(fileError(QStringLiteral("The folder “%1” couldn’t be created: %2"), folder,
                              QString::fromLocal8Bit(std::strerror(errno))));
    const QStorageInfo volume(folder);
    if (volume.isValid() && volume.bytesAvailable() >= 0 && qint64(entry.uncompressedSize) > volume.bytesAvailable())
        return fail(zipError(ZIPReadError::entryTooLarge));

    // Written beside the destination and renamed over it, so a failure never leaves a partial
    // file. No fsync: these are working copies, not documents.
    QByteArray buffer;
    zip::Bytes stored;
    if (VoidResult read = readStored(entry, start, buffer, stored); !read)
        return read;

    QTemporaryFile out(destinationFile + QStringLiteral(".XXXXXX"));
    if (!out.open())
        return fail(
            fileError(QStringLiteral("The file “%1” couldn’t be saved: %2"), destinationFile, out.errorString()));
    const auto sink = [&out](zip::Bytes chunk) {
        return out.write(reinterpret_cast<const char *>(chunk.data()), qint64(chunk.size())) == qint64(chunk.size());
    };
    const zip::ExtractStatus status = zip::decodeEntryData(entry, stored, sink);
    if (status != zip::ExtractStatus::Ok && status != zip::ExtractStatus::SinkFailed)
        return fail(zipError(fromStatus(status))); // the temporary file goes with `out`
    if (status == zip::ExtractStatus::SinkFailed || !out.flush())
        return fail(
            fileError(QStringLiteral("The file “%1” couldn’t be saved: %2"), destinationFile, out.errorString()));
    out.close();
    if (::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(destinationFile).constData()) != 0)
        return fail(fileError(QStringLiteral("The file “%1” couldn’t be saved: %2"), destinationFile,
                              QString::fromLocal8Bit(std::strerror(errno))));
    out.setAutoRemove(false);
    return {};
}

VoidResult ZIPReader::locate(const InternalEntry &entry, std::uint64_t &start) const
{
    const auto located = [&entry](zip::ExtractStatus status) -> VoidResult {
        if (status == zip::ExtractStatus::Ok)
            return {};
        const QString detail = status == zip::ExtractStatus::UnsupportedCompression
                                   ? QStringLiteral("(compression method %1)").arg(entry.compressionMethod)
                                   : QString();
        return fail(zipError(fromStatus(status), detail));
    };
    if (m_filePath.isEmpty()) {
        zip::Bytes stored;
        VoidResult result = located(zip::locateEntryData(bytes(), entry, stored));
        if (result)
            start = std::uint64_t(stored.data() - bytes().data());
        return result;
    }

    QFile file(m_filePath);
    const auto readFailed = [&] {
        return fail(fileError(QStringLiteral("The file “%1” couldn’t be read: %2"), m_filePath, file.errorString()));
    };
    if (!file.open(QIODevice::ReadOnly))
        return readFailed();
    QByteArray header;
    if (qint64(entry.localHeaderOffset) < m_fileSize && file.seek(entry.localHeaderOffset))
        header = file.read(qint64(zip::kLocalHeaderSize));
    if (file.error() != QFileDevice::NoError)
        return readFailed();
    const zip::Bytes headerBytes(reinterpret_cast<const std::uint8_t *>(header.constData()),
                                 std::size_t(header.size()));
    return located(zip::locateEntryRange(headerBytes, std::uint64_t(m_fileSize), entry, start));
}

VoidResult ZIPReader::readStored(const InternalEntry &entry, std::uint64_t start, QByteArray &buffer,
                                 zip::Bytes &stored) const
{
    if (m_filePath.isEmpty()) {
        stored = bytes().subspan(std::size_t(start), entry.compressedSize);
        return {};
    }
    QFile file(m_filePath);
    const auto readFailed = [&] {
        return fail(fileError(QStringLiteral("The file “%1” couldn’t be read: %2"), m_filePath, file.errorString()));
    };
    if (!file.open(QIODevice::ReadOnly))
        return readFailed();

    // Deflate never needs much more input than output, so input past that bound is not read (the
    // decoder would stop at the stated size anyway).
    qint64 length = entry.compressedSize;
    if (entry.compressionMethod == zip::kMethodDeflated)
        length = std::min<qint64>(length, qint64(entry.uncompressedSize) * 9 / 8 + (64 << 10));
    if (!file.seek(qint64(start)))
        return readFailed();
    buffer = file.read(length);
    if (file.error() != QFileDevice::NoError)
        return readFailed();
    if (buffer.size() != length) // the file shrank since it was opened
        return fail(zipError(ZIPReadError::corruptedArchive));
    stored = zip::Bytes(reinterpret_cast<const std::uint8_t *>(buffer.constData()), std::size_t(buffer.size()));
    return {};
}

std::optional<ZIPReadError> ZIPReader::readError(const Error &error)
{
    if (error.domain != Error::Domain::Zip || error.code < 0 || error.code > int(ZIPReadError::entryTooLarge))
        return std::nullopt;
    return ZIPReadError(error.code);
}

zip::Bytes ZIPReader::bytes() const
{
    return zip::Bytes(reinterpret_cast<const std::uint8_t *>(m_data.constData()), std::size_t(m_data.size()));
}

} // namespace loomcast
