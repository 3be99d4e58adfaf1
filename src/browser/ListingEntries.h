#pragma once

// What of an adapter's folder listing the browser shows. The entries are the adapter's word, and
// every request about one goes by its path, so only entries that truly sit in the listed folder
// are kept: a name that is empty, "." or "..", holds "/", or whose path is not the folder's path
// joined with that name could send a later open, delete or move somewhere else. An entry listed
// twice (the same path) is shown once. Pure and thread-safe: the browser runs it off the main
// thread, since a listing may hold hundreds of thousands of entries.
//
//     UsableListing shown = usableListing(std::move(reply.items), folder);
//     shown.leftOut; // said once under the listing

#include "adapter_api/FileRecords.h"

#include <QList>
#include <QString>

namespace loomcast {

struct UsableListing
{
    // Folders first, then names in the user's locale ignoring case; equal names keep their order.
    QList<RemoteFileItem> items;
    // Entries left out for their name or path (duplicates are not counted: they are shown once).
    qsizetype leftOut = 0;
};

// Whether `item` is an entry of `folder` that requests may name: see above.
bool isUsableEntry(const RemoteFileItem &item, const QString &folder);

UsableListing usableListing(QList<RemoteFileItem> items, const QString &folder);

// What the browser says under a listing that left entries out: "1 entry with an unusable name
// is not shown." / "N entries with unusable names are not shown."; nothing for 0.
QString leftOutSentence(qsizetype count);

} // namespace loomcast
