// Moving the headers a library holds into the groups' archives through the engine: the run
// at start over several groups, the move a refresh runs first, starting fresh instead, and
// a disk without room.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "HeaderMoveKit.h"
#include "support/MountRights.h"
#include "support/LoopDisk.h"
#include "support/TmpfsMount.h"
#include "support/WaitUntil.h"
#include "core/base/Error.h"
#include "core/base/PlimsaError.h"

namespace plimsa {
namespace {

using test::HeaderMoveEngineTest;

class EngineHeaderMoveTest : public HeaderMoveEngineTest {
 protected:
  std::vector<Served> groups{{"alt.binaries.move.one", 900}, {"alt.binaries.move.two", 600}, {"alt.binaries.move.three", 300}};
};

TEST_F(EngineHeaderMoveTest, SeveralGroupsMoveAtStartAndTheirArchivesHoldWhatTheLibraryHeld) {
  fillLibrary(groups);
  if (HasFatalFailure()) return;
  const std::int64_t one = groups[0].id;
  const std::string g1 = std::to_string(one);

  // Marks hung on the library's sets and files of the first group: a gone set, a gone part
  // of one of its files, and its card picture.
  const std::int64_t set = count("SELECT min(id) FROM sets WHERE group_id = " + g1);
  const std::int64_t file = count("SELECT min(id) FROM files WHERE set_id = " + std::to_string(set));
  const std::int64_t setLowest = count("SELECT min(g.artnum) FROM files f JOIN segments g ON g.file_id = f.id WHERE f.set_id = " +
                                       std::to_string(set));
  const std::int64_t fileLowest = count("SELECT min(artnum) FROM segments WHERE file_id = " + std::to_string(file));
  run(engine->db()->perform([set, file](Database& d) {
    d.execute("INSERT INTO gone_sets(set_id, files, parts, dead_files) VALUES(" + std::to_string(set) + ", 1, 3, 0)");
    d.execute("INSERT INTO gone_parts(file_id, part_no, article) VALUES(" + std::to_string(file) + ", 2, 77)");
    d.execute("INSERT INTO thumbs(set_id, state, file_id, key, tried_at, used_at) VALUES(" + std::to_string(set) + ", 1, " +
              std::to_string(file) + ", 'k', 1, 1)");
  }));

  restart(moveConfig(true));
  std::vector<std::int64_t> ids;
  for (const auto& g : groups) ids.push_back(g.id);
  EXPECT_EQ(run(engine->groupsToMove()), ids);

  std::vector<HeaderMove> reports;
  run(engine->moveHeadersIntoArchives([&reports](const HeaderMove& m) { reports.push_back(m); }));

  const std::int64_t total = groups[0].count + groups[1].count + groups[2].count;
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front(), (HeaderMove{groups[0].name, 0, 3, 0, total, false}));
  EXPECT_EQ(reports.back(), (HeaderMove{groups[2].name, 3, 3, total, total, true}));
  EXPECT_EQ(reports.back().line(),
            "Moving stored headers into the new store: alt.binaries.move.three (group 3 of 3, 99%).");
  // Each group's reports rise; a group starts from where the one before ended.
  for (std::size_t i = 1; i < reports.size(); ++i) {
    if (reports[i].groupsDone == reports[i - 1].groupsDone) EXPECT_GE(reports[i].done, reports[i - 1].done) << i;
  }
  for (const auto& g : groups) {
    expectArchiveHoldsTheServedPosts(g);
    expectMoved(g);
  }
  EXPECT_TRUE(run(engine->groupsToMove()).empty());
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key LIKE 'headers_move.%'"), 0);

