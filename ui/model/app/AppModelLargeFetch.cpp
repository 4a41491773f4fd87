// AppModel: the question before a large header fetch: when a fetch goes ahead unasked, the
// smaller fetch the question offers, and the answer that runs the fetch asked about.
#include <algorithm>

#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"

namespace plimsa::ui {

bool AppModel::goesAhead(std::int64_t count, const FetchEstimate& estimate, std::optional<std::int64_t> limit) noexcept {
  return !needsQuestion(estimate) && (!limit || count <= *limit);
}

std::optional<std::int64_t> AppModel::smallerChoice(const std::optional<FetchEstimate>& estimate) noexcept {
  constexpr std::int64_t newestOffered = 50'000'000;
  if (!estimate) return std::nullopt;
  if (!estimate->fits()) {
    const auto fitting = estimate->fitsHeaders();
    return fitting > 0 ? std::optional(fitting) : std::nullopt;
  }
  return estimate->headers > newestOffered ? std::optional(newestOffered) : std::nullopt;
}

std::string AppModel::fetchGroupName(std::int64_t group) const {
  const auto& rows = groups_.peek();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.id == group; });
  return row == rows.end() ? std::string("this group") : row->name;
}

void AppModel::confirmLargeFetch(std::optional<std::int64_t> newest) {
  const auto engine = parts_.engine;
  if (!engine || !pendingLargeFetch.peek()) return;
  PendingFetch pending = *pendingLargeFetch.peek();
  pendingLargeFetch.set(std::nullopt);
  // A plan handed over skips planning and the size test: the answer is never asked again.
  RefreshPlan plan = newest ? engine->trim(pending.plan, *newest) : pending.plan;
  runRefresh(pending.groupID, pending.plan.mode, std::move(plan), pending.remember);
}

}  // namespace plimsa::ui
