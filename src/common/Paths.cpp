#include "Paths.h"

#include <QDir>
#include <QStandardPaths>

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

bool ensureFolder(const QString &path)
{
    return QDir().mkpath(path);
}

} // namespace loomcast::Paths
