#pragma once

#include <QJsonObject>
#include <QString>

namespace loomcast {

// Text an adapter sends for people to read (error and status messages) as the program shows it:
// plain text on one line, without control or format characters, white space runs made one
// blank, cut to `maxAdapterTextLength` characters (the last one then "…").
QString plainAdapterText(const QString &text);

inline constexpr qsizetype maxAdapterTextLength = 300;

// A name from outside (an entry of an adapter's listing, a piece of a remote path, an archive's
// entry) as the screens show it. No file system holds a name longer than `maxDisplayedNameLength`
// characters, so a longer one is a fault or an attack: it keeps its start and its end (the
// extension) with "…" between them and is at most `maxDisplayedNameLength` characters long, before any
// layout measures it. Requests go by the item's path, which stays whole.
QString displayableName(const QString &name);

inline constexpr qsizetype maxDisplayedNameLength = 1024;

// `object` with its message texts ("error", "message", "msg") made plain by `plainAdapterText`,
// at the top level and in the objects directly under it.
QJsonObject withPlainAdapterMessages(QJsonObject object);

} // namespace loomcast
