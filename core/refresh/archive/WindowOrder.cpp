/*
 * Gives each lane's windows ascending places and moves a cursor, next, over them as they finish.
 * ask records a window in open; an early one moves to held through hold, and done frees it once
 * the cursor reaches its place. doneBelow sends the windows it gives up through the same done.
 */
#include "core/refresh/archive/WindowOrder.h"

namespace plimsa {

std::int64_t WindowOrder::ask(int lane, Range window) {
  Lane& l = lanes_[lane];
  const std::int64_t place = l.asked++;
  l.open.emplace(place, window);
  return place;
}

bool WindowOrder::due(int lane, std::int64_t place) const {
  const auto it = lanes_.find(lane);
  if (it == lanes_.end()) return true;
  const Lane& l = it->second;
  return place <= l.next || l.doneAhead.contains(place);
}

void WindowOrder::hold(int lane, std::int64_t place, Held held) {
  Lane& l = lanes_[lane];
  l.open.erase(place);
  l.held.insert_or_assign(place, std::move(held));
}

std::vector<WindowOrder::Held> WindowOrder::done(int lane, std::int64_t place) {
  std::vector<Held> due;
  const auto it = lanes_.find(lane);
  if (it == lanes_.end()) return due;
  Lane& l = it->second;
  l.open.erase(place);
  if (place > l.next) {
    l.doneAhead.insert(place);
    return due;
  }
  if (place < l.next) return due;
  // Steps over places done ahead and takes out held windows until it meets a place that is
  // neither. With place 1 held and 2 done ahead, done for place 0 returns window 1 and leaves next
  // at 3. A window returned here already counts as done.
  for (++l.next;; ++l.next) {
    if (l.doneAhead.erase(l.next) != 0) continue;
    const auto held = l.held.find(l.next);
    if (held == l.held.end()) break;
    due.push_back(std::move(held->second));
    l.held.erase(held);
  }
  return due;
}

std::vector<std::pair<int, std::vector<WindowOrder::Held>>> WindowOrder::doneBelow(std::int64_t low) {
  std::vector<std::pair<int, std::vector<Held>>> out;
  for (auto& [lane, l] : lanes_) {
    // done erases from open, so the places are collected before it is called.
    std::vector<std::int64_t> gone;
    for (const auto& [place, window] : l.open) {
      if (window.hi < low) gone.push_back(place);
    }
    std::vector<Held> due;
    for (const std::int64_t place : gone) {
      for (Held& held : done(lane, place)) due.push_back(std::move(held));
    }
    if (!due.empty()) out.emplace_back(lane, std::move(due));
  }
  return out;
}

std::size_t WindowOrder::held(int lane) const {
  const auto it = lanes_.find(lane);
  return it == lanes_.end() ? 0 : it->second.held.size();
}

std::optional<std::int64_t> WindowOrder::next(int lane) const {
  const auto it = lanes_.find(lane);
  if (it == lanes_.end() || it->second.next >= it->second.asked) return std::nullopt;
  return it->second.next;
}

}  // namespace plimsa
