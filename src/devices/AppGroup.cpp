/*
 * Works out where shared files live below the user's generic data location, and creates, lists and
 * cleans up the folders there. Paths build on each other: the container path gives the inbox and
 * processing folders, and a batch folder is made inside the processing folder. The container path
 * is only computed; the folders come into being when a caller asks for one. Failures travel up
 * unchanged as a Result, except in the purge, which gives up silently.
 */
#include "AppGroup.h"

#include "common/Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

namespace loomcast {

namespace {

Error ioError(const QString &text)
{
    return Error(Error::Kind::Io, text);
}

} // namespace

Result<QString> appGroupContainerURL()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // A relative base would resolve against the working directory, so it counts as no location at
    // all.
    if (data.isEmpty() || QDir::isRelativePath(data))
        return fail(Error(Error::Domain::AppGroup, Error::Kind::Io, QStringLiteral("App Group containerURL is nil."),
                          appGroupMissingCode));
    return QDir(data).filePath(QLatin1String(appGroupIdentifier));
}

Result<QString> appGroupFolder(const QString &name)
{
    Result<QString> container = appGroupContainerURL();
    if (!container)
        return container;
    const QString path = QDir(*container).filePath(name);
    // mkpath also creates the container above the folder, and succeeds when the folder already
    // exists.
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        return fail(ioError(QStringLiteral("The folder “%1” could not be created.").arg(name)));
    return path;
}

Result<QString> shareInboxURL()
{
    return appGroupFolder(QLatin1String(shareInboxFolderName));
}

Result<QString> shareProcessingURL()
{
    return appGroupFolder(QLatin1String(shareProcessingFolderName));
}

Result<QString> makeShareBatchFolder()
{
    Result<QString> processing = shareProcessingURL();
    if (!processing)
        return processing;
    // A fresh UUID gives each batch its own folder, so files of the same name in two batches do
    // not collide.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString path = QDir(*processing).filePath(name);
    if (!QDir().mkpath(path))
        return fail(ioError(QStringLiteral("The folder “%1” could not be created.").arg(name)));
    return path;
}

void purgeShareBatches(int olderThanHours)
{
    // The cast makes the product 64-bit; 24 hours gives a cutoff 86400 seconds back.
    const QDateTime cutoff = Clock::current().now().addSecs(-qint64(olderThanHours) * 3600);
    const Result<QString> folder = shareProcessingURL();
    if (!folder)
        return;
    const Result<QStringList> entries = listShareFolder(*folder);
    if (!entries)
        return;
    for (const QString &entry : *entries) {
        const QFileInfo info(entry);
        // isDir follows links, so without the link test a purge could empty a folder elsewhere.
        if (!info.isDir() || info.isSymLink())
            continue;
        const QDateTime changed = info.lastModified();
        // An entry whose time cannot be read counts as old and is removed.
        if (!changed.isValid() || changed < cutoff)
            QDir(entry).removeRecursively();
    }
}

Result<QStringList> listShareFolder(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return fail(ioError(QStringLiteral("The folder “%1” could not be read.").arg(dir.dirName())));
    // Hidden entries are left out, since the filter does not ask for them.
    const QFileInfoList infos = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QStringList paths;
    paths.reserve(infos.size());
    for (const QFileInfo &info : infos)
        paths.append(info.absoluteFilePath());
    return paths;
}

std::optional<QString> appGroupSettingsPath()
{
    Result<QString> container = appGroupContainerURL();
    if (!container || !QDir().mkpath(*container))
        return std::nullopt;
    return QDir(*container).filePath(QStringLiteral("settings.ini"));
}

} // namespace loomcast
