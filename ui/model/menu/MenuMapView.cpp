// MenuMap: the File, Edit and View lists, with View's Sort By, Filter and Show All submenus.
#include <array>

#include "core/article/ArticleWords.h"
#include "core/db/SetRecords.h"
#include "core/headers/FileKind.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui::MenuMap {
namespace {

using Model = std::shared_ptr<AppModel>;
// Modifier bits, joined with | in the lists below: ctrl | shift with "O" is the key for Open NZB.
constexpr unsigned ctrl = MenuKey::ctrl;
constexpr unsigned alt = MenuKey::alt;
constexpr unsigned shift = MenuKey::shift;

// A free function, so it can be handed to when() and to MenuSubmenu as a condition. It asks only
// whether the list shows; conditions that also depend on noSheet call it themselves.
bool listShown(const AppModel& m) { return m.showsList(); }

// ---- Sort By.
struct SortRow {
  SetSort sort;
  // The tail of the command's id: "posterName" gives "view.sort.posterName". It must not be "up",
  // "down" or "preparing", because sortItems uses those ids in the same list.
  const char* word;
  const char* title;
};
// The order here is the order in the menu. The count must match the rows: a seventh row does not
// compile, while a missing one leaves a zeroed row whose null word sortItems would append to a
// string.
constexpr std::array<SortRow, 6> sortRows = {{
    {SetSort::date, "date", "Date"},
    {SetSort::name, "name", "Name"},
    {SetSort::size, "size", "Size"},
    {SetSort::posterName, "posterName", "Poster Name"},
    {SetSort::posterEmail, "posterEmail", "Poster Email"},
    {SetSort::completeness, "completeness", "Completeness"},
}};

// Names read A to Z first; dates, sizes and completeness read largest first.
bool firstAscending(SetSort sort) {
  return sort == SetSort::name || sort == SetSort::posterName || sort == SetSort::posterEmail;
}

// Does nothing when both the key and the direction are already in force, so sortChanged() runs
// only after a requested change, and only once setSort has been awaited. The model pointer is
// taken by value and stays in the coroutine's frame across that await.
Task<void> sortBy(Model m, SetSort sort, bool ascending) {
  const auto browser = m->browser();
  if (browser->sort() == sort && browser->ascending() == ascending) co_return;
  co_await browser->setSort(sort, ascending);
  m->sortChanged();
}

// Picking the key already in use keeps its direction: with size ascending, picking Size changes
// nothing. A different key starts in its own first direction, so moving to Name passes ascending
// as true and moving to Date passes false.
Task<void> sortByKey(Model m, SetSort sort) {
  if (m->browser()->sort() == sort) co_return;
  co_await sortBy(std::move(m), sort, firstAscending(sort));
}

Task<void> sortDirection(Model m, bool ascending) {
  // Read into a local before m is moved. Inside one call the order of evaluating arguments is not
  // fixed, so m could already be empty when its browser was asked.
  const SetSort sort = m->browser()->sort();
  co_await sortBy(std::move(m), sort, ascending);
}

// The sort given here shapes only the title; the action goes through sortDirection, which reads
// the key in force when it runs. The id depends on the direction alone, so a list can hold one
// command for up and one for down.
MenuCommand directionCommand(SetSort sort, bool ascending) {
  return menuCommand(std::string("view.sort.") + (ascending ? "up" : "down"), directionTitle(sort, ascending),
                     std::nullopt, true, false,
                     [ascending](Model m) { return sortDirection(std::move(m), ascending); })
      .when(listShown)
      .marked([ascending](const AppModel& m) { return m.browser()->ascending() == ascending; });
}

// Built afresh from the model on each call, not kept in a static, because the titles and order of
// the direction rows and the presence of the last line depend on the current sort.
std::vector<MenuItem> sortItems(const AppModel& model) {
  std::vector<MenuItem> items;
  for (const auto& row : sortRows) {
    // The action below is a plain lambda that passes this value on to sortByKey, so the coroutine
    // keeps its own copy and does not rely on the lambda's capture.
    const SetSort sort = row.sort;
    items.push_back(menuCommand(std::string("view.sort.") + row.word, row.title, std::nullopt, true, false,
                                [sort](Model m) { return sortByKey(std::move(m), sort); })
                        .when(listShown)
                        .marked([sort](const AppModel& m) { return m.browser()->sort() == sort; }));
  }
  items.push_back(MenuDivider{});
  const SetSort current = model.browser()->sort();
  const bool first = firstAscending(current);
  // The key's usual direction comes first. With date in force, first is false, so "view.sort.down"
  // precedes "view.sort.up"; with name it is the other way round. Passing first and !first also
  // keeps the two ids distinct.
  items.push_back(directionCommand(current, first));
  items.push_back(directionCommand(current, !first));
  // A line of information, present only while orderLine() has text. Its condition is false and its
  // action ends at once.
  if (const auto line = model.browser()->orderLine()) {
    items.push_back(MenuDivider{});
    items.push_back(menuCommand("view.sort.preparing", *line, std::nullopt, false, false,
                                [](Model) -> Task<void> { co_return; })
                        .when([](const AppModel&) { return false; }));
  }
  return items;
}

// ---- Filter.
bool filterEnabled(const AppModel& m) { return hasEngine(m) && m.canSwitchView(); }

// The member pointer picks the browser flag, so the three switches share this code and can be
// combined freely. The mark reads with get(), so a tracked pass that works it out is told when the
// flag flips.
MenuCommand switchFilter(const char* id, const char* title, Observed<bool> BrowserModel::*field) {
  return menuCommand(id, title, std::nullopt, true, false,
                     [field](Model m) -> Task<void> {
                       auto& flag = (*m->browser()).*field;
                       // The negated value differs from the stored one, so set() tells the
                       // watches. peek() reads it without enlisting a pass.
                       flag.set(!flag.peek());
                       co_return;
                     })
      .when(filterEnabled)
      .marked([field](const AppModel& m) { return ((*m.browser()).*field).get(); });
}

// These rows write one field, so choosing a kind replaces the last one. An empty optional equals
// only another empty one: "All kinds" is marked while no kind is set, and with audio set only the
// Audio row is.
MenuCommand kindFilter(const char* word, const char* title, std::optional<FileKind> kind) {
  return menuCommand(std::string("view.filter.kind.") + word, title, std::nullopt, true, false,
                     [kind](Model m) -> Task<void> {
                       m->browser()->kind.set(kind);
                       co_return;
                     })
      .when(filterEnabled)
      .marked([kind](const AppModel& m) { return m.browser()->kind.get() == kind; });
}

// Can be built once, since no row reads the model while the list is made; the conditions and marks
// receive it when they are called.
const std::vector<MenuItem>& filterItems() {
  static const std::vector<MenuItem> items = {
      switchFilter("view.filter.complete", "Complete sets only", &BrowserModel::completeOnly),
      switchFilter("view.filter.par2", "With repair files (par2) only", &BrowserModel::hasPar2),
      switchFilter("view.filter.hideGone", "Hide posts gone from the server", &BrowserModel::hideGone),
      MenuDivider{},
      kindFilter("all", "All kinds", std::nullopt),
      kindFilter("pictures", "Pictures", FileKind::picture),
      kindFilter("archives", "Archives", FileKind::archive),
      kindFilter("audio", "Audio", FileKind::audio),
      kindFilter("video", "Video", FileKind::video),
  };
  return items;
}

// ---- Show All.
const ShelvesModel* shownShelves(const AppModel& m) {
  // Home is asked first, then the cards. With neither on show the result is null, which callers
  // must test, and the pointer does not own the shelves.
  if (m.showsHome()) return m.home().get();
  if (m.showsCards()) return m.shelves().get();
  return nullptr;
}

// Hands back a copy, so the result does not depend on the list it was found in. An empty result
// covers both no shelves on show and an id that is not among the visible ones.
std::optional<ShelvesModel::Shelf> visibleShelf(const AppModel& m, const std::string& id) {
  const auto* shelves = shownShelves(m);
  if (!shelves) return std::nullopt;
  for (const auto* shelf : shelves->visible()) {
    if (shelf->id == id) return *shelf;
  }
  return std::nullopt;
}

Task<void> showShelf(Model m, std::string id) {
  // Looked up again when the command runs: the shelf may have gone since the menu was built, and
  // then nothing happens.
  auto shelf = visibleShelf(*m, id);
  if (!shelf) co_return;
  co_await m->showAllInList(std::move(*shelf));
}

std::vector<MenuItem> showAllItems(const AppModel& model) {
  std::vector<MenuItem> items;
  const auto* shelves = shownShelves(model);
  if (!shelves) return items;
  for (const auto* shelf : shelves->visible()) {
    // The lambdas capture the id and not the shelf pointer, so they stay valid when the visible
    // list changes. Condition and action each find the shelf again by this id.
    const std::string id = shelf->id;
    items.push_back(menuCommand("view.showAll." + id, shelf->title, std::nullopt, false, true,
                                [id](Model m) { return showShelf(std::move(m), id); })
                        .when([id](const AppModel& m) { return noSheet(m) && visibleShelf(m, id).has_value(); }));
  }
  return items;
}

// ---- The View list's commands.
MenuCommand viewAs(const char* id, const char* title, const char* key, GroupViewMode mode) {
  return menuCommand(id, title, MenuKey(key, ctrl), true, false,
                     [mode](Model m) { return m->show(mode); })
      .when([](const AppModel& m) { return noSheet(m) && m.canShowAs(); })
      .marked([mode](const AppModel& m) { return m.isShown(mode); });
}

Task<void> flipGrouping(Model m) {
  const auto group = m->selectedGroup();
  // Without a selected group there is no name to store the choice under, so the browser is left
  // alone too.
  if (!group) co_return;
  const auto browser = m->browser();
  const bool byTitle = !browser->byTitle();
  // The setting is stored under the group's name before the browser is awaited, and both get the
  // same byTitle, so they agree.
  m->settings().setGroupsByTitle(byTitle, group->name);
  co_await browser->setByTitle(byTitle);
}

// Gates both the all-headers and the raw command; in any phase but shown their condition is false.
bool articleShown(const AppModel& m) { return m.reader()->phase().kind == ReaderModel::Phase::Kind::shown; }

Task<void> flipAllHeaders(Model m) {
  const auto reader = m->reader();
  co_await reader->setShowAllHeaders(!reader->showAllHeaders());
}

Task<void> flipRaw(Model m) {
  const auto reader = m->reader();
  co_await reader->setShowRaw(!reader->showRaw());
}

// A coroutine of its own that takes the model by value, so the model stays alive until
// previewCurrent() has finished.
Task<void> previewNow(Model m) { co_await m->previewCurrent(); }

}  // namespace

