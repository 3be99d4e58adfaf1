// The built-in extension sets and the companion-file rules over a folder listing.
#include "FileBrowserStore.h"

#include "RemoteNames.h"

namespace loomcast {

namespace {

// Entries must be written in lower case, because lookups go through lowerExtension() and the set
// compares exactly.
QSet<QString> setOf(std::initializer_list<const char *> entries)
{
    QSet<QString> set;
    for (const char *e : entries)
        set.insert(QString::fromLatin1(e));
    return set;
}

// The key that ties a design to its companions: "Rose.PES" and "rose.inf" both give "rose".
QString lowerBase(const QString &name)
{
    return RemoteNames::split(name).base.toLower();
}

QString lowerExtension(const QString &name)
{
    return RemoteNames::split(name).extension.toLower();
}

} // namespace

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// No entry appears among the embroidery extensions, so a file is never both design and companion.
const QSet<QString> &FileBrowserStore::companionExtensions()
{
    static const QSet<QString> set = setOf({"bmp", "col", "dat", "edr", "fdr", "inf", "jpg", "png", "rgb"});
    return set;
}

// A subset of the companion extensions, so these images also travel with their design.
const QSet<QString> &FileBrowserStore::previewImageExtensions()
{
    static const QSet<QString> set = setOf({"bmp", "jpg", "png"});
    return set;
}

const QSet<QString> &FileBrowserStore::embroideryExtensions()
{
    static const QSet<QString> set =
        setOf({"dsb", "dst", "dsz", "emd", "exp", "hus", "jef", "ksm", "pcd", "pec", "pes",
               "pmv", "sew", "shv", "t01", "tap", "u01", "vip", "vp3", "vp4", "xxx", "zsk"});
    return set;
}

const QSet<QString> &FileBrowserStore::fallbackUploadExtensions()
{
    // The sum is a new set; the two sets it is built from stay unchanged.
    static const QSet<QString> set = embroideryExtensions() + companionExtensions();
    return set;
}

// With "rose.pes" selected beside "rose.inf" and "rose.dst", the result is "rose.pes" and
// "rose.inf". The second design joins only if it is selected too.
QList<RemoteFileItem> FileBrowserStore::withCompanions(const QSet<QString> &selectedPaths,
                                                       const QList<RemoteFileItem> &listing)
{
    // Holds pointers into `listing`, which must not change while the groups are in use.
    QHash<QString, QList<const RemoteFileItem *>> groups;
    for (const RemoteFileItem &item : listing) {
        if (!item.isDirectory)
            groups[lowerBase(item.name)].append(&item);
    }
    QList<RemoteFileItem> result;
    QSet<QString> taken;
    // Two selected designs with one base name share their companions, so a path is taken only
    // once.
    auto take = [&](const RemoteFileItem &item) {
        if (!taken.contains(item.path)) {
            taken.insert(item.path);
            result.append(item);
        }
    };
    // The set has no fixed order, so callers must not rely on the order of the result.
    for (const QString &path : selectedPaths) {
        auto found = std::find_if(listing.cbegin(), listing.cend(),
                                  [&](const RemoteFileItem &item) { return item.path == path; });
        // Folders and paths no longer listed are left out; callers that accept folders collect
        // them on their own.
        if (found == listing.cend() || found->isDirectory)
            continue;
        // A selected file that is not a design comes alone: choosing "rose.inf" does not bring
        // "rose.pes".
        if (!embroideryExtensions().contains(lowerExtension(found->name))) {
            take(*found);
            continue;
        }
        // The group contains the design itself, which passes the test because its own path is
        // selected.
        for (const RemoteFileItem *member : groups.value(lowerBase(found->name))) {
            if (companionExtensions().contains(lowerExtension(member->name)) || selectedPaths.contains(member->path))
                take(*member);
        }
    }
    return result;
}

// Ignores letter case in both base and extension, and returns the first match in listing order.
std::optional<QString> FileBrowserStore::companionPath(const RemoteFileItem &item, const QString &extension,
                                                       const QList<RemoteFileItem> &listing)
{
    const QString base = lowerBase(item.name);
    const QString wanted = extension.toLower();
    for (const RemoteFileItem &other : listing) {
        if (!other.isDirectory && lowerBase(other.name) == base && lowerExtension(other.name) == wanted)
            return other.path;
    }
    return std::nullopt;
}

// The reverse lookup, from companion to design. If several designs share the base name, the first
// one listed is named as the owner.
std::optional<QString> FileBrowserStore::companionOwnerName(const RemoteFileItem &item,
                                                            const QList<RemoteFileItem> &listing)
{
    if (!companionExtensions().contains(lowerExtension(item.name)))
        return std::nullopt;
    const QString base = lowerBase(item.name);
    for (const RemoteFileItem &other : listing) {
        if (!other.isDirectory && lowerBase(other.name) == base &&
            embroideryExtensions().contains(lowerExtension(other.name)))
            return other.name;
    }
    return std::nullopt;
}

} // namespace loomcast
