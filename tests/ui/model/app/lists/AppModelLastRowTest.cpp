// A row selected by End (or a step) before its page of the list was read, through the
// application model with a real engine on the built-in server, on both roads: once the page
// arrives the selection holds the row's set, so the details pane and every command that reads
// the selection see it, not "Nothing selected.".
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/ShownList.h"

namespace plimsa::ui::test {
namespace {

class AppLastRowTest : public AppBothRoadsTest {
 protected:
};

TEST_P(AppLastRowTest, TheLastRowSelectedBeforeItsPageCameHoldsItsSetOnceThePageIsRead) {
  // Three pages of rows: the last one is not read when the list opens.
  auto& m = listShown("alt.binaries.last.row", 450, true);
  ASSERT_EQ(m.browser()->rowCount(), 450);
  const std::int64_t last = m.browser()->rowCount() - 1;
  ASSERT_FALSE(m.browser()->row(last, false).set.has_value()) << "the last page is not read yet";

  m.browser()->selectStepped(last);
  loop.poll();
  EXPECT_EQ(m.browser()->selectedRowCount(), 1);
  // Reading the row, as the table does when it shows it, brings its page in.
  const SetRow set = setAt(last);
  loop.until([&] { return !m.browser()->selection().empty(); }, "the selection to hold the last row's set");
  ASSERT_EQ(m.browser()->selection().size(), 1u);
  const auto& item = m.browser()->selection().front();
  EXPECT_EQ(item.kind, BrowserModel::Item::Kind::set);
  EXPECT_EQ(item.index, last);
  EXPECT_EQ(item.set(), set);
  EXPECT_EQ(m.browser()->selectedRowCount(), 1);
  EXPECT_EQ(m.browser()->selectedSetCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AppLastRowTest, ::testing::Values(false, true), roadName);

}  // namespace
}  // namespace plimsa::ui::test