  // The marks now hang on the set made from the archived post, and the old rows are gone.
  EXPECT_EQ(count("SELECT count(*) FROM sets WHERE id = " + std::to_string(set)), 0);
  const std::int64_t made = count("SELECT s.id FROM sets s JOIN files f ON f.set_id = s.id JOIN segments g ON g.file_id = f.id "
                                  "WHERE g.artnum = " + std::to_string(setLowest) + " AND s.group_id = " + g1);
  EXPECT_EQ(count("SELECT count(*) FROM arch_items WHERE group_id = " + g1 + " AND set_id = " + std::to_string(made)), 1);
  EXPECT_EQ(count("SELECT files * 100 + parts * 10 + dead_files FROM gone_sets WHERE set_id = " + std::to_string(made)), 130);
  const std::int64_t madeFile = count("SELECT f.id FROM files f JOIN segments g ON g.file_id = f.id WHERE f.set_id = " +
                                      std::to_string(made) + " AND g.artnum = " + std::to_string(fileLowest));
  EXPECT_EQ(count("SELECT article FROM gone_parts WHERE part_no = 2 AND file_id = " + std::to_string(madeFile)), 77);
  EXPECT_EQ(count("SELECT file_id FROM thumbs WHERE set_id = " + std::to_string(made)), madeFile);
  EXPECT_EQ(count("SELECT count(*) FROM gone_sets WHERE set_id = " + std::to_string(set)), 0);
}

// Headers already in the library are moved before a refresh into the archive asks for more,
// and only the numbers the archive lacks are asked.
TEST_F(EngineHeaderMoveTest, ARefreshMovesTheGroupFirstAndAsksOnlyForNewHeaders) {
  std::vector<Served> single{{"alt.binaries.move.refresh", 500}};
  fillLibrary(single);
  if (HasFatalFailure()) return;
  Served& g = single[0];
  restart(moveConfig(true));
  news.addGroup(stream(800, g.name).group());
  news.resetLog();

  const auto done = run(engine->refreshHeadersAndWait(g.id, RefreshMode::update()));
  ASSERT_EQ(done.phase, HeaderProgress::Phase::finished()) << done.phase.sentence;
  expectNoneAskedOf({{1, 500}});
  g.count = 800;
  expectArchiveHoldsTheServedPosts(g);
  EXPECT_FALSE(phase(g.id));
  EXPECT_EQ(libraryHeaders(g.id), 0);
}

// Without archives nothing is moved: no group is listed, a run reports nothing and a refresh
// goes on storing into the library.
TEST_F(EngineHeaderMoveTest, WithoutArchivesNothingMoves) {
  std::vector<Served> single{{"alt.binaries.move.stays", 200}};
  fillLibrary(single);
  if (HasFatalFailure()) return;
  std::vector<HeaderMove> reports;
  EXPECT_TRUE(run(engine->groupsToMove()).empty());
  run(engine->moveHeadersIntoArchives([&reports](const HeaderMove& m) { reports.push_back(m); }));
  run(engine->ensureMoved(single[0].id));
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(archiveRow(single[0].id));
  EXPECT_GT(libraryHeaders(single[0].id), 0);
}

// Phase keys name groups too: a key with a number adds its group even when that group has
// a store and no files; a key with anything else is passed over. Groups move in id order.
TEST_F(EngineHeaderMoveTest, PhaseKeysAddTheirGroupsAndTheListIsAscending) {
  start(moveConfig(true));
  run(engine->db()->perform([](Database& d) {
    d.execute("INSERT INTO meta(key, value) VALUES('headers_move.12', 'rows'), ('headers_move.', 'copy'), "
              "('headers_move.x1', 'copy'), ('headers_move.30', 'copy'), ('headers_move.4', 'copy')");
  }));
  EXPECT_EQ(run(engine->groupsToMove()), (std::vector<std::int64_t>{4, 12, 30}));
}

TEST_F(EngineHeaderMoveTest, StartingFreshFinishesCompleteArchivesAndDropsTheRest) {
  fillLibrary(groups);
  if (HasFatalFailure()) return;
  const Served& complete = groups[0];  // its archive holds everything; library rows remain
  const Served& copying = groups[1];   // half way: an archive and a spool, headers still in the library
  const Served& waiting = groups[2];   // not started: headers only in the library

  // The first group's move is stopped by a failing removal, after its archive was filled.
  auto c = moveConfig(true);
  c.testRemovalProbe = [](const std::string&) { throw std::runtime_error("the removal stops here"); };
  restart(std::move(c));
  EXPECT_THROW(run(engine->moveGroup(complete.id, {})), std::runtime_error);
  ASSERT_EQ(phase(complete.id), HeaderMove::kRows);
  // The second one's move is stopped during its copy.
  CancelSource stop;
  EXPECT_THROW(run(engine->moveGroup(copying.id, [&stop](std::int64_t) { stop.cancel(); }, stop.token())), Cancelled);
  ASSERT_EQ(phase(copying.id), HeaderMove::kCopy);
  const auto copyingRow = archiveRow(copying.id);
  ASSERT_TRUE(copyingRow) << "the stopped copy left no archive row";
  const std::filesystem::path copyingFolder = copyingRow->path;
  EXPECT_TRUE(std::filesystem::exists(MoveSpool::pathIn(copyingFolder)));
  restart(moveConfig(false));

  run(engine->startFresh());

  expectArchiveHoldsTheServedPosts(complete);
  expectMoved(complete);
  EXPECT_FALSE(phase(copying.id));
  EXPECT_FALSE(archiveRow(copying.id));
  EXPECT_FALSE(std::filesystem::exists(copyingFolder));
  EXPECT_EQ(libraryHeaders(copying.id), 0);
  EXPECT_FALSE(archiveRow(waiting.id));
  EXPECT_EQ(libraryHeaders(waiting.id), 0);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 0);
  EXPECT_TRUE(run(engine->groupsToMove()).empty());
  // Nothing is left to move, so starting fresh again only stops what is not running.
  run(engine->startFresh());
}

