// The places, views and title grouping that the settings remember per group.
#include <algorithm>

#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"

namespace plimsa::ui {

std::optional<ListPlace> AppSettings::place(const std::string& group, const std::optional<std::string>& folder) const {
  if (folder != placesFolder_) return std::nullopt;
  const auto it = places_.find(group);
  if (it == places_.end()) return std::nullopt;
  return it->second;
}

void AppSettings::setPlace(std::optional<ListPlace> place, const std::string& group,
                           const std::optional<std::string>& folder) {
  // Places belong to one library: another folder's places mean nothing in this one.
  if (folder != placesFolder_) {
    places_.clear();
    placeOrder_.clear();
    placesFolder_ = folder;
  }
  const auto current = places_.find(group);
  const bool had = current != places_.end();
  if (!had && !place) return;
  if (had && place && current->second == *place) return;

  std::erase(placeOrder_, group);
  if (place) {
    places_.insert_or_assign(group, std::move(*place));
    placeOrder_.push_back(group);
  } else {
    places_.erase(current);
  }
  // Places loaded at the start go first, smallest name first; then those set in this run,
  // the one set longest ago first. The place just set stays.
  while (places_.size() > mostPlaces) {
    std::optional<std::string> victim;
    for (const auto& [name, kept] : places_) {
      if (name != group && std::find(placeOrder_.begin(), placeOrder_.end(), name) == placeOrder_.end()) {
        victim = name;
        break;
      }
    }
    if (!victim) {
      const auto it = std::find_if(placeOrder_.begin(), placeOrder_.end(), [&](const auto& n) { return n != group; });
      if (it == placeOrder_.end()) break;
      victim = *it;
    }
    std::erase(placeOrder_, *victim);
    places_.erase(*victim);
  }
  writePlaces();
}

void AppSettings::writePlaces() {
  if (!defaults_) return;
  keepPlaces();
  defaults_->synchronize();
}

void AppSettings::keepPlaces() {
  SettingsValue::Dictionary stored;
  for (const auto& [group, kept] : places_) stored.emplace(group, SettingsValue::Data{kept.forNextLaunch().toJSON()});
  defaults_->set(std::move(stored), "groupPlaces");
  if (placesFolder_) {
    defaults_->set(*placesFolder_, "groupPlacesFolder");
  } else {
    defaults_->set(std::nullopt, "groupPlacesFolder");
  }
}

GroupViewMode AppSettings::viewMode(const std::string& group) const {
  const auto& views = groupViews.get();
  const auto it = views.find(group);
  if (it != views.end() && it->second == "cards") return GroupViewMode::cards;
  if (it != views.end() && it->second == "list") return GroupViewMode::list;
  return firstView.get();
}

void AppSettings::setViewMode(GroupViewMode mode, const std::string& group) {
  // Kept even when it equals the first view, so that a later change of the first view
  // leaves a group the user chose alone.
  groupViews.modify([&](auto& views) { views.insert_or_assign(group, mode == GroupViewMode::cards ? "cards" : "list"); });
  saveWindowState();
}

bool AppSettings::groupsByTitle(const std::string& group) const { return !ungroupedGroups.get().contains(group); }

void AppSettings::setGroupsByTitle(bool byTitle, const std::string& group) {
  ungroupedGroups.modify([&](auto& groups) {
    if (byTitle) {
      groups.erase(group);
    } else {
      groups.insert(group);
    }
  });
  saveWindowState();
}

}  // namespace plimsa::ui
