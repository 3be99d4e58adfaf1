/*
 * Builds the program's folder and socket paths by joining fixed names to Qt's standard locations.
 * Asking for one of the program's folders does not create it; ensureFolder() does.
 */
#include "Paths.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

namespace loomcast::Paths {

namespace {
QString under(QStandardPaths::StandardLocation where, const QString &name)
{
    return QDir(QStandardPaths::writableLocation(where)).filePath(name);
}
} // namespace

QString applicationSupport()
{
    return under(QStandardPaths::GenericDataLocation, QStringLiteral("Loomcast"));
}

QString configFolder()
{
    return under(QStandardPaths::GenericConfigLocation, QStringLiteral("Loomcast"));
}

QString cacheFolder()
{
    return under(QStandardPaths::GenericCacheLocation, QStringLiteral("Loomcast"));
}

QString appGroupContainer()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty or relative base would resolve against the current directory, so the result is
    // empty instead.
    if (data.isEmpty() || QDir::isRelativePath(data))
        return {};
    return QDir(data).filePath(QLatin1String(appGroupIdentifier));
}

QString instanceSocket()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // The user id keeps users apart in a shared temporary folder: user 1000 gets
    // "loomcast-1000.socket".
    return QDir(folder).filePath(QStringLiteral("loomcast-%1.socket").arg(::getuid()));
}

bool ensureFolder(const QString &path)
{
    return QDir().mkpath(path);
}

} // namespace loomcast::Paths
