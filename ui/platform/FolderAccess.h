// FolderAccess: where a sandboxed desktop would hold on to access to folders the user chose.
// Plain paths are open to the program here, so the service is off: nothing is restored,
// remembered or held, and stopAll has nothing to end.
#pragma once

#include <string>
#include <vector>

namespace plimsa::ui {
class SettingsStore;
}

namespace plimsa::ui::FolderAccess {

inline bool isOn() { return false; }
// The folders whose access was restored: none.
inline std::vector<std::string> restoreAll(SettingsStore&) { return {}; }
inline void remember(const std::string&, SettingsStore&) {}
inline void stopAll() {}

}  // namespace plimsa::ui::FolderAccess
