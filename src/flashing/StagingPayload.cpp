// Write-chain steps of the staging folder: the free-space check and the payload extraction.
#include "StagingFolder.h"

#include "FlashErrors.h"
#include "common/Async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace loomcast {

namespace {

// Owns one file descriptor.
class Fd
{
public:
    // The default of -1 stands for no descriptor, the value that valid() tests for.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    // A copy would close the same number twice, and by the second close that number could belong
    // to another open file.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Setting -1 after the close makes a second call harmless, so copyPayload can close early and
    // the destructor then does nothing.
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

QString trFlash(const char *text)
{
    return QCoreApplication::translate("FlashStore", text);
}

// Repeats a read that a signal interrupted before any data arrived. The result may be shorter than
// asked; 0 means end of file and -1 leaves the reason in errno.
ssize_t readSome(int fd, char *buffer, size_t size)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// One write may take only part of the data, so the pointer and the rest move on until nothing is
// left. On false, part of the data may already be in the file.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// True when the payload that `h` describes lies completely inside a file of `fileSize` bytes.
bool payloadFits(const LoomImageHeaderLite &h, quint64 fileSize)
{
    // The first test keeps the subtraction from wrapping, and subtracting avoids a sum of two
    // header values that could overflow. With a file of 1000 bytes and an offset of 600, a length
    // of 400 fits and 401 does not.
    return h.payloadOffset <= fileSize && h.payloadLength <= fileSize - h.payloadOffset;
}

// Steps 7 to 10 of the copy: the temporary file exists and is open as `out`.
VoidResult copyInto(const QString &container, const LoomImageHeaderLite &h, int out, const QString &temp,
                    const QString &target, const CancelToken &token)
{
    Fd in(::open(QFile::encodeName(container).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return fail(FlashError::fileSystem(trFlash("Opening"), container, errno));
    if (::lseek(in.get(), off_t(h.payloadOffset), SEEK_SET) < 0)
        return fail(FlashError::fileSystem(trFlash("Reading"), container, errno));

    // A small payload gets a buffer of its own size, a larger one 8 MiB. The caller has already
    // refused a length of 0, so the buffer is not empty.
    std::vector<char> block(size_t(std::min<quint64>(h.payloadLength, StagingFolder::copyBlockSize)));
    quint64 remaining = h.payloadLength;
    quint64 total = 0;
    while (remaining > 0) {
        // Tested once per block, so a cancelled copy stops after at most one more block;
        // copyPayload then removes the temporary file.
        if (token.isCancelled())
            return fail(Error::cancelled());
        // Capped by what remains, so bytes that follow the payload in the container are not
        // copied. With full reads, 20 MiB goes over as 8, 8 and 4 MiB.
        const size_t want = size_t(std::min<quint64>(remaining, StagingFolder::copyBlockSize));
        const ssize_t got = readSome(in.get(), block.data(), want);
        if (got < 0)
            return fail(FlashError::fileSystem(trFlash("Reading"), container, errno));
        // The size check passed earlier, so an end of file here means that the container became
        // shorter in the meantime.
        if (got == 0)
            return fail(FlashError::payloadTruncated());
        if (!writeAll(out, block.data(), size_t(got)))
            return fail(FlashError::fileSystem(trFlash("Writing"), temp, errno));
        total += quint64(got);
        remaining -= quint64(got);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave an incomplete
    // file under the final name.
    if (::fsync(out) != 0)
        return fail(FlashError::fileSystem(trFlash("Writing"), temp, errno));
    if (total != h.payloadLength)
        return fail(FlashError::payloadTruncated());

    const QByteArray from = QFile::encodeName(temp);
    const QByteArray to = QFile::encodeName(target);
    // Both names are in one folder, so the rename stays on one volume and replaces an old file in
    // a single step. When something that cannot be replaced is in the way, such as a folder, it is
    // removed and the rename tried once more.
    if (::rename(from.constData(), to.constData()) != 0) {
        (void)StagingFolder::removeIfExists(target);
        if (::rename(from.constData(), to.constData()) != 0)
            return fail(FlashError::fileSystem(trFlash("Moving"), temp, errno));
    }
    return {};
}

} // namespace

// Reads only the container's header, so the check is cheap and can run before the copy. It
// reserves nothing: space may still run out later, and copyInto then reports the write error.
VoidResult StagingFolder::checkFreeSpaceNow(const QString &container, const CancelToken &token) const
{
    if (token.isCancelled())
        return fail(Error::cancelled());
    const auto dir = stagingDirectory();
    if (!dir)
        return fail(FlashError::stagingUnavailable(FlashError::FreeSpaceStagingUnavailable));
    const auto header = readImageHeader(container);
    if (!header)
        return fail(header.error());
    if (header->payloadLength == 0)
        return {}; // the extraction refuses it with its own text
    // A length this close to 2^64 cannot be a real payload, and the sum below would wrap.
    if (header->payloadLength > std::numeric_limits<quint64>::max() - freeSpaceMargin)
        return fail(FlashError::invalidPayload());
    // A payload of 1024 MiB needs 1280 MiB; having exactly that much free passes.
    const quint64 needed = header->payloadLength + freeSpaceMargin;
    const auto free = m_freeSpace(*dir);
    if (!free)
        return fail(free.error());
    if (*free < needed) {
        // Rounds to whole units of 1048576 bytes, so a shortage of a few bytes can show the same
        // figure for both values.
        const auto mb = [](quint64 bytes) { return QString::asprintf("%.0f", double(bytes) / 1048576.0); };
        return fail(Error(Error::Domain::Flashing, Error::Kind::Io,
                          trFlash("Not enough free disk space to prepare the image. Free: %1 MB, Needed: %2 MB.")
                              .arg(mb(*free), mb(needed)),
                          FlashError::NotEnoughSpace));
    }
    return {};
}

// The parameters are taken by value because the coroutine outlives the call expression, and
// references could dangle while it waits.
QCoro::Task<VoidResult> StagingFolder::checkFreeSpace(QString container, CancelToken token) const
{
    // The work takes a copy: nothing may depend on `this` once the coroutine waits. The lambda
    // and the task are made in statements of their own (g++ 12 mishandles temporaries in a
    // co_await expression).
    auto work = [self = *this, container, token] { return self.checkFreeSpaceNow(container, token); };
    QCoro::Task<VoidResult> task = runOffThread(std::move(work));
    VoidResult r = co_await task;
    co_return r;
}

// Prepares the folder, drops the old target, checks the header against the real file size and only
// then lets copyInto write. The target name appears only through the final rename, so a partial
// copy is not found under it.
Result<LoomImageHeaderLite> StagingFolder::copyPayload(const QString &container, const QString &target,
                                                       const CancelToken &token) const
{
    if (token.isCancelled())
        return fail(Error::cancelled());
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(FlashError::fileSystem(trFlash("Creating"), folder, errno ? errno : EIO));
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    // The random part keeps two copies for the same target from sharing a temporary file, and the
    // shared folder is what lets copyInto finish with a plain rename.
    const QString temp =
        QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') +
                              QFileInfo(target).fileName() + QStringLiteral(".tmp"));
    (void)removeIfExists(target);
    (void)removeIfExists(temp);

    const auto header = readImageHeader(container);
    if (!header)
        return fail(header.error());
    if (header->payloadLength == 0)
        return fail(FlashError::invalidPayload());
    // Refuse a payload that the file cannot hold before anything is written.
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(container).constData(), &st) != 0)
        return fail(FlashError::fileSystem(trFlash("Reading"), container, errno));
    if (!payloadFits(*header, quint64(st.st_size)))
        return fail(FlashError::payloadTruncated());

