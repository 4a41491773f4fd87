/*
 * Each pass adds a line of text and a rounded left edge to a set, so a button that stayed put
 * leaves one entry for the verdict.
 */
#include "ui/selfcheck/SidebarButtonPlaces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/base/text/Decimal.h"
#include "ui/selfcheck/CheckText.h"

namespace plimsa::ui::SelfCheck {

void SidebarButtonPlaces::observe(int width, bool shown, std::optional<double> left, double right) {
  const std::string state = decimal(width) + (shown ? " shown" : " hidden");
  if (!left) {
    observations_.push_back(state + ": not in the window");
    allFound_ = false;
    return;
  }
  // Halves away from zero.
  const long place = std::lround(*left);
  // Edges at 99.6 and 100.4 both become 100 and count as one place; 100.4 and 100.5 make two.
  places_.insert(place);
  rightEdge_ = std::max(rightEdge_, right);
  observations_.push_back(state + ": x " + decimal(place));
}

bool SidebarButtonPlaces::passed() const {
  // An empty set, before any pass, fails here too, though allFound_ starts out true.
  if (!allFound_ || toggleSeen_ || places_.size() != 1 || !start_) return false;
  const double place = static_cast<double>(*places_.begin());
  return place >= *start_ && place <= *start_ + reach && rightEdge_ <= rightmost;
}

std::string SidebarButtonPlaces::detail() const {
  const double start = start_.value_or(0);
  return CheckText::joined(observations_, "; ") + "; the toolbar starts at " +
         decimal(static_cast<std::int64_t>(std::trunc(start)));
}

}  // namespace plimsa::ui::SelfCheck
