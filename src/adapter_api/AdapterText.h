#pragma once

#include <QJsonObject>
#include <QString>

#include "common/VisibleName.h"

namespace loomcast {

// Text an adapter sends for people to read (error and status messages) as the program shows it:
// plain text on one line, without control or format characters, white space runs made one
// blank, cut to `maxAdapterTextLength` characters (the last one then "…").
QString plainAdapterText(const QString &text);

inline constexpr qsizetype maxAdapterTextLength = 300;

// `displayableName` and `maxDisplayedNameLength` (a name cut to a readable length) and
// `visibleName` (as every screen shows it) are in common/VisibleName.h.

// `object` with its message texts ("error", "message", "msg") made plain by `plainAdapterText`,
// at the top level and in the objects directly under it.
QJsonObject withPlainAdapterMessages(QJsonObject object);

} // namespace loomcast
