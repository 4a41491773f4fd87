// MenuCommand: one command of the menu bar as data: a stable identifier, an optional key,
// whether it shows a check mark, whether it needs the main window, and four functions over
// the application model (title, enabled, checked, run). A command is an immutable value,
// copied freely; what it captured (a title, a sort key, a download action) travels with it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "ui/model/menu/MenuKey.h"

namespace plimsa::ui {

class AppModel;

struct MenuCommand {
  using Title = std::function<std::string(const AppModel&)>;
  using Rule = std::function<bool(const AppModel&)>;
  // Runs on the main executor; perform() keeps its copy of the command, and so what the run
  // captured, until the run has ended.
  using Run = std::function<Task<void>(std::shared_ptr<AppModel>)>;

  std::string id;
  std::optional<MenuKey> key;
  bool checks = false;
  bool showsWindow = false;
  Title titleFor;
  Rule enabledFor;
  Rule checkedFor;
  Run run;

  struct State {
    bool enabled = true;
    bool checked = false;
    friend bool operator==(const State&, const State&) = default;
  };

  std::string title(const AppModel& model) const { return titleFor(model); }
  // The checked rule is asked only of a command that shows a mark.
  State state(const AppModel& model) const;
  // Asks the enabled rule again, then runs; nothing when the command is disabled by now.
  static Task<void> perform(MenuCommand command, std::shared_ptr<AppModel> model);

  // The same command with another rule or title, for building the tables.
  MenuCommand when(Rule rule) && {
    enabledFor = std::move(rule);
    return std::move(*this);
  }
  MenuCommand marked(Rule rule) && {
    checkedFor = std::move(rule);
    return std::move(*this);
  }
  MenuCommand titled(Title title) && {
    titleFor = std::move(title);
    return std::move(*this);
  }
};

// A command with a constant title, always enabled and never checked, running `run`.
MenuCommand menuCommand(std::string id, std::string title, std::optional<MenuKey> key, bool checks, bool showsWindow,
                        MenuCommand::Run run);

// Ready-made menus another part of the interface draws.
enum class BuiltMenu { updateAmount, largeGroup };

struct MenuSubmenu;

// One entry of a menu list.
struct MenuDivider {
  friend bool operator==(const MenuDivider&, const MenuDivider&) = default;
};
using MenuItem = std::variant<MenuCommand, std::shared_ptr<const MenuSubmenu>, BuiltMenu, MenuDivider>;

// A submenu whose items are computed from the model each time they are asked for.
struct MenuSubmenu {
  std::string title;
  MenuCommand::Rule enabledFor;
  std::function<std::vector<MenuItem>(const AppModel&)> itemsFor;

  bool enabled(const AppModel& model) const { return enabledFor(model); }
  std::vector<MenuItem> items(const AppModel& model) const { return itemsFor(model); }
};

struct BarMenu {
  std::string title;
  const std::vector<MenuItem>* items;
};

}  // namespace plimsa::ui
