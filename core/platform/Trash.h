// Trash: moving a file or folder into the user's Trash as freedesktop.org desktops keep it,
// so that the file manager can list and restore it. An item on the home folder's file
// system goes to the home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash); an item
// on another mount goes to "$topdir/.Trash-$uid" at the top of that mount. Each item gets
// "info/<name>.trashinfo" (written first, which reserves the name) and is renamed into
// "files/<name>". A mount's trash must be a folder of this user that no one else may
// enter; one that is not is refused, never repaired. An item is never copied across file
// systems and never deleted: when it cannot be renamed into a trash on its own file system,
// TrashError says so and the item stays where it is. Links are trashed as links.
//
// Blocking: call from work handed to Offload::run.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "core/base/Error.h"

namespace plimsa {

// How the housekeeping discards an item: moves it to a trash, or throws and leaves it.
using TrashAction = std::function<void(const std::string& path)>;

class TrashError final : public Error {
 public:
  TrashError(int code, const std::string& path);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class Trash {
 public:
  // `homeTrash`: the home trash folder; empty for the user's own (from the environment).
  explicit Trash(std::string homeTrash = {});

  // Moves the item into the trash of its file system; returns the path it now has.
  std::string trash(const std::string& path) const;

  // This trash as an action.
  TrashAction action() const {
    return [trash = *this](const std::string& path) { trash.trash(path); };
  }

  // The home trash of this user: $XDG_DATA_HOME/Trash, else $HOME/.local/share/Trash.
  static std::string userHomeTrash();
  // "%"-escapes a path for the Path key: everything but unreserved characters and "/".
  static std::string escapePath(const std::string& path);
  // The .trashinfo text of an item deleted at `when` (local time).
  static std::string infoText(const std::string& keyPath, std::time_t when);

 private:
  std::string homeTrash_;
};

}  // namespace plimsa
