#pragma once

#include "common/Result.h"
#include "embroidery/ByteCursor.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// File work of the share pickup: moving the inbox into a batch folder, putting items that were
// not sent back into the inbox, and the private folder of converted designs. Runs off the main
// thread; no device store involved.
namespace loomcast {

struct ShareBatch
{
    QString folder;    // the batch folder ("" when the inbox was empty)
    QStringList items; // the moved items inside it, in the order they were moved
};

// Moves every item of the inbox (sorted by name, hidden ones left alone) into a new batch
// folder. An item that can be neither moved nor copied stays in the inbox; when nothing moved,
// the batch folder is removed again and `items` is empty. Fails when the inbox cannot be listed
// or the batch folder cannot be made.
Result<ShareBatch> moveInboxToBatch();

// Puts whole batch items back at the top of the inbox. Gives the items that could not be put
// back (they stay where they are).
QStringList returnItemsToInbox(const QStringList &items);
// Puts single files back into the inbox at their path inside the batch: (file, "Holiday/a.pes").
// Gives the files that could not be put back (they stay where they are).
QStringList returnFilesToInbox(const QList<QPair<QString, QString>> &files);

// Removes the batch folder `folder`, except the paths in `keep` (items that were neither sent
// nor put back) and the folders above them: such an item is never deleted.
void removeShareBatch(const QString &folder, const QStringList &keep);

// A shared file on its way to an adapter. Before it goes out, a hidden note beside it in its batch
// folder says where it went; the note goes when the adapter has answered. A file whose answer
// never came (the program ended, the adapter stopped answering) may have arrived: it waits in its
// batch folder, with its note, until the adapter's listing tells whether it is there, so that no
// file is sent twice.
struct UnsureShare
{
    QString note;       // the note's path (set by `noteUnsureShare`)
    QString file;       // the shared file, in its batch folder
    QString sharedPath; // its path as shared ("Holiday/a.pes")
    QString host;       // the adapter's key in the job list
    QString endpoint;   // the address it was sent to
    QString remotePath; // where it goes on the adapter
    qint64 size = -1;   // the bytes sent (of the converted design when it was converted)
};
// Writes the note of `share` into `batchFolder`; false when it could not be written.
bool noteUnsureShare(const QString &batchFolder, UnsureShare &share);
// The adapter answered: the note goes (the file is the caller's to handle).
void forgetUnsureShare(const UnsureShare &share);
// The notes of every batch folder whose file is still there (a note without its file goes).
QList<UnsureShare> unsureShares();
bool hasUnsureShares();
// The adapter's listing told: a file that `arrived` goes, any other goes back into the inbox
// (false when it could not be put back: it stays, without its note). Then the note goes, and
// the batch folder too once it holds nothing more.
bool settleUnsureShare(const UnsureShare &share, bool arrived);

// The items of the stale batch folders (`staleShareBatches`) go back into the inbox, except the
// files of notes (`UnsureShare`), which wait where they are; each folder goes once nothing in it
// is left to put back.
void recoverShareBatches(int olderThanHours);

// Writes `data` as "<UUID>_<name>" into the process's private temporary folder (0700, removed
// when the process ends). Nothing when it cannot be written.
std::optional<QString> writeShareTemporaryFile(const QString &name, const Bytes &data);

} // namespace loomcast
