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

// Copies each file or folder (folders whole) into the inbox under a unique name, in order. Stops
// at the first failure; what was copied before stays. Gives the destinations.
Result<QStringList> copyIntoInbox(const QStringList &sources, const QString &inbox);

} // namespace loomcast::ShareInbox
