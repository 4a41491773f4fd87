// AppModel: what the centre area shows for the sidebar selection, and the switches of a
// group between its cards, its list, its ungrouped posts and its text posts.
#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/reader/TextPostsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui {
namespace {

CenterState centerOf(CenterState::Kind kind, std::string text = {}, std::int64_t done = 0, std::int64_t total = 0) {
  return CenterState{kind, std::move(text), done, total};
}

// The door's own screen, when the door reports a problem.
std::optional<CenterState> doorScreen(const DoorState& door) {
  // A door that is ready, being checked or not checked yet falls to the default and gives none, so
  // the caller goes on to its own next screen.
  switch (door.kind) {
    case DoorState::Kind::refused:
      return centerOf(CenterState::Kind::doorRefused, door.text);
    case DoorState::Kind::failed:
      return centerOf(CenterState::Kind::doorFailed, door.text);
    case DoorState::Kind::notRunning:
      return centerOf(CenterState::Kind::doorDown);
    case DoorState::Kind::busy:
      return centerOf(CenterState::Kind::doorBusy);
    default:
      return std::nullopt;
  }
}

}  // namespace

// Works from the inputs alone, and the order of the tests is the rule: the first one that holds
// decides. With nothing listed, stopped and fetching both set, the answer is listStopped, because
// that test stands before the fetch.
CenterState AppModel::centerStateOf(const CenterInputs& in) {
  using K = CenterState::Kind;
  if (!in.engine) {
    // An engine being opened hides the problem of an earlier start; firstRun is left for when
    // there is neither.
    if (in.opening) return centerOf(K::opening);
    if (in.startProblem) return centerOf(K::problem, *in.startProblem);
    return centerOf(K::firstRun);
  }
  if (!in.group) {
    // While there are groups to pick from, a door problem is not shown here; it takes the centre
    // only when the sidebar has no groups at all.
    if (in.anyGroups) return centerOf(K::noSelection);
    if (auto door = doorScreen(in.door)) return *door;
    return centerOf(K::noGroups);
  }
  const GroupRow& group = *in.group;
  // Tested before the list, so the removal shows even while sets are still listed. The number of
  // files travels in `done`, and `total` stays 0.
  if (in.removingFiles) return centerOf(K::removing, {}, *in.removingFiles);
  if (in.preparing) {
    // The cards show the sets already counted while the list is still being built.
    if (in.cards && group.setCount >= 1) return centerOf(K::table);
    return centerOf(K::preparingList, {}, in.preparing->done, in.preparing->total);
  }
  // Listed sets win over everything after: a fetch or a door problem keeps them shown.
  if (in.listed >= 1) return centerOf(K::table);
  if (in.stopped) return centerOf(K::listStopped);
  if (in.listError) return centerOf(K::listProblem, *in.listError);
  if (in.fetching) return centerOf(K::fetching);
  // The filter is blamed only when the library counts sets: with setCount 40 and none listed this
  // gives noMatches, with setCount 0 the tests below look for another cause.
  if (in.filtered && group.setCount >= 1) return centerOf(K::noMatches);
  if (auto door = doorScreen(in.door)) return *door;
  if (in.missing) return centerOf(K::noSuchGroup, group.name);
  // Sets the library counts and the list has not read yet (a run that just ended, its list
  // read again): the list they are in, not a word that the group holds none.
  if (group.setCount >= 1) return centerOf(K::table);
  // From here on the library counts no set for the group, and what is left is to say why. A group
  // never refreshed comes first, since its numbers below say nothing yet.
  if (!group.refreshedAt) return centerOf(K::neverUpdated);
  if (group.countEstimate == 0) return centerOf(K::emptyOnServer);
  // A range with high below low holds no article: low 101 and high 100 go past this block to
  // emptyOnServer, while low 100 and high 100 is one article and stays here.
  if (group.high >= group.low) {
    if (in.textPosts >= 1) {
      return centerOf(K::onlyTextPosts, in.nothingOlder ? Words::onlyTextPostsAllHelp : Words::onlyTextPostsHelp);
    }
    return centerOf(K::nothingFound, in.nothingOlder ? Words::nothingOlderHelp : Words::nothingFoundHelp);
  }
  return centerOf(K::emptyOnServer);
}

