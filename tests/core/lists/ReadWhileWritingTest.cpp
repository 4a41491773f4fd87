// Open list windows while the writer goes on: new headers are ingested into the group and
// sets are merged, and the views are read again without being opened anew.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/db/Database.h"
#include "core/ingest/LibraryIngest.h"
#include "core/lists/ReadStore.h"
#include "core/net/nntp/LineBuffer.h"
#include "support/BoundedSteps.h"
#include "support/LibraryFixture.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "testsupport/Synthetic.h"

namespace plimsa {
namespace {

using test::runTask;

constexpr std::int64_t kWritingNow = 1700000000;
constexpr std::int64_t kSets = 3000;

using testsupport::Synthetic::rfcDate;

class ReadWhileWritingTest : public ::testing::Test {
 protected:
  test::ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  test::LibraryFixture lib{db};
  std::int64_t g = lib.group("alt.binaries.busy");
  asio::io_context context;
  ReadStore& store = db.reader();
  std::int64_t article = 1;

  void SetUp() override {
    db.execute("BEGIN");
    for (std::int64_t i = 0; i < kSets; ++i) {
      lib.set({.group = g, .name = "set " + std::to_string(i), .poster = "P" + std::to_string(i % 37) + " <p@x>",
               .bytes = (i * 7919) % 100000, .dateMin = kWritingNow - i * 60, .dateMax = kWritingNow - i * 60});
    }
    db.execute("COMMIT");
    runTask(context, store.inspect([](ReadStore& s) {
      s.fence = 32;
      s.keyedViewSets = 100;
    }));
  }

  // Two sets of one series posted a day apart: the series regroup merges them.
  std::pair<std::int64_t, std::int64_t> seriesPair(std::int64_t date) {
    const std::string tmpl = "Holiday [1/5] - \"Holiday.part1.rar\" yEnc (\x01/10)";
    std::int64_t ids[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const std::int64_t at = date + k * 86400;
      ids[k] = lib.set({.group = g, .name = "Holiday", .kind = 2, .filesSeen = 3, .dateMin = at, .dateMax = at});
      for (int f = 0; f < 3; ++f) {
        lib.file({.group = g, .set = ids[k], .name = "f.rar", .tmpl = tmpl, .poster = "Ann <a@x>", .kind = 2, .date = at});
      }
    }
    return {ids[0], ids[1]};
  }

  // Headers of `files` new single-part files, each its own set, dated from `date` down.
  void ingestFiles(std::int64_t files, std::int64_t date) {
    LineBatch batch;
    const std::int64_t first = article;
    for (std::int64_t f = 0; f < files; ++f, ++article) {
      const std::string line = std::to_string(article) + "\tnew upload " + std::to_string(article) + " - \"n" +
                               std::to_string(article) + ".bin\" yEnc (1/1)\tNew <new" + std::to_string(f % 5) +
                               "@example.com>\t" + rfcDate(date - f * 60) + "\t<" + std::to_string(article) +
                               "@busy>\t\t4000\t30";
      batch.appendLine(asBytes(line));
    }
    const std::vector<LineBatch> batches = {std::move(batch)};
    LibraryIngest::of(db).ingestBatch(g, batches, first, article - 1, false, std::nullopt, true);
  }

  std::vector<std::int64_t> reference(const std::string& order, std::int64_t cut) {
    std::vector<std::int64_t> ids;
    Statement s(db.connection(), "SELECT id FROM sets WHERE group_id = ? AND id <= ? ORDER BY " + order);
    s.bind({g, cut});
    while (s.step()) ids.push_back(s.columnInt(0));
    return ids;
  }
  std::vector<std::int64_t> window(const RowWindowHandle& h, std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> ids;
    for (const auto& row : runTask(context, store.windowRows(h, from, to))) ids.push_back(row.id);
    return ids;
  }
  // The top, the middle and the bottom of a view against the list it should show.
  void expectWindows(const RowWindowHandle& h, const std::vector<std::int64_t>& expected) {
    const auto n = static_cast<std::int64_t>(expected.size());
    for (const auto& [from, to] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 200}, {n / 2 - 100, n / 2 + 100}, {n - 200, n}}) {
      const std::vector<std::int64_t> want(expected.begin() + from, expected.begin() + to);
      EXPECT_EQ(window(h, from, to), want) << "window " << from << ".." << to;
      // Ids are read afresh (window rows may come from the page cache).
      EXPECT_EQ(runTask(context, store.setIDs(h, IndexSet::range(from, to))), want) << "ids " << from << ".." << to;
    }
    EXPECT_EQ(runTask(context, store.position(h, expected[n / 3])), n / 3);
  }
  std::int64_t highest() { return db.intValue("SELECT max(id) FROM sets"); }
};

