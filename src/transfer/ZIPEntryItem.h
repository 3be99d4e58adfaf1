#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <string_view>

namespace loomcast {

// One selectable file of a local ZIP archive, as listed by ZIPReader::entries().
//
// `relativePath` (and so `filename` and `directory`) is the name exactly as the archive stores it,
// for display and as the key for ZIPReader::extract(). It is outside input: before any part of it
// is used to build a local or remote path, check hasSafePath().
struct ZIPEntryItem
{
    QUuid id;             // fresh for every listing
    QString filename;     // last path component
    QString directory;    // path without its last component; empty at the top level
    QString relativePath; // the path as stored in the archive

    friend bool operator==(const ZIPEntryItem &, const ZIPEntryItem &) = default;

    // False when the stored path could escape or confuse a folder built from it: an absolute
    // path, a ".." component, a backslash, or a control character anywhere.
    bool hasSafePath() const { return isSafeEntryPath(relativePath); }

    static bool isSafeEntryPath(const QString &path);

    // The item for a stored path, or nothing when the listing leaves the path out: folders, the
    // "__MACOSX/" tree, hidden files, and files whose lower-cased extension is not allowed.
    static std::optional<ZIPEntryItem> fromPath(const QString &path, const QSet<QString> &allowedExtensions);

    // A stored name as text: UTF-8 when the archive flags it so, else ISO Latin-1. Nothing when the
    // bytes are not valid UTF-8 or the name is empty.
    static std::optional<QString> decodeName(std::string_view raw, bool utf8);

    // How a sort went: for tests and benchmarks.
    struct DisplaySort
    {
        qsizetype keysMade = 0; // collator sort keys made
        bool redone = false;    // the quick order was not the collator's, and the list was sorted again
    };

    // Sorts like a file manager, in the order of the user's language: case-insensitive, digits by
    // numeric value; ties broken by the exact path so the order never depends on the archive's
    // hash order. Printable ASCII names are compared without the collator, and the outcome checked
    // against it.
    static DisplaySort sortForDisplay(QList<ZIPEntryItem> &items);
};

size_t qHash(const ZIPEntryItem &item, size_t seed = 0) noexcept;

} // namespace loomcast
