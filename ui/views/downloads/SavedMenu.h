// SavedMenu: the Saved list's context menu. With ids, the actions that apply to saved
// downloads ("Open" only for one), each enabled by the downloads model's Saved rule when the
// menu is built; a chosen item makes the menu's rows the selection, then performs. Without
// ids (a click on empty space), only "Clear Saved List…".
#pragma once

#include <cstdint>
#include <memory>
#include <set>

class QMenu;

namespace plimsa::ui {

class AppModel;

class SavedMenu {
 public:
  static void fill(QMenu& menu, const std::shared_ptr<AppModel>& model, const std::set<std::int64_t>& ids);
};

}  // namespace plimsa::ui