TEST_F(ReadWhileWritingTest, WindowsStayRightWhileHeadersArriveAndSetsMerge) {
  const auto [loser, survivor] = seriesPair(kWritingNow - 1000 * 60 - 30);
  const std::string byDate = "date_max DESC, id DESC";
  const RowWindowHandle keyed = runTask(context, store.openView(g, {}, kWritingNow));
  const RowWindowHandle table = runTask(context, store.openView(g, {.sort = SetSort::posterName}, kWritingNow));
  ASSERT_TRUE(runTask(context, store.inspect([&](ReadStore& s) {
    return s.views.at(keyed.id).keyed.has_value() && !s.views.at(table.id).keyed.has_value();
  })));
  const std::int64_t cut = highest();
  const auto shownByDate = reference(byDate, cut);
  ASSERT_EQ(keyed.count, static_cast<std::int64_t>(shownByDate.size()));
  expectWindows(keyed, shownByDate);
  const auto shownByPoster = window(table, 0, table.count);
  ASSERT_EQ(static_cast<std::int64_t>(shownByPoster.size()), table.count);

  // New headers: new sets above both views' cut. Neither view moves; the news counts them.
  for (int round = 0; round < 3; ++round) {
    ingestFiles(100, kWritingNow - kSets * 60 - 3600 - round * 100 * 60);
    expectWindows(keyed, shownByDate);
    EXPECT_EQ(window(table, 0, table.count), shownByPoster);
  }
  ASSERT_GT(highest(), cut);
  const auto news = runTask(context, store.news(keyed, shownByDate.front(), shownByDate.back()));
  EXPECT_EQ(news.total, highest() - cut);
  EXPECT_FALSE(news.changed);

  // Every new set is older than the last shown row: the keyed view grows over them in place.
  const auto grown = runTask(context, store.grow(keyed, keyed.count - 1, shownByDate.back()));
  ASSERT_EQ(grown.kind, WindowGrowth::Kind::grown);
  const auto allByDate = reference(byDate, highest());
  EXPECT_EQ(grown.handle.count, static_cast<std::int64_t>(allByDate.size()));
  expectWindows(grown.handle, allByDate);
  EXPECT_EQ(window(grown.handle, 0, grown.handle.count), allByDate);

  // The writer merges the two series sets (merge log). The table view shows the survivor in
  // the merged set's place; the keyed view reads the library as it is now and its news says
  // that it changed, so the interface opens it again.
  std::int64_t merged = 0;
  ASSERT_TRUE(test::stepWhile(
      [&] {
        const RegroupStep step = LibraryIngest::of(db).regroupSeriesStep(5000, false);
        merged += step.merged;
        return !step.done;
      },
      1000, "the regrouping's last step"));
  ASSERT_EQ(merged, 1);
  ASSERT_EQ(db.intValue("SELECT count(*) FROM sets WHERE id = " + std::to_string(loser)), 0);
  auto mergedByPoster = shownByPoster;
  std::replace(mergedByPoster.begin(), mergedByPoster.end(), loser, survivor);
  EXPECT_EQ(window(table, 0, table.count), mergedByPoster);
  const auto ids = runTask(context, store.setIDs(table, IndexSet::range(0, table.count)));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), survivor), 1) << "a merged id resolves to its survivor once";
  EXPECT_EQ(std::count(ids.begin(), ids.end(), loser), 0);

  // Both ends of the keyed view stay right (its count still holds the merged set).
  const auto nowByDate = reference(byDate, highest());
  ASSERT_EQ(nowByDate.size() + 1, allByDate.size());
  const std::int64_t count = grown.handle.count;
  EXPECT_EQ(window(grown.handle, 0, 200), std::vector<std::int64_t>(nowByDate.begin(), nowByDate.begin() + 200));
  EXPECT_EQ(window(grown.handle, count - 200, count), std::vector<std::int64_t>(nowByDate.end() - 200, nowByDate.end()));
  EXPECT_EQ(runTask(context, store.position(grown.handle, loser)), std::nullopt);
  EXPECT_TRUE(runTask(context, store.news(grown.handle, std::nullopt, std::nullopt)).changed);
  EXPECT_TRUE(runTask(context, store.news(table, std::nullopt, std::nullopt)).changed);
}

}  // namespace
}  // namespace plimsa
