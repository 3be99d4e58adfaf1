/*
 * Reduces a folder listing to the entries that lie directly in that folder, then sorts them for
 * display. Each entry is checked against the folder, repeats are dropped by path, and the rejected
 * ones are counted so that a sentence can report them.
 */
#include "ListingEntries.h"

#include "common/VisibleName.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QSet>

#include <algorithm>

namespace loomcast {

bool isUsableEntry(const RemoteFileItem &item, const QString &folder)
{
    // The name as the adapter sent it is the path's last part: `item.name` is cut for screens
    // when it is longer than any file system allows.
    const qsizetype prefix = folder.isEmpty() ? 0 : folder.size() + 1;
    // For folder "a/b" the prefix is 4: "a/b/c" passes, while "a/bcd" has "c" at index 3 and
    // fails. The size test comes first and keeps that index in range.
    if (item.path.size() <= prefix || (prefix > 0 && (!item.path.startsWith(folder) || item.path[prefix - 1] != u'/')))
        return false;
    const QString name = item.path.mid(prefix);
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        return false;
    // The shown name must follow from the path, or a row could show one name while requests act on
    // another.
    return displayableName(name) == item.name;
}

UsableListing usableListing(QList<RemoteFileItem> items, const QString &folder)
{
    UsableListing out;
    QSet<QString> seen;
    seen.reserve(items.size());
    QList<RemoteFileItem> kept;
    kept.reserve(items.size());
    for (RemoteFileItem &item : items) {
        if (!isUsableEntry(item, folder)) {
            ++out.leftOut;
            continue;
        }
        if (seen.contains(item.path))
            continue;
        // The path is recorded before the next line moves the item away.
        seen.insert(item.path);
        kept.append(std::move(item));
    }
    items = {};

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(kept.begin(), kept.end(), [&](const RemoteFileItem &a, const RemoteFileItem &b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return collator.compare(a.name, b.name) < 0;
    });
    out.items = std::move(kept);
    return out;
}

QString leftOutSentence(qsizetype count)
{
    if (count <= 0)
        return {};
    if (count == 1)
        return QCoreApplication::translate("FileBrowserStore", "1 entry with an unusable name is not shown.");
    return QCoreApplication::translate("FileBrowserStore", "%1 entries with unusable names are not shown.")
        .arg(QLocale().toString(count));
}

} // namespace loomcast
