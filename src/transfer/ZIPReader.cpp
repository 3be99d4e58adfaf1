#include "ZIPReader.h"

#include "common/RegularFile.h"
#include "common/SafeSave.h"
#include "common/VisibleName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace loomcast {

namespace {

QString sentence(ZIPReadError kind)
{
    switch (kind) {
    case ZIPReadError::unsupportedCompression:
        return QStringLiteral("The archive uses a compression method that cannot be read. Only stored and deflated "
                              "files can be unpacked.");
    case ZIPReadError::notAZIPFile:
        return QStringLiteral("The file is not a ZIP archive.");
    case ZIPReadError::corruptedArchive:
        return QStringLiteral("The archive is damaged and cannot be read.");
    case ZIPReadError::decompressionFailed:
        return QStringLiteral("A file in the archive could not be unpacked. The archive may be damaged.");
    case ZIPReadError::encrypted:
        return QStringLiteral("The archive is protected by a password. Encrypted archives cannot be opened.");
    case ZIPReadError::entryNotFound:
        return QStringLiteral("A file is missing from the archive.");
    case ZIPReadError::checksumMismatch:
        return QStringLiteral("A file in the archive is damaged: its checksum does not match.");
    case ZIPReadError::entryTooLarge:
        return QStringLiteral("A file in the archive is too large to unpack here.");
    }
    return QStringLiteral("The archive cannot be read.");
}

Error zipError(ZIPReadError kind, const QString &detail = {})
{
    QString text = sentence(kind);
    if (!detail.isEmpty())
        text += QLatin1Char(' ') + detail;
    return Error(Error::Domain::Zip, Error::Kind::Decoding, text, int(kind));
}

// The directory, or the entries it lists, are not where the archive says.
QString misplacedDirectory()
{
    return QStringLiteral("This archive is damaged: its contents are not where the archive says they are.");
}

// An error of `kind` that says in words what is wrong with the archive.
Error zipErrorSaying(ZIPReadError kind, const QString &sentence)
{
    return Error(Error::Domain::Zip, Error::Kind::Decoding, sentence, int(kind));
}

// `path`'s file name (an archive's own name for its entries) shown as the screens show names.
QString shownName(const QString &path)
{
    return visibleName(QFileInfo(path).fileName());
}

Error fileError(const QString &text, const QString &path, const QString &reason)
{
    return Error(Error::Kind::Io, text.arg(shownName(path), reason));
}

// The folder the entries go to has no room for this one: a full disk, not a fault of the archive.
// `freeBytes` when known.
Error diskFull(const QString &entryPath, qint64 needed, std::optional<qint64> freeBytes)
{
    const QString name = shownName(entryPath);
    const QString text =
        freeBytes ? QStringLiteral("The disk is full: unpacking “%1” needs %2, and only %3 are free.")
                        .arg(name, SafeSave::sizeText(needed), SafeSave::sizeText(*freeBytes))
                  : QStringLiteral("The disk is full: unpacking “%1” needs %2.").arg(name, SafeSave::sizeText(needed));
    return Error(Error::Domain::System, Error::Kind::Io, text, ENOSPC);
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
    // A regular file only, opened without waiting: a pipe named like an archive must not block.
    const Result<int> fd = RegularFile::openForReading(filePath);
    if (!fd)
        return fail(fileError(QStringLiteral("The file “%1” couldn’t be opened: %2"), filePath, fd.error().message));
    QFile file;
    if (!file.open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        return fail(fileError(QStringLiteral("The file “%1” couldn’t be opened: %2"), filePath, file.errorString()));
    }
    const qint64 size = file.size();
    const auto readFrom = [&](qint64 start, QByteArray &into) {
        into = file.seek(start) ? file.read(size - start) : QByteArray();
        return file.error() == QFileDevice::NoError && into.size() == size - start;
    };
    const auto readFailed = [&] {
        return fail(fileError(QStringLiteral("The file “%1” couldn’t be read: %2"), filePath, file.errorString()));
    };

    // Twice the longest end record: another end record that ends where this one starts is seen too.
    qint64 windowStart = std::max<qint64>(0, size - 2 * qint64(zip::kEndRecordSize + zip::kMaxCommentLength));
    QByteArray window;
    if (!readFrom(windowStart, window))
        return readFailed();
    const auto bytesOf = [](const QByteArray &b) {
        return zip::Bytes(reinterpret_cast<const std::uint8_t *>(b.constData()), std::size_t(b.size()));
    };
    zip::DirectoryPlace place;
    if (zip::locateDirectory(bytesOf(window), std::uint64_t(windowStart), place) == zip::DirectoryStatus::Ok &&
        qint64(place.start) < windowStart) {
        if (size - qint64(place.start) > maxDirectorySize)
            return fail(zipErrorSaying(ZIPReadError::corruptedArchive,
                                       QStringLiteral("This archive holds too many files to be listed here.")));
        windowStart = qint64(place.start);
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
    const zip::DirectoryStatus status = zip::readCentralDirectory(window, std::uint64_t(windowStart), headers);
    if (status == zip::DirectoryStatus::CountMismatch) {
        const zip::DirectoryCounts counts = zip::directoryCounts(window, std::uint64_t(windowStart));
        return fail(zipErrorSaying(ZIPReadError::corruptedArchive,
                                   QStringLiteral("This archive is damaged: its directory holds %1 entries, but the "
                                                  "archive says it holds %2.")
                                       .arg(counts.walked)
                                       .arg(counts.stated)));
    }
    if (status == zip::DirectoryStatus::Broken) {
        const zip::DirectoryCounts counts = zip::directoryCounts(window, std::uint64_t(windowStart));
        const QString text =
            counts.walked < counts.stated
                ? QStringLiteral("This archive is damaged: its directory breaks off after %1 of its %2 entries.")
                      .arg(counts.walked)
                      .arg(counts.stated)
                : QStringLiteral("This archive is damaged: its directory breaks off after %1 entries.")
                      .arg(counts.walked);
        return fail(zipErrorSaying(ZIPReadError::corruptedArchive, text));
    }
    if (status == zip::DirectoryStatus::TwoEnds)
        return fail(zipErrorSaying(ZIPReadError::corruptedArchive,
                                   QStringLiteral("This archive is damaged: it has two endings, so what it holds "
                                                  "cannot be told for certain.")));
    if (status == zip::DirectoryStatus::Misplaced)
        return fail(zipErrorSaying(ZIPReadError::corruptedArchive, misplacedDirectory()));
    if (status != zip::DirectoryStatus::Ok) {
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
    // Data before the archive (a self-extracting program) shifts every offset the archive records.
    // The first entry must then be found where the shifted offsets say; otherwise the directory's
    // recorded offset was simply wrong, and nothing in the archive can be trusted to be where it
    // says.
    if (zip::DirectoryPlace place;
        !headers.empty() &&
        zip::locateDirectory(window, std::uint64_t(windowStart), place) == zip::DirectoryStatus::Ok &&
        place.shift != 0) {
        const auto first = std::min_element(headers.begin(), headers.end(), [](const auto &a, const auto &b) {
            return a.record.localHeaderOffset < b.record.localHeaderOffset;
        });
        if (!reader.hasLocalHeaderAt(first->record.localHeaderOffset))
            return fail(zipErrorSaying(ZIPReadError::corruptedArchive, misplacedDirectory()));
    }
    reader.m_entries.reserve(qsizetype(headers.size()));
    reader.m_names.reserve(headers.size());
    for (const zip::CentralEntry &header : headers) {
        if (auto name = ZIPEntryItem::decodeName(header.name, header.utf8Name)) {
            const qsizetype known = reader.m_entries.size();
            reader.m_entries.insert(*name, header.record); // a later duplicate replaces the earlier
            if (reader.m_entries.size() != known)
                reader.m_names.push_back(std::move(*name));
        }
    }
    return reader;
}

QList<ZIPEntryItem> ZIPReader::entries(const QSet<QString> &allowedExtensions) const
{
    QList<ZIPEntryItem> items;
    items.reserve(qsizetype(m_names.size()));
    for (const QString &name : m_names) {
        if (auto item = ZIPEntryItem::fromPath(name, allowedExtensions))
            items.append(std::move(*item));
    }
    ZIPEntryItem::sortForDisplay(items);
    return items;
}

VoidResult ZIPReader::extract(const QString &entryPath, const QString &destinationFile) const
{
    Extraction run = beginExtraction(QFileInfo(destinationFile).absolutePath());
    return run.extract(entryPath, destinationFile);
}

ZIPReader::Extraction ZIPReader::beginExtraction(const QString &folder) const
{
    return Extraction(*this, folder);
}

ZIPReader::Extraction::Extraction(const ZIPReader &reader, const QString &folder) : m_reader(&reader)
{
    if (!reader.m_filePath.isEmpty()) {
        const Result<int> fd = RegularFile::openForReading(reader.m_filePath);
        m_archive = fd ? *fd : -1;
        if (!fd)
            m_openError = fd.error().domain == Error::Domain::System ? fd.error().code : EINVAL;
    }
    // Read once: the files of an import are written one at a time and removed once sent, so
    // what is free now is what each of them may take.
    struct statvfs volume
    {
    };
    if (!folder.isEmpty() && QDir().mkpath(folder) && ::statvfs(QFile::encodeName(folder).constData(), &volume) == 0)
        m_available = qint64(volume.f_bavail) * qint64(volume.f_frsize);
}

ZIPReader::Extraction::Extraction(Extraction &&other) noexcept
    : m_reader(other.m_reader), m_archive(std::exchange(other.m_archive, -1)), m_openError(other.m_openError),
      m_available(other.m_available), m_buffer(std::move(other.m_buffer))
{
}

ZIPReader::Extraction::~Extraction()
{
    if (m_archive >= 0)
        ::close(m_archive);
}

namespace {

// Reads exactly `length` bytes at `offset` unless the file ends first; false on a read error.
bool readAt(int fd, char *into, std::size_t length, qint64 offset, std::size_t &got)
{
    got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, into + got, length - got, off_t(offset + qint64(got)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return true;
}

bool writeAll(int fd, const std::uint8_t *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= std::size_t(n);
    }
    return true;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Where an entry is written: straight into a new file, or, when the destination exists, into a
// working copy beside it that replaces it only once complete.
class Output
{
public:
    ~Output()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_written.isEmpty())
            ::unlink(m_written.constData());
    }

    // Opens the output; on failure `error` holds the errno and `folderFailed` says whether the
    // destination's folder could not be made.
    bool open(const QString &destination, int &error, bool &folderFailed)
    {
        m_destination = QFile::encodeName(destination);
        folderFailed = false;
        m_fd = ::open(m_destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            if (!QDir().mkpath(QFileInfo(destination).absolutePath())) {
                error = errno;
                folderFailed = true;
                return false;
            }
            m_fd = ::open(m_destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (m_fd >= 0) {
            m_written = m_destination;
            return true;
        }
        if (errno != EEXIST) {
            error = errno;
            return false;
        }
        QByteArray working = m_destination + ".XXXXXX";
        m_fd = ::mkostemp(working.data(), O_CLOEXEC);
        if (m_fd < 0) {
            error = errno;
            return false;
        }
        m_written = working;
        return true;
    }

    int fd() const { return m_fd; }

    // Closes the file and puts it in place; the output is then kept.
    bool finish(int &error)
    {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0) {
            error = errno;
            return false;
        }
        if (m_written != m_destination && ::rename(m_written.constData(), m_destination.constData()) != 0) {
            error = errno;
            return false;
        }
        m_written.clear();
        return true;
    }

private:
    QByteArray m_destination;
    QByteArray m_written; // the file this output made, removed unless finished
    int m_fd = -1;
};

} // namespace

VoidResult ZIPReader::Extraction::extract(const QString &entryPath, const QString &destinationFile)
{
    const auto found = m_reader->m_entries.constFind(entryPath);
    if (found == m_reader->m_entries.cend())
        return fail(zipError(ZIPReadError::entryNotFound));
    const InternalEntry &entry = *found;

    std::uint64_t start = 0;
    if (VoidResult located = locate(entry, start); !located)
        return located;
    if (qint64(entry.uncompressedSize) > maxEntrySize ||
        (entry.compressionMethod == zip::kMethodStored && qint64(entry.compressedSize) > maxEntrySize))
        return fail(zipError(ZIPReadError::entryTooLarge));
    if (m_available >= 0 && qint64(entry.uncompressedSize) > m_available)
        return fail(diskFull(entryPath, entry.uncompressedSize, m_available));

    zip::Bytes stored;
    if (VoidResult read = readStored(entry, start, stored); !read)
        return read;

    // Named as in the archive: the destination may be a working copy of a private name.
    const auto saveFailed = [&](int error) {
        if (error == ENOSPC || error == EDQUOT) // filled by someone else since it was measured
            return fail(diskFull(entryPath, entry.uncompressedSize, std::nullopt));
        return fail(fileError(QStringLiteral("The file “%1” couldn’t be saved: %2"), entryPath,
                              SafeSave::reason(error != 0 ? error : EIO)));
    };
    Output out;
    int error = 0;
    bool folderFailed = false;
    if (!out.open(destinationFile, error, folderFailed)) {
        if (folderFailed)
            return fail(fileError(QStringLiteral("The folder “%1” couldn’t be created: %2"),
                                  QFileInfo(destinationFile).absolutePath(), errnoText(error)));
        return saveFailed(error);
    }
    int writeError = 0;
    const auto sink = [&out, &writeError](zip::Bytes chunk) {
        if (writeAll(out.fd(), chunk.data(), chunk.size()))
            return true;
        writeError = errno;
        return false;
    };
    const zip::ExtractStatus status = zip::decodeEntryData(entry, stored, sink);
    if (status == zip::ExtractStatus::SinkFailed)
        return saveFailed(writeError);
    if (status != zip::ExtractStatus::Ok)
        return fail(zipError(fromStatus(status))); // the output goes with `out`
    // No fsync: these are working copies, not documents.
    if (!out.finish(error))
        return saveFailed(error);
    return {};
}

Error ZIPReader::Extraction::readFailed(int error) const
{
    return fileError(QStringLiteral("The file “%1” couldn’t be read: %2"), m_reader->m_filePath, errnoText(error));
}

VoidResult ZIPReader::Extraction::locate(const InternalEntry &entry, std::uint64_t &start)
{
    const auto located = [&entry](zip::ExtractStatus status) -> VoidResult {
        if (status == zip::ExtractStatus::Ok)
            return {};
        const QString detail = status == zip::ExtractStatus::UnsupportedCompression
                                   ? QStringLiteral("This file uses method %1.").arg(entry.compressionMethod)
                                   : QString();
        return fail(zipError(fromStatus(status), detail));
    };
    if (m_reader->m_filePath.isEmpty()) {
        const zip::Bytes all = m_reader->bytes();
        zip::Bytes stored;
        VoidResult result = located(zip::locateEntryData(all, entry, stored));
        if (result)
            start = std::uint64_t(stored.data() - all.data());
        return result;
    }

    if (m_archive < 0)
        return fail(readFailed(m_openError));
    char header[zip::kLocalHeaderSize];
    std::size_t got = 0;
    if (qint64(entry.localHeaderOffset) < m_reader->m_fileSize &&
        !readAt(m_archive, header, sizeof header, qint64(entry.localHeaderOffset), got))
        return fail(readFailed(errno));
    const zip::Bytes headerBytes(reinterpret_cast<const std::uint8_t *>(header), got);
    return located(zip::locateEntryRange(headerBytes, std::uint64_t(m_reader->m_fileSize), entry, start));
}

VoidResult ZIPReader::Extraction::readStored(const InternalEntry &entry, std::uint64_t start, zip::Bytes &stored)
{
    if (m_reader->m_filePath.isEmpty()) {
        stored = m_reader->bytes().subspan(std::size_t(start), entry.compressedSize);
        return {};
    }
    // Deflate never needs much more input than output, so input past that bound is not read (the
    // decoder would stop at the stated size anyway).
    qint64 length = entry.compressedSize;
    if (entry.compressionMethod == zip::kMethodDeflated)
        length = std::min<qint64>(length, qint64(entry.uncompressedSize) * 9 / 8 + (64 << 10));
    // A large entry's buffer is not kept for the small ones after it.
    if (m_buffer.size() > (std::size_t(4) << 20) && std::size_t(length) < m_buffer.size() / 4)
        m_buffer = {};
    if (m_buffer.size() < std::size_t(length))
        m_buffer.resize(std::size_t(length));
    std::size_t got = 0;
    if (!readAt(m_archive, m_buffer.data(), std::size_t(length), qint64(start), got))
        return fail(readFailed(errno));
    if (qint64(got) != length) // the file shrank since it was opened
        return fail(zipError(ZIPReadError::corruptedArchive));
    stored = zip::Bytes(reinterpret_cast<const std::uint8_t *>(m_buffer.data()), got);
    return {};
}

bool ZIPReader::hasLocalHeaderAt(std::uint64_t offset) const
{
    std::uint8_t head[4] = {};
    if (m_filePath.isEmpty()) {
        const zip::Bytes all = bytes();
        return offset < all.size() && zip::startsWithLocalHeader(all.subspan(std::size_t(offset)));
    }
    const Result<int> fd = RegularFile::openForReading(m_filePath);
    if (!fd)
        return false;
    std::size_t got = 0;
    const bool read = readAt(*fd, reinterpret_cast<char *>(head), sizeof head, qint64(offset), got);
    ::close(*fd);
    return read && zip::startsWithLocalHeader(zip::Bytes(head, got));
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
