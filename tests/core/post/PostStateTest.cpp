/*
 * Checks how PostState reads and writes the post-processing columns of a download. Each test gets
 * a fresh database holding download 1 and its two held files, builds a PostState on that database,
 * and calls it directly without a task runner. Results are mostly checked with raw SQL, so a value
 * that is stored wrongly cannot be hidden by a matching mistake in the reading code.
 */
#include <gtest/gtest.h>

#include "core/db/Database.h"
#include "core/post/PostState.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

// The stored post-processing columns, on a library of its own (used directly: the test
// owns the database alone).
class PostStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_unique<Database>(scratch.file("plimsa.sqlite"));
    // State 3 reads back as done and options 2 as unpack. Both files start held, so sum(held) is 2
    // until something releases them.
    db->execute(
        "INSERT INTO downloads(id, title, dest_dir, state, created_at, post_options) VALUES(1, 'd', '/dl', 3, 0, 2);"
        "INSERT INTO download_files(id, download_id, group_name, name, folder, total_parts, bytes_total, state, held) "
        "VALUES(10, 1, 'g', 'a.par2', 'dl', 1, 1, 0, 1), (11, 1, 'g', 'b.par2', 'dl', 1, 1, 0, 1);");
  }
  std::int64_t value(const std::string& sql) { return db->intValue(sql); }

  test::ScratchFolder scratch;
  // Declared after the scratch folder, so it is destroyed first and the database closes before its
  // folder object goes.
  std::unique_ptr<Database> db;
};

TEST_F(PostStateTest, InfoDecodesTheRow) {
  PostState state(*db);
  auto info = state.postInfo(1);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->options, PostOptions::unpack());
  EXPECT_FALSE(info->once);
  EXPECT_EQ(info->state, DownloadState::done);
  EXPECT_EQ(info->destination, "/dl");
  // Stage 12 and state 9 match no known value: the stage decodes to nullopt, the state to failed.
  db->execute("UPDATE downloads SET post_stage=12, state=9, post_once=1 WHERE id=1");
  info = state.postInfo(1);
  EXPECT_EQ(info->stage, std::nullopt);
  EXPECT_EQ(info->state, DownloadState::failed);
  EXPECT_TRUE(info->once);
  EXPECT_EQ(info->options, PostOptions::verify());  // the one-time options win
  EXPECT_EQ(state.postInfo(99), std::nullopt);
}

TEST_F(PostStateTest, StagesEndOneTimeRunsAndBringClearedRowsBack) {
  PostState state(*db);
  db->execute("UPDATE downloads SET post_once=1, cleared_at=5, post_done=3, post_total=9 WHERE id=1");
  // A stage change resets the progress counters (3 and 9 become 0), but waiting for a password
  // does not end the one-time run.
  state.setPostStage(1, PostStage::needsPassword, std::string("This archive needs a password."));
  EXPECT_EQ(value("SELECT post_once FROM downloads WHERE id=1"), 1);
  EXPECT_EQ(value("SELECT post_done + post_total FROM downloads WHERE id=1"), 0);
  state.setPostStage(1, PostStage::finishedWithProblem, std::nullopt);
  EXPECT_EQ(value("SELECT post_once IS NULL FROM downloads WHERE id=1"), 1);
  EXPECT_EQ(value("SELECT cleared_at FROM downloads WHERE id=1"), 5);
  // The finished stage above set post_once to NULL, so it is set again to show that waiting keeps
  // it while clearing cleared_at.
  db->execute("UPDATE downloads SET post_once=1 WHERE id=1");
  state.setPostStage(1, PostStage::waiting, std::nullopt);
  EXPECT_EQ(value("SELECT cleared_at IS NULL FROM downloads WHERE id=1"), 1);
  EXPECT_EQ(value("SELECT post_once FROM downloads WHERE id=1"), 1);
}

TEST_F(PostStateTest, OptionsRoundsStartsAndProgress) {
  PostState state(*db);
  state.setPostOptions(1, PostOptions{});
  EXPECT_EQ(value("SELECT post_options IS NULL FROM downloads WHERE id=1"), 1);
  EXPECT_TRUE(state.postResumeList().empty());
  state.setPostOnce(1, PostOptions::joinOnly());
  state.setPostStage(1, PostStage::unpacking, std::nullopt);
  EXPECT_EQ(state.postResumeList(), (std::vector<std::pair<std::int64_t, std::optional<PostStage>>>{{1, PostStage::unpacking}}));
  state.setPostRounds(1, 2);
  state.setPostStarts(1, 1);
  EXPECT_EQ(state.postStarts(1), 1);
  EXPECT_EQ(state.postStarts(99), 0);
  // A negative done count is stored as 0; the total is kept.
  state.setPostProgress(1, -5, 40);
  EXPECT_EQ(value("SELECT post_done FROM downloads WHERE id=1"), 0);
  EXPECT_EQ(value("SELECT post_total FROM downloads WHERE id=1"), 40);
  EXPECT_EQ(value("SELECT post_rounds FROM downloads WHERE id=1"), 2);
}

TEST_F(PostStateTest, HoldsAndRepairs) {
  PostState state(*db);
  // An empty list releases nothing, while nullopt further down releases every file of the
  // download.
  state.unholdFiles(1, std::vector<std::int64_t>{});
  EXPECT_EQ(value("SELECT sum(held) FROM download_files"), 2);
  state.unholdFiles(1, std::vector<std::int64_t>{11});
  EXPECT_EQ(value("SELECT held FROM download_files WHERE id=11"), 0);
  state.unholdFiles(1, std::nullopt);
  EXPECT_EQ(value("SELECT sum(held) FROM download_files"), 0);
  db->execute("UPDATE downloads SET state=4 WHERE id=1");
  state.markRepaired(1);
  EXPECT_EQ(value("SELECT state FROM downloads WHERE id=1"), 3);
  // The 0 is stored as NULL yet reads back as 0, as it does for an unknown download.
  state.setUnpackFolder(1, std::string("/dl/Show"), 0);
  EXPECT_EQ(state.unpackFolder(1), (std::pair<std::optional<std::string>, std::int64_t>{"/dl/Show", 0}));
  EXPECT_EQ(value("SELECT unpack_more IS NULL FROM downloads WHERE id=1"), 1);
  EXPECT_EQ(state.unpackFolder(99), (std::pair<std::optional<std::string>, std::int64_t>{std::nullopt, 0}));
}

}  // namespace
}  // namespace plimsa
