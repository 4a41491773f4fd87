// The sidebar-button check's verdict over its six passes.
#include <gtest/gtest.h>

#include <functional>

#include "ui/selfcheck/SidebarButtonPlaces.h"

namespace plimsa::ui::test {
namespace {

using SelfCheck::SidebarButtonPlaces;

// Six passes (1320 and 1240 points; shown, hidden, shown), each at `left` unless `change` says
// otherwise, the toolbar's items starting at 4.
SidebarButtonPlaces sixPasses(const std::function<void(int pass, SidebarButtonPlaces&)>& change = {}) {
  SidebarButtonPlaces places;
  places.setStart(4);
  int pass = 0;
  for (const int width : {1320, 1240}) {
    for (const bool shown : {true, false, true}) {
      // A given change takes over the whole pass: nothing is observed here for it, so it must call
      // observe() itself.
      if (change) {
        change(pass, places);
      } else {
        places.observe(width, shown, 4, 60);
      }
      // The count runs from 0 to 5: passes 0 to 2 are at 1320 points and 3 to 5 at 1240. The
      // hidden ones are 1 and 4, which is what pass % 3 == 1 picks out below.
      ++pass;
    }
  }
  return places;
}

TEST(SidebarButtonPlacesTest, OnePlaceAtTheToolbarsStartPasses) {
  const auto places = sixPasses();
  EXPECT_TRUE(places.passed());
  EXPECT_EQ(places.detail(),
            "1320 shown: x 4; 1320 hidden: x 4; 1320 shown: x 4; 1240 shown: x 4; 1240 hidden: x 4; 1240 shown: x 4; "
            "the toolbar starts at 4");
}

TEST(SidebarButtonPlacesTest, EachWayOfBeingOutOfPlaceFails) {
  struct Case {
    const char* what;
    std::function<void(int, SidebarButtonPlaces&)> pass;
    const char* inDetail;
  };
  // The two limits are overstepped by a single point: 45 is 41 points after the start at 4, and
  // 191 is one beyond 190. Cases that ignore the pass number report the same place six times, so
  // no movement between passes can cause their failure.
  const Case cases[] = {
      {"moved by one point when hidden",
       [](int pass, SidebarButtonPlaces& p) { p.observe(1320, pass % 3 != 1, pass % 3 == 1 ? 5 : 4, 60); },
       "1320 hidden: x 5"},
      {"pushed into the extension menu",
       [](int pass, SidebarButtonPlaces& p) {
         // Pass 4 is the hidden one at 1240 points. The five others are in place, so one missing
         // button is enough to fail the check.
         if (pass == 4) p.observe(1240, false, std::nullopt);
         else p.observe(1240, true, 4, 60);
       },
       "1240 hidden: not in the window"},
      {"more than 40 points after the toolbar's start", [](int, SidebarButtonPlaces& p) { p.observe(1320, true, 45, 90); },
       "x 45"},
      {"its right edge beyond 190 points", [](int, SidebarButtonPlaces& p) { p.observe(1320, true, 4, 191); }, "x 4"},
      {"a second sidebar toggle",
       [](int, SidebarButtonPlaces& p) {
         p.observe(1320, true, 4, 60);
         p.sawSecondToggle();
       },
       "x 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto places = sixPasses(c.pass);
    EXPECT_FALSE(places.passed());
    EXPECT_NE(places.detail().find(c.inDetail), std::string::npos) << places.detail();
  }
}

TEST(SidebarButtonPlacesTest, HalvesRoundAwayFromZeroAndNoToolbarFails) {
  SidebarButtonPlaces places;
  places.observe(1320, true, 4.5, 60);
  EXPECT_FALSE(places.passed()) << "no toolbar start was measured";
  // The verdict is worked out when asked for: the observation made before the start was known now
  // passes, 4.5 being half a point after 4.
  places.setStart(4);
  EXPECT_TRUE(places.passed());
  // Rounding halves to the even number would print x 4 here.
  EXPECT_NE(places.detail().find("x 5"), std::string::npos) << places.detail();
}

}  // namespace
}  // namespace plimsa::ui::test
