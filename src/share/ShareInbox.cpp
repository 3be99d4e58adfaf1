#include "ShareInbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace loomcast::ShareInbox {

namespace {

Error copyError(const QString &source, const QString &reason)
{
    return Error(Error::Kind::Io, QStringLiteral("“%1” could not be copied: %2").arg(source, reason));
}

VoidResult copyItem(const QString &source, const QString &destination)
{
    const QFileInfo info(source);
    if (info.isDir() && !info.isSymLink()) {
        if (!QDir().mkdir(destination))
            return fail(copyError(source, QStringLiteral("the folder could not be created")));
        const QDir from(source);
        const QStringList entries =
            from.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            VoidResult r = copyItem(from.filePath(entry), QDir(destination).filePath(entry));
            if (!r)
                return r;
        }
        return {};
    }
    QFile file(source);
    if (!info.exists() || !file.copy(destination))
        return fail(copyError(source, info.exists() ? file.errorString() : QStringLiteral("no such file")));
    return {};
}

} // namespace

QString uniqueInboxURL(const QString &name, const QString &inbox)
{
    QString single = QFileInfo(name).fileName();
    if (single.isEmpty())
        single = QStringLiteral("shared-file");
    const QDir dir(inbox);
    if (!QFileInfo::exists(dir.filePath(single)) && !QFileInfo(dir.filePath(single)).isSymLink())
        return dir.filePath(single);
    // The last extension only: archive.tar.gz -> archive.tar-2.gz.
    const qsizetype dot = single.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot < single.size() - 1;
    const QString base = hasExtension ? single.left(dot) : single;
    const QString extension = hasExtension ? single.mid(dot + 1) : QString();
    for (qint64 n = 2;; ++n) {
        const QString candidate =
            base + u'-' + QString::number(n) + (extension.isEmpty() ? QString() : u'.' + extension);
        const QString path = dir.filePath(candidate);
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

Result<QStringList> copyIntoInbox(const QStringList &sources, const QString &inbox)
{
    QStringList copied;
    for (const QString &source : sources) {
        const QString destination = uniqueInboxURL(QFileInfo(QDir::cleanPath(source)).fileName(), inbox);
        VoidResult r = copyItem(source, destination);
        if (!r)
            return std::unexpected(r.error());
        copied << destination;
    }
    return copied;
}

} // namespace loomcast::ShareInbox