    // O_EXCL makes the open fail if the name exists, even as a symbolic link, so nothing existing
    // is written through. Mode 0600 keeps the file private to its owner.
    Fd out(::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid())
        return fail(FlashError::cannotCreateTempFile());
    auto copied = copyInto(container, *header, out.get(), temp, target, token);
    // Closed before the cleanup below; after a success the file already has its final name, which
    // an open descriptor does not affect.
    out.reset();
    if (!copied) {
        (void)removeIfExists(temp);
        return fail(copied.error());
    }
    return *header;
}

QCoro::Task<Result<LoomImageHeaderLite>> StagingFolder::extractPayload(QString container, QString platform,
                                                                       CancelToken token) const
{
    const QString target = gzipPath(platform).value_or(QString());
    // This error stays as the result when the platform has no staged path, since the copy is then
    // skipped.
    Result<LoomImageHeaderLite> header = fail(FlashError::stagingPathMissing());
    if (!target.isEmpty()) {
        auto work = [self = *this, container, target, token] { return self.copyPayload(container, target, token); };
        QCoro::Task<Result<LoomImageHeaderLite>> task = runOffThread(std::move(work));
        header = co_await task;
    }
    // Read as signed, so a value with the top bit set counts as missing just as 0 does. The copy
    // is complete by now, and the gzip stays in place although the result is a failure.
    if (header && qint64(header->uncompressedBytesExact) < 1)
        header = fail(FlashError::missingUncompressedSize());
    co_return header;
}

} // namespace loomcast
