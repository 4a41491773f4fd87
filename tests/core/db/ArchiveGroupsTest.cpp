/*
 * Drives a real database file through the life of a group's archive row: saving it, beginning its
 * removal and stepping that to the end. It also checks the group's ingest counters and the capped
 * store of its text posts. Each test starts from a fresh scratch folder with one group, whose id
 * the helpers put in their rows and queries. Results are read back through the database's own
 * calls or by direct SQL.
 */
#include <gtest/gtest.h>

#include "core/db/ArchiveCleared.h"
#include "core/db/ArchiveIngestCounts.h"
#include "core/db/Database.h"
#include "core/db/HeaderProgress.h"
#include "support/BoundedSteps.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

class ArchiveGroupsTest : public ::testing::Test {
 protected:
  // Declaration order matters: the database needs the folder's path and the group needs the open
  // database. Destruction runs the other way, so the database closes before its folder object
  // ends.
  test::ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  std::int64_t group = db.addGroup("alt.binaries.test").id;

  ArchiveGroupRow row() {
    ArchiveGroupRow r;
    r.groupID = group;
    r.path = "/srv/archives/alt.binaries.test";
    r.volumeUUID = "0f1e2d3c-aaaa-bbbb-cccc-123456789abc";
    r.volumeName = "Archives";
    r.libraryID = db.libraryID();
    r.createdAt = 1000;
    return r;
  }
  // The date grows with the article number, so the newest post by number is also the newest by
  // date.
  static TextPost post(std::int64_t artnum) {
    TextPost p;
    p.artnum = artnum;
    p.date = 1'700'000'000 + artnum;
    p.messageID = "<t" + std::to_string(artnum) + "@x.invalid>";
    p.subject = "Text " + std::to_string(artnum);
    p.poster = "someone@x.invalid";
    return p;
  }
  std::vector<std::int64_t> textNumbers() {
    std::vector<std::int64_t> out;
    Statement& s = db.prepared("SELECT artnum FROM text_posts WHERE group_id=? ORDER BY artnum");
    s.bindInt(1, group);
    while (s.step()) out.push_back(s.columnInt(0));
    s.reset();
    return out;
  }
  std::int64_t ingest(const char* column) {
    // SQL cannot bind a column name, so it is spliced into the text; pass only literals here.
    return db.intValue(std::string("SELECT ") + column + " FROM group_ingest WHERE group_id=?", {group});
  }
};

TEST_F(ArchiveGroupsTest, RowsAreSavedReadAndKeepTheirFirstIdentity) {
  EXPECT_FALSE(db.archiveGroup(group));
  const std::string id = db.libraryID();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(db.libraryID(), id);
  auto first = row();
  first.bookmark = std::vector<std::uint8_t>{};
  db.saveArchiveGroup(first);
  EXPECT_EQ(db.archiveGroup(group), first);  // an empty bookmark stays present
  EXPECT_EQ(db.intValue("SELECT store='arch' FROM groups WHERE id=?", {group}), 1);
  auto second = row();
  second.path = "/media/ann/DISK/alt.binaries.test";
  second.libraryID = "another";
  second.createdAt = 2000;
  second.keepMessageIDDays = 30;
  second.volumeUUID.reset();
  db.saveArchiveGroup(second);
  // A second save replaces the path, the retention days and the volume, even clearing the UUID to
  // null, but the library ID and creation time stay those of the first save.
  auto expected = second;
  expected.libraryID = id;
  expected.createdAt = 1000;
  EXPECT_EQ(db.archiveGroup(group), expected);
}

TEST_F(ArchiveGroupsTest, BeginningARemovalTakesOverOnlyTheLibrarysOwnRemoval) {
  EXPECT_FALSE(db.beginArchiveRemoval(group));
  db.saveArchiveGroup(row());
  // With no removal, or one in the "headers" phase, the removal starts at "folder". One already at
  // "trash" or "rows" keeps its phase, so beginning again does not send it back.
  const struct {
    const char* before;
    const char* after;
  } cases[] = {{nullptr, "folder"}, {"trash", "trash"}, {"headers", "folder"}, {"rows", "rows"}};
  for (const auto& c : cases) {
    // Only the removal row is cleared between cases. The group itself stays marked as removing
    // after the first, and the call must still return its path.
    db.execute("DELETE FROM removals");
    if (c.before) db.execute(std::string("INSERT INTO removals(group_id, phase) VALUES(") + std::to_string(group) + ", '" + c.before + "')");
    EXPECT_EQ(db.beginArchiveRemoval(group), row().path);
    EXPECT_EQ(db.archiveRemovals(), (std::vector<std::pair<std::int64_t, std::string>>{{group, c.after}}));
  }
  EXPECT_EQ(db.archiveGroup(group)->state, "removing");
  db.setRemovalPhase("rows", group);
  EXPECT_EQ(db.archiveRemovals().at(0).second, "rows");
}

