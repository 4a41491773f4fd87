/*
 * Takes the in-word search index of a library through its life: switched on, filled in steps,
 * searched, switched off, and caught up on reopening. Switching on leaves one row in the upkeep
 * table; backfillSearchTriStep moves that row's cursor over the file ids until it returns true and
 * the row is gone. Each test has a library file of its own in a scratch folder.
 */
#include <gtest/gtest.h>

#include "core/db/Database.h"
#include "core/db/SearchText.h"
#include "support/BoundedSteps.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;

class InWordIndexTest : public ::testing::Test {
 protected:
  // The order of these members matters: the database opens a file inside the folder, and the ids
  // come from the open database. Destruction runs backwards, so the database closes first.
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};
  std::int64_t g = lib.group("alt.binaries.test");
  std::int64_t set = lib.set({.group = g});

  std::int64_t queued() { return lib.count("SELECT count(*) FROM upkeep WHERE task='backfill_search_tri'"); }
  std::string cursor() {
    Statement& s = db.prepared("SELECT cursor FROM upkeep WHERE task='backfill_search_tri'");
    const std::string text = s.step() ? s.columnText(0) : "<none>";
    // Ends the read. SQLite refuses to drop a table while a SELECT on the same connection is still
    // on a row.
    s.reset();
    return text;
  }
  std::vector<std::int64_t> find(const std::string& text, std::int64_t group) {
    Statement& s = db.prepared("SELECT rowid FROM search_tri WHERE search_tri MATCH ? ORDER BY rowid");
    s.bindText(1, inWordMatch(text, group).value().query);
    std::vector<std::int64_t> ids;
    while (s.step()) ids.push_back(s.columnInt(0));
    s.reset();
    return ids;
  }
};

TEST_F(InWordIndexTest, SwitchingOnQueuesOneBackfillAndFindsTextInsideWords) {
  const auto soft = lib.file({.group = g, .set = set, .name = "free-software.iso", .tmpl = "Free [\x01/1] software"});
  lib.file({.group = g, .set = set, .name = "hardware.iso", .poster = "Bob"});
  const auto other = lib.group("other");
  const auto elsewhere = lib.file({.group = other, .set = set, .name = "software.zip"});
  EXPECT_FALSE(db.inWordSearchOn());
  db.setInWordSearch(true);
  db.setInWordSearch(true);
  EXPECT_TRUE(db.inWordSearchOn());
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(lib.count("SELECT total FROM upkeep WHERE task='backfill_search_tri'"), elsewhere);

  // The ids are 1 to 3. The first step of two stops at cursor 2 with more to come; the second
  // finds only file 3, fewer than asked for, and ends the backfill.
  EXPECT_FALSE(db.backfillSearchTriStep(2));
  EXPECT_EQ(cursor(), "2");
  EXPECT_TRUE(db.backfillSearchTriStep(2));
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM meta WHERE key='search_tri_done' AND value='1'"), 1);

  EXPECT_EQ(find("ware", g), (std::vector<std::int64_t>{soft, soft + 1}));
  EXPECT_EQ(find("softw", g), (std::vector<std::int64_t>{soft}));
  EXPECT_EQ(find("ware", other), (std::vector<std::int64_t>{elsewhere}));
  // The words may match in different columns: "bob" in the poster, "ware" in the name.
  EXPECT_EQ(find("bob ware", g), (std::vector<std::int64_t>{soft + 1}));

  // A completed index is not queued again.
  db.setInWordSearch(true);
  EXPECT_EQ(queued(), 0);
}

TEST_F(InWordIndexTest, SwitchingOffDropsTableAndMarkers) {
  lib.file({.group = g, .set = set});
  db.setInWordSearch(true);
  EXPECT_EQ(queued(), 1);
  db.setInWordSearch(false);
  EXPECT_FALSE(db.inWordSearchOn());
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM sqlite_master WHERE name='search_tri'"), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM meta WHERE key IN ('search_tri','search_tri_done')"), 0);
  // A step of a backfill that is no longer wanted removes its task.
  db.execute("INSERT INTO upkeep(task, cursor, total) VALUES('backfill_search_tri','0',1)");
  EXPECT_TRUE(db.backfillSearchTriStep(10));
  EXPECT_EQ(queued(), 0);
}

TEST_F(InWordIndexTest, BackfillSkipsIndexedFilesButAdvancesAndRestartsOnABadCursor) {
  for (int i = 0; i < 3; ++i) lib.file({.group = g, .set = set, .name = "software" + std::to_string(i)});
  db.setInWordSearch(true);
  // A step that fills its limit of 3 cannot tell that it was the last, so it returns false and one
  // more call is needed.
  EXPECT_FALSE(db.backfillSearchTriStep(3));
  EXPECT_EQ(cursor(), "3");
  db.execute("UPDATE upkeep SET cursor='0', done=0 WHERE task='backfill_search_tri'");
  EXPECT_FALSE(db.backfillSearchTriStep(3));
  EXPECT_EQ(cursor(), "3");
  EXPECT_EQ(lib.count("SELECT count(*) FROM search_tri_docsize"), 3);
  // A cursor that is no number counts as 0: the step passes all three files again, so done becomes
  // 3.
  db.execute("UPDATE upkeep SET cursor='x7', done=0 WHERE task='backfill_search_tri'");
  EXPECT_FALSE(db.backfillSearchTriStep(3));
  EXPECT_EQ(lib.count("SELECT done FROM upkeep WHERE task='backfill_search_tri'"), 3);
  EXPECT_TRUE(db.backfillSearchTriStep(3));
  EXPECT_EQ(find("ware", g).size(), 3u);
}

TEST_F(InWordIndexTest, ReopeningRequeuesALaggingIndexOnly) {
  const std::string path = folder.file("plimsa.sqlite");
  lib.file({.group = g, .set = set});
  db.setInWordSearch(true);
  ASSERT_TRUE(test::stepWhile([&] { return !db.backfillSearchTriStep(10); }, 100, "the in-word index to be filled"));
  {
    Database again(path);
    EXPECT_EQ(again.intValue("SELECT count(*) FROM upkeep WHERE task='backfill_search_tri'"), 0);
  }
  // File 2 is written without entering the index, which still ends at 1; opening queues the rest
  // from there.
  lib.file({.group = g, .set = set});
  Database again(path);
  EXPECT_EQ(again.intValue("SELECT count(*) FROM upkeep WHERE task='backfill_search_tri' AND cursor='1'"), 1);
}

}  // namespace
}  // namespace plimsa
