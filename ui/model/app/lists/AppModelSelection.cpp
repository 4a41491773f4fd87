// AppModel: the sidebar selection, the one way the shown entry changes, with the places
// saved on leaving an entry and the steps between groups.
#include <algorithm>

#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/reader/TextPostsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui {

// Changes the shown sidebar entry in a fixed order: what belongs to the old entry is closed and
// its place saved, then sidebar_ is set, then the new entry's content is opened. Later steps read
// sidebar_ through selectedGroup and viewMode, so they already see the new entry. Because opening
// awaits, another selection can come in between, and the group path compares sidebar_ with its own
// item before going on. Places are saved per group name and data folder, and stepping between
// groups or going to the last one ends in this same path.
Task<void> AppModel::select(std::optional<SidebarItem> item, bool atTop) {
  if (item && item->kind == SidebarItem::Kind::search) {
    co_await startSearch();
    co_return;
  }
  if (item == sidebar_.peek()) {
    // The same entry again only closes a set page opened from it.
    if (openSet_.peek()) closeSet();
    co_return;
  }
  closeSet();
  // Must come before endShowAll and before sidebar_ changes: it reads the entry being left, and
  // showAll_ tells it not to save a visit's list position.
  rememberPlace();
  browser_->abandonOpening();
  endShowAll();
  sidebar_.set(item);
  showActivity.set(false);
  preview_->clear();
  reader_->close();
  flash_.set(std::nullopt);
  if (!item) co_return;
  if (item->isGroup()) {
    const std::int64_t id = item->group;
    if (const auto group = selectedGroup(); group && settings_->lastGroup.peek() != group->name) {
      settings_->lastGroup.set(group->name);
      settings_->saveWindowState();
    }
    const auto place = atTop ? std::nullopt : rememberedPlace(*item);
    co_await reloadShelves(place ? place->cards : std::nullopt);
    // Another entry was selected during the await; that call opens its own content, so this one
    // stops.
    if (sidebar_.peek() != item) co_return;
    co_await reloadCoverage(id);
    // A group whose headers are being removed opens as no group.
    const bool beingRemoved = removing_.peek().count(id) > 0;
    co_await browser_->open(parts_.list, beingRemoved ? std::nullopt : std::optional(id), listSpot(place));
    // Checked again after the list has opened, so text posts are not opened for a group already
    // left.
    if (textPostGroups_.peek().count(id) && sidebar_.peek() == item) co_await textPosts_->open(parts_.link, id);
  } else if (item->kind == SidebarItem::Kind::home) {
    shelves_->close();
    co_await browser_->open(parts_.list, std::nullopt, std::nullopt);
    const auto place = rememberedPlace(SidebarItem::home());
    co_await home_->openHome(parts_.link, groups_.peek(), place ? place->cards : std::nullopt);
  } else if (item->kind == SidebarItem::Kind::saved) {
    co_await downloads_->refreshSaved();
  }
  restAfterWork();
}

void AppModel::rememberPlace() {
  const auto& shown = sidebar_.peek();
  if (!engine_.peek() || !shown) return;
  if (shown->kind == SidebarItem::Kind::home) {
    if (auto cards = home_->place()) {
      settings_->setPlace(ListPlace{std::nullopt, std::move(cards)}, AppSettings::homePlace, libraryFolder_);
    }
    return;
  }
  if (!shown->isGroup()) return;
  const auto& rows = groups_.peek();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.id == shown->group; });
  // The browser must hold this very group. While it is still on another one, its position would be
  // saved under the wrong name.
  if (row == rows.end() || removing_.peek().count(row->id) || browser_->groupID() != row->id) return;
  // Starts from the place saved earlier, so whichever of cards and list has no new position keeps
  // its old one.
  ListPlace place = settings_->place(row->name, libraryFolder_).value_or(ListPlace{});
  if (auto cards = shelves_->place()) place.cards = std::move(cards);
  // During a show-all visit the list shows a passing filter: its position is not the group's.
  if (!showAll_.peek()) {
    if (auto list = browser_->place()) place.list = std::move(list);
  }
  settings_->setPlace(std::move(place), row->name, libraryFolder_);
}

// The last group is kept by name and may no longer be in the list; then the first group is taken.
// Only an empty list gives nothing.
std::optional<GroupRow> AppModel::lastGroupTarget() const {
  const auto& rows = groups_.get();
  if (rows.empty()) return std::nullopt;
  if (const auto& last = settings_->lastGroup.get()) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.name == *last; });
    if (row != rows.end()) return *row;
  }
  return rows.front();
}

Task<void> AppModel::goToLastGroup() {
  if (selectedGroup()) {
    // Selecting the entry already shown changes nothing but closes an open set page.
    co_await select(sidebar_.peek(), false);
  } else if (const auto target = lastGroupTarget()) {
    co_await select(SidebarItem::ofGroup(target->id), false);
  }
}

std::size_t AppModel::steppedIndex(std::size_t index, std::int64_t step, std::size_t count) noexcept {
  if (count == 0) return 0;
  const auto n = static_cast<std::int64_t>(count);
  // Large steps are reduced first, so the sum cannot overflow.
  const std::int64_t moved = static_cast<std::int64_t>(index % count) + step % n;
  // The remainder of a negative number is negative in C++, so count is added before the second
  // remainder. With 3 groups, index 0 and step -1 give -1, then 2; index 2 and step 7 give 2 + 1 =
  // 3, then 0.
  return static_cast<std::size_t>(((moved % n) + n) % n);
}

Task<void> AppModel::stepGroup(std::int64_t step) {
  const auto& rows = groups_.peek();
  if (rows.size() < 2) co_return;
  const auto group = selectedGroup();
  const auto at = group ? std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.id == group->id; })
                        : rows.end();
  // With no group shown there is nothing to step from, so any step goes to the last group used.
  if (at == rows.end()) {
    co_await goToLastGroup();
    co_return;
  }
  const auto next = steppedIndex(static_cast<std::size_t>(at - rows.begin()), step, rows.size());
  co_await select(SidebarItem::ofGroup(rows[next].id), false);
}

std::optional<DownloadsPlace> AppModel::downloadsPlace() const {
  const auto& shown = sidebar_.get();
  if (!shown) return std::nullopt;
  if (shown->kind == SidebarItem::Kind::downloads) return DownloadsPlace::downloads;
  if (shown->kind == SidebarItem::Kind::saved) return DownloadsPlace::saved;
  return std::nullopt;
}

}  // namespace plimsa::ui