// The list is made on the first call and kept until the program ends, so the returned reference
// stays good. The same holds for edit() and view().
const std::vector<MenuItem>& file() {
  static const std::vector<MenuItem> items = {
      menuCommand("file.openNZB", "Open NZB\u2026", MenuKey("O", ctrl | shift), false, false,
                  [](Model m) -> Task<void> {
                    m->chooseNZB();
                    co_return;
                  }),
  };
  return items;
}

const std::vector<MenuItem>& edit() {
  static const std::vector<MenuItem> items = {
      menuCommand("edit.find", "Find in This Group", MenuKey("F", ctrl), false, true,
                  [](Model m) { return m->startSearch(); })
          .when(noSheet),
  };
  return items;
}

// As the list is built once, whatever varies is given as a function of the model: when() and
// marked(), titled() for the commands whose title argument is "", and a builder for the rows of a
// submenu.
const std::vector<MenuItem>& view() {
  static const std::vector<MenuItem> items = {
      viewAs("view.cards", "Show as Cards", "1", GroupViewMode::cards),
      viewAs("view.list", "Show as List", "2", GroupViewMode::list),
      menuCommand("view.previewPane", "", MenuKey("I", ctrl | alt), false, false,
                  [](Model m) -> Task<void> {
                    auto& settings = m->settings();
                    // Set before saveWindowState() is called, so that call runs with the new value
                    // in place.
                    settings.showPreviewPane.set(!settings.showPreviewPane.peek());
                    settings.saveWindowState();
                    co_return;
                  })
          .when(listShown)
          .titled([](const AppModel& m) {
            // The title says what choosing the command will do: while the pane is shown it reads
            // "Hide Preview Pane". Reading through get() lets a tracked pass learn that the title
            // must change.
            return m.settings().showPreviewPane.get() ? "Hide Preview Pane" : "Show Preview Pane";
          }),
      MenuDivider{},
      std::make_shared<const MenuSubmenu>(MenuSubmenu{"Sort By", listShown, sortItems}),
      menuCommand("view.ungrouped", "Show Posts Ungrouped", std::nullopt, true, false, flipGrouping)
          .when([](const AppModel& m) { return noSheet(m) && m.showsList() && m.selectedGroup().has_value(); })
          .marked([](const AppModel& m) { return !m.browser()->byTitle(); }),
      menuCommand("view.textPosts", ArticleWords::showTextPosts, MenuKey("T", ctrl | alt | shift), true, true,
                  [](Model m) { return m->toggleTextPosts(); })
          .when([](const AppModel& m) { return noSheet(m) && m.canSwitchView() && hasEngine(m); })
          .marked([](const AppModel& m) {
            // Marked only in the list, with a group selected whose id is in textPostGroups(). The
            // && chain stops at an empty group before its id is read.
            const auto group = m.selectedGroup();
            return m.showsList() && group && m.textPostGroups().count(group->id) > 0;
          }),
      menuCommand("view.allHeaders", ArticleWords::showAllHeaders, MenuKey("H", ctrl | alt | shift), true, false,
                  flipAllHeaders)
          .when(articleShown)
          .marked([](const AppModel& m) { return m.reader()->showAllHeaders(); }),
      menuCommand("view.raw", ArticleWords::showRaw, MenuKey("U", ctrl | alt), true, false, flipRaw)
          .when(articleShown)
          .marked([](const AppModel& m) { return m.reader()->showRaw(); }),
      std::make_shared<const MenuSubmenu>(
          MenuSubmenu{"Filter", filterEnabled, [](const AppModel&) { return filterItems(); }}),
      std::make_shared<const MenuSubmenu>(MenuSubmenu{
          "Show All",
          [](const AppModel& m) {
            // The null test must come before visible(). The condition also fails when no shelf is
            // visible, the case in which showAllItems would return an empty list.
            const auto* shelves = shownShelves(m);
            return noSheet(m) && shelves && !shelves->visible().empty();
          },
          showAllItems}),
      MenuDivider{},
      menuCommand("view.preview", "Preview Selection", MenuKey("Y", ctrl), false, true, previewNow)
          .when([](const AppModel& m) { return noSheet(m) && m.canPreviewCurrent(); }),
      menuCommand("view.activity", "", MenuKey("A", ctrl | alt), false, true,
                  [](Model m) -> Task<void> {
                    m->showActivity.set(!m->showActivity.peek());
                    co_return;
                  })
          .when([](const AppModel& m) { return noSheet(m) && hasEngine(m); })
          .titled([](const AppModel& m) { return m.showActivity.get() ? "Hide Activity" : "Show Activity"; }),
      menuCommand("view.newPosts", "Show New Posts", MenuKey("R", ctrl | alt), false, false,
                  [](Model m) { return m->showNew(); })
          .when([](const AppModel& m) { return m.newPostsLine().has_value(); }),
      menuCommand("view.sidebar", "", MenuKey("S", ctrl | alt | shift), false, false,
                  [](Model m) -> Task<void> {
                    // Unlike the activity command, this one has no when(), so no condition on the
                    // model is attached to it here.
                    m->sidebarShown.set(!m->sidebarShown.peek());
                    co_return;
                  })
          .titled([](const AppModel& m) { return m.sidebarShown.get() ? "Hide Sidebar" : "Show Sidebar"; }),
  };
  return items;
}

}  // namespace plimsa::ui::MenuMap
