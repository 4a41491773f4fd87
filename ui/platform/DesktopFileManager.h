// DesktopFileManager: the desktop's file manager, asked over D-Bus
// (org.freedesktop.FileManager1: ShowItems selects items in one window, ShowFolders opens
// a window on a folder). When no file manager answers there, the deepest folder that holds
// the items is opened instead, through the desktop's opener. Only folders are ever handed
// to the opener, so nothing downloaded is opened or run by another program from here.
//
// Used on the GUI thread; the calls do not wait for the file manager.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/model/downloads/FileManager.h"

namespace plimsa::ui {

class DesktopFileManager final : public FileManager {
 public:
  // Opens a window on a folder; true when it did.
  using FolderOpener = std::function<bool(const std::string& folder)>;

  // `busAddress`: the bus to ask, the user's session bus when empty. `opener`: the
  // desktop's opener when none.
  explicit DesktopFileManager(std::string busAddress = {}, FolderOpener opener = {});
  ~DesktopFileManager() override;

  void showItems(const std::vector<std::string>& paths, Unshown unshown) override;
  void openFolder(const std::string& folder, Unshown unshown) override;

  // The deepest folder that holds every item ("/" at worst); empty for no items.
  static std::string commonFolder(const std::vector<std::string>& paths);

 private:
  struct Bus;
  void ask(const char* method, const std::vector<std::string>& paths, std::string fallback, Unshown unshown);

  std::unique_ptr<Bus> bus_;
  FolderOpener opener_;
};

}  // namespace plimsa::ui
