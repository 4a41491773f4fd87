// FileManager: the desktop's file manager as the downloads model uses it. The model hands it
// paths; the platform's service (DesktopFileManager) asks the file manager over D-Bus and
// falls back to opening a folder. Called on the main executor.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plimsa::ui {

class FileManager {
 public:
  // Told, with the folder that holds what was asked for, when the desktop has nothing that
  // shows folders, so that the user reads where the files are instead of seeing nothing.
  using Unshown = std::function<void(const std::string& folder)>;

  virtual ~FileManager() = default;
  // One window with these items (absolute paths) selected.
  virtual void showItems(const std::vector<std::string>& paths, Unshown unshown) = 0;
  // A window on the folder; a path that is not a folder opens nothing, so no file is ever
  // opened or run from here.
  virtual void openFolder(const std::string& folder, Unshown unshown) = 0;
};

}  // namespace plimsa::ui
