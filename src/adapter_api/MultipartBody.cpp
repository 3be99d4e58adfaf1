/*
 * Produces the text around a file's bytes in a multipart form upload. One boundary from
 * newBoundary has to serve both head and tail, or the receiver cannot find where the parts end.
 */
#include "MultipartBody.h"

#include <QUuid>

namespace loomcast::MultipartBody {

namespace {

QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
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
        // Works per UTF-16 unit; surrogate halves lie far above 0x7f, so emoji survive. The name
        // a"b.txt becomes a_b.txt.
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
    // The empty line ends the part's headers, so the file's first byte must follow directly.
    out += "Content-Type: application/octet-stream\r\n\r\n";
    return out;
}

QByteArray tail(const QString &boundary)
{
    // The leading line break belongs to the delimiter, not to the file.
    return "\r\n--" + boundary.toUtf8() + "--\r\n";
}

} // namespace loomcast::MultipartBody
