// AppModel: the question before a large header fetch: when a fetch goes ahead unasked, the
// smaller fetch the question offers, and the answer that runs the fetch asked about.
#include <algorithm>
#include <cmath>

#include "core/base/Brand.h"
#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/ShownText.h"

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

std::string AppModel::largeFetchQuestion(std::int64_t total, const std::string& group,
                                         const std::optional<FetchEstimate>& estimate) {
  // The group's name is the server's: one line in the question, whatever it holds.
  const std::string name = ShownText::line(group);
  if (!estimate) return "This fetches " + headerAmountText(total, true) + " for " + name + ". It can take a long time.";
  const FetchEstimate& e = *estimate;
  std::string text = name + ": " + headerAmountText(total, true) + ". About " + diskSizeText(e.bytes) + " on \u201c" +
                     e.volumeName + "\u201d (" + diskSizeText(e.free) + " free). ";
  // A rate that is not finite or past the scale reads as 0 rather than as a wrapped number.
  const double slower = std::min(e.fetchRate, e.storeRate);
  const std::int64_t rate = std::isfinite(slower) && slower >= 0 && slower < 9.2e18 ? static_cast<std::int64_t>(slower) : 0;
  if (e.measured) {
    text += "About " + durationText(e.seconds()) + " at your recent speed (" + groupedNumber(rate) + " headers a second)";
  } else {
    text += "About " + durationText(e.seconds()) + " at an assumed speed of " + groupedNumber(rate) +
            " headers a second (" + Brand::appName + " has not measured this library yet)";
  }
  const bool slows = (e.storedBefore < 1'000'000 && e.headers > 1'000'000) ||
                     (e.storedBefore >= 1'000'000 && e.storedBefore < e.headers);
  text += slows ? "; saving slows as the library grows, and that is counted in." : ".";
  if (!e.fits()) {
    if (const auto fitting = e.fitsHeaders(); fitting != 0) {
      text += " That is more than fits while leaving " + diskSizeText(e.reserve) + " free: " + Brand::appName +
              " can fetch the newest " + headerAmountText(fitting, false) + " instead.";
    } else {
      text += " There is not enough free space on \u201c" + e.volumeName + "\u201d (" + Brand::appName + " keeps " +
              diskSizeText(e.reserve) + " free). Free some space, or move the library to a larger disk in Settings.";
    }
  }
  return text;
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
