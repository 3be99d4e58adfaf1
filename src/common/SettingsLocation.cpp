/*
 * Gives the program its settings identity and carries settings over from the older location. Both
 * paths are built on the user's generic configuration folder and differ only in the subfolder. The
 * migration depends on the new file not existing yet, so it has to run before anything writes
 * settings there.
 */
#include "SettingsLocation.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace loomcast::SettingsLocation {

namespace {
QString configFile(const char *folder)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QLatin1String(folder) + u'/' + QLatin1String(fileName));
}
} // namespace

void apply()
{
    QCoreApplication::setOrganizationName(QLatin1String(organizationName));
    QCoreApplication::setOrganizationDomain(QLatin1String(organizationDomain));
}

QString filePath()
{
    return configFile(folderName);
}

QString legacyFilePath()
{
    return configFile(legacyFolderName);
}

bool migrateLegacyFile()
{
    const QString target = filePath();
    const QString legacy = legacyFilePath();
    if (QFile::exists(target) || !QFile::exists(legacy))
        return false;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(legacy, target)) {
        qCWarning(lcApp) << "Could not copy the settings from" << legacy << "to" << target;
        return false;
    }
    // The copy takes on the old file's permissions; this narrows them to the owner.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    qCInfo(lcApp) << "Settings copied from" << legacy << "to" << target;
    return true;
}

} // namespace loomcast::SettingsLocation
