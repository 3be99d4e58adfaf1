#pragma once

#include <QString>

namespace loomcast::Paths {

// The program's own data folder ("Loomcast" in the user's data folder). Created on demand.
QString applicationSupport();

// The program's configuration folder ("Loomcast" in the user's configuration folder).
QString configFolder();

// Creates `path` (and parents) if needed; true when it exists afterwards.
bool ensureFolder(const QString &path);

} // namespace loomcast::Paths
