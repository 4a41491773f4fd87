// The menu table without a window: its keys in the desktop's form and their rules, the
// titles of the menus, the Sort By submenu, and the enabled, checked and run rules of the
// commands over real models in several states.
#include <gtest/gtest.h>

#include <set>

#include "core/db/SetRecords.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadAction.h"
#include "ui/model/menu/MenuMap.h"

namespace plimsa::ui::test {
namespace {

using MenuMapTest = AppModelTest;

// Looks commands up by identifier in the menu table, evaluates their key, title and state against
// an application model, and performs some of them to see the model change. The model comes from
// make(), which has no engine yet, or from started(), which has one. State and title are worked
// out from the model at each call, so the tests change the sidebar, a sheet or a group and simply
// ask again. Commands are performed through the loop, and the model is read once they have
// finished.
std::string keyOf(const AppModel& m, const std::string& id) {
  const auto command = MenuMap::command(id, m);
  // An unknown identifier gives a text that no key can equal, so it is not mistaken for a command
  // without a key, which gives "".
  if (!command) return "(no command " + id + ")";
  return command->key ? command->key->words() : "";
}

MenuCommand::State stateOf(const AppModel& m, const std::string& id) {
  const auto command = MenuMap::command(id, m);
  EXPECT_TRUE(command.has_value()) << id;
  // A fatal assertion is not possible in a function that returns a value, so an unknown identifier
  // is reported above and a default state is returned to let the test go on.
  return command ? command->state(m) : MenuCommand::State{};
}

// The three rules of the whole table, for the model as it is.
void expectKeyRules(const AppModel& m) {
  // Holds the written form of the keys, which is the same whatever order the modifiers were given
  // in, so two spellings of one combination collide here.
  std::set<std::string> seen;
  for (const auto& found : MenuMap::commands(m)) {
    // A command may have no key, and then none of the three rules applies to it.
    if (!found.command.key) continue;
    const std::string words = found.command.key->words();
    EXPECT_TRUE(seen.insert(words).second) << words << " is used twice (again by " << found.command.id << ")";
    EXPECT_EQ(MenuKey::system().count(words), 0u) << found.command.id << " takes the desktop's " << words;
    EXPECT_TRUE(found.command.key->modifiers & MenuKey::ctrl) << found.command.id << " has no Ctrl";
  }
}

// The titles of a submenu's items, dividers as "-".
std::vector<std::string> submenuTitles(const AppModel& m, const std::vector<MenuItem>& list, const std::string& title,
                                       std::vector<MenuCommand::State>* states = nullptr) {
  // Stays empty when no submenu has this title, so a wrong title shows up as a failed comparison
  // in the caller.
  std::vector<std::string> titles;
  for (const auto& item : list) {
    const auto* submenu = std::get_if<std::shared_ptr<const MenuSubmenu>>(&item);
    // Compares the bare title. The arrow that MenuMap::titles() puts behind a submenu's name is
    // not part of it.
    if (!submenu || (*submenu)->title != title) continue;
    for (const auto& inner : (*submenu)->items(m)) {
      if (const auto* command = std::get_if<MenuCommand>(&inner)) {
        titles.push_back(command->title(m));
        // Dividers add a title but no state, so behind a divider the index into states is one
        // lower than the index into titles.
        if (states) states->push_back(command->state(m));
      } else if (std::holds_alternative<MenuDivider>(inner)) {
        titles.push_back("-");
      }
    }
  }
  return titles;
}

TEST_F(MenuMapTest, KeysReadAsTheDesktopWritesThem) {
  struct Case {
    MenuKey key;
    const char* words;
  };
  // The written order is Ctrl, Alt, Shift, whatever order the flags were combined in, and letters
  // are written in upper case.
  const Case cases[] = {
      {MenuKey("o", MenuKey::ctrl | MenuKey::shift), "Ctrl+Shift+O"},
      {MenuKey("k", MenuKey::shift | MenuKey::alt | MenuKey::ctrl), "Ctrl+Alt+Shift+K"},
      {MenuKey("Backspace", MenuKey::ctrl), "Ctrl+Backspace"},
      {MenuKey("Down", MenuKey::ctrl | MenuKey::shift), "Ctrl+Shift+Down"},
      {MenuKey(",", MenuKey::ctrl), "Ctrl+,"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.key.words(), c.words);
  EXPECT_EQ(MenuKey("Backspace", MenuKey::ctrl).textCommand(), MenuKey::deleteBackwardsText);
  // One more modifier makes it a different combination: with Shift added, Ctrl+Backspace no longer
  // edits text.
  EXPECT_EQ(MenuKey("Backspace", MenuKey::ctrl | MenuKey::shift).textCommand(), std::nullopt);
  EXPECT_EQ(MenuKey("B", MenuKey::ctrl).textCommand(), std::nullopt);
  EXPECT_EQ(MenuKey("A", MenuKey::ctrl).textCommand(), "selectAll");
  EXPECT_EQ(MenuKey("Home", 0).textCommand(), "moveToBeginningOfLine");
  EXPECT_EQ(MenuKey("Down", MenuKey::ctrl).textCommand(), std::nullopt);
  // Keys are equal regardless of the case of the letter, so "h" and "H" cannot pass as two
  // different shortcuts.
  EXPECT_TRUE(MenuKey("h", MenuKey::ctrl | MenuKey::shift) == MenuKey("H", MenuKey::shift | MenuKey::ctrl));
  EXPECT_EQ(MenuKey::system().size(), 16u);
  EXPECT_EQ(MenuKey::system().count("F11"), 1u);
  EXPECT_EQ(MenuKey::system().count("Ctrl+Q"), 1u);
  EXPECT_EQ(MenuKey::system().count("Ctrl+Alt+Shift+F"), 1u);

  const auto& m = make();
  expectKeyRules(m);
  // An empty text stands for a command that exists but has no key; keyOf() answers a missing
  // command differently.
  const std::pair<const char*, const char*> named[] = {
      {"go.home", "Ctrl+Shift+H"},        {"go.downloads", "Ctrl+Shift+D"},
      {"go.saved", "Ctrl+Shift+L"},       {"view.preview", "Ctrl+Y"},
      {"downloads.remove", "Ctrl+Backspace"}, {"go.nextGroup", "Ctrl+Shift+Down"},
      {"go.previousGroup", "Ctrl+Shift+Up"},  {"go.nextArticle", "Ctrl+Down"},
      {"go.previousArticle", "Ctrl+Up"},  {"group.readArticle", "Ctrl+E"},
      {"file.openNZB", "Ctrl+Shift+O"},   {"view.textPosts", "Ctrl+Alt+Shift+T"},
      {"view.sidebar", "Ctrl+Alt+Shift+S"}, {"group.stop", "Ctrl+."},
      {"go.back", "Ctrl+["},               {"group.remove", ""},
  };
  for (const auto& [id, words] : named) EXPECT_EQ(keyOf(m, id), words) << id;
  for (const auto& found : MenuMap::commands(m)) {
    // Ctrl+Backspace also deletes text in a text field, and downloads.remove is the one command
    // allowed to have such a key. Ctrl+Down passes because it has no text command, as checked
    // above.
    if (found.command.key && found.command.key->textCommand()) EXPECT_EQ(found.command.id, "downloads.remove");
  }
}

TEST_F(MenuMapTest, TitlesOfTheMenus) {
  const auto& m = make();
  EXPECT_EQ(MenuMap::titles("Go", m),
            (std::vector<std::string>{"Back", "Home", "Last Group", "Next Group", "Previous Group", "Next Article",
                                      "Previous Article", "Downloads", "Saved"}));
  const auto downloads = MenuMap::titles("Downloads", m);
  // Counts titles, so it is lower than the 34 entries of the raw list below, which also holds
  // dividers. Adding a command to this menu changes both numbers.
  ASSERT_EQ(downloads.size(), 26u);
  EXPECT_EQ(downloads.front(), "Pause");
  EXPECT_EQ(downloads.back(), "Join Split Files in a Folder\u2026");
  for (const char* title : {"Combine into One Folder\u2026", "Clear Finished", "Remove\u2026"}) {
    EXPECT_NE(std::find(downloads.begin(), downloads.end(), title), downloads.end()) << title;
  }
  EXPECT_EQ(std::find(downloads.begin(), downloads.end(), "Open"), downloads.end());
  const auto view = MenuMap::titles("View", m);
  ASSERT_EQ(view.size(), 14u);
  // A submenu takes one place among the titles, written with an arrow; what it contains is not
  // listed here.
  EXPECT_EQ(view[3], "Sort By \u25B8");
  EXPECT_EQ(view[8], "Filter \u25B8");
  EXPECT_EQ(view[9], "Show All \u25B8");
  // The title names what the command would do next: the sidebar is shown at this point, so it
  // offers to hide it.
  EXPECT_EQ(view.back(), "Hide Sidebar");
  const auto group = MenuMap::titles("Group", m);
  ASSERT_EQ(group.size(), 10u);
  EXPECT_EQ(group[1], "Update Amount \u25B8");
  EXPECT_EQ(MenuMap::titles("File", m), std::vector<std::string>{"Open NZB\u2026"});
  EXPECT_EQ(MenuMap::titles("Edit", m), std::vector<std::string>{"Find in This Group"});
  // A menu for which the table has no entries gives an empty list and no error.
  EXPECT_TRUE(MenuMap::titles("Help", m).empty());

  // Identifiers are unique, and the folder tools end the Downloads menu in their order.
  std::set<std::string> ids;
  // MenuMap::command() finds a command by its identifier alone, so a second one with the same
  // identifier could not be told apart from the first.
  for (const auto& found : MenuMap::commands(m)) EXPECT_TRUE(ids.insert(found.command.id).second) << found.command.id;
  const auto& list = MenuMap::downloads();
  // The size is asserted before the fixed positions are read, since indexing a vector past its end
  // is undefined. Entry 30 is the divider, and 31 to 33 are the folder tools.
  ASSERT_EQ(list.size(), 34u);
  EXPECT_TRUE(std::holds_alternative<MenuDivider>(list[30]));
  EXPECT_EQ(std::get<MenuCommand>(list[31]).id, "downloads.folder.checkAndRepair");
  EXPECT_EQ(std::get<MenuCommand>(list[33]).id, "downloads.folder.join");
  EXPECT_EQ(MenuMap::command("downloads.open", m), std::nullopt);
  EXPECT_EQ(MenuMap::command("view.sort.preparing", m), std::nullopt) << "no order line";
}

TEST_F(MenuMapTest, SortBySizeReadsLargestFirstFirst) {
  auto& m = make();
  // The second argument is true for ascending, so false sorts by size with the largest first.
  loop.run(m.browser()->setSort(SetSort::size, false));
  std::vector<MenuCommand::State> states;
  const auto titles = submenuTitles(m, MenuMap::view(), "Sort By", &states);
  EXPECT_EQ(titles, (std::vector<std::string>{"Date", "Name", "Size", "Poster Name", "Poster Email", "Completeness",
                                              "-", "Largest First", "Smallest First"}));
  // Six fields and two directions have a state; the divider has none. "Largest First" is therefore
  // titles[7] but states[6].
  ASSERT_EQ(states.size(), 8u);
  // Size is the third field, at index 2, and exactly one field may be checked.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(states[i].checked, i == 2) << titles[i];
  EXPECT_TRUE(states[6].checked) << "descending";
  EXPECT_FALSE(states[7].checked);

  loop.run(m.browser()->setSort(SetSort::name, true));
  const auto byName = submenuTitles(m, MenuMap::view(), "Sort By");
  // The wording of the two directions depends on the field, and so does which comes first: sizes
  // begin with the descending line, names with the ascending one.
  EXPECT_EQ(std::vector<std::string>(byName.end() - 2, byName.end()), (std::vector<std::string>{"A to Z", "Z to A"}));
  EXPECT_EQ(MenuMap::directionTitle(SetSort::date, true), "Oldest First");
  EXPECT_EQ(MenuMap::directionTitle(SetSort::completeness, false), "Most Complete First");

  const auto filters = submenuTitles(m, MenuMap::view(), "Filter");
  // The count includes dividers, which submenuTitles() writes as "-". It guards the index on the
  // next line.
  ASSERT_EQ(filters.size(), 9u);
  EXPECT_EQ(filters[4], "All kinds");
}

TEST_F(MenuMapTest, RulesWithoutAnEngineAndWithASheetUp) {
  auto& m = make();
  EXPECT_TRUE(stateOf(m, "go.downloads").enabled) << "Downloads needs no engine";
  // These need an engine, a group or an open page, and the model has none of them yet.
  for (const char* id : {"go.saved", "go.home", "go.lastGroup", "go.nextGroup", "go.back", "group.add",
                         "group.checkServer", "downloads.folder.unpack", "view.activity"}) {
    EXPECT_FALSE(stateOf(m, id).enabled) << id;
  }
  EXPECT_TRUE(stateOf(m, "view.sidebar").enabled);
  EXPECT_TRUE(stateOf(m, "file.openNZB").enabled);

  // A disabled command does nothing when performed anyway.
  loop.run(MenuCommand::perform(*MenuMap::command("go.home", m), model));
  EXPECT_EQ(m.sidebar(), std::nullopt);

  // An on/off command flips the model; its title follows.
  loop.run(MenuCommand::perform(*MenuMap::command("view.sidebar", m), model));
  EXPECT_FALSE(m.sidebarShown.peek());
  EXPECT_EQ(MenuMap::command("view.sidebar", m)->title(m), "Show Sidebar");

  loop.run(MenuCommand::perform(*MenuMap::command("go.downloads", m), model));
  EXPECT_EQ(m.sidebar(), SidebarItem::downloads());
  // A place command is checked while the sidebar stands on its place, so going to Downloads checks
  // this one and leaves Home unchecked.
  EXPECT_TRUE(stateOf(m, "go.downloads").checked);
  EXPECT_FALSE(stateOf(m, "go.home").checked);

  // A sheet disables the places, the download actions and Clear Failed; the sidebar stays.
  m.showAddGroup.set(true);
  EXPECT_FALSE(stateOf(m, "go.downloads").enabled);
  EXPECT_FALSE(stateOf(m, "edit.find").enabled);
  EXPECT_TRUE(stateOf(m, "view.sidebar").enabled);
  EXPECT_EQ(MenuMap::command("view.sidebar", m)->title(m), "Show Sidebar");
  // The first sheet is taken down before the count is raised, so what follows depends on
  // sheetCount alone. Either one is enough to disable the places.
  m.showAddGroup.set(false);
  m.sheetCount.set(1);
  EXPECT_FALSE(stateOf(m, "go.downloads").enabled) << "a sheet the views count";
}

TEST_F(MenuMapTest, RulesWithAnEngineAndGroups) {
  auto& m = started();
  // The rules ran on a model without an engine in an earlier test. They are repeated because the
  // commands are obtained for a given model.
  expectKeyRules(m);
  EXPECT_TRUE(stateOf(m, "go.saved").enabled);
  EXPECT_TRUE(stateOf(m, "group.add").enabled);
  EXPECT_TRUE(stateOf(m, "downloads.folder.checkAndRepair").enabled);
  // An engine alone is not enough for Home; it turns on further down, once a group has been added.
  EXPECT_FALSE(stateOf(m, "go.home").enabled) << "no group yet";
  EXPECT_FALSE(stateOf(m, "group.stop").enabled);
  EXPECT_FALSE(stateOf(m, "downloads.clearFinished").enabled);

  news.addGroup(testsupport::SyntheticStream{"alt.binaries.one", 1, 4, 1, 1, 1700000000}.group());
  run(m.addGroup("alt.binaries.one"));
  // Asserted because groups().front() is used below, which is undefined on an empty list.
  ASSERT_EQ(m.groups().size(), 1u);
  EXPECT_TRUE(stateOf(m, "go.home").enabled);
  EXPECT_TRUE(stateOf(m, "go.lastGroup").enabled);
  // Moving to the next group needs a second group to go to, while Last Group is content with one.
  EXPECT_FALSE(stateOf(m, "go.nextGroup").enabled) << "one group";

  loop.run(MenuCommand::perform(*MenuMap::command("go.home", m), model));
  EXPECT_TRUE(stateOf(m, "go.home").checked);
  EXPECT_FALSE(stateOf(m, "go.lastGroup").checked);
  // Every download action is off outside the download lists.
  for (const auto& found : MenuMap::commands(m)) {
    // showsWindow and the identifier pick the commands held to this rule. A new Downloads command
    // with showsWindow set must be off here as well, since Home is selected and no download list
    // is showing.
    if (found.menu == "Downloads" && found.command.showsWindow && found.command.id != "downloads.clearFailed") {
      EXPECT_FALSE(found.command.state(m).enabled) << found.command.id;
    }
  }

  // With a group selected the check mark moves from Home to Last Group. Back stays off, since it
  // leaves a set page and none is open.
  loop.run(m.select(SidebarItem::ofGroup(m.groups().front().id), false));
  EXPECT_TRUE(stateOf(m, "go.lastGroup").checked);
  EXPECT_FALSE(stateOf(m, "go.home").checked);
  EXPECT_FALSE(stateOf(m, "go.back").enabled) << "no set page";
  EXPECT_TRUE(stateOf(m, "group.remove").enabled);
  // Performing the command only asks: the group is put into pendingRemoval to await an answer.
  loop.run(MenuCommand::perform(*MenuMap::command("group.remove", m), model));
  ASSERT_TRUE(m.pendingRemoval.peek().has_value());
  EXPECT_EQ(m.pendingRemoval.peek()->name, "alt.binaries.one");
  // The open question acts like a sheet and turns the places off, although the group is still
  // named in it and Home was enabled before.
  EXPECT_FALSE(stateOf(m, "go.home").enabled) << "the removal question is up";
  EXPECT_TRUE(stateOf(m, "group.add").enabled) << "Add Group does not look at sheets";
}

}  // namespace
}  // namespace plimsa::ui::test
