// MenuMap: the bar, the walks over it and the rules its commands share.
#include "ui/model/menu/MenuMap.h"

#include "core/db/SetRecords.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui::MenuMap {

const std::vector<BarMenu>& bar() {
  // Holds the addresses of the lists, not copies, so each list function must return one lasting
  // vector; go(), group() and downloads() do so with a local static.
  static const std::vector<BarMenu> menus = {
      {"File", &file()}, {"Edit", &edit()},   {"View", &view()},
      {"Go", &go()},     {"Group", &group()}, {"Downloads", &downloads()},
  };
  return menus;
}

namespace {

// Appends to the caller's vector and skips built menus and dividers, which match neither branch.
// Submenus are opened whether or not they are enabled.
void collect(const std::vector<MenuItem>& items, const std::string& menu, const AppModel& model,
             std::vector<Found>& into) {
  for (const auto& item : items) {
    if (const auto* command = std::get_if<MenuCommand>(&item)) {
      into.push_back(Found{menu, *command});
    } else if (const auto* submenu = std::get_if<std::shared_ptr<const MenuSubmenu>>(&item)) {
      // Passes the bar menu's title down unchanged: a command inside a submenu of Group is still
      // listed under Group. The items are a temporary that lasts for this call, and Found holds
      // its own copy of each command.
      collect((*submenu)->items(model), menu, model, into);
    }
  }
}

}  // namespace

std::vector<Found> commands(const AppModel& model) {
  std::vector<Found> all;
  for (const auto& menu : bar()) collect(*menu.items, menu.title, model, all);
  return all;
}

std::optional<MenuCommand> command(std::string_view id, const AppModel& model) {
  for (auto& found : commands(model)) {
    // The list was built for this call alone, so the match can be moved out of it; the first one
    // wins if two commands share an id.
    if (found.command.id == id) return std::move(found.command);
  }
  return std::nullopt;
}

std::vector<std::string> titles(std::string_view menu, const AppModel& model) {
  std::vector<std::string> result;
  for (const auto& entry : bar()) {
    if (entry.title != menu) continue;
    for (const auto& item : *entry.items) {
      if (const auto* command = std::get_if<MenuCommand>(&item)) {
        result.push_back(command->title(model));
      } else if (const auto* submenu = std::get_if<std::shared_ptr<const MenuSubmenu>>(&item)) {
        result.push_back((*submenu)->title + " \u25B8");
      }
    }
    break;
  }
  return result;
}

std::string directionTitle(SetSort sort, bool ascending) {
  switch (sort) {
    case SetSort::date: return ascending ? "Oldest First" : "Newest First";
    case SetSort::name:
    case SetSort::posterName:
    case SetSort::posterEmail: return ascending ? "A to Z" : "Z to A";
    case SetSort::size: return ascending ? "Smallest First" : "Largest First";
    case SetSort::completeness: return ascending ? "Least Complete First" : "Most Complete First";
  }
  // A sort that no case names gets an empty title.
  return "";
}

bool noSheet(const AppModel& model) { return !model.sheetIsUp(); }

bool hasEngine(const AppModel& model) { return model.engine() != nullptr; }

bool canDownload(const AppModel& model) {
  if (!hasEngine(model) || model.sheetIsUp()) return false;
  // An open set page comes first and decides alone, whatever the page behind it has focused; after
  // it, the first page found showing answers.
  if (model.openSet()) return true;
  if (model.showsHome()) return model.home()->focusedRow().has_value();
  if (model.showsCards()) return model.shelves()->focusedRow().has_value();
  // Text posts are read, not queued.
  return model.showsList() && !model.showsTextPosts() && model.browser()->hasSelection();
}

}  // namespace plimsa::ui::MenuMap
