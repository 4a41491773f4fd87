#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/db/SQLiteHandle.h"
#include "core/lists/PositionIndex.h"
#include "core/lists/PositionIndexAhead.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

// A library file of one table of numbers, 1 to 100.
std::string numbersFile(const test::ScratchFolder& folder) {
  const std::string path = folder.file("numbers.sqlite");
  const auto db = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  execute(db.get(),
          "CREATE TABLE n(k INTEGER, id INTEGER);\n"
          "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100) "
          "INSERT INTO n SELECT i * 10, i FROM r;");
  return path;
}

ReadStore::SampledPlan planCalled(const std::string& name) {
  ReadStore::SampledPlan plan;
  plan.keyExpr = name;
  return plan;
}

TEST(PositionIndexAhead, TakesEveryNthKeyOnItsOwnThreadAndHandsItOverOnce) {
  test::ScratchFolder folder;
  PositionIndexAhead ahead(numbersFile(folder));
  ahead.ask({planCalled("n"), "SELECT k, id FROM n WHERE id > ? ORDER BY k", {SQLValue(std::int64_t{10})}, 25, std::nullopt});
  const auto index = ahead.take(planCalled("n"));
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->rows(), 90);
  ASSERT_EQ(index->size(), 4u);
  EXPECT_EQ(index->keys()[1], (ReadStore::Key{std::int64_t{360}, 36}));
  EXPECT_EQ(index->keys()[3], (ReadStore::Key{std::int64_t{860}, 86}));
  EXPECT_EQ(ahead.take(planCalled("n")), nullptr);  // handed over already
  EXPECT_EQ(ahead.take(planCalled("never asked")), nullptr);
}

// An index of stretches walked side by side holds keys at the positions their counts give,
// no more than its spacing apart; the part of a walk under way answers only for rows before
// its end key. Kept indexes whose positions are spaced otherwise are refused.
TEST(PositionIndex, StretchedKeysAnswerTheirPositionsAndAPartOnlyBeforeItsEnd) {
  using Key = ReadStore::Key;
  ReadStore::Keyed keyed;
  keyed.ascending = true;
  const auto key = [](std::int64_t value) { return Key{value, value}; };
  // Stretches of 5, 3 and 6 rows with every 4th key of each: positions 0, 4 | 5 | 8, 12.
  const PositionIndex whole({}, 4, {0, 4, 5, 8, 12}, {key(10), key(50), key(60), key(90), key(130)}, 14);
  const PositionIndex part({}, 4, {0, 4, 5}, {key(10), key(50), key(60)}, 8, key(90));
  EXPECT_TRUE(whole.complete());
  EXPECT_FALSE(part.complete());
  struct Case {
    std::int64_t position;
    std::optional<ReadStore::Anchor> whole, part;
  };
  const Case cases[] = {
      {-1, std::nullopt, std::nullopt},
      {0, ReadStore::Anchor{0, key(10)}, ReadStore::Anchor{0, key(10)}},
      {4, ReadStore::Anchor{4, key(50)}, ReadStore::Anchor{4, key(50)}},
      {7, ReadStore::Anchor{5, key(60)}, ReadStore::Anchor{5, key(60)}},
      {8, ReadStore::Anchor{8, key(90)}, std::nullopt},
      {13, ReadStore::Anchor{12, key(130)}, std::nullopt},
      {14, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole.before(c.position), c.whole) << c.position;
    EXPECT_EQ(part.before(c.position), c.part) << c.position;
  }
  EXPECT_EQ(whole.atOrBefore(keyed, key(95)), (ReadStore::Anchor{8, key(90)}));
  EXPECT_EQ(part.atOrBefore(keyed, key(89)), (ReadStore::Anchor{5, key(60)}));
  EXPECT_TRUE(part.covers(keyed, key(89)));
  EXPECT_FALSE(part.covers(keyed, key(90)));
  EXPECT_EQ(part.atOrBefore(keyed, key(95)), std::nullopt);
  EXPECT_EQ(whole.atOrBefore(keyed, key(5)), std::nullopt);

  struct Spacing {
    std::vector<std::int64_t> positions;
    std::int64_t rows;
    bool good;
  };
  const Spacing spacings[] = {
      {{0, 4, 5, 8, 12}, 14, true},  {{0, 4, 8}, 12, true},   {{}, 0, true},        {{}, 3, false},
      {{1, 4}, 6, false},            {{0, 5}, 6, false},      {{0, 4, 4}, 8, false}, {{0, 4}, 9, false},
      {{0, 4}, 4, false},
  };
  for (const Spacing& c : spacings) {
    EXPECT_EQ(PositionIndex::wellSpaced(c.positions, 4, c.rows), c.good) << testing::PrintToString(c.positions);
  }
}

