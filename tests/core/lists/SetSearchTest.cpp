#include <gtest/gtest.h>

#include "core/db/Database.h"
#include "core/lists/ReadStore.h"
#include "support/LibraryFixture.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::runTask;
using test::ScratchFolder;

// Lists with a search text, through the word index and the in-word index.
class SetSearchTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};
  std::int64_t g = lib.group("alt.binaries.search");
  std::int64_t other = lib.group("alt.binaries.elsewhere");
  asio::io_context context;
  ReadStore& store = db.reader();

  std::int64_t setWithFile(std::int64_t group, const std::string& name, std::int64_t date,
                           const std::string& poster = "poster <p@example.com>") {
    const auto set = lib.set({.group = group, .name = name, .poster = poster, .dateMin = date, .dateMax = date});
    const auto file = lib.file({.group = group, .set = set, .name = name + ".bin", .tmpl = name + " (\x01/1)",
                                .poster = poster, .date = date});
    lib.indexWords(file);
    return set;
  }
  void inWordOn() {
    db.setInWordSearch(true);
    db.execute("DELETE FROM upkeep WHERE task='backfill_search_tri'");
  }
  std::vector<std::int64_t> listed(const SetQuery& q) {
    const auto h = runTask(context, store.openView(g, q, 1700000000));
    std::vector<std::int64_t> ids;
    for (const auto& row : runTask(context, store.windowRows(h, 0, h.count))) ids.push_back(row.id);
    runTask(context, store.closeView(h.id));
    return ids;
  }
  bool inWord() { return runTask(context, store.inspect([](ReadStore& s) { return s.lastSearchInWord; })); }
};

TEST_F(SetSearchTest, WholeWordsMatchAsPrefixesOnlyInTheirGroup) {
  const auto soft = setWithFile(g, "software collection", 10);
  const auto ware = setWithFile(g, "warehouse photos", 20);
  setWithFile(other, "warehouse elsewhere", 30);
  EXPECT_EQ(listed({.text = "ware"}), std::vector<std::int64_t>{ware});
  EXPECT_FALSE(inWord());
  EXPECT_EQ(listed({.text = "SOFT coll"}), std::vector<std::int64_t>{soft});
  EXPECT_TRUE(listed({.text = "nothing"}).empty());
}

TEST_F(SetSearchTest, InWordSearchFindsTextInsideWords) {
  inWordOn();
  const auto soft = setWithFile(g, "software collection", 10);
  const auto ware = setWithFile(g, "warehouse photos", 20);
  setWithFile(other, "hardware elsewhere", 30);
  EXPECT_EQ(listed({.text = "ware"}), (std::vector<std::int64_t>{ware, soft}));
  EXPECT_TRUE(inWord());
  EXPECT_EQ(listed({.text = "ware", .ascending = true}), (std::vector<std::int64_t>{soft, ware}));
  // A short word goes to the word index beside the in-word match.
  const auto short1 = setWithFile(g, "ab software", 40);
  EXPECT_EQ(listed({.text = "ab ware"}), std::vector<std::int64_t>{short1});
  // Only short words: the word index alone.
  EXPECT_EQ(listed({.text = "ab"}), std::vector<std::int64_t>{short1});
  EXPECT_FALSE(inWord());
  // Still filling: the word index is used.
  db.execute("INSERT INTO upkeep(task, cursor, total) VALUES('backfill_search_tri', '0', 1)");
  EXPECT_EQ(listed({.text = "ware"}), std::vector<std::int64_t>{ware});
}

TEST_F(SetSearchTest, SearchCombinesWithFiltersAndTheMatchCapKeepsTheNewest) {
  std::vector<std::int64_t> made;
  for (int i = 0; i < 6; ++i) made.push_back(setWithFile(g, "holiday pictures " + std::to_string(i), 100 + i));
  EXPECT_EQ(listed({.text = "holiday", .dateFrom = 103}), (std::vector<std::int64_t>{made[5], made[4], made[3]}));
  runTask(context, store.inspect([](ReadStore& s) { s.maxMatches = 2; }));
  const auto h = runTask(context, store.openView(g, {.text = "holiday", .sort = SetSort::name}, 1700000000));
  EXPECT_TRUE(h.matchesCapped);
  EXPECT_EQ(h.count, 2);
  const auto oldest =
      runTask(context, store.openView(g, {.text = "holiday", .ascending = true}, 1700000000));
  const auto rows = runTask(context, store.windowRows(oldest, 0, 2));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, made[0]);
  EXPECT_EQ(rows[1].id, made[1]);
}

TEST_F(SetSearchTest, PosterGoesThroughTheWordIndexInLargeGroups) {
  const auto ann = setWithFile(g, "first", 10, "Ann Example <ann@example.com>");
  setWithFile(g, "second", 20, "Bob <bob@example.com>");
  runTask(context, store.setListThresholds(std::nullopt, 1));
  EXPECT_EQ(listed({.poster = "ann"}), std::vector<std::int64_t>{ann});
  EXPECT_FALSE(inWord());
  // Hostile poster text stays a value: no word, nothing matched, nothing broken.
  EXPECT_TRUE(listed({.poster = "\" OR 1=1 --"}).empty());
  EXPECT_GE(db.intValue("SELECT count(*) FROM sets"), 2);
  EXPECT_EQ(ReadStore::wordMatch(7, "Big Buck", std::string("ann")),
            "g : \"g7\" AND {name subject poster} : (\"Big\"* \"Buck\"*) AND {poster} : (\"ann\"*)");
  EXPECT_FALSE(ReadStore::wordMatch(7, "!!", std::nullopt));
}

}  // namespace
}  // namespace plimsa
