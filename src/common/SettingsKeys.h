#pragma once

// Keys of the user settings, spelled as stored.
namespace loomcast::SettingsKeys {

inline constexpr char windowStateVersion[] = "loomcast.windowStateVersion";
inline constexpr char menuBarHintDismissed[] = "loomcast.menuBarHintDismissed";
inline constexpr char previewEnabled[] = "loomcast.previewEnabled";
inline constexpr char pendingCacheClear[] = "loomcast.pendingCacheClear";
inline constexpr char vp4ConvertFormat[] = "loomcast.vp4ConvertFormat";
inline constexpr char defaultDeviceID[] = "loomcast.defaultDeviceID";
// Addresses of adapters the user added by hand, tried again at every scan.
inline constexpr char addedDeviceAddresses[] = "loomcast.addedDeviceAddresses";
inline constexpr char showAuxiliaryFiles[] = "loomcast.showAuxiliaryFiles";
// The local folder the last upload was chosen from, where the upload dialog opens next.
inline constexpr char lastUploadFolder[] = "loomcast.lastUploadFolder";
// Address of the maker's help pages; each topic adds its query word ("sync", "ota").
inline constexpr char helpURL[] = "loomcast.helpURL";

// Shared (app-group) settings.
inline constexpr char convertCounter[] = "lomcConvertCounter";

} // namespace loomcast::SettingsKeys
