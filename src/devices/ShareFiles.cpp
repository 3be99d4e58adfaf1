/*
 * Moves shared items from the inbox into a batch folder, back again, or away for good. A file
 * whose upload may or may not have arrived gets a hidden JSON note beside it in the batch, and
 * that note is the only record of it, so it outlives the process. Settling such a share deletes
 * the file or returns it, then drops the note and, when nothing is left, the folder. Recovery
 * treats stale batches the same way, but leaves files with notes where they are. Moves that fail
 * leave their source in place, so callers can report or keep it.
 */
#include "ShareFiles.h"

#include "common/Logging.h"
#include "common/VisibleName.h"
#include "share/AppGroup.h"
#include "share/ShareInbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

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
    // exists() follows links and is false for a broken one, so the link itself is checked too; its
    // name is taken all the same.
    if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink())
        return target;
    return dir.filePath(newUuidText() + QLatin1Char('-') + name);
}

// Stops at the first failure and leaves the partial copy for the caller to remove. An existing
// target folder makes mkdir fail, so two folders are never merged.
bool copyRecursively(const QString &source, const QString &target)
{
    const QFileInfo info(source);
    if (!info.isDir() || info.isSymLink())
        return QFile::copy(source, target);
    if (!QDir().mkdir(target))
        return false;
    // Hidden and system entries must be copied too, because moveOrCopy deletes the whole source
    // afterwards.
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
    // A link to a folder is removed as a link; removing recursively through it would empty the
    // folder it points to.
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
    // A rename can fail, for example between two file systems; copying still works there.
    if (QDir().rename(source, target))
        return true;
    if (!copyRecursively(source, target)) {
        removeItem(target);
        return false;
    }
    // Reached only after a complete copy, so a failure before this point costs no data.
    removeItem(source);
    return true;
}

} // namespace

Result<ShareBatch> moveInboxToBatch()
{
    const Result<QString> inbox = shareInboxURL();
    if (!inbox)
        return fail(inbox.error());
    // Another program may have put names there that are not text: they could not be opened by
    // name (and the adapter takes names as text), so they get text names first.
    for (const QString &line : ShareInbox::giveTextNames(*inbox))
        qCInfo(lcDevices).noquote() << "Shared item renamed, its name is not valid text:" << loggedText(line);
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
        // An item that cannot be moved stays in the inbox and is simply absent from the batch.
        if (moveOrCopy(item, target))
            out.items.append(target);
    }
    // With nothing moved the caller gets an empty folder path, the same result as for an empty
    // inbox.
    if (out.items.isEmpty()) {
        QDir(*batch).removeRecursively();
        out.folder.clear();
    }
    return out;
}

QStringList returnItemsToInbox(const QStringList &items)
{
    QStringList failed;
    const Result<QString> inbox = shareInboxURL();
    for (const QString &item : items) {
        // An item that is gone needs no return and does not count as failed; a broken link still
        // does exist as an item.
        if (!QFileInfo::exists(item) && !QFileInfo(item).isSymLink())
            continue;
        // Without an inbox each remaining item is reported as failed, and the caller can keep it.
        if (!inbox || !moveOrCopy(item, ShareInbox::uniqueInboxURL(QFileInfo(item).fileName(), *inbox)))
            failed.append(item);
    }
    return failed;
}

QStringList returnFilesToInbox(const QList<QPair<QString, QString>> &files)
{
    QStringList failed;
    const Result<QString> inbox = shareInboxURL();
    for (const auto &[file, sharedPath] : files) {
        if (!QFileInfo::exists(file))
            continue;
        if (!inbox) {
            failed.append(file);
            continue;
        }
        const QString name = QFileInfo(file).fileName();
        // The folders above the file, as they were in the batch; each one a plain name.
        QStringList folders = sharedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // For "a/b/c.pes" the folders are "a" and "b", and the file goes to "a/b" in the inbox.
        // The last part is dropped because the name is taken from the file itself.
        if (!folders.isEmpty())
            folders.removeLast();
        // A "." or ".." part could lead out of the inbox; such a file goes directly into the inbox
        // instead.
        bool plain = true;
        for (const QString &f : std::as_const(folders))
            plain = plain && f != QLatin1String(".") && f != QLatin1String("..");
        QString folder = *inbox;
        if (plain && !folders.isEmpty()) {
            const QString nested = QDir(*inbox).filePath(folders.join(QLatin1Char('/')));
            // If the folders cannot be made, for example because a file has that name, the file
            // still returns, only without its folders.
            if (QDir().mkpath(nested) && QFileInfo(nested).isDir())
                folder = nested;
        }
        if (!moveOrCopy(file, ShareInbox::uniqueInboxURL(name, folder)))
            failed.append(file);
    }
    return failed;
}

