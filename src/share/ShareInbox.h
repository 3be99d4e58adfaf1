#pragma once

#include "common/Result.h"

#include <QString>
#include <QStringList>

// Copying shared files into the share inbox, where the program picks them up.
namespace loomcast::ShareInbox {

// Where a shared item named `name` goes in `inbox`: the name itself when nothing of that name is
// there, else "base-N.ext" (or "base-N") with the smallest free N from 2. An empty name becomes
// "shared-file"; only the last path component of `name` is used.
QString uniqueInboxURL(const QString &name, const QString &inbox);

// A name that is not valid UTF-8 text with each byte that breaks it replaced by "_" (the adapter
// takes names as UTF-8 text); a valid name unchanged.
QByteArray validTextName(const QByteArray &name);

// What one share put into the inbox and what it left out.
struct ShareReport
{
    // One item sent under another name than its own.
    struct Renamed
    {
        QString source; // the item's path, for reading (each byte that is not text as "\xNN")
        QString name;   // the name it arrives under
    };
    QStringList copied;        // destinations in the inbox, in the order of the sources
    QStringList leftOutLinks;  // links found inside shared folders (not followed)
    QStringList leftOutOthers; // neither a regular file nor a folder (pipes, sockets, devices)
    QList<Renamed> renamed;    // items whose names are not valid text (`validTextName`)
};

// Copies each file or folder (folders whole) into the inbox under a unique name, in order, all or
// nothing: everything is copied into a private hidden folder inside the inbox first and moved
// into place only when every copy is complete, each item in one rename that never replaces
// anything (so two shares at once both succeed, with distinct names). A failure leaves nothing.
// Only regular files and folders are copied; a path given here is followed when it is a link,
// while links inside a shared folder are not; what was left out is reported.
// Sources are paths as the system gives them (bytes, which need not be text); a name that is not
// valid text arrives under `validTextName` of it, made unique beside the other names of its
// folder, and is reported. The private folders of earlier shares that were killed mid-copy are
// removed first (`removeLeftoverStaging`).
Result<ShareReport> copyIntoInbox(const QList<QByteArray> &sources, const QString &inbox);
Result<ShareReport> copyIntoInbox(const QStringList &sources, const QString &inbox);

// Gives every entry below `folder` whose name is not valid text (put there by another program)
// `validTextName` of it, made unique beside the other names of its folder (which keep theirs);
// links are not followed and hidden entries directly in `folder` (the private folders of running
// shares) are left alone. So every design that arrived can be opened by its name and sent.
// One line per rename ("<old name as readableName> -> <new path>").
QStringList giveTextNames(const QString &folder);

// Removes the private folders that shares killed mid-copy left in `inbox`: those whose share no
// longer runs, and any unchanged for more than a day. Those of running shares stay.
void removeLeftoverStaging(const QString &inbox);

} // namespace loomcast::ShareInbox
