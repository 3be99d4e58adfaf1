/*
 * Turns the files and folders a user picked into a flat list of upload tasks, working only on the
 * local disk. findLocalCompanions suggests extra files lying beside picked designs,
 * makeUploadTasks walks folders and works out each file's remote folder, and convertVP4Tasks takes
 * such a list and swaps designs for converted copies. The three share no state: each returns a new
 * list built from its arguments. Input that is missing or not allowed is passed over without an
 * error, and a design that cannot be converted stays as it was.
 */
#include "UploadPreparation.h"

#include "FileBrowserStore.h"
#include "RemoteNames.h"
#include "common/RegularFile.h"
#include "devices/DeviceText.h"
#include "embroidery/Vp4Conversion.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <unistd.h>

namespace loomcast::UploadPreparation {

namespace {

// Only the extension is lowered here, so entries of the set must be lower case to match. A "*" in
// the set admits every file, also one without an extension.
bool allows(const QSet<QString> &allowed, const QString &extension)
{
    return allowed.contains(QStringLiteral("*")) || allowed.contains(extension.toLower());
}

QString extensionOf(const QString &name)
{
    return RemoteNames::split(name).extension.toLower();
}

// Writes `bytes` as a new file in `folder`; its path, or nothing.
std::optional<QString> writeNew(const QString &folder, const QString &name, const Bytes &bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // NewOnly refuses a name that exists, so a file already there is not overwritten. That is also
    // why this exit removes nothing, while a failed write below deletes the partial file made
    // here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return std::nullopt;
    const qint64 size = qint64(bytes.size());
    // Flushed here: an error of the buffer's last write would be lost in close().
    if (file.write(reinterpret_cast<const char *>(bytes.data()), size) != size || !file.flush()) {
        file.close();
        QFile::remove(path);
        return std::nullopt;
    }
    return path;
}

} // namespace

QList<QUrl> findLocalCompanions(const QList<QUrl> &urls, const QSet<QString> &allowedExtensions)
{
    QList<QFileInfo> chosen;
    QSet<QString> chosenPaths;
    for (const QUrl &url : urls) {
        const QFileInfo info(url.toLocalFile());
        if (info.exists() && !info.isDir()) {
            chosen.append(info);
            chosenPaths.insert(info.absoluteFilePath());
        }
    }
    QList<QUrl> result;
    QSet<QString> reported;
    for (const QFileInfo &file : std::as_const(chosen)) {
        if (!FileBrowserStore::embroideryExtensions().contains(extensionOf(file.fileName())))
            continue;
        const QString base = RemoteNames::split(file.fileName()).base.toLower();
        const QFileInfoList entries = file.dir().entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            const QString extension = extensionOf(entry.fileName());
            const QString path = entry.absoluteFilePath();
            if (RemoteNames::split(entry.fileName()).base.toLower() != base ||
                !FileBrowserStore::companionExtensions().contains(extension) || !allows(allowedExtensions, extension) ||
                chosenPaths.contains(path) || reported.contains(path))
                continue;
            // Two chosen designs with the same base name meet the same companion; this set keeps
            // it from being offered twice.
            reported.insert(path);
            result.append(QUrl::fromLocalFile(path));
        }
    }
    return result;
}

