// The large-group menu's tools over a real engine on the built-in server: older headers from
// the selected set, the group's header limit and the note when the group holds more, and the
// header counts the sheet shows.
#include <gtest/gtest.h>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/ShownList.h"
#include "ui/model/base/Words.h"
#include "ui/model/observe/Watch.h"

namespace plimsa::ui::test {
namespace {

class AppGroupToolsTest : public AppListTest {
 protected:
  std::int64_t asked() { return run(engine().ingestTotals(group)).asked; }

  // The group's newer half (articles 21 to 40) fetched into the library and listed.
  AppModel& newerHalfListed(const std::string& name) {
    auto& m = listShown(name, 40);
    m.fetchArticles(21, 40);
    run(m.waitForAllRefreshes());
    run(m.browser()->rebuildList(false, false));
    EXPECT_EQ(asked(), 20);
    return m;
  }
};

TEST_F(AppGroupToolsTest, LoadOlderFromHereFetchesBelowTheFirstSelectedSet) {
  // A set's articles are looked up among the sets the library keeps.
  const LibraryRoad road;
  auto& m = newerHalfListed("alt.binaries.older.here");

  // Nothing selected: nothing to start from.
  m.browser()->select({});
  EXPECT_FALSE(m.canLoadOlderFromHere());
  run(m.loadOlderFromHere());
  run(m.waitForAllRefreshes());
  EXPECT_EQ(asked(), 20);

  m.browser()->select({BrowserModel::Item::ofSet(setAt(0), 0)});
  loop.poll();
  ASSERT_TRUE(m.canLoadOlderFromHere());
  run(m.loadOlderFromHere());
  run(m.waitForAllRefreshes());
  EXPECT_GT(asked(), 20) << "numbers below the set's oldest article were asked for";
}

TEST_F(AppGroupToolsTest, LoadOlderFromHereSaysWhyWhenItHasNoArticleToStartFrom) {
  const LibraryRoad road;
  auto& m = newerHalfListed("alt.binaries.older.unknown");
  const auto set = setAt(0);
  m.browser()->select({BrowserModel::Item::ofSet(set, 0)});
  loop.poll();
  ASSERT_TRUE(m.canLoadOlderFromHere());
  const auto library = [&](const std::string& sql) {
    run(engine().db()->perform([sql](Database& d) { d.execute(sql); }));
  };
  struct Case {
    const char* name;
    std::string before, after;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"the library cannot answer", "ALTER TABLE files RENAME TO files_aside", "ALTER TABLE files_aside RENAME TO files",
       "Veldrian's header list could not be read or written (database error 1). Check that the drive it is on is "
       "connected and not full, then try again; if it stays like this, quit Veldrian and open it again."},
      {"the set has no articles", "UPDATE files SET set_id=-set_id WHERE set_id=" + std::to_string(set.id),
       "UPDATE files SET set_id=-set_id WHERE set_id=-" + std::to_string(set.id), Words::olderFromUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    library(c.before);
    run(m.loadOlderFromHere());
    run(m.waitForAllRefreshes());
    library(c.after);
    EXPECT_EQ(asked(), 20) << "nothing was fetched";
    ASSERT_TRUE(m.notes().count(group));
    EXPECT_EQ(m.notes().at(group), c.said);
    EXPECT_EQ(m.flash(), c.said);
  }
  // The library answers again: the fetch starts, and its own note replaces the sentence.
  run(m.loadOlderFromHere());
  run(m.waitForAllRefreshes());
  EXPECT_GT(asked(), 20);
  EXPECT_EQ(m.flash(), std::nullopt);
}

TEST_F(AppGroupToolsTest, AHeaderLimitIsStoredAndANoteSaysWhenTheGroupHoldsMore) {
  LocaleScope english("en_US");
  auto& m = listShown("alt.binaries.limited", 40, true);
  const auto stored = m.selectedGroup()->segmentCount;
  ASSERT_GE(stored, 40);
  run(m.setHeaderCap(20));
  EXPECT_EQ(m.selectedGroup()->headerCap, 20) << "the group list was read again";
  EXPECT_EQ(m.flash(), AppModel::headerCapNote(20, stored));

  // No limit: nothing to say, and the note before stays as it was.
  run(m.setHeaderCap(std::nullopt));
  EXPECT_EQ(m.selectedGroup()->headerCap, std::nullopt);
  EXPECT_EQ(m.flash(), AppModel::headerCapNote(20, stored));
  // A limit above what is stored says nothing either.
  run(m.setHeaderCap(stored + 1));
  EXPECT_EQ(m.selectedGroup()->headerCap, stored + 1);
}

TEST_F(AppGroupToolsTest, HeaderCountsAreLoadedBeforeTheSheetIsRaised) {
  auto& m = started();
  // Without a group there is nothing to count and no sheet.
  run(m.showCounts());
  EXPECT_FALSE(m.showHeaderCounts.peek());
  EXPECT_EQ(m.headerCounts(), std::nullopt);

  listShown("alt.binaries.counted", 40, true);
  run(m.showCounts());
  EXPECT_TRUE(m.showHeaderCounts.peek());
  ASSERT_TRUE(m.headerCounts().has_value());
  EXPECT_EQ(m.headerCounts()->asked, 40);
  if (const auto& line = m.storedOnLine()) {
    EXPECT_EQ(line->rfind("Stored on \u201c", 0), 0u) << *line;
    EXPECT_NE(line->find("\u201d, in the group's own folder ("), std::string::npos) << *line;
  }
}

TEST_F(AppGroupToolsTest, AViewReadingWhetherItMayUpdateLearnsThatAFetchStartedAndEnded) {
  auto& m = listShown("alt.binaries.followed", 40);
  ASSERT_TRUE(m.canUpdate());
  int changes = 0;
  // A view that reads the flag alone, and nothing else of the fetch.
  Watch watch = track([&] { (void)m.canUpdate(); }, [&] { ++changes; });
  news.setOverviewDelay([](std::int64_t, std::int64_t) { return 1000.0; });
  m.update();
  ASSERT_TRUE(loop.until([&] { return news.answersHeld() >= 1; }, "the fetch to ask for headers"));
  EXPECT_FALSE(m.canUpdate());
  EXPECT_GE(changes, 1) << "the start of the fetch was told";
  watch = track([&] { (void)m.canUpdate(); }, [&] { ++changes; });
  const int before = changes;
  // The held answers come once the server's clock passes their delay.
  news.setOverviewDelay([](std::int64_t, std::int64_t) { return 0.0; });
  newsClock->advance(std::chrono::seconds(1001));
  run(m.waitForAllRefreshes());
  EXPECT_TRUE(m.canUpdate());
  EXPECT_GT(changes, before) << "the end of the fetch was told";
}

TEST(AppGroupToolsWords, TheHeaderLimitNote) {
  LocaleScope english("en_US");
  EXPECT_EQ(AppModel::headerCapNote(std::nullopt, 5'000'000), std::nullopt);
  EXPECT_EQ(AppModel::headerCapNote(1000, 999), std::nullopt);
  EXPECT_EQ(AppModel::headerCapNote(1000, 1000),
            "This group already holds 1,000 headers, more than the limit of 1,000: Update fetches no new posts until "
            "the limit is raised.");
  EXPECT_EQ(AppModel::headerCapNote(5'000'000, 25'000'000),
            "This group already holds 25 million headers, more than the limit of 5,000,000: Update fetches no new "
            "posts until the limit is raised.");
}

}  // namespace
}  // namespace plimsa::ui::test