// A walk that fails leaves the caller to walk itself; it never waits for it forever.
TEST(PositionIndexAhead, AFailedWalkAnswersNone) {
  test::ScratchFolder folder;
  PositionIndexAhead ahead(numbersFile(folder));
  ahead.ask({planCalled("bad"), "SELECT k, id FROM no_such_table", {}, 10, std::nullopt});
  EXPECT_EQ(ahead.take(planCalled("bad")), nullptr);
  PositionIndexAhead missing(folder.file("no such library.sqlite"));
  missing.ask({planCalled("n"), "SELECT k, id FROM n", {}, 10, std::nullopt});
  EXPECT_EQ(missing.take(planCalled("n")), nullptr);
}

// A walk reads the library's stamp in its own snapshot: when the sets changed since the plan
// was made (or went another way from a copy of the file, or the library is another one), its
// index would describe a state the plan does not name, so the walk answers none and the
// reader walks itself.
TEST(PositionIndexAhead, AWalkOfAnotherStateOfTheSetsThanItsPlanNamesAnswersNone) {
  test::ScratchFolder folder;
  const std::string path = numbersFile(folder);
  {
    const auto db = openConnection(path, SQLITE_OPEN_READWRITE);
    execute(db.get(),
            "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;\n"
            "INSERT INTO meta VALUES('library_id', 'ab12');\n"
            "CREATE TABLE set_changes(n INTEGER NOT NULL, history INTEGER NOT NULL);\n"
            "INSERT INTO set_changes VALUES(7, 314);");
  }
  struct Case {
    const char* name;
    std::optional<ReadStore::SetsStamp> stamp;
    bool taken;
  };
  const Case cases[] = {
      {"the same state", ReadStore::SetsStamp{"ab12", 7, 314}, true},
      {"changed since", ReadStore::SetsStamp{"ab12", 6, 314}, false},
      {"another history to the same count", ReadStore::SetsStamp{"ab12", 7, 315}, false},
      {"another library", ReadStore::SetsStamp{"cd34", 7, 314}, false},
      {"no stamp (not a library)", std::nullopt, true},
  };
  PositionIndexAhead ahead(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = planCalled(c.name);
    plan.stamp = c.stamp;
    ahead.ask({plan, "SELECT k, id FROM n ORDER BY k", {}, 10, std::nullopt});
    const auto index = ahead.take(plan);
    EXPECT_EQ(index != nullptr, c.taken);
    if (index) EXPECT_EQ(index->rows(), 100);
  }
}

