// AppModel: the commands that start a header fetch of the selected group, and the note a
// resumed fetch leaves.
#include <algorithm>
#include <limits>
#include <vector>

#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "core/base/text/Decimal.h"

namespace plimsa::ui {

// canUpdate is false without a selected group, so the group is read below without a test; keep
// that order. A group qualifies once it was refreshed or holds stored segments.
bool AppModel::canLoadOlder() const {
  if (!canUpdate()) return false;
  const auto group = selectedGroup();
  return group->refreshedAt.has_value() || group->segmentCount > 0;
}

void AppModel::update() {
  const auto group = selectedGroup();
  if (!group || !canUpdate()) return;
  // A group that was refreshed before gets the default mode; one that never was starts with a
  // fetch of its own set amount.
  auto mode = group->refreshedAt ? RefreshMode{} : RefreshMode::fetch(fetchAmount(*group));
  runRefresh(group->id, std::move(mode), std::nullopt, std::nullopt);
}

// An explicit amount applies whether or not the group was refreshed before. It is also passed as
// the last argument, which the other commands here leave empty.
void AppModel::update(FetchAmount amount) {
  const auto group = selectedGroup();
  if (!group || !canUpdate()) return;
  runRefresh(group->id, RefreshMode::fetch(amount), std::nullopt, amount);
}

// Goes on from the lower end of the stored range that holds the landing point: landing 150 in 100
// to 200 gives olderFrom(100). Without such a range it falls back to olderBy.
RefreshMode AppModel::olderMode(std::optional<std::int64_t> landing, const GroupCoverage* coverage,
                                FetchAmount amount) {
  if (landing && coverage) {
    for (const auto& range : coverage->ranges) {
      if (range.lo <= *landing && *landing <= range.hi) return RefreshMode::olderFrom(range.lo, amount);
    }
  }
  return RefreshMode::olderBy(amount);
}

// The pointer leads into the map held by coverage_, so use it at once and do not keep it across a
// change of that map or a co_await.
const GroupCoverage* AppModel::storedCoverage(std::int64_t group) const {
  const auto& all = coverage_.peek();
  const auto found = all.find(group);
  return found == all.end() ? nullptr : &found->second;
}

// An entry in landed_ wins over the landing point in the stored coverage.
std::optional<std::int64_t> AppModel::landingPoint(std::int64_t group) const {
  if (const auto it = landed_.find(group); it != landed_.end()) return it->second;
  if (const auto* coverage = storedCoverage(group)) return coverage->landedAt;
  return std::nullopt;
}

bool AppModel::nothingOlder(std::int64_t group) const {
  const auto* coverage = storedCoverage(group);
  return coverage && !coverage->ranges.empty() && coverage->low >= 1 && coverage->ranges.front().lo <= coverage->low;
}

// Chooses where Load Older goes on; an empty result means nothing older is left. With the server's
// lowest at 100 and ranges 100 to 200 and 500 to 600, no landing point gives olderFrom(500), into
// the gap. With 100 to 200 alone the result is empty.
std::optional<RefreshMode> AppModel::loadOlderMode(std::optional<std::int64_t> landing, const GroupCoverage* coverage,
                                                   FetchAmount amount) {
  RefreshMode mode = olderMode(landing, coverage, amount);
  if (!coverage || coverage->ranges.empty() || coverage->low < 1) return mode;
  // The engine may hand the ranges newest first.
  std::vector<StoredRange> ranges = coverage->ranges;
  // The copy is sorted because the coverage is const, and both front() and the gap search below
  // need ascending order.
  std::sort(ranges.begin(), ranges.end(), [](const StoredRange& a, const StoredRange& b) { return a.lo < b.lo; });
  // Just olderFrom carries a starting number; for olderBy the lowest stored number stands in.
  const std::int64_t start = mode.kind == RefreshMode::Kind::olderFrom ? mode.first : ranges.front().lo;
  if (start > coverage->low) return mode;
  // Numbers below the server's lowest are never handed out. What is left older than the list's
  // newest stretch is the gap below it: a date or number fetch of older days leaves one, and
  // Load Older goes down into it from its top rather than pass it over.
  for (std::size_t i = ranges.size(); i-- > 1;) {
    // The + 1 keeps touching ranges from counting as a gap: 100 to 200 and 201 to 300 are one
    // stretch. The loop ends at index 1, so i - 1 exists and a single range skips it.
    if (ranges[i].lo > ranges[i - 1].hi + 1) return RefreshMode::olderFrom(ranges[i].lo, amount);
  }
  return std::nullopt;
}

void AppModel::loadOlder() {
  const auto group = selectedGroup();
  if (!group || !canLoadOlder()) return;
  auto mode = loadOlderMode(landingPoint(group->id), storedCoverage(group->id), fetchAmount(*group));
  // No run starts here, so the group's note and the flash are what tells the user why.
  if (!mode) {
    notes_.modify([&](std::map<std::int64_t, std::string>& all) { all[group->id] = Words::nothingOlderOnServer; });
    flash_.set(std::string(Words::nothingOlderOnServer));
    return;
  }
  runRefresh(group->id, std::move(*mode), std::nullopt, std::nullopt);
}

bool AppModel::canLoadNewer() const {
  if (!canUpdate()) return false;
  return landingPoint(selectedGroup()->id).has_value();
}

// Starts at the upper end of the range around the landing point, so stored numbers are passed
// over: landing 150 in 100 to 200 gives newerFrom(200). Outside the ranges it starts at the
// landing point itself.
RefreshMode AppModel::newerMode(std::int64_t landing, const GroupCoverage* coverage, FetchAmount amount) {
  if (coverage) {
    for (const auto& range : coverage->ranges) {
      if (range.lo <= landing && landing <= range.hi) return RefreshMode::newerFrom(range.hi, amount);
    }
  }
  return RefreshMode::newerFrom(landing, amount);
}

void AppModel::loadNewer() {
  const auto group = selectedGroup();
  if (!group || !canLoadNewer()) return;
  const auto landing = landingPoint(group->id);
  if (!landing) return;
  runRefresh(group->id, newerMode(*landing, storedCoverage(group->id), fetchAmount(*group)), std::nullopt,
             std::nullopt);
}

// The last paused job of the group wins, even over an unpaused one later in the list; without a
// paused job, the group's last job is taken.
std::optional<FetchJob> AppModel::jobToResume(const std::vector<FetchJob>& jobs, std::int64_t group) {
  std::optional<FetchJob> last;
  std::optional<FetchJob> paused;
  for (const auto& job : jobs) {
    if (job.groupID != group) continue;
    last = job;
    if (job.state == FetchJobState::pausedByUser || job.state == FetchJobState::pausedDisk) paused = job;
  }
  return paused ? paused : last;
}

Task<void> AppModel::resumeFetch(std::int64_t group) {
  const auto engine = parts_.engine;
  // An entry in refreshTasks_ means the group already has a run, and a second one must not start
  // beside it.
  if (!engine || refreshTasks_.count(group)) co_return;
  std::vector<FetchJob> jobs;
  try {
    jobs = co_await engine->unfinishedFetches();
  } catch (...) {
    // A failed lookup counts as no jobs, so the resume ends quietly.
    jobs.clear();
  }
  const auto job = jobToResume(jobs, group);
  if (!job) co_return;
  std::optional<RefreshPlan> plan;
  try {
    plan = co_await engine->resumePlan(job->id);
  } catch (...) {
    // Not resumed now: the job stays listed for the next resume.
    co_return;
  }
  // The engine may have been replaced during the waits, and the plan belongs to the one that made
  // it.
  if (!plan || !isCurrent(engine)) co_return;
  runRefresh(group, job->mode, std::move(plan), std::nullopt);
}

// Takes the numbers still to fetch from the total: total 1,000 with 250 left reads 75% (750 of
// 1,000).
std::string AppModel::resumedNote(const std::string& name, std::int64_t total, std::int64_t newHeaders) {
  std::int64_t done = 0;
  // Both counts come from the store; a difference past the scale is cut, not wrapped.
  if (__builtin_sub_overflow(total, newHeaders, &done)) done = newHeaders < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  // More left than the total would make the count negative; it reads 0.
  if (done < 0) done = 0;
  // Multiplying as double keeps done * 100 from overflowing, and the cast drops the fraction. A
  // total below 1 gives 0 without dividing.
  const std::int64_t percent = total < 1 ? 0 : static_cast<std::int64_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  return "Resumed header fetch of " + name + ": " + decimal(percent) + "% (" + groupedNumber(done) + " of " +
         groupedNumber(total) + " numbers).";
}

}  // namespace plimsa::ui
