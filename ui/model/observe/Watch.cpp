#include "ui/model/observe/Watch.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace plimsa::ui {
namespace observe_detail {
namespace {

// The passes being tracked on this thread, innermost last. Passes may nest (a pass that
// starts another); a read counts for every pass around it, as the outer pass shows what
// the inner one showed.
thread_local std::vector<const std::shared_ptr<WatchState>*> tracking;

bool same(const std::weak_ptr<WatchState>& a, const std::shared_ptr<WatchState>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void ChangeList::noteRead() const {
  if (tracking.empty()) return;
  // Fields read often but seldom changed would otherwise gather spent entries without end.
  if (watches_.size() >= 2 * keptAtLastSweep_ + 16) {
    std::erase_if(watches_, [](const std::weak_ptr<WatchState>& weak) {
      const auto live = weak.lock();
      return !live || live->spent;
    });
    keptAtLastSweep_ = watches_.size();
  }
  for (const auto* state : tracking) {
    // A pass that reads a field many times enlists once: its entry is among the last ones.
    const auto recent = std::min(watches_.size(), tracking.size());
    const bool enlisted = std::any_of(watches_.end() - static_cast<std::ptrdiff_t>(recent), watches_.end(),
                                      [&](const std::weak_ptr<WatchState>& weak) { return same(weak, *state); });
    if (!enlisted) watches_.push_back(*state);
  }
}

void ChangeList::willChange() {
  auto watches = std::exchange(watches_, {});
  keptAtLastSweep_ = 0;
  std::exception_ptr firstError;
  for (auto& weak : watches) {
    const auto state = weak.lock();
    if (!state || state->spent) continue;
    if (!state->armed) {
      watches_.push_back(std::move(weak));  // its pass is still running
      continue;
    }
    state->spent = true;
    // Taken out first: the handler may drop its own Watch, and what it captured goes with it.
    auto onChange = std::move(state->onChange);
    if (!onChange) continue;
    // Every watch is told even when one handler throws; the first error goes to the writer.
    try {
      onChange();
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace observe_detail

Watch track(const std::function<void()>& pass, std::function<void()> onChange) {
  auto state = std::make_shared<observe_detail::WatchState>();
  state->onChange = std::move(onChange);
  auto& tracking = observe_detail::tracking;
  tracking.push_back(&state);
  try {
    pass();
  } catch (...) {
    tracking.pop_back();
    throw;
  }
  tracking.pop_back();
  state->armed = true;
  Watch watch;
  watch.state_ = std::move(state);
  return watch;
}

}  // namespace plimsa::ui
