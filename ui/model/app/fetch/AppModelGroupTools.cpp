// AppModel: the large-group menu's tools that need the engine: older headers from a chosen
// set, the group's header limit and its header counts.
#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {

bool AppModel::canLoadOlderFromHere() const { return canUpdate() && browser_->hasSelection(); }

Task<void> AppModel::loadOlderFromHere() {
  const auto group = selectedGroup();
  const auto engine = parts_.engine;
  if (!group || !engine || !canUpdate()) co_return;
  const auto targets = co_await browser_->selectedTargets();
  if (targets.sets.empty() || !isCurrent(engine)) co_return;
  std::optional<std::int64_t> oldest;
  std::exception_ptr failure;
  try {
    oldest = co_await engine->oldestArticle(targets.sets.front());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isCurrent(engine)) co_return;
  if (failure || !oldest) {
    // Nothing is started; the group's note says why, as Load Older's does.
    const std::string why = failure ? engine->message(failure) : std::string(Words::olderFromUnknown);
    notes_.modify([&](std::map<std::int64_t, std::string>& all) { all[group->id] = why; });
    if (const auto now = selectedGroup(); now && now->id == group->id) flash_.set(why);
    co_return;
  }
  // The list may have moved on while the engine looked: the fetch is for the group asked about.
  if (!canUpdate()) co_return;
  if (const auto now = selectedGroup(); !now || now->id != group->id) co_return;
  runRefresh(group->id, RefreshMode::olderFrom(*oldest, fetchAmount(*group)), std::nullopt, std::nullopt);
}

std::optional<std::string> AppModel::headerCapNote(std::optional<std::int64_t> cap, std::int64_t stored) {
  if (!cap || stored < *cap) return std::nullopt;
  return "This group already holds " + headerAmountText(stored, false) + ", more than the limit of " +
         groupedNumber(*cap) + ": Update fetches no new posts until the limit is raised.";
}

Task<void> AppModel::setHeaderCap(std::optional<std::int64_t> cap) {
  const auto group = selectedGroup();
  const auto engine = parts_.engine;
  if (!group || !engine) co_return;
  const std::int64_t stored = group->segmentCount;
  try {
    co_await engine->setHeaderCap(group->id, cap);
  } catch (...) {
    // Not told: the reloaded list shows the limit the library holds either way.
  }
  co_await reloadGroups();
  if (auto note = headerCapNote(cap, stored)) flash_.set(std::move(note));
}

Task<void> AppModel::showCounts() {
  const auto group = selectedGroup();
  const auto engine = parts_.engine;
  if (!group || !engine) co_return;
  std::optional<GroupIngestTotals> totals;
  try {
    totals = co_await engine->ingestTotals(group->id);
  } catch (...) {
    totals.reset();
  }
  std::optional<ArchiveStoredOn> place;
  try {
    place = co_await engine->storedOn(group->id);
  } catch (...) {
    place.reset();
  }
  headerCounts_.set(std::move(totals));
  if (place && !place->volume.empty()) {
    storedOnLine_.set("Stored on \u201c" + place->volume + "\u201d, in the group's own folder (" +
                      byteCountText(place->bytes) + ").");
  } else {
    storedOnLine_.set(std::nullopt);
  }
  if (!showHeaderCounts.peek()) showHeaderCounts.set(true);
}

}  // namespace plimsa::ui
