#include "SafeSave.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <memory>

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

// One save in progress: the new file beside the destination, dropped unless committed.
class Writer
{
public:
    explicit Writer(const QString &path) : m_file(path) {}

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
        return {};
    }

private:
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

} // namespace loomcast::SafeSave
