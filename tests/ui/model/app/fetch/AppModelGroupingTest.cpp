// The list grouped by title after a fetch into a group's own archive: the title file the engine
// prepares once the fetch has ended is taken by the list as soon as it is ready, with no click
// on the new-posts note, through the application model with a real engine on the built-in
// server.
#include <gtest/gtest.h>

#include <string>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/ShownList.h"

namespace plimsa::ui::test {
namespace {

class AppGroupingTest : public AppListTest {
 protected:
  LocaleScope english{"en_US"};
};

TEST_F(AppGroupingTest, AfterAFetchTheListSwitchesToTheTitlesOfEveryPostWithoutAClick) {
  listShown("alt.binaries.grouped.after.fetch", 300);
  // The older 200 come in while the list shows the first 100 titles: until the engine has
  // grouped them, the list says so and offers them; once it has, the list shows them all.
  expectGroupedAfterFetchingEverything(300);
}

}  // namespace
}  // namespace plimsa::ui::test
