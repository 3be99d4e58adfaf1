#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <sys/stat.h>

namespace loomcast::test {

// Puts at `path` something that is no regular file: "pipe" a named pipe, "device" a link to the
// character device /dev/zero (endless when read), anything else a folder. True when made.
inline bool makeNotARegularFile(const QString &path, const QString &kind)
{
    if (kind == QLatin1String("pipe"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (kind == QLatin1String("device"))
        return QFile::link(QStringLiteral("/dev/zero"), path);
    return QDir().mkdir(path);
}

// The rows of a test over the three kinds above: the column "kind".
inline void addNotARegularFileRows()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("pipe") << QStringLiteral("pipe");
    QTest::newRow("character device") << QStringLiteral("device");
    QTest::newRow("folder") << QStringLiteral("folder");
}

} // namespace loomcast::test
