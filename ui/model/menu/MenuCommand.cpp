/*
 * Evaluates and runs a menu command against the application model. menuCommand fills in all four
 * functions, so the table builders replace only the rules they need; state asks those rules for
 * display, and perform asks the enabled rule once more before it runs.
 */
#include "ui/model/menu/MenuCommand.h"

#include "ui/model/app/AppModel.h"

namespace plimsa::ui {

MenuCommand::State MenuCommand::state(const AppModel& model) const {
  State state;
  state.enabled = enabledFor(model);
  state.checked = checks && checkedFor(model);
  return state;
}

Task<void> MenuCommand::perform(MenuCommand command, std::shared_ptr<AppModel> model) {
  // A null model ends here too, before the rule is given a reference to it.
  if (!model || !command.enabledFor(*model)) co_return;
  co_await command.run(std::move(model));
}

MenuCommand menuCommand(std::string id, std::string title, std::optional<MenuKey> key, bool checks, bool showsWindow,
                        MenuCommand::Run run) {
  MenuCommand command;
  command.id = std::move(id);
  command.key = std::move(key);
  command.checks = checks;
  command.showsWindow = showsWindow;
  command.titleFor = [title = std::move(title)](const AppModel&) { return title; };
  command.enabledFor = [](const AppModel&) { return true; };
  command.checkedFor = [](const AppModel&) { return false; };
  command.run = std::move(run);
  return command;
}

}  // namespace plimsa::ui