namespace {
// Removes everything below `folder` but the paths in `keep` and the folders that hold them.
void removeAllBut(const QString &folder, const QStringList &keep)
{
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : infos) {
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        if (keep.contains(path))
            continue;
        // The slash keeps neighbours apart: "/b/set" must not count as the holder of
        // "/b/set2/x.pes".
        const QString below = path + QLatin1Char('/');
        const bool holdsKept =
            std::any_of(keep.begin(), keep.end(), [&below](const QString &k) { return k.startsWith(below); });
        // Links to folders are not entered, so nothing outside the batch is deleted through them.
        if (holdsKept && info.isDir() && !info.isSymLink())
            removeAllBut(path, keep);
        else
            removeItem(path);
    }
}
} // namespace

void removeShareBatch(const QString &folder, const QStringList &keep)
{
    if (keep.isEmpty()) {
        QDir(folder).removeRecursively();
        return;
    }
    // removeAllBut compares paths as text, so "a//b" and "a/b" must be brought to one form first.
    QStringList clean;
    for (const QString &k : keep)
        clean.append(QDir::cleanPath(k));
    removeAllBut(folder, clean);
}

namespace {

// Notes are hidden, so no listing of shared items ever takes one for an item.
const QString notePrefix = QStringLiteral(".on-its-way-");

std::optional<UnsureShare> readNote(const QString &note)
{
    QFile file(note);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The read is bounded. A longer note is cut, no longer parses, and is rejected below for its
    // empty file name.
    const QJsonObject o = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    UnsureShare share;
    share.note = note;
    // The file is named relative to the note's folder: nothing outside the batch is ever touched.
    const QString relative = o.value(QLatin1String("file")).toString();
    const QString folder = QFileInfo(note).absolutePath();
    share.file = QDir::cleanPath(QDir(folder).filePath(relative));
    share.sharedPath = o.value(QLatin1String("sharedPath")).toString();
    share.host = o.value(QLatin1String("host")).toString();
    share.endpoint = o.value(QLatin1String("endpoint")).toString();
    share.remotePath = o.value(QLatin1String("remotePath")).toString();
    // JSON numbers are doubles, exact for whole sizes up to 2^53. A missing size becomes -1.
    share.size = qint64(o.value(QLatin1String("size")).toDouble(-1));
    // cleanPath has resolved ".." by now, so "../x" lies outside the folder and fails the prefix
    // test.
    if (relative.isEmpty() || !share.file.startsWith(folder + QLatin1Char('/')) || share.remotePath.isEmpty())
        return std::nullopt;
    return share;
}

// Reading also tidies up: notes that no longer lead to a regular file are deleted here, so even
// hasUnsureShares can change the disk.
QList<UnsureShare> notesIn(const QString &batch)
{
    QList<UnsureShare> shares;
    const QStringList notes =
        QDir(batch).entryList({notePrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : notes) {
        const QString note = QDir(batch).filePath(name);
        const std::optional<UnsureShare> share = readNote(note);
        if (share && QFileInfo(share->file).isFile() && !QFileInfo(share->file).isSymLink())
            shares.append(*share);
        else
            QFile::remove(note); // its file went (or it is unreadable): nothing waits on it
    }
    return shares;
}

// Whether `folder` holds anything but hidden notes of the program.
bool holdsItems(const QString &folder)
{
    const Result<QStringList> items = listShareFolder(folder);
    // A listing that fails counts as holding items, since the caller deletes the folder on false.
    return !items || !items->isEmpty() ||
           !QDir(folder).entryList({notePrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden).isEmpty();
}

} // namespace

bool noteUnsureShare(const QString &batchFolder, UnsureShare &share)
{
    const QString relative = QDir(batchFolder).relativeFilePath(share.file);
    // readNote accepts only files below the note's folder, so a file elsewhere gets no note. An
    // absolute result is possible on Windows, between two drives.
    if (relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative))
        return false;
    QJsonObject o{{"file", relative},           {"sharedPath", share.sharedPath}, {"host", share.host},
                  {"endpoint", share.endpoint}, {"remotePath", share.remotePath}, {"size", double(share.size)}};
    share.note = QDir(batchFolder).filePath(notePrefix + newUuidText());
    // QSaveFile puts the note under its final name only on commit, so an interrupted write leaves
    // no half note there.
    QSaveFile file(share.note);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(o).toJson(QJsonDocument::Compact)) < 0 ||
        !file.commit()) {
        // An empty note path tells forgetUnsureShare that there is nothing to delete.
        share.note.clear();
        return false;
    }
    return true;
}

