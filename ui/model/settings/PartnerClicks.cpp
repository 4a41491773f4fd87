/*
 * Reads, raises and rewrites a dictionary of click counts in the settings store, holding one mutex
 * for the whole round.
 */
#include "ui/model/settings/PartnerClicks.h"

#include <cmath>
#include <limits>

#include "ui/model/settings/SettingsStore.h"

namespace plimsa::ui {

PartnerClicks::PartnerClicks(std::shared_ptr<SettingsStore> store) : store_(std::move(store)) {}

std::map<std::string, std::int64_t> PartnerClicks::counts() const {
  std::lock_guard hold(lock_);
  return countsLocked();
}

// The caller must hold lock_. That is why count uses this and not counts(), which would lock the
// same std::mutex a second time on one thread.
std::map<std::string, std::int64_t> PartnerClicks::countsLocked() const {
  if (!store_) return {};
  const auto stored = store_->object(key);
  if (!stored || !stored->dictionary()) return {};
  std::map<std::string, std::int64_t> counts;
  for (const auto& [partner, value] : *stored->dictionary()) {
    // A count with a fraction is no count: the value as a whole is then not one to add to.
    if (!value.isNumber() || (value.isReal() && *value.real() != std::trunc(*value.real()))) return {};
    counts.emplace(partner, *value.integer());
  }
  return counts;
}

void PartnerClicks::count(std::string_view partner) {
  std::lock_guard hold(lock_);
  auto counts = countsLocked();
  auto& clicks = counts[std::string(partner)];
  // A partner not yet listed starts at 0 and becomes 1; a count at the 64-bit maximum stays there
  // instead of overflowing.
  if (clicks < std::numeric_limits<std::int64_t>::max()) ++clicks;
  if (!store_) return;
  SettingsValue::Dictionary stored;
  for (const auto& [id, n] : counts) stored.emplace(id, n);
  store_->set(std::move(stored), key);
  store_->synchronize();
}

}  // namespace plimsa::ui
