// AppModel: the commands that start a header fetch of the selected group, and the note a
// resumed fetch leaves.
#include <limits>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"

namespace plimsa::ui {

// Either trace of earlier work is enough: a refresh time or at least one segment. loadOlder()
// tests this again before it starts a run.
bool AppModel::canLoadOlder() const {
  if (!canUpdate()) return false;
  const auto group = selectedGroup();
  return group->refreshedAt.has_value() || group->segmentCount > 0;
}

void AppModel::update() {
  const auto group = selectedGroup();
  if (!group || !canUpdate()) return;
  // A group with a refresh time runs the default mode; one without fetches its own amount, or the
  // settings' default when it has none.
  auto mode = group->refreshedAt ? RefreshMode{} : RefreshMode::fetch(fetchAmount(*group));
  runRefresh(group->id, std::move(mode), std::nullopt, std::nullopt);
}

void AppModel::update(FetchAmount amount) {
  const auto group = selectedGroup();
  if (!group || !canUpdate()) return;
  // The amount goes in twice: as the size of this fetch, and as the value refreshRun() stores for
  // the group before fetching.
  runRefresh(group->id, RefreshMode::fetch(amount), std::nullopt, amount);
}

// Both ends of a range count as inside. With ranges 100–200 and 500–900, a landing at 600
// continues from 500; a landing in no range, or a missing landing or coverage, falls back to
// olderBy().
RefreshMode AppModel::olderMode(std::optional<std::int64_t> landing, const GroupCoverage* coverage,
                                FetchAmount amount) {
  if (landing && coverage) {
    for (const auto& range : coverage->ranges) {
      if (range.lo <= *landing && *landing <= range.hi) return RefreshMode::olderFrom(range.lo, amount);
    }
  }
  return RefreshMode::olderBy(amount);
}

void AppModel::loadOlder() {
  const auto group = selectedGroup();
  if (!group || !canLoadOlder()) return;
  std::optional<std::int64_t> landing;
  // refreshRun() writes this entry when a run reports where it landed; a group without one passes
  // no landing.
  if (const auto it = landed_.find(group->id); it != landed_.end()) landing = it->second;
  const auto& all = coverage_.peek();
  const auto found = all.find(group->id);
  runRefresh(group->id, olderMode(landing, found == all.end() ? nullptr : &found->second, fetchAmount(*group)),
             std::nullopt, std::nullopt);
}

std::string AppModel::resumedNote(const std::string& name, std::int64_t total, std::int64_t newHeaders) {
  std::int64_t done = 0;
  // Both counts come from the store; a difference past the scale is cut, not wrapped.
  if (__builtin_sub_overflow(total, newHeaders, &done)) done = newHeaders < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  if (done < 0) done = 0;
  // The cast cuts the fraction, so 2 of 3 shows 66%; a total below 1 gives 0 instead of a division
  // by zero.
  const std::int64_t percent = total < 1 ? 0 : static_cast<std::int64_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  return "Resumed header fetch of " + name + ": " + std::to_string(percent) + "% (" + groupedNumber(done) + " of " +
         groupedNumber(total) + " numbers).";
}

}  // namespace plimsa::ui
