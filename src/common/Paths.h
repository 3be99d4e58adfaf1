#pragma once

#include <QString>

namespace loomcast::Paths {

// The program's own data folder ("Loomcast" in the user's data folder). Created on demand.
QString applicationSupport();

// The program's configuration folder ("Loomcast" in the user's configuration folder).
QString configFolder();

// The program's cache folder ("Loomcast" in the user's cache folder; the previews live in it).
QString cacheFolder();

inline constexpr char appGroupIdentifier[] = "group.com.loomcast.macos";
// The app-group container (`appGroupIdentifier` in the user's data folder), which holds the share
// inbox; empty when the system names no data folder.
QString appGroupContainer();

// Each of these is the one place that names its folder: the programs that use a folder and the
// uninstaller that removes it ask the same function. (The staging folder is the helper's:
// HelperProtocol::stagingFolderForUid.)

// The running program's single-instance socket: "loomcast-<user id>.socket" in the runtime
// folder (the temporary folder when there is none). A later start of the program and the share
// command send one line there ("activate", "open <url>") and read "ok" back.
QString instanceSocket();

// Creates `path` (and parents) if needed; true when it exists afterwards.
bool ensureFolder(const QString &path);

} // namespace loomcast::Paths
