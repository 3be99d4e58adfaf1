#include "MultipartBody.h"

#include "LoomAPIClientError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace loomcast::MultipartBody {

namespace {

constexpr qint64 chunkSize = 1 << 20;

QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString tr(const char *text)
{
    return QCoreApplication::translate("MultipartBody", text);
}

} // namespace

QString newBoundary()
{
    return QStringLiteral("Loomcast-") + upperUuid();
}

QString safeName(const QString &fileName)
{
    QString out = fileName;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\' || u < 0x20 || u == 0x7f)
            c = QLatin1Char('_');
    }
    return out;
}

QByteArray head(const QString &boundary, const QString &remoteFolder, const QString &fileName)
{
    const QByteArray b = boundary.toUtf8();
    QByteArray out;
    out += "--" + b + "\r\n";
    out += "Content-Disposition: form-data; name=\"path\"\r\n\r\n";
    out += remoteFolder.toUtf8() + "\r\n";
    out += "--" + b + "\r\n";
    out += "Content-Disposition: form-data; name=\"file\"; filename=\"" + safeName(fileName).toUtf8() + "\"\r\n";
    out += "Content-Type: application/octet-stream\r\n\r\n";
    return out;
}

QByteArray tail(const QString &boundary)
{
    return "\r\n--" + boundary.toUtf8() + "--\r\n";
}

QString bodyFolder()
{
    static QMutex mutex;
    static std::unique_ptr<QTemporaryDir> folder;
    QMutexLocker lock(&mutex);
    if (!folder || !folder->isValid())
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/loomcast-uploads-XXXXXX"));
    if (!folder->isValid())
        return {};
    QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder->path();
}

QString newBodyFilePath()
{
    const QString folder = bodyFolder();
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/loomcast_upload_") + upperUuid();
}

VoidResult writeBodyFile(const QString &bodyPath, const QString &localPath, const QByteArray &head,
                         const QByteArray &tail, const CancelToken &token)
{
    QFile source(localPath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(Error::Kind::Io, tr("Could not read %1: %2").arg(localPath, source.errorString()));
    QFile body(bodyPath);
    // Only this process may read the body file, whatever the umask says.
    if (!body.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(Error::Kind::Io, tr("Could not write %1: %2").arg(bodyPath, body.errorString()));
    auto writeError = [&body, &bodyPath] {
        return fail(Error::Kind::Io, tr("Could not write %1: %2").arg(bodyPath, body.errorString()));
    };
    if (body.write(head) != head.size())
        return writeError();
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    for (;;) {
        if (token.isCancelled())
            return fail(LoomAPIClientError::cancelled());
        const qint64 n = source.read(chunk.data(), chunkSize);
        if (n < 0)
            return fail(Error::Kind::Io, tr("Could not read %1: %2").arg(localPath, source.errorString()));
        if (n == 0)
            break;
        if (body.write(chunk.constData(), n) != n)
            return writeError();
    }
    if (body.write(tail) != tail.size() || !body.flush())
        return writeError();
    body.close();
    if (body.error() != QFileDevice::NoError)
        return writeError();
    return {};
}

void removeTemporaryFile(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace loomcast::MultipartBody