QList<UploadTask> makeUploadTasks(const QList<QUrl> &urls, const QString &targetPath,
                                  const QSet<QString> &allowedExtensions, QList<UploadTask> *archives)
{
    QList<UploadTask> tasks;
    for (const QUrl &url : urls) {
        // Without its trailing "/" a folder keeps its own name as the last part of its path.
        const QFileInfo info(QDir::cleanPath(url.toLocalFile()));
        if (!info.exists())
            continue;
        if (!info.isDir()) {
            if (allows(allowedExtensions, extensionOf(info.fileName())))
                tasks.append({QUrl::fromLocalFile(info.absoluteFilePath()), targetPath, info.fileName()});
            continue;
        }
        // Paths are cut at the folder's parent, so the folder's own name stays in the remote path.
        // For "/home/u/Designs" the base is "/home/u", and "/home/u/Designs/a/x.pes" becomes
        // "Designs/a/x.pes"; with target "in" it goes to "in/Designs/a".
        const QString base = QFileInfo(info.absolutePath()).absoluteFilePath();
        QStringList files;
        QDirIterator walk(info.absoluteFilePath(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (walk.hasNext())
            files.append(walk.next());
        files.sort();
        for (const QString &path : std::as_const(files)) {
            const QString name = QFileInfo(path).fileName();
            const QString extension = extensionOf(name);
            // True only for a ZIP the allowed set does not admit; without an `archives` list to
            // receive it, the next test drops it. An allowed ZIP is an ordinary task.
            const bool archive = extension == QLatin1String("zip") && !allows(allowedExtensions, extension);
            if (!allows(allowedExtensions, extension) && !(archive && archives))
                continue;
            // A base of "/" already ends with the separator, so one character less is cut;
            // otherwise the first letter of the folder's name would be lost.
            const QString relative = path.mid(base.endsWith(QLatin1Char('/')) ? base.size() : base.size() + 1);
            const QString relativeFolder = RemoteNames::parentPath(relative);
            QString remoteDir;
            if (targetPath.isEmpty())
                remoteDir = relativeFolder;
            else if (relativeFolder.isEmpty())
                remoteDir = targetPath;
            else
                remoteDir = targetPath + QLatin1Char('/') + relativeFolder;
            (archive ? *archives : tasks).append({QUrl::fromLocalFile(path), remoteDir, name});
        }
    }
    return tasks;
}

QList<UploadTask> convertVP4Tasks(const QList<UploadTask> &tasks, const QString &format, const QString &workFolder)
{
    const bool pes = format == QLatin1String("pes");
    if (!pes && format != QLatin1String("exp"))
        return tasks;
    const Vp4Conversion::TargetFormat target =
        pes ? Vp4Conversion::TargetFormat::Pes : Vp4Conversion::TargetFormat::Exp;
    // Collected before the loop, so a converted name is also checked against files that come later
    // in the list. The remote folder plays no part: equal names in two folders count as a clash.
    QStringList names;
    for (const UploadTask &task : tasks)
        names.append(task.filename);

    QList<UploadTask> out;
    for (const UploadTask &task : tasks) {
        if (!task.filename.toLower().endsWith(QLatin1String(".vp4"))) {
            out.append(task);
            continue;
        }
        // Regular files only, opened without waiting (a pipe named like a design must not block).
        const Result<int> fd = RegularFile::openForReading(task.localURL.toLocalFile());
        QFile file;
        // On success the QFile owns the descriptor and closes it; if only this second step fails,
        // it must be closed by hand.
        if (!fd || !file.open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd)
                ::close(*fd);
            out.append(task);
            continue;
        }
        const QByteArray data = file.readAll();
        const ByteView view(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size()));
        auto converted = Vp4Conversion::convert(view, target);
        if (!converted) {
            out.append(task);
            continue;
        }
        const QString base = RemoteNames::split(task.filename).base;
        const QString remoteName = uniqueFileName(base + QLatin1Char('.') + format, names);
        names.append(remoteName);
        // The local name gets a fresh id because two designs from different folders may share a
        // base name, and writeNew refuses an existing file. The adapter is given remoteName
        // instead.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const std::optional<QString> written =
            writeNew(workFolder, uuid + QLatin1Char('_') + base + QLatin1Char('.') + format, converted->design);
        if (!written) {
            out.append(task);
            continue;
        }
        out.append({QUrl::fromLocalFile(*written), task.remoteDir, remoteName, true});
        if (!converted->inf)
            continue;
        // Built from the final remote name, so the list keeps the same base as its design:
        // "rose_b.exp" goes with "rose_b.inf".
        const QString infName = RemoteNames::split(remoteName).base + QStringLiteral(".inf");
        names.append(infName);
        const QString infUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (const std::optional<QString> inf =
                writeNew(workFolder, infUuid + QLatin1Char('_') + base + QStringLiteral(".inf"), *converted->inf))
            out.append({QUrl::fromLocalFile(*inf), task.remoteDir, infName, true});
    }
    return out;
}

} // namespace loomcast::UploadPreparation
