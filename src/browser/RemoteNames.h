#pragma once

#include <QString>

#include <optional>

// Remote paths are folder names joined by "/", relative to the adapter's storage root, which is
// the empty string. These pure functions split and join them and judge names typed by the user
// or listed by an adapter.
namespace loomcast::RemoteNames {

// `name` inside `folder`: "folder/name", or `name` alone in the root.
QString join(const QString &folder, const QString &name);
// Everything before the last "/" ("a/b/c.pes" -> "a/b"; "c.pes" -> "").
QString parentPath(const QString &path);
// Everything after the last "/" ("a/b/c.pes" -> "c.pes").
QString lastComponent(const QString &path);

// A file name split at its last "." into base name and extension (without the dot). A name
// without a dot, or whose only dot leads it (".inf"), has no extension.
struct SplitName
{
    QString base;
    QString extension;
};
SplitName split(const QString &name);

// Why `name` cannot name a new or renamed item: empty, ".", "..", holding "/" or a control
// character. Nothing when it can.
std::optional<QString> refusalFor(const QString &name);

// Whether `name` holds a character above U+007F.
bool hasNonAscii(const QString &name);

// The local file name for a listed remote name: the part after its last "/" with every control
// character, bidirectional control and other invisible format character replaced by "_", as web
// browsers save such names, so that a file manager shows the name as what it is. Nothing when
// that part is empty, "." or "..".
std::optional<QString> localFileName(const QString &remoteName);

} // namespace loomcast::RemoteNames
