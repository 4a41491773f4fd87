// AppModel: the selected group and how it shows, the set page's closing, and the places and
// shelves that a rebuilt engine restores for what the sidebar shows.
#include <algorithm>

#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui {

std::optional<GroupRow> AppModel::selectedGroup() const {
  const auto& shown = sidebar_.get();
  if (!shown || !shown->isGroup()) return std::nullopt;
  const auto& rows = groups_.get();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.id == shown->group; });
  if (row == rows.end()) return std::nullopt;
  return *row;
}

GroupViewMode AppModel::viewMode() const {
  const auto group = selectedGroup();
  if (!group) return GroupViewMode::cards;
  // A show-all visit shows the group's list, whatever the group's own view.
  const auto& visit = showAll_.get();
  if (visit && visit->group == group->id) return GroupViewMode::list;
  return settings_->viewMode(group->name);
}

void AppModel::closeSet() {
  if (setFilesTask_) setFilesTask_.cancel();
  setFilesTask_ = ModelTask();
  if (!openSet_.peek()) return;
  openSet_.set(std::nullopt);
  setFiles_.set({});
  setFilesTruncated_.set(false);
  setFilesLoading_.set(false);
  showPreviewSheet.set(false);
  selectedFileID.set(std::nullopt);
  preview_->clear();
}

Task<void> AppModel::reloadShelves(std::optional<CardsSpot> at) {
  shelvesText_ = browser_->searchText.peek();
  const auto group = selectedGroup();
  if (group && viewMode() == GroupViewMode::cards && !removing_.peek().count(group->id)) {
    std::optional<SetQuery> query;
    if (browser_->hasFilter()) query = browser_->currentQuery();
    co_await shelves_->open(parts_.link, group->id, std::move(query), std::move(at));
  } else {
    shelves_->close();
  }
}

std::optional<ListPlace> AppModel::rememberedPlace(const SidebarItem& item) const {
  // Places kept for another data folder never apply: the folder goes with every lookup.
  if (item.kind == SidebarItem::Kind::home) return settings_->place(AppSettings::homePlace, libraryFolder_);
  if (!item.isGroup()) return std::nullopt;
  const auto& rows = groups_.peek();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.id == item.group; });
  if (row == rows.end()) return std::nullopt;
  return settings_->place(row->name, libraryFolder_);
}

std::optional<ListSpot> AppModel::listSpot(const std::optional<ListPlace>& place) const {
  if (!place || !place->list) return std::nullopt;
  ListSpot spot = *place->list;
  // A list opened under the cards keeps its position and opened sets, not a selection.
  if (viewMode() == GroupViewMode::cards) {
    spot.selectedSets.clear();
    spot.selectedFiles.clear();
  }
  return spot;
}

}  // namespace plimsa::ui