void forgetUnsureShare(const UnsureShare &share)
{
    if (!share.note.isEmpty())
        QFile::remove(share.note);
}

QList<UnsureShare> unsureShares()
{
    QList<UnsureShare> shares;
    const Result<QString> processing = shareProcessingURL();
    // Without a processing folder the list of batches is empty, and so is the result.
    const Result<QStringList> batches = processing ? listShareFolder(*processing) : Result<QStringList>(QStringList());
    if (!batches)
        return shares;
    for (const QString &batch : *batches) {
        if (QFileInfo(batch).isDir() && !QFileInfo(batch).isSymLink())
            shares += notesIn(batch);
    }
    return shares;
}

bool hasUnsureShares()
{
    return !unsureShares().isEmpty();
}

bool settleUnsureShare(const UnsureShare &share, bool arrived)
{
    // False only when the file did not arrive and could not go back to the inbox.
    bool kept = true;
    if (arrived)
        QFile::remove(share.file);
    else
        kept = returnFilesToInbox({{share.file, share.sharedPath}}).isEmpty();
    // This must come before holdsItems, which counts notes: the share's own note would otherwise
    // keep the folder forever.
    forgetUnsureShare(share);
    // The batch folder goes once nothing of it waits any more (a running batch's own folder
    // holds its items until its job removes it).
    const QString batch = QFileInfo(share.note).absolutePath();
    if (!holdsItems(batch))
        QDir(batch).removeRecursively();
    return kept;
}

void recoverShareBatches(int olderThanHours)
{
    for (const QString &batch : staleShareBatches(olderThanHours)) {
        const Result<QStringList> items = listShareFolder(batch);
        if (!items)
            continue;
        // Asked before anything moves, because a note is dropped once its file is no longer in
        // place.
        const QList<UnsureShare> unsure = notesIn(batch);
        if (unsure.isEmpty()) {
            // Items that could not be returned become the keep list, so removing the batch spares
            // them.
            removeShareBatch(batch, returnItemsToInbox(*items));
            continue;
        }
        // The files that may have arrived wait with their notes; the rest goes back, file by
        // file where a shared folder holds such a file.
        QStringList keep;
        // The note is kept along with its file; without it the file would look like an ordinary
        // item next time and go back to the inbox.
        for (const UnsureShare &share : unsure)
            keep << share.file << share.note;
        QStringList whole;
        QList<QPair<QString, QString>> files;
        for (const QString &item : *items) {
            const QString below = QDir::cleanPath(item) + QLatin1Char('/');
            // With "set/a.pes" kept, the item "set" holds it and is split into files, while
            // "other" goes back whole.
            const bool holds = std::any_of(keep.cbegin(), keep.cend(),
                                           [&](const QString &k) { return k == item || k.startsWith(below); });
            if (!holds) {
                whole.append(item);
                continue;
            }
            // The item is itself a kept file and stays.
            if (!QFileInfo(item).isDir())
                continue;
            // Files are only gathered here and moved after the loop, so the folder does not change
            // under the iterator. Links to folders are not followed.
            QDirIterator it(item, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = QDir::cleanPath(it.next());
                // The path relative to the batch, such as "set/b.pes", lets returnFilesToInbox
                // rebuild the folder "set" in the inbox.
                if (!keep.contains(file))
                    files.append({file, QDir(batch).relativeFilePath(file)});
            }
        }
        keep += returnItemsToInbox(whole);
        keep += returnFilesToInbox(files);
        removeShareBatch(batch, keep);
    }
}

std::optional<QString> writeShareTemporaryFile(const QString &name, const Bytes &data)
{
    // Made once (thread-safe), removed with everything in it when the process ends.
    static const QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("loomcast-share-XXXXXX")));
    // A slash in the name would point into a subfolder that does not exist.
    if (!folder.isValid() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString path = QDir(folder.path()).filePath(newUuidText() + QLatin1Char('_') + name);
    QFile file(path);
    // NewOnly refuses an existing file, so nothing is ever overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return std::nullopt;
    const qint64 size = qint64(data.size());
    // Buffered bytes may fail only when they reach the disk, so flush is part of the check. A
    // partial file is removed, and a returned path therefore stands for complete data.
    if (file.write(reinterpret_cast<const char *>(data.data()), size) != size || !file.flush()) {
        file.close();
        QFile::remove(path);
        return std::nullopt;
    }
    return path;
}

} // namespace loomcast
