// The list grouped by title after a fetch into a group's own archive: the title file the engine
// prepares once the fetch has ended is taken by the list as soon as it is ready, with no click
// on the new-posts note, through the application model with a real engine on the built-in
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/ShownList.h"

namespace plimsa::ui::test {
namespace {

class AppGroupingTest : public AppListTest {
 protected:
  LocaleScope english{"en_US"};

  // Runs the main loop, the test clock stepping on so that the list's watch of its order
  // polls, until the list shows `titles` titles from a title file of all it holds.
  void untilTitlesShown(std::int64_t titles) {
    loop.until(
        [&] {
          const auto& band = model->browser()->band();
          const bool shown = band && band->titles && band->total == titles && !band->titlesPending &&
                             !model->browser()->waiting() && !model->browser()->isOpening() &&
                             model->browser()->loading().empty();
          if (!shown) loop.clock->advance(std::chrono::milliseconds(100));
          return shown;
        },
        "the list grouped by title");
  }
};

TEST_F(AppGroupingTest, AfterAFetchTheListSwitchesToTheTitlesOfEveryPostWithoutAClick) {
  auto& m = listShown("alt.binaries.grouped.after.fetch", 300);
  ASSERT_TRUE(m.browser()->byTitle());
  m.update(FetchAmount::newest(100));
  run(m.waitForAllRefreshes());
  untilTitlesShown(100);
  ASSERT_EQ(m.browser()->listCountText(), "100 titles");

  // The older 200 come in while the list shows the first 100 titles: until the engine has
  // grouped them, the list says so and offers them; once it has, the list shows them all.
  m.update(FetchAmount::everything());
  run(m.waitForAllRefreshes());
  untilTitlesShown(300);
  EXPECT_EQ(m.browser()->listCountText(), "300 titles");
  EXPECT_EQ(m.browser()->rowCount(), 300);
  EXPECT_EQ(m.browser()->orderLine(), std::nullopt);
  EXPECT_EQ(m.browser()->waiting(), std::nullopt);
}

}  // namespace
}  // namespace plimsa::ui::test
