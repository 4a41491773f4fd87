// MenuMap: the menu bar as tables of commands, submenus, built menus and dividers, six lists
// in bar order (File, Edit, View, Go, Group, Downloads). The lists are made once, on first
// use, and never change; what varies (titles, enabled and checked states, the Sort By and
// Show All items) comes from the functions inside them, read from the model each time. The
// Qt menu bar draws these lists; the self-check and the tests walk them without a window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/model/menu/MenuCommand.h"

namespace plimsa {
enum class SetSort;
enum class DownloadTool;
}  // namespace plimsa

namespace plimsa::ui {

class AppModel;

namespace MenuMap {

const std::vector<BarMenu>& bar();
const std::vector<MenuItem>& file();
const std::vector<MenuItem>& edit();
const std::vector<MenuItem>& view();
const std::vector<MenuItem>& go();
const std::vector<MenuItem>& group();
const std::vector<MenuItem>& downloads();
// The folder tools the Downloads menu ends with, in order.
const std::vector<DownloadTool>& folderTools();

struct Found {
  std::string menu;
  MenuCommand command;
};
// Every command of the bar for the model, depth first, submenus as they are now.
std::vector<Found> commands(const AppModel& model);
std::optional<MenuCommand> command(std::string_view id, const AppModel& model);
// The top-level titles of a bar menu: commands by title, submenus with " ▸", built menus and
// dividers left out; empty for a menu not in the bar.
std::vector<std::string> titles(std::string_view menu, const AppModel& model);
std::string directionTitle(SetSort sort, bool ascending);

// The rules the commands share, read from the model.
bool noSheet(const AppModel& model);
bool hasEngine(const AppModel& model);
// What is selected can be queued for download: a set page, selected rows or a focused card.
bool canDownload(const AppModel& model);

}  // namespace MenuMap
}  // namespace plimsa::ui
