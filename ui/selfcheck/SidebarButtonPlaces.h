// SidebarButtonPlaces: what the sidebar-button check saw in its passes, and its verdict. The
// button passes when it was found in every pass at one left edge (whole points), within
// `reach` of where the toolbar's items start, its right edge never beyond `rightmost`, and
// no second sidebar toggle was seen.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plimsa::ui::SelfCheck {

class SidebarButtonPlaces {
 public:
  static constexpr double reach = 40;
  static constexpr double rightmost = 190;

  // One pass: the button's left and right edges in window points, none when it was not in
  // the window.
  void observe(int width, bool shown, std::optional<double> left, double right = 0);
  void sawSecondToggle() { toggleSeen_ = true; }
  // Where the toolbar's items start, as last measured.
  void setStart(double start) { start_ = start; }

  bool passed() const;
  // The observations joined with "; ", then where the toolbar starts.
  std::string detail() const;

 private:
  std::vector<std::string> observations_;
  std::set<long> places_;
  bool allFound_ = true;
  bool toggleSeen_ = false;
  double rightEdge_ = 0;
  std::optional<double> start_;
};

}  // namespace plimsa::ui::SelfCheck
