// The shelves of an archived group: the same sets, in the same order, as its list gives for
// the shelf's query, a search on the Results shelf finds what a search of the list finds, and
// the home page's newest shelf comes with a count that holds its cards.
#include <gtest/gtest.h>

#include "core/lists/ReadStore.h"
#include "tests/core/engine/EngineArchiveKit.h"

namespace plimsa {
namespace {

class EngineArchivedShelvesTest : public test::EngineArchiveTest {
 protected:
  std::vector<std::int64_t> listIDs(SetQuery query, std::int64_t from, std::int64_t to) {
    const auto window = run(engine->openSetWindow(group, std::move(query)));
    const auto rows = run(engine->rows(window, from, std::min(to, window.count)));
    run(engine->closeSetWindow(window));
    return ids(rows);
  }
  static std::vector<std::int64_t> ids(const std::vector<SetRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
  }
  std::int64_t openViews() {
    return run(engine->db()->reader().inspect([](ReadStore& s) { return static_cast<std::int64_t>(s.views.size()); }));
  }
};

TEST_F(EngineArchivedShelvesTest, ShelvesAndResultsAreTheListsOwnSets) {
  startArchived(6000);
  fetch();
  const std::int64_t viewsBefore = openViews();

  // Fixed shelves page through the list of their query.
  const auto newest = run(engine->shelf(group, ShelfKind::newest, 0, 5));
  ASSERT_EQ(newest.size(), 5u);
  EXPECT_EQ(ids(newest), listIDs(SetQuery{}, 0, 5));
  EXPECT_LT(newest.front().id, 0) << "archived posts keep their own ids";
  EXPECT_EQ(ids(run(engine->shelf(group, ShelfKind::newest, 5, 5))), listIDs(SetQuery{}, 5, 10));
  EXPECT_EQ(ids(run(engine->shelf(group, ShelfKind::largest, 0, 3))),
            listIDs(SetQuery{.sort = SetSort::size}, 0, 3));
  EXPECT_TRUE(run(engine->shelf(group, ShelfKind::newest, 1'000'000, 5)).empty()) << "past the end";
  // No post of this group carries repair files.
  EXPECT_TRUE(run(engine->shelf(group, ShelfKind::completeWithRepair, 0, 50)).empty());

  // A search: the rows and the count of the list searched the same way, newest first.
  const std::string word = newest.front().name.substr(0, newest.front().name.find_first_of(" ._-"));
  ASSERT_FALSE(word.empty());
  SetQuery search{.text = word, .sort = SetSort::name, .ascending = true};
  const auto found = run(engine->shelfResults(group, search, 0, 200));
  SetQuery byDate{.text = word};
  const auto window = run(engine->openSetWindow(group, byDate));
  const auto expected = run(engine->rows(window, 0, std::min<std::int64_t>(200, window.count)));
  run(engine->closeSetWindow(window));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(ids(found), ids(expected));
  EXPECT_EQ(run(engine->shelfResultsInfo()).count, window.band ? window.band->total : window.count);

  SetQuery nothing{.text = "nosuchwordanywhere"};
  EXPECT_TRUE(run(engine->shelfResults(group, nothing, 0, 20)).empty());
  EXPECT_EQ(run(engine->shelfResultsInfo()).count, 0);
  EXPECT_EQ(openViews(), viewsBefore) << "every window a shelf opened is closed again";
}

// The home page's cards of an archived group come with a count that holds every one of them,
// even when the library's totals of the group are older than its archive (as a fetch leaves
// them until it notes its archive's totals), and the count is the library's from then on.
TEST_F(EngineArchivedShelvesTest, TheNewestShelvesCountEveryCardOfAnArchivedGroup) {
  startArchived(6000);
  fetch();
  const std::int64_t viewsBefore = openViews();
  const auto window = run(engine->openSetWindow(group, SetQuery{}));
  const std::int64_t listed = window.band ? window.band->total : window.count;
  run(engine->closeSetWindow(window));
  ASSERT_GT(listed, 5);
  libraryRun("UPDATE group_stats SET sets = 0 WHERE group_id = ?", {group});
  ASSERT_EQ(run(engine->setTotal({group})), 0);

  const NewestShelves home = run(engine->newestShelves({group}, 5));
  ASSERT_EQ(home.rows.size(), 1u);
  EXPECT_EQ(ids(home.rows[0]), listIDs(SetQuery{}, 0, 5));
  EXPECT_EQ(home.total, listed);
  EXPECT_EQ(run(engine->setTotal({group})), listed);
  EXPECT_EQ(openViews(), viewsBefore) << "every window the shelf opened is closed again";
}

}  // namespace
}  // namespace plimsa
