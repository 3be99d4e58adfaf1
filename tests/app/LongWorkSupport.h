#pragma once

// What the tables of long work whose owner goes mid-flight share: local files to send, and
// counts of what a fake adapter received, and waits that drive a manual clock.
#include "FakeAdapter.h"
#include "common/Async.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <functional>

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

// Waits at most `ms` for `condition`, moving `time` to the end of its next pending wait whenever
// one is pending: scripted delays end as soon as nothing else can make progress.
inline bool driveUntil(ManualTime &time, const std::function<bool()> &condition, int ms = 15000)
{
    return QTest::qWaitFor(
        [&] {
            if (!condition() && time.pendingWaits() > 0)
                time.advanceToNext();
            return condition();
        },
        ms);
}

} // namespace loomcast::test
