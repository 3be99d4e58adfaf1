#pragma once

#include <QString>

// Where the programs keep their settings: the organisation "Loomcast" gives QSettings its own
// folder, so the application's file is <config>/Loomcast/Loomcast.conf instead of a file in the
// "Unknown Organization" folder that every program without an organisation name shares.
namespace loomcast::SettingsLocation {

inline constexpr char organizationName[] = "Loomcast";
inline constexpr char organizationDomain[] = "loomcast.com";
inline constexpr char applicationName[] = "Loomcast";
// The folder (inside the user's configuration folder) and the file name of the settings.
inline constexpr char folderName[] = "Loomcast";
inline constexpr char fileName[] = "Loomcast.conf";
// Where versions without an organisation name kept the application's settings.
inline constexpr char legacyFolderName[] = "Unknown Organization";

// Sets the organisation name and domain of the running program (call right after the
// application object is made, before any QSettings is used).
void apply();
// <config>/Loomcast/Loomcast.conf and the older <config>/Unknown Organization/Loomcast.conf.
QString filePath();
QString legacyFilePath();
// Copies the older file to the new place once, when only the older one exists, so a user keeps
// the settings made before. The older file is left where it is. True when a copy was made.
bool migrateLegacyFile();

} // namespace loomcast::SettingsLocation
