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
// The items of the stale batch folders (`staleShareBatches`) go back into the inbox; each folder
// goes once nothing in it is left to put back.
void recoverShareBatches(int olderThanHours);

// Writes `data` as "<UUID>_<name>" into the process's private temporary folder (0700, removed
// when the process ends). Nothing when it cannot be written.
std::optional<QString> writeShareTemporaryFile(const QString &name, const Bytes &data);

} // namespace loomcast
