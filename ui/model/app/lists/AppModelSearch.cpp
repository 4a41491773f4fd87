// AppModel: the list's search, filters and sort as the menus and the search field change
// them, the order of the sidebar's groups, and the show-all visit of a shelf's sets.
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui {
namespace {

// Writes the filters, each only when it changes, so unchanged ones tell no observer.
void applyFilters(BrowserModel& list, const ShowAllVisit::Filters& filters) {
  list.completeOnly.set(filters.completeOnly);
  list.hasPar2.set(filters.hasPar2);
  list.kind.set(filters.kind);
}

}  // namespace

Task<void> AppModel::setGroupSort(SubscribedSort order) {
  if (settings_->groupSort.peek() == order) co_return;
  settings_->groupSort.set(order);
  settings_->saveWindowState();
  co_await reloadGroups();
}

Task<void> AppModel::startSearch() {
  if (!selectedGroup()) {
    if (const auto target = lastGroupTarget()) co_await select(SidebarItem::ofGroup(target->id), false);
  }
  closeSet();
  findRequests_.modify([](std::int64_t& n) { ++n; });
}

Task<void> AppModel::searchChanged() {
  if (!browser_->searchText.peek().empty() && engine_.peek()) {
    if (!selectedGroup()) {
      // Typing with no group shown searches the last group, from its top.
      if (const auto target = lastGroupTarget()) co_await select(SidebarItem::ofGroup(target->id), true);
    } else if (openSet_.peek()) {
      closeSet();
    }
  }
  if (browser_->appliedSearch() != browser_->searchText.peek()) co_await browser_->rebuildList(false, false);
  if (viewMode() == GroupViewMode::cards && shelvesText_ != browser_->searchText.peek()) {
    co_await reloadShelves(std::nullopt);
  }
}

Task<void> AppModel::filtersChanged() {
  co_await browser_->rebuildList(false, false);
  co_await reloadShelves(std::nullopt);
}

Task<void> AppModel::showNewestFirst() {
  if (browser_->sort() == SetSort::date && !browser_->ascending()) {
    // Already newest first: back to the top.
    co_await browser_->rebuildList(false, false);
    co_return;
  }
  co_await browser_->setSort(SetSort::date, false);
  sortChanged();
}

void AppModel::sortChanged() {
  settings_->sortKey.set(AppSettings::key(browser_->sort()));
  settings_->sortAscending.set(browser_->ascending());
  settings_->saveWindowState();
  restAfterWork();
}

Task<void> AppModel::showAllInList(ShelvesModel::Shelf shelf) {
  if (shelf.source.which == ShelvesModel::Source::Case::newestIn) {
    co_await select(SidebarItem::ofGroup(shelf.source.group), false);
    co_return;
  }
  const auto group = selectedGroup();
  if (!group) co_return;
  const ShowAllVisit::Filters before = currentFilters();
  const auto choice = ShelvesModel::listChoice(shelf.source);
  const bool filtersChanged = !choice.keepFilters;
  if (filtersChanged) applyFilters(*browser_, ShowAllVisit::Filters{choice.completeOnly, choice.hasPar2, choice.kind});
  if (viewMode() == GroupViewMode::cards) {
    // The cards' position is kept for the way back.
    rememberPlace();
    showAll_.set(ShowAllVisit{group->id, before, currentFilters()});
    preview_->clear();
    showPreviewSheet.set(false);
    shelves_->close();
  }
  if (browser_->sort() != choice.sort || (filtersChanged && browser_->ascending())) {
    co_await browser_->setSort(choice.sort, false);
  } else {
    co_await browser_->rebuildList(false, false);
  }
}

bool AppModel::endShowAll() {
  if (!showAll_.peek()) return false;
  const ShowAllVisit visit = *showAll_.peek();
  showAll_.set(std::nullopt);
  // Filters the user changed during the visit are the user's: they stay.
  if (currentFilters() == visit.applied && visit.before != visit.applied) {
    applyFilters(*browser_, visit.before);
    return true;
  }
  return false;
}

ShowAllVisit::Filters AppModel::currentFilters() const {
  return ShowAllVisit::Filters{browser_->completeOnly.get(), browser_->hasPar2.get(), browser_->kind.get()};
}

}  // namespace plimsa::ui
