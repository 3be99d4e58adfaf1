/*
 * Opens and reads regular files only, up to a byte limit the caller sets. The QString overloads
 * encode the path and pass it to the QByteArray ones, which do the work. A descriptor returned by
 * openForReading() is the caller's to close; read() hands it to a QFile.
 */
#include "RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loomcast::RegularFile {

namespace {

Error systemError(int error)
{
    return Error(Error::Domain::System, Error::Kind::Io, QString::fromLocal8Bit(std::strerror(error)), error);
}

Error tooLarge()
{
    return Error(Error::Domain::System, Error::Kind::Io, QStringLiteral("The file is too large."), EFBIG);
}

} // namespace

Result<int> openForReading(const QString &path)
{
    return openForReading(QFile::encodeName(path));
}

Result<int> openForReading(const QByteArray &nativePath)
{
    // Without waiting: opening a pipe for reading would block until a writer comes.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(systemError(errno));
    // Asking the open descriptor, not the path, ensures that the file checked is the one read,
    // even if the name is replaced meanwhile.
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        if (S_ISREG(st.st_mode))
            return fail(systemError(error));
        return fail(Error(Error::Kind::Io, QStringLiteral("Not a regular file")));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Result<QByteArray> read(const QString &path, qint64 maxBytes)
{
    return read(QFile::encodeName(path), maxBytes);
}

Result<QByteArray> read(const QByteArray &nativePath, qint64 maxBytes)
{
    const Result<int> fd = openForReading(nativePath);
    if (!fd)
        return fail(fd.error());
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on every return below.
    if (!file.open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        return fail(Error(Error::Kind::Io, file.errorString()));
    }
    if (file.size() > maxBytes)
        return fail(tooLarge());
    // The size may grow while reading: never more than one byte past the bound.
    QByteArray data = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(Error(Error::Kind::Io, file.errorString()));
    // With a limit of 10, up to 11 bytes are requested: 10 pass, 11 prove the file too large.
    if (data.size() > maxBytes)
        return fail(tooLarge());
    return data;
}

} // namespace loomcast::RegularFile