// A run under way when the user starts fresh ends with the cancellation error; the group it
// was copying is handled by starting fresh like every other.
TEST_F(EngineHeaderMoveTest, StartingFreshEndsARunUnderWay) {
  fillLibrary(groups);
  if (HasFatalFailure()) return;
  restart(moveConfig(true));

  // Shared with the engine's threads and the completions, which may outlive a failed test.
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool copying = false, release = false;
    bool runDone = false, freshDone = false;
    std::exception_ptr runEnded, freshEnded;
    void letGo() {
      {
        std::lock_guard held(lock);
        release = true;
      }
      changed.notify_all();
    }
  };
  const auto shared = std::make_shared<Shared>();
  // The first copy report holds the move's thread until starting fresh has begun.
  auto progress = [shared](const HeaderMove& m) {
    if (m.done == 0) return;
    std::unique_lock held(shared->lock);
    if (shared->copying) return;
    shared->copying = true;
    shared->changed.notify_all();
    shared->changed.wait(held, [&] { return shared->release; });
  };
  asio::co_spawn(context, engine->moveHeadersIntoArchives(progress), [shared](std::exception_ptr e) {
    shared->runEnded = e;
    shared->runDone = true;
  });
  const auto copied = [shared] {
    std::lock_guard held(shared->lock);
    return shared->copying;
  };
  test::runUntil(context, [&] { return copied() || shared->runDone; }, "the move to report its first copied headers");
  if (!copied()) shared->letGo();
  asio::co_spawn(context, engine->startFresh(), [shared](std::exception_ptr e) {
    shared->freshEnded = e;
    shared->freshDone = true;
  });
  // A context whose work all ended (a move that failed at once) stops and must be started
  // again, or nothing posted to it later ever runs.
  if (context.stopped()) context.restart();
  context.poll();  // starting fresh has stopped the chain and waits for the copy
  shared->letGo();
  ASSERT_TRUE(test::runUntil(context, [shared] { return shared->runDone && shared->freshDone; },
                             "the move and starting fresh to end"));
  if (!copied()) {
    FAIL() << "The move ended before it copied a header: "
           << (shared->runEnded ? engine->message(shared->runEnded) : std::string("without an error"));
  }

  ASSERT_TRUE(shared->runEnded);
  EXPECT_THROW(std::rethrow_exception(shared->runEnded), Cancelled);
  EXPECT_FALSE(shared->freshEnded);
  for (const auto& g : groups) {
    EXPECT_FALSE(phase(g.id)) << g.name;
    EXPECT_FALSE(archiveRow(g.id)) << g.name;
    EXPECT_EQ(libraryHeaders(g.id), 0) << g.name;
  }
}

// A run that fails at its first group (its archive cannot be made) leaves that group half
// way; starting fresh afterwards still drops the headers of every group waiting for a move.
TEST_F(EngineHeaderMoveTest, StartingFreshAfterARunThatFailedAtOnceDropsEveryGroup) {
  fillLibrary(groups);
  if (HasFatalFailure()) return;
  restart(moveConfig(true));
  // A file stands where the archives' folder would go.
  const std::filesystem::path archives = std::filesystem::path(data) / "archives";
  std::filesystem::remove_all(archives);
  std::ofstream(archives) << "not a folder";

  EXPECT_ANY_THROW(run(engine->moveHeadersIntoArchives({})));
  EXPECT_EQ(phase(groups[0].id), HeaderMove::kCopy);
  EXPECT_FALSE(archiveRow(groups[0].id));

  run(engine->startFresh());
  for (const auto& g : groups) {
    EXPECT_FALSE(phase(g.id)) << g.name;
    EXPECT_FALSE(archiveRow(g.id)) << g.name;
    EXPECT_EQ(libraryHeaders(g.id), 0) << g.name;
  }
  EXPECT_TRUE(run(engine->groupsToMove()).empty());
}