TEST_F(ArchiveGroupsTest, TheRemovalRunsInBatchesAndFinishes) {
  db.saveArchiveGroup(row());
  db.transaction([&] {
    std::vector<TextPost> posts;
    for (std::int64_t n = 1; n <= 25000; ++n) posts.push_back(post(n));
    // The cap lies far above 25000, so every post is still there for the removal to delete.
    db.addTextPosts(group, posts, 100000);
    for (int i = 0; i < 3; ++i) {
      db.execute("INSERT INTO arch_items(group_id, set_ref, set_id) VALUES(" + std::to_string(group) + ", " +
                 std::to_string(i) + ", " + std::to_string(100 + i) + ")");
    }
  });
  db.beginArchiveRemoval(group);
  int batches = 0;
  test::stepWhile(
      [&] {
        // The closing call returns false and is not counted, so the total covers only steps that
        // report more to do.
        if (!db.archiveRemovalStep(group)) return false;
        ++batches;
        return true;
      },
      100, "the archive removal's last step");
  EXPECT_EQ(batches, 4);  // 10000, 10000 and 5000 text posts, then the 3 items
  EXPECT_FALSE(db.archiveGroup(group));
  EXPECT_TRUE(db.archiveRemovals().empty());
  EXPECT_EQ(db.textPostCount(group), 0);
  EXPECT_EQ(db.intValue("SELECT store IS NULL FROM groups WHERE id=?", {group}), 1);
}

TEST_F(ArchiveGroupsTest, ClearedTotalsAreTakenOffOnce) {
  ArchiveIngestCounts counts;
  counts.lines = 500;
  counts.parts = 300;
  counts.files = 100;
  counts.textPosts = 40;
  counts.descriptions = 10;
  counts.malformed = 5;
  counts.undated = 50;
  db.addGroupIngest(group, counts, 600, 2);
  // Parts and files share one stored counter: 300 + 100 came in and 60 + 40 are cleared, leaving
  // 300. Likewise rows go from 500 to 380 and asked from 600 to 450.
  const ArchiveCleared cleared{65536, 1, 120, 150, 60, 40, 10, 5, 3, 2};
  EXPECT_TRUE(db.noteArchiveCleared(group, cleared));
  EXPECT_EQ(ingest("rows"), 380);
  EXPECT_EQ(ingest("asked"), 450);
  EXPECT_EQ(ingest("stored"), 300);
  EXPECT_EQ(ingest("text_posts"), 30);
  EXPECT_EQ(ingest("descriptions"), 5);
  EXPECT_EQ(ingest("malformed"), 2);
  EXPECT_EQ(ingest("undated"), 48);
  EXPECT_EQ(ingest("empty_replies"), 2);
  Statement& s = db.prepared("SELECT value FROM meta WHERE key=?");
  s.bindText(1, "archive_cleared." + std::to_string(group));
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.columnText(0), "120,150,100,10,5,3,2");
  // A SELECT that has returned a row holds its read open until it is reset, and writes follow.
  s.reset();
  EXPECT_FALSE(db.noteArchiveCleared(group, cleared));
  EXPECT_EQ(ingest("rows"), 380);
  // No counter goes below zero.
  const ArchiveCleared more{131072, 2, 1000, 150, 60, 40, 10, 5, 3, 2};
  // The note remembers the 120 rows already taken off, so 880 more are due; only 380 remain, and
  // the counter stops at 0.
  EXPECT_TRUE(db.noteArchiveCleared(group, more));
  EXPECT_EQ(ingest("rows"), 0);
  // A malformed note counts as nothing subtracted yet.
  db.execute("UPDATE meta SET value='1,2,x' WHERE key='archive_cleared." + std::to_string(group) + "'");
  EXPECT_TRUE(db.noteArchiveCleared(group, more));
}

TEST_F(ArchiveGroupsTest, TextPostsKeepTheNewestUpToTheCap) {
  const std::vector<TextPost> first = {post(10), post(11), post(12)};
  db.addTextPosts(group, first, 3);
  const std::vector<TextPost> next = {post(5), post(13), post(12)};
  db.addTextPosts(group, next, 3);
  // The posts offered so far are 5, 10, 11, 12 and 13, with 12 sent twice. The cap of 3 keeps the
  // highest numbers, so 5 is not kept although it arrived later than 10.
  EXPECT_EQ(textNumbers(), (std::vector<std::int64_t>{11, 12, 13}));
  EXPECT_EQ(db.textPostCount(group), 3);
  // The bound is exclusive: 11 and 12 go, 13 stays, and repeating the call drops nothing.
  EXPECT_EQ(db.dropTextPosts(group, 13), 2);
  EXPECT_EQ(db.textPostCount(group), 1);
  EXPECT_EQ(db.dropTextPosts(group, 13), 0);
}

TEST_F(ArchiveGroupsTest, EmptyIngestCountsWriteNoRow) {
  db.addGroupIngest(group, {}, 0, 0);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM group_ingest"), 0);
  // Empty replies alone are enough to create the row, even with all other counts at zero.
  db.addGroupIngest(group, {}, 0, 3);
  EXPECT_EQ(ingest("empty_replies"), 3);
}

}  // namespace
}  // namespace plimsa
