#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

namespace loomcast {

// One local file to send: the user's own file or a file converted for this upload (`temporary`,
// made in the batch's private folder and deleted with it), the remote folder that receives it
// and its name there.
struct UploadTask
{
    QUrl localURL;
    QString remoteDir;
    QString filename;
    bool temporary = false;

    bool operator==(const UploadTask &) const = default;
};

// Turning what the user chose into files to send. Pure functions of the local file system; they
// may run on any thread.
namespace UploadPreparation {

// Companion files (thread lists, pictures) beside the chosen designs that the adapter accepts,
// in discovery order, each once, none of them chosen already. Hidden files are never offered.
QList<QUrl> findLocalCompanions(const QList<QUrl> &urls, const QSet<QString> &allowedExtensions);

// The files to send for the chosen files and folders: a chosen file as it is (when its type is
// allowed), a chosen folder walked with its own name kept as the first remote folder. Hidden
// entries and links to folders inside a chosen folder are skipped; the walk is sorted by path.
// ZIP archives found in a chosen folder that the adapter does not take as files go to `archives`
// (when given), each with the remote folder it was found in, for the import sheet.
QList<UploadTask> makeUploadTasks(const QList<QUrl> &urls, const QString &targetPath,
                                  const QSet<QString> &allowedExtensions, QList<UploadTask> *archives = nullptr);

// The tasks with each VP4 design replaced by its conversion to `format` ("pes", or "exp"
// followed by its INF thread list), written into `workFolder` (a private folder of the batch)
// and named uniquely among all names of the upload. A task that cannot be converted stays.
QList<UploadTask> convertVP4Tasks(const QList<UploadTask> &tasks, const QString &format, const QString &workFolder);

} // namespace UploadPreparation

} // namespace loomcast
