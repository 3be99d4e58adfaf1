#include "SafeSave.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace loomcast::SafeSave {

namespace {

constexpr qint64 copyChunk = 1 << 20;

Error failure(int code, const QString &fallbackText = QString())
{
    if (code == 0)
        code = EIO;
    QString text = reason(code);
    // Qt's own words when the system's errno was no longer known.
    if (code == EIO && !fallbackText.isEmpty())
        text = fallbackText;
    return Error(Error::Domain::System, Error::Kind::Io, text, code);
}

// A descriptor closed with its scope.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Makes a replacement in `folder` last: its entry is synced like the file's data was. File
// systems that cannot sync a folder (EINVAL) need not.
VoidResult syncFolder(const QString &folder)
{
    const Descriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return fail(failure(errno));
    if (::fsync(dir.get()) != 0 && errno != EINVAL)
        return fail(failure(errno));
    return {};
}

// The file a save of `path` writes: the target of a symbolic link, as QSaveFile does.
QString savedPath(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
}

// One save in progress: the new file beside the destination, dropped unless committed.
class Writer
{
public:
    explicit Writer(const QString &path) : m_path(path), m_file(path) {}

    VoidResult open(std::optional<QFileDevice::Permissions> permissions)
    {
        errno = 0;
        if (!m_file.open(QIODevice::WriteOnly))
            return fail(failure(errno, m_file.errorString()));
        // Without given permissions QSaveFile gives a replacement those of the old file.
        if (permissions && !m_file.setPermissions(*permissions)) {
            m_file.cancelWriting();
            return fail(failure(EPERM, m_file.errorString()));
        }
        return {};
    }

    VoidResult write(const char *data, qint64 size)
    {
        const int fd = m_file.handle();
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int code = n < 0 ? errno : ENOSPC;
                m_file.cancelWriting();
                return fail(failure(code));
            }
            data += n;
            size -= n;
        }
        return {};
    }

    // Syncs the new file and puts it in place of the old one.
    VoidResult commit()
    {
        if (::fdatasync(m_file.handle()) != 0) {
            const int code = errno;
            m_file.cancelWriting();
            return fail(failure(code));
        }
        errno = 0;
        if (!m_file.commit())
            return fail(failure(errno, m_file.errorString()));
        return syncFolder(QFileInfo(savedPath(m_path)).absolutePath());
    }

private:
    QString m_path;
    QSaveFile m_file;
};

} // namespace

QString reason(int code)
{
    if (code == ENOSPC || code == EDQUOT)
        return QCoreApplication::translate("SafeSave", "the disk is full.");
    return QString::fromLocal8Bit(std::strerror(code));
}

VoidResult write(const QString &path, QByteArrayView bytes, std::optional<QFileDevice::Permissions> permissions)
{
    Writer out(path);
    if (VoidResult opened = out.open(permissions); !opened)
        return opened;
    if (VoidResult written = out.write(bytes.data(), bytes.size()); !written)
        return written;
    return out.commit();
}

VoidResult copy(const QString &source, const QString &path)
{
    QFile in(source);
    errno = 0;
    if (!in.open(QIODevice::ReadOnly))
        return fail(failure(errno, in.errorString()));
    Writer out(path);
    if (VoidResult opened = out.open(std::nullopt); !opened)
        return opened;
    const std::unique_ptr<char[]> buffer(new char[copyChunk]);
    for (;;) {
        errno = 0;
        const qint64 got = in.read(buffer.get(), copyChunk);
        if (got < 0)
            return fail(failure(errno, in.errorString()));
        if (got == 0)
            break;
        if (VoidResult written = out.write(buffer.get(), got); !written)
            return written;
    }
    return out.commit();
}

VoidResult place(const QString &finished, const QString &path)
{
    const QString target = savedPath(path);
    const QString folder = QFileInfo(target).absolutePath();
    const QByteArray from = QFile::encodeName(finished);
    const QByteArray to = QFile::encodeName(target);
    const Descriptor in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return fail(failure(errno));
    struct stat source
    {
    }, there{}, old{};
    if (::fstat(in.get(), &source) != 0 || ::stat(QFile::encodeName(folder).constData(), &there) != 0)
        return fail(failure(errno));
    if (source.st_dev != there.st_dev)
        return copy(finished, path);
    if (::stat(to.constData(), &old) == 0) {
        // What a save refuses, this refuses too: a folder, a file the user may not write.
        if (S_ISDIR(old.st_mode))
            return fail(failure(EISDIR));
        if (::access(to.constData(), W_OK) != 0)
            return fail(failure(errno));
        if (::fchmod(in.get(), old.st_mode & 07777) != 0)
            return fail(failure(errno));
    }
    if (::fdatasync(in.get()) != 0)
        return fail(failure(errno));
    if (::rename(from.constData(), to.constData()) != 0) {
        // One device, two mounts (a bind mount): the rename cannot cross them, a copy can.
        if (errno == EXDEV)
            return copy(finished, path);
        return fail(failure(errno));
    }
    return syncFolder(folder);
}

QString sizeText(qint64 bytes)
{
    const QLocale locale;
    QString text = locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
    // "100.0 kB" reads as "100 kB".
    const QString zero = locale.decimalPoint() + locale.zeroDigit() + QLatin1Char(' ');
    if (const qsizetype at = text.indexOf(zero); at >= 0)
        text.replace(at, zero.size(), QStringLiteral(" "));
    return text;
}

std::optional<qint64> freeSpace(const QString &folder)
{
    struct statvfs volume
    {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &volume) != 0)
        return std::nullopt;
    return qint64(volume.f_bavail) * qint64(volume.f_frsize);
}

} // namespace loomcast::SafeSave