// Gathers the inputs and leaves the choice to centerStateOf. The values are read with get(), not
// peek(), so that the centre is worked out again when one of them changes.
CenterState AppModel::centerState() const {
  CenterInputs in;
  in.engine = engine_.get() != nullptr;
  in.opening = opening_.get();
  in.startProblem = startProblem_.get();
  in.anyGroups = !groups_.get().empty();
  in.group = selectedGroup();
  in.door = door_.get();
  // Without an engine or a group these inputs keep their defaults; centerStateOf returns before it
  // looks at them.
  if (in.engine && in.group) {
    const auto id = in.group->id;
    const auto& removing = removing_.get();
    if (const auto it = removing.find(id); it != removing.end()) in.removingFiles = it->second;
    in.preparing = browser_->preparing();
    in.cards = viewMode() == GroupViewMode::cards;
    in.listed = browser_->setCount();
    in.stopped = browser_->stopped();
    in.listError = browser_->errorText();
    in.fetching = isRefreshing(id);
    in.filtered = browser_->hasFilter();
    in.missing = missingOnServer_.get().count(id) > 0;
    const auto& texts = textPostCounts_.get();
    if (const auto it = texts.find(id); it != texts.end()) in.textPosts = it->second;
    (void)coverage_.get();  // read so that the centre follows the coverage
    in.nothingOlder = nothingOlder(id);
  }
  return centerStateOf(in);
}

bool AppModel::canSwitchView() const { return !openSet_.get() && selectedGroup().has_value(); }

// Wider than canSwitchView: an open set page has its own choice between list and cards, so it
// counts here too.
bool AppModel::canShowAs() const { return engine_.get() && (openSet_.get() || canSwitchView()); }

bool AppModel::showsList() const {
  return !openSet_.get() && selectedGroup() && viewMode() == GroupViewMode::list;
}

// The mark in textPostGroups_ is not enough by itself: a marked group that is in cards mode shows
// its cards.
bool AppModel::showsTextPosts() const {
  if (!showsList()) return false;
  return textPostGroups_.get().count(selectedGroup()->id) > 0;
}

bool AppModel::showsCards() const {
  // The shelves appear only where the table screen would.
  return !openSet_.get() && selectedGroup() && viewMode() == GroupViewMode::cards &&
         centerState().kind == CenterState::Kind::table;
}

bool AppModel::showsHome() const {
  return !openSet_.get() && engine_.get() && sidebar_.get() == SidebarItem::home() && !groups_.get().empty();
}

// On a set page the flag is compared with the mode asked about: with setPageAsList false, asking
// for cards compares false with false and gives true.
bool AppModel::isShown(GroupViewMode mode) const {
  if (openSet_.get()) return setPageAsList.get() == (mode == GroupViewMode::list);
  return canSwitchView() && mode == viewMode();
}

// An open set page only flips its own flag and leaves the group's saved view alone; without one
// the change goes through setViewMode, which works on the selected group.
Task<void> AppModel::show(GroupViewMode mode) {
  if (isShown(mode)) co_return;
  if (!openSet_.peek()) {
    co_await setViewMode(mode);
    co_return;
  }
  setPageAsList.set(mode == GroupViewMode::list);
}

