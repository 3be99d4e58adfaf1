#pragma once

// What the tables of long work whose owner goes mid-flight share: local files to send, and
// counts of what a fake adapter received.
#include "FakeAdapter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace loomcast::test {

// Writes `data` to `path` (making its folder); the path.
inline QString writeLocal(const QString &path, const QByteArray &data = "stitches")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
    return path;
}

// How many uploads of a file named `name` the adapter received.
inline int uploadsNamed(const FakeAdapter &adapter, const QString &name)
{
    int n = 0;
    for (const FakeRequest &r : adapter.requestsTo(QStringLiteral("/api/upload/file")))
        n += r.body.contains("filename=\"" + name.toUtf8() + "\"") ? 1 : 0;
    return n;
}

// How many `method` requests to `path` the adapter received.
inline int requests(const FakeAdapter &adapter, const QByteArray &method, const QString &path)
{
    int n = 0;
    for (const FakeRequest &r : adapter.requestsTo(path))
        n += r.method == method ? 1 : 0;
    return n;
}

} // namespace loomcast::test
