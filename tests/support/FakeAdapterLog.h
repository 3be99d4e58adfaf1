/*
 * Turns the requests a FakeAdapter has received into short text lines, in the order they are
 * stored, so a whole exchange can be compared with one string list. Bodies are read just for
 * folder and file upload requests, to pull out the names. Session lines and the fallback keep the
 * HTTP method, while folder, upload and extensions lines drop it.
 */
#pragma once

#include "FakeAdapter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace loomcast::test {

// The requests an adapter received, one short line each: "GET session", "folder Holiday",
// "upload Holiday/a.pes", "extensions", or method and path for anything else.
inline QStringList adapterLog(const FakeAdapter &adapter)
{
    static const QRegularExpression pathField(QStringLiteral("name=\"path\"\r\n\r\n([^\r]*)\r\n"));
    static const QRegularExpression fileField(QStringLiteral("filename=\"([^\"]*)\""));
    QStringList out;
    for (const FakeRequest &r : adapter.requests()) {
        if (r.path == QLatin1String("/api/upload/session")) {
            out.append(QString::fromLatin1(r.method) + QStringLiteral(" session"));
        } else if (r.path == QLatin1String("/api/folder")) {
            out.append(QStringLiteral("folder ") + QJsonDocument::fromJson(r.body).object().value("path").toString());
        } else if (r.path == QLatin1String("/api/upload/file")) {
            const QString body = QString::fromUtf8(r.body);
            const QString folder = pathField.match(body).captured(1);
            const QString name = fileField.match(body).captured(1);
            // An empty path field means the root, and then the file name stands alone, without a
            // leading slash.
            out.append(QStringLiteral("upload ") + (folder.isEmpty() ? name : folder + QLatin1Char('/') + name));
        } else if (r.path == QLatin1String("/api/extensions")) {
            out.append(QStringLiteral("extensions"));
        } else {
            out.append(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path);
        }
    }
    return out;
}

} // namespace loomcast::test