// Two paths: the plain switch, and the end of a show-all visit to this group. Both finish with
// restAfterWork, after the awaited reloads.
Task<void> AppModel::setViewMode(GroupViewMode mode) {
  const auto group = selectedGroup();
  if (!group) co_return;
  const auto& visit = showAll_.peek();
  // A visit that belongs to another group counts as no visit.
  if (!visit || visit->group != group->id) {
    // This early return is only for the plain path. During a visit even the mode already in force
    // has to go through, because it ends the visit.
    if (mode == viewMode()) co_return;
    // Has to run before the view is changed below, while viewMode() still answers the mode being
    // left.
    rememberPlace();
    // The choice is kept under the group's name, not its id.
    settings_->groupViews.modify([&](std::map<std::string, std::string>& views) {
      views[group->name] = mode == GroupViewMode::list ? "list" : "cards";
    });
    settings_->saveWindowState();
    preview_->clear();
    showPreviewSheet.set(false);
    if (mode == GroupViewMode::cards) {
      browser_->indexSelection({});
      browser_->noteStructureChanged();
      const auto place = settings_->place(group->name, libraryFolder_);
      co_await reloadShelves(place ? place->cards : std::nullopt);
    } else {
      shelves_->close();
    }
    restAfterWork();
    co_return;
  }
  if (mode == GroupViewMode::list) {
    // The visit's filters stay: the user keeps the list as the visit left it.
    showAll_.set(std::nullopt);
    settings_->groupViews.modify([&](std::map<std::string, std::string>& views) { views[group->name] = "list"; });
    settings_->saveWindowState();
    restAfterWork();
    co_return;
  }
  // The visit ends before anything is reloaded. Its answer tells whether the list must be rebuilt,
  // and that rebuild is awaited before the shelves are read again.
  const bool restored = endShowAll();
  preview_->clear();
  showPreviewSheet.set(false);
  browser_->indexSelection({});
  browser_->noteStructureChanged();
  if (restored) co_await browser_->rebuildList(false, false);
  const auto place = settings_->place(group->name, libraryFolder_);
  co_await reloadShelves(place ? place->cards : std::nullopt);
  restAfterWork();
}

// The new value is the opposite of what the browser uses now. It is saved for the group first,
// then the browser is awaited.
Task<void> AppModel::toggleUngrouped() {
  const auto group = selectedGroup();
  if (!group) co_return;
  const bool on = !browser_->byTitle();
  settings_->setGroupsByTitle(on, group->name);
  co_await browser_->setByTitle(on);
}

// Does nothing on a set page. The reader is closed in both directions, before the view under it
// changes.
Task<void> AppModel::toggleTextPosts() {
  const auto group = selectedGroup();
  if (!group || openSet_.peek()) co_return;
  reader_->close();
  // Switching off only takes the mark away; the group stays in list mode and shows its sets again.
  if (textPostGroups_.peek().count(group->id)) {
    textPostGroups_.modify([&](std::set<std::int64_t>& ids) { ids.erase(group->id); });
    co_return;
  }
  // Text posts show only in list mode, so a group in cards is switched first. The mark is set
  // before the posts are opened, so the view changes without waiting for them.
  if (viewMode() != GroupViewMode::list) co_await setViewMode(GroupViewMode::list);
  textPostGroups_.modify([&](std::set<std::int64_t>& ids) { ids.insert(group->id); });
  co_await textPosts_->open(parts_.link, group->id);
}

// Both numbers are read before either is stored, so a failure of the second read leaves the
// earlier pair as it was.
Task<void> AppModel::reloadCoverage(std::int64_t group) {
  const auto engine = parts_.engine;
  if (!engine) co_return;
  std::optional<GroupCoverage> read;
  std::int64_t texts = 0;
  try {
    read = co_await engine->coverage(group);
    texts = co_await engine->textPostCount(group);
  } catch (...) {
    // The coverage is a side note: the earlier one stays.
    co_return;
  }
  // The engine may have been replaced during the reads; numbers from the old one must not reach
  // the maps of the new.
  if (!isCurrent(engine)) co_return;
  coverage_.modify([&](std::map<std::int64_t, GroupCoverage>& all) { all[group] = std::move(*read); });
  textPostCounts_.modify([&](std::map<std::int64_t, std::int64_t>& all) { all[group] = texts; });
}

}  // namespace plimsa::ui