// Walkers idle at rest end with their connections, never while a walk is queued or under
// way, and the next walk starts them again and is taken whole; left alone they end once they
// have waited restAfter. Each end hands memory back once.
TEST(PositionIndexAhead, WalkersEndAtRestAndStartAgainForTheNextWalk) {
  test::ScratchFolder folder;
  // The clock stands still: the walkers end only when told to.
  PositionIndexAhead ahead(numbersFile(folder), 3, std::make_shared<ManualClock>());
  int handBacks = 0;
  ahead.handBack = [&] { ++handBacks; };
  ahead.rest();
  EXPECT_EQ(handBacks, 0) << "no walkers, nothing to hand back";
  ahead.prepare();
  ahead.settle();
  EXPECT_EQ(ahead.walkersStarted(), 3u);
  ahead.rest();
  EXPECT_EQ(ahead.walkersStarted(), 0u);
  EXPECT_EQ(handBacks, 1);

  ahead.ask({planCalled("n"), "SELECT k, id FROM n WHERE id > ? ORDER BY k", {SQLValue(std::int64_t{10})}, 25, std::nullopt});
  const auto index = ahead.take(planCalled("n"));
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->rows(), 90);
  EXPECT_EQ(index->keys(), (std::vector<ReadStore::Key>{{std::int64_t{110}, 11},
                                                        {std::int64_t{360}, 36},
                                                        {std::int64_t{610}, 61},
                                                        {std::int64_t{860}, 86}}));
  EXPECT_EQ(ahead.walkersStarted(), 3u);

  ahead.ask({planCalled("endless"),
             "WITH RECURSIVE r(k, id) AS (SELECT 0, 0 UNION ALL SELECT k + 1, id + 1 FROM r) SELECT k, id FROM r",
             {},
             10,
             std::nullopt});
  ahead.rest();
  EXPECT_EQ(ahead.walkersStarted(), 3u) << "a walk queued or under way keeps its walkers";
  EXPECT_EQ(handBacks, 1);
}

// Left without a walk, the walkers end once they have waited restAfter on the clock, and not
// before. A list that opens as they end starts them again, and the next walk is taken whole.
TEST(PositionIndexAhead, WalkersLeftWithoutAWalkEndOnTheirOwn) {
  test::ScratchFolder folder;
  const auto clock = std::make_shared<ManualClock>();
  PositionIndexAhead ahead(numbersFile(folder), 3, clock);
  ahead.restAfter = std::chrono::seconds(5);
  // Their end hands memory back once they have been joined; the start asked there sends the
  // walk thread back to its wait on the clock, where walkers that never ended would put it
  // at once too.
  std::atomic<int> handBacks{0};
  ahead.handBack = [&] {
    if (handBacks.fetch_add(1) == 0) ahead.prepare();
  };
  ahead.prepare();
  ahead.settle();
  // The bound only ends the test.
  ASSERT_TRUE(clock->waitForSleepers(1, std::chrono::seconds(30))) << "the walkers wait on the clock";
  clock->advance(ahead.restAfter - std::chrono::milliseconds(1));
  EXPECT_EQ(clock->sleepers(), 1u) << "short of restAfter they still wait";
  EXPECT_EQ(ahead.walkersStarted(), 3u);
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(clock->waitForSleepers(1, std::chrono::seconds(30))) << "the walkers wait on the clock again";
  EXPECT_EQ(handBacks.load(), 1) << "the walkers ended once they had waited restAfter";
  ahead.settle();
  EXPECT_EQ(ahead.walkersStarted(), 3u) << "started again as they ended";
  ahead.ask({planCalled("n"), "SELECT k, id FROM n ORDER BY k", {}, 50, std::nullopt});
  const auto index = ahead.take(planCalled("n"));
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->rows(), 100);
  EXPECT_EQ(handBacks.load(), 1);
}

// Closing the reader stops a walk that is queued or under way; it never waits for its end.
TEST(PositionIndexAhead, GoingAwayStopsAnEndlessWalk) {
  test::ScratchFolder folder;
  auto ahead = std::make_unique<PositionIndexAhead>(numbersFile(folder));
  ahead->ask({planCalled("n"), "SELECT k, id FROM n", {}, 10, std::nullopt});
  ASSERT_NE(ahead->take(planCalled("n")), nullptr);  // the thread and its connection are up
  ahead->ask({planCalled("endless"),
              "WITH RECURSIVE r(k, id) AS (SELECT 0, 0 UNION ALL SELECT k + 1, id + 1 FROM r) SELECT k, id FROM r",
              {},
              10,
              std::nullopt});
  ahead.reset();
}

}  // namespace
}  // namespace plimsa