// A disk without room refuses the move with its sentence before anything is copied; the
// library keeps every header, and the next run, with room, moves them.
TEST_F(EngineHeaderMoveTest, ADiskWithoutRoomRefusesTheMoveAndTheLibraryKeepsItsHeaders) {
  std::vector<Served> single{{"alt.binaries.move.full", 400}};
  fillLibrary(single);
  if (HasFatalFailure()) return;
  const Served& g = single[0];
  const std::int64_t before = libraryHeaders(g.id);
  const std::int64_t segments = count("SELECT count(*) FROM segments");

  auto full = moveConfig(true);
  full.freeSpace = [](const std::filesystem::path&) {
    return std::optional<DiskSpace>(DiskSpace{1'000'000, 100'000'000'000, "Full Disk"});
  };
  restart(std::move(full));
  try {
    run(engine->moveHeadersIntoArchives({}));
    ADD_FAILURE() << "the move went on without room";
  } catch (const PlimsaError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("There is not enough free space on \u201cFull Disk\u201d to move the stored headers "
                                          "of alt.binaries.move.full into its own store: about ",
                                          0),
              0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("Free some space; the move goes on at the next start."), std::string::npos);
  }
  EXPECT_EQ(libraryHeaders(g.id), before);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), segments);
  const auto row = archiveRow(g.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(archived(g.id).size(), 0u);

  restart(moveConfig(true));
  run(engine->moveHeadersIntoArchives({}));
  expectArchiveHoldsTheServedPosts(g);
  expectMoved(g);
}

// A disk that fills while the headers are copied ends the move with the disk-full sentence;
// the library keeps every header and the group waits for the next start.
TEST_F(EngineHeaderMoveTest, ADiskThatFillsDuringTheMoveEndsItAndTheLibraryKeepsItsHeaders) {
  PLIMSA_CASE_MOUNTS();
  std::vector<Served> single{{"alt.binaries.move.filling", 6000}};
  fillLibrary(single);
  if (HasFatalFailure()) return;
  const Served& g = single[0];
  // The archives' folder is a small disk of its own.
  test::TmpfsMount ram(scratch.file("ram"));
  if (!ram.ready()) GTEST_SKIP() << "no tmpfs can be mounted here";
  test::LoopDisk small(std::filesystem::path(ram.path()) / "disk.img", std::filesystem::path(data) / "archives",
                       "SmallDisk", "6f1d2c3b-4a59-4e87-9b0c-1d2e3f4a5b6c", 1 << 20);
  if (!small.ready()) GTEST_SKIP() << "no ext4 image can be mounted here";
  const std::int64_t before = libraryHeaders(g.id);
  const std::int64_t segments = count("SELECT count(*) FROM segments");

  // The room check is told of a roomy disk, so only the disk itself says it is full.
  restart(moveConfig(true));
  try {
    run(engine->moveHeadersIntoArchives({}));
    ADD_FAILURE() << "the move went on without room";
  } catch (const std::exception& e) {
    EXPECT_EQ(engine->message(e), "The disk is full: the stored headers of alt.binaries.move.filling could not all be "
                                  "moved into its own store. Free some space; the move goes on at the next start.");
  }
  EXPECT_EQ(libraryHeaders(g.id), before);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), segments);
  EXPECT_EQ(phase(g.id), HeaderMove::kCopy);
  EXPECT_EQ(run(engine->groupsToMove()), std::vector<std::int64_t>{g.id});
  EXPECT_TRUE(archived(g.id).empty());
}

TEST(HeaderMoveLineTest, TheLineNamesTheGroupItsPlaceAndAShareBelowAHundred) {
  struct Case {
    HeaderMove move;
    const char* line;
  };
  const Case cases[] = {
      {{}, "Moving stored headers into the new store:  (group 0 of 0, 0%)."},
      {{"alt.a", 1, 4, 250, 1000, false}, "Moving stored headers into the new store: alt.a (group 2 of 4, 25%)."},
      {{"alt.a", 4, 4, 1500, 1000, true}, "Moving stored headers into the new store: alt.a (group 4 of 4, 99%)."},
      {{"alt.a", 0, 2, 7, 0, false}, "Moving stored headers into the new store: alt.a (group 1 of 2, 0%)."},
      {{"alt.a", 0, 3, 2, 3, false}, "Moving stored headers into the new store: alt.a (group 1 of 3, 66%)."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.move.line(), c.line);
}

}  // namespace
}  // namespace plimsa
