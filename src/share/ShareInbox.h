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

// What one share put into the inbox and what it left out.
struct ShareReport
{
    QStringList copied;        // destinations in the inbox, in the order of the sources
    QStringList leftOutLinks;  // links found inside shared folders (not followed)
    QStringList leftOutOthers; // neither a regular file nor a folder (pipes, sockets, devices)
};

// Copies each file or folder (folders whole) into the inbox under a unique name, in order, all or
// nothing: everything is copied into a private hidden folder inside the inbox first and moved
// into place only when every copy is complete, each item in one rename that never replaces
// anything (so two shares at once both succeed, with distinct names). A failure leaves nothing.
// Only regular files and folders are copied; a path given here is followed when it is a link,
// while links inside a shared folder are not; what was left out is reported.
Result<ShareReport> copyIntoInbox(const QStringList &sources, const QString &inbox);

} // namespace loomcast::ShareInbox
