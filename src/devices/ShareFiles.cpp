#include "ShareFiles.h"

#include "AppGroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

namespace loomcast {

namespace {

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// `folder`/`name`, or `folder`/"<UUID>-<name>" when that is taken.
QString freeTarget(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    const QString target = dir.filePath(name);
    if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink())
        return target;
    return dir.filePath(newUuidText() + QLatin1Char('-') + name);
}

bool copyRecursively(const QString &source, const QString &target)
{
    const QFileInfo info(source);
    if (!info.isDir() || info.isSymLink())
        return QFile::copy(source, target);
    if (!QDir().mkdir(target))
        return false;
    const QFileInfoList children =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &child : children) {
        if (!copyRecursively(child.absoluteFilePath(), QDir(target).filePath(child.fileName())))
            return false;
    }
    return true;
}

void removeItem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Moves `source` to `target`, or copies it and removes the source; false (and nothing left at
// the target) when neither works.
bool moveOrCopy(const QString &source, const QString &target)
{
    if (QDir().rename(source, target))
        return true;
    if (!copyRecursively(source, target)) {
        removeItem(target);
        return false;
    }
    removeItem(source);
    return true;
}

} // namespace

Result<ShareBatch> moveInboxToBatch()
{
    const Result<QString> inbox = shareInboxURL();
    if (!inbox)
        return fail(inbox.error());
    const Result<QStringList> items = listShareFolder(*inbox);
    if (!items)
        return fail(items.error());
    if (items->isEmpty())
        return ShareBatch{};
    const Result<QString> batch = makeShareBatchFolder();
    if (!batch)
        return fail(batch.error());
    ShareBatch out{*batch, {}};
    for (const QString &item : *items) {
        const QString target = freeTarget(*batch, QFileInfo(item).fileName());
        if (moveOrCopy(item, target))
            out.items.append(target);
    }
    if (out.items.isEmpty()) {
        QDir(*batch).removeRecursively();
        out.folder.clear();
    }
    return out;
}

void returnItemsToInbox(const QStringList &items)
{
    const Result<QString> inbox = shareInboxURL();
    if (!inbox)
        return;
    for (const QString &item : items) {
        if (QFileInfo::exists(item) || QFileInfo(item).isSymLink())
            moveOrCopy(item, freeTarget(*inbox, QFileInfo(item).fileName()));
    }
}

void returnFilesToInbox(const QList<QPair<QString, QString>> &files)
{
    const Result<QString> inbox = shareInboxURL();
    if (!inbox)
        return;
    for (const auto &[file, sharedPath] : files) {
        if (!QFileInfo::exists(file))
            continue;
        const QString name = QFileInfo(file).fileName();
        // The folders above the file, as they were in the batch; each one a plain name.
        QStringList folders = sharedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!folders.isEmpty())
            folders.removeLast();
        bool plain = true;
        for (const QString &f : std::as_const(folders))
            plain = plain && f != QLatin1String(".") && f != QLatin1String("..");
        QString folder = *inbox;
        if (plain && !folders.isEmpty()) {
            const QString nested = QDir(*inbox).filePath(folders.join(QLatin1Char('/')));
            if (QDir().mkpath(nested) && QFileInfo(nested).isDir())
                folder = nested;
        }
        moveOrCopy(file, freeTarget(folder, name));
    }
}

std::optional<QString> writeShareTemporaryFile(const QString &name, const Bytes &data)
{
    // Made once (thread-safe), removed with everything in it when the process ends.
    static const QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("loomcast-share-XXXXXX")));
    if (!folder.isValid() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString path = QDir(folder.path()).filePath(newUuidText() + QLatin1Char('_') + name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return std::nullopt;
    const qint64 size = qint64(data.size());
    if (file.write(reinterpret_cast<const char *>(data.data()), size) != size || !file.flush()) {
        file.close();
        QFile::remove(path);
        return std::nullopt;
    }
    return path;
}

} // namespace loomcast
