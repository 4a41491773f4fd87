// DownloadsMenu: the menu of the Downloads list. With ids, the commands that act on those
// downloads, each enabled by the downloads model's rule at the moment the menu is built; a
// chosen command first makes the menu's downloads the selection, then performs. Without ids,
// the list-wide commands and the folder tools (FolderToolItems). The same menu serves the
// list's context menu and the "More" menu of its bar.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

class QMenu;

namespace plimsa::ui {

class AppModel;

class DownloadsMenu {
 public:
  using Ids = std::set<std::int64_t>;
  // Adds the items for `ids` to `menu`.
  static void fill(QMenu& menu, const std::shared_ptr<AppModel>& model, const Ids& ids);
};

class FolderToolItems {
 public:
  static void fill(QMenu& menu, const std::shared_ptr<AppModel>& model);
};

}  // namespace plimsa::ui
