// The upkeep operations bound to a running download engine over the built-in news server:
// retrying failed parts on another server, removing a running download, clearing and the
// saved list, queue moves, tools on downloads and folders, finishing with what arrived.
#include "core/download/DownloadUpkeep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/base/PlimsaError.h"
#include "core/download/EngineFixture.h"
#include "core/platform/Trash.h"
#include "support/MountRights.h"
#include "support/FileText.h"
#include "support/TmpfsMount.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using test::putFile;
using test::EngineFixture;
using test::ScratchFolder;
using test::postFile;
using test::PostedFile;
using testsupport::FakeNNTPServer;
using testsupport::Synthetic::bytes;

std::vector<PostedFile> twoFiles(const std::string& tag) {
  return {postFile("alpha.bin", bytes(500000, 1), 100000, tag + "a"),
          postFile("beta.bin", bytes(300007, 2), 100000, tag + "b")};
}

// Puts a DownloadUpkeep on top of the fixture's engine and replaces post-processing with two
// callbacks that record their calls. upkeep is declared last, so it is destroyed before the
// vectors those callbacks write to through `this`.
class DownloadUpkeepTest : public EngineFixture {
 protected:
  std::string homeTrash = folder.file("home/Trash");
  std::vector<std::pair<std::int64_t, std::int64_t>> toolRuns;  // (options, download)
  // The answer of the fake runTool. It is read at call time, so a test can flip it after
  // makeUpkeep.
  bool postAccepts = true;
  std::vector<std::int64_t> postStops;
  std::unique_ptr<DownloadUpkeep> upkeep;

  // Binds a new upkeep to whatever engine is current. A test that needs its own servers or lanes
  // builds the engine first; otherwise one is made over an empty server, because makeEngine needs
  // a lane. After replacing the engine, call this again, as the old upkeep was given the previous
  // one.
  void makeUpkeep() {
    if (!engine) {
      if (lanes.empty()) addLane(addServer({}), 1);
      makeEngine();
    }
    DownloadUpkeep::Settings settings;
    settings.post.runTool = [this](PostOptions options, std::int64_t id) -> Task<bool> {
      toolRuns.emplace_back(options.raw, id);
      co_return postAccepts;
    };
    settings.post.stop = [this](std::int64_t id) -> Task<void> {
      postStops.push_back(id);
      co_return;
    };
    settings.trash = Trash(homeTrash).action();
    // A fixed time lets a test expect an exact stamp: cleared_at becomes 5000.
    settings.now = [] { return std::int64_t{5000}; };
    settings.pool = executors.offload();
    upkeep = std::make_unique<DownloadUpkeep>(*db, engine, settings);
  }

  void exec(const std::string& sql) {
    query([sql](Database& d) { d.execute(sql); });
  }

  // A download row with one file; `finalPath` set or not, in the given states.
  std::int64_t addDownload(int state, int stage = 0, std::optional<std::string> finalPath = std::nullopt,
                           const std::string& source = "") {
    // The destination is captured as a copy because the body runs as a database task and not in
    // this call. The file row gets state 2 with 1 of 1 parts, whatever state the download is
    // given, so a test that needs a failed file updates the row afterwards.
    return query([=, dest = destination](Database& d) {
      Statement& s = d.prepared(
          "INSERT INTO downloads(title,dest_dir,state,created_at,finished_at,post_stage,source) "
          "VALUES('D',?,?,100,200,?,?)");
      // An empty source is stored as NULL and not as an empty string, so an ordinary download
      // differs from one with the source "folder".
      s.bind({dest, std::int64_t{state}, std::int64_t{stage}, source.empty() ? SQLValue(SQLNull{}) : SQLValue(source)});
      s.run();
      // Must be read before the file row goes in, since that insert changes last_insert_rowid().
      const auto id = d.intValue("SELECT last_insert_rowid()");
      Statement& f = d.prepared(
          "INSERT INTO download_files(download_id,group_name,name,folder,final_path,total_parts,bytes_total,state) "
          "VALUES(?,'g','f.bin','D',?,1,1,2)");
      f.bind({id, finalPath ? SQLValue(*finalPath) : SQLValue(SQLNull{})});
      f.run();
      return id;
    });
  }
  bool exists(std::int64_t id) { return count("SELECT count(*) FROM downloads WHERE id=" + std::to_string(id)) == 1; }
  // Also false when the row is gone. Together with exists() this tells a download that was taken
  // off the list from one that was deleted.
  bool cleared(std::int64_t id) {
    return count("SELECT count(*) FROM downloads WHERE cleared_at IS NOT NULL AND id=" + std::to_string(id)) == 1;
  }
};

// ---- Failures and retries

TEST_F(DownloadUpkeepTest, PartsMissingOnOneServerAreFetchedFromAnotherAndOnlyThose) {
  const auto files = twoFiles("r");
  auto& main = addServer(files);
  // ids is zero-based, so the faults hit parts 2 and 4 of the five in alpha.bin.
  main.setFault(FakeNNTPServer::Fault::missing(), files[0].ids[1]);
  main.setFault(FakeNNTPServer::Fault::missing(), files[0].ids[3]);
  addLane(main, 2);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);
  ASSERT_EQ(row(id).state, DownloadState::doneDamaged);
  makeUpkeep();
  const auto report = wait(upkeep->failures(id));
  // beta.bin arrived complete and so has no entry in the report.
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].name, "alpha.bin");
  EXPECT_EQ(report.retryableParts, 2);
  EXPECT_EQ(report.summary(), "1 file failed: 1 missing on the server");

  // A second server that has every article joins; the first one is asked again too.
  wait(engine->shutdown());
  // `main` stays valid while the server list grows, because the vector holds pointers and the
  // servers themselves do not move.
  auto& other = addServer(files);
  addLane(other, 2);
  // The new engine sees both lanes. The old one was shut down directly and not through stopEngine,
  // so engineStopped is still false and TearDown will stop this engine too.
  makeEngine();
  makeUpkeep();
  const auto mainBefore = main.totalBodyRequests();
  std::vector<int> askedBefore;
  // The server's counters run on from the first download, so the checks below compare differences
  // with these values and not totals.
  for (const auto& messageID : files[0].ids) askedBefore.push_back(main.bodyRequests(messageID));
  const auto betaBefore = test::readBytes(destination + "/Set/beta.bin");

  // The result is the number of parts queued again, here parts 2 and 4, not the number of files.
  EXPECT_EQ(wait(upkeep->retryFailed(id)), 2);
  wait(engine->scheduler()->waitActivated(id));
  wait(engine->scheduler()->wait(id));

  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
  // Only the two parts it never had were asked for again, on both servers.
  EXPECT_EQ(main.totalBodyRequests() - mainBefore, 2);
  // Index 1 and 3 must have grown by one and the others by zero. The total alone would also be 2
  // if one part had been asked for twice.
  for (std::size_t i = 0; i < files[0].ids.size(); ++i)
    EXPECT_EQ(main.bodyRequests(files[0].ids[i]) - askedBefore[i], (i == 1 || i == 3) ? 1 : 0) << i;
  EXPECT_EQ(other.totalBodyRequests(), 2);
  EXPECT_EQ(other.bodyRequests(files[0].ids[1]), 1);
  EXPECT_EQ(other.bodyRequests(files[0].ids[3]), 1);
  // The retry must leave a file that was already complete as it was.
  EXPECT_EQ(test::readBytes(destination + "/Set/beta.bin"), betaBefore);
  EXPECT_TRUE(wait(upkeep->failures(id)).files.empty());
  EXPECT_FALSE(fs::exists(destination + "/Set/alpha.bin.plimsa-part"));
}

// An unknown id is an error and throws, while a download that exists but may not be fetched again
// gives 0. The four refused cases are a running one, one in a post-processing stage, a folder job
// and a held one.
TEST_F(DownloadUpkeepTest, RetryAndRepairFilesRefuseDownloadsThatMayNotBeFetchedAgain) {
  makeUpkeep();
  EXPECT_THROW(wait(upkeep->retryFailed(999)), PlimsaError);
  EXPECT_THROW(wait(upkeep->addRepairFiles(999, {1}, PostOptions::verify())), PlimsaError);
  const auto running = addDownload(1);
  const auto checking = addDownload(4, 2);
  const auto folderJob = addDownload(4, 0, std::nullopt, "folder");
  const auto heldOne = addDownload(4);
  held->hold(heldOne);
  // Each download gets a failed file with a failed part, so there is something to retry in every
  // case. A result of 0 then comes from the condition of the download and not from a lack of bad
  // parts.
  for (const auto id : {running, checking, folderJob, heldOne}) {
    exec("UPDATE download_files SET state=3 WHERE download_id=" + std::to_string(id));
    exec("INSERT INTO download_segments(download_file_id,part_no,message_id,bytes,state) SELECT id,1,'<m>',1,2 "
         "FROM download_files WHERE download_id=" + std::to_string(id));
    EXPECT_EQ(wait(upkeep->retryFailed(id)), 0) << id;
    EXPECT_EQ(wait(upkeep->addRepairFiles(id, {1}, PostOptions::verify())), 0) << id;
  }
  // One failed segment per refused download, still in state 2: the refusals did not reset any of
  // them.
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state=2"), 4);
  // Finished with nothing bad: nothing to do, nothing changed.
  const auto clean = addDownload(3);
  EXPECT_EQ(wait(upkeep->retryFailed(clean)), 0);
  EXPECT_EQ(row(clean).state, DownloadState::done);
}

// ---- Removing

TEST_F(DownloadUpkeepTest, RemovingARunningDownloadTrashesItsPartFilesAndRowsAndNothingElse) {
  const auto files = twoFiles("d");
  auto& server = addServer(files);
  server.holdBodies(1);  // one part arrives, the rest wait: it is surely running when removed
  addLane(server, 2);
  makeEngine();
  makeUpkeep();
  // A finished download in a neighbouring folder, whose row and file must both survive.
  const auto other = addDownload(3, 0, destination + "/Other/keep.bin");
  putFile(destination + "/Other/keep.bin", "keep");
  putFile(folder.file("outside/secret.txt"), "secret");
  const auto id = enqueue(files);
  fs::create_directories(destination + "/Set");
  // The link sits inside the download's own folder and leads out of it, so a removal that followed
  // links would reach secret.txt.
  fs::create_symlink(folder.file("outside"), destination + "/Set/escape");
  wait(engine->start(id));
  const auto partFile = [&](const PostedFile& file) {
    return fs::exists(destination + "/Set/" + file.name + ".plimsa-part");
  };
  // Waits for both signs of a download in full swing: a request the server is holding back and a
  // part file on disk. Which of the two files starts first is not fixed, so either will do.
  ASSERT_TRUE(test::eventually([&] { return server.bodiesHeld() >= 1 && (partFile(files[0]) || partFile(files[1])); }));

  const auto report = wait(upkeep->removeDownloads({id}, RemoveFiles::trash));

  EXPECT_EQ(report.removed, 1);
  // A lower bound, because the number of part files present at the moment of removal depends on
  // timing.
  EXPECT_GE(report.trashed, 1);
  EXPECT_FALSE(wait(engine->scheduler()->isRunning(id)));
  EXPECT_EQ(count("SELECT count(*) FROM download_files WHERE download_id=" + std::to_string(id)), 0);
  // Looks for segments whose file row is gone. Counting by download would not find them, as they
  // are tied to it through download_files alone.
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE download_file_id NOT IN (SELECT id FROM "
                  "download_files)"),
            0);
  EXPECT_FALSE(exists(id));
  for (const auto& file : files) {
    EXPECT_FALSE(fs::exists(destination + "/Set/" + file.name + ".plimsa-part")) << file.name;
    // The download was not finished: a file that was already whole when it stopped stays
    // where it is, and whole.
    const std::string whole = destination + "/Set/" + file.name;
    if (fs::exists(whole)) EXPECT_EQ(test::sha256(test::readBytes(whole)), test::sha256(file.data)) << file.name;
  }
  // The link was not followed: what it points at is untouched.
  EXPECT_EQ(test::readBytes(folder.file("outside/secret.txt")).size(), 6u);
  EXPECT_TRUE(fs::exists(folder.file("outside/secret.txt")));
  EXPECT_TRUE(exists(other));
  EXPECT_TRUE(fs::exists(destination + "/Other/keep.bin"));
  // Post-processing was told to stop exactly once, and for the removed download alone.
  EXPECT_EQ(postStops, std::vector<std::int64_t>{id});
}

// ---- Clearing and the saved list

TEST_F(DownloadUpkeepTest, ClearingKeepsSavedDownloadsAndDropsTheOnesThatLeftNothing) {
  // Clearing has two outcomes. A download with a final path keeps its row and gets a cleared_at
  // stamp, while one without a final path is deleted. Queued, held and still unpacking downloads
  // are passed over.
  makeUpkeep();
  const auto saved = addDownload(3, 0, "/x/f.bin");
  const auto nothing = addDownload(3);
  const auto damaged = addDownload(4, 0, "/x/g.bin");
  const auto queued = addDownload(0, 0, "/x/h.bin");
  const auto unpacking = addDownload(3, 5, "/x/i.bin");
  const auto heldOne = addDownload(3, 0, "/x/j.bin");
  const auto problem = addDownload(3, 7, "/x/k.bin");
  held->hold(heldOne);

  EXPECT_EQ(wait(upkeep->clearFromList({})), 0);
  // Naming a download explicitly does not override these three conditions: queued, in
  // post-processing, held.
  EXPECT_EQ(wait(upkeep->clearFromList({queued, unpacking, heldOne})), 0);
  EXPECT_EQ(wait(upkeep->clearFinished()), 2);  // saved and nothing; not damaged, not the problem
  EXPECT_TRUE(cleared(saved));
  EXPECT_FALSE(exists(nothing));
  EXPECT_FALSE(cleared(damaged));
  EXPECT_FALSE(cleared(problem));
  EXPECT_FALSE(cleared(unpacking));
  EXPECT_FALSE(cleared(heldOne));
  // count() returns whatever integer the query yields, here the stamp itself, which comes from the
  // fixed clock in makeUpkeep.
  EXPECT_EQ(count("SELECT cleared_at FROM downloads WHERE id=" + std::to_string(saved)), 5000);

  // The saved list still shows it, cleared.
  const auto list = wait(upkeep->savedList(10));
  ASSERT_FALSE(list.empty());
  // A limit of 0 still returns one row, although several saved downloads exist at this point.
  EXPECT_EQ(wait(upkeep->savedList(0)).size(), 1u);
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const SavedRow& r) { return r.id == saved && r.cleared; }));
  // clearFinished left the damaged download alone, but choosing it by id clears it. It has a final
  // path, so its row stays.
  EXPECT_EQ(wait(upkeep->clearFromList({damaged})), 1);
  EXPECT_TRUE(cleared(damaged));
}

// Here rows are deleted and not stamped, whether or not they were cleared before. The files they
// point to stay on disk.
TEST_F(DownloadUpkeepTest, ClearingTheSavedListForgetsRowsAndLeavesFiles) {
  makeUpkeep();
  putFile(destination + "/D/f.bin", "data");
  const auto saved = addDownload(3, 0, destination + "/D/f.bin");
  const auto clearedSaved = addDownload(4, 0, "/x/g.bin");
  const auto clearedNothing = addDownload(3);
  const auto busy = addDownload(3, 2, "/x/h.bin");
  const auto heldOne = addDownload(3, 0, "/x/i.bin");
  const auto folderJob = addDownload(3, 0, "/x/j.bin", "folder");
  // Gives two rows an earlier clearing. One of them has no final path, a combination clearFromList
  // would have deleted instead.
  exec("UPDATE downloads SET cleared_at=1 WHERE id IN (" + std::to_string(clearedSaved) + "," +
       std::to_string(clearedNothing) + ")");
  held->hold(heldOne);

  // The count includes the busy and the held download, which clearSaved then skips: 5 counted, 3
  // forgotten. The folder job is in neither number.
  EXPECT_EQ(wait(upkeep->clearSavedCount()), 5);  // saved, clearedSaved, busy, heldOne, clearedNothing
  EXPECT_EQ(wait(upkeep->clearSaved()), 3);
  EXPECT_FALSE(exists(saved));
  EXPECT_FALSE(exists(clearedSaved));
  EXPECT_FALSE(exists(clearedNothing));
  EXPECT_TRUE(exists(busy));
  EXPECT_TRUE(exists(heldOne));
  EXPECT_TRUE(exists(folderJob));
  EXPECT_TRUE(held->contains(heldOne));
  EXPECT_TRUE(fs::exists(destination + "/D/f.bin"));

  // With nothing busy or held the count is what the clearing forgets.
  held->release(heldOne);
  // Stage 6 no longer counts as busy, whereas stage 2 did. With the hold released as well, both
  // remaining downloads can go, so the count and the clearing agree on 2.
  exec("UPDATE downloads SET post_stage=6 WHERE id=" + std::to_string(busy));
  const auto counted = wait(upkeep->clearSavedCount());
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(wait(upkeep->clearSaved()), counted);
}

TEST_F(DownloadUpkeepTest, ClearingFailedDownloadsRemovesThemAndKeepsFinishedFiles) {
  makeUpkeep();
  // With no failed downloads the call succeeds and returns a report equal to a default one.
  EXPECT_EQ(wait(upkeep->clearFailed()), RemoveReport{});
  putFile(destination + "/D/f.bin", "kept");
  putFile(destination + "/D/g.bin.plimsa-part", "part");
  const auto failed = addDownload(7, 0, destination + "/D/f.bin");
  // The failed download gets a second, unfinished file in state 1. Its part file lies at the final
  // path plus ".plimsa-part", while f.bin, in state 2, counts as finished and is kept.
  exec("INSERT INTO download_files(download_id,group_name,name,folder,final_path,total_parts,bytes_total,state) "
       "VALUES(" + std::to_string(failed) + ",'g','g.bin','D','" + destination + "/D/g.bin',1,1,1)");
  const auto cancelled = addDownload(5);
  const auto done = addDownload(3, 0, "/x/k.bin");

  const auto report = wait(upkeep->clearFailed());
  // Covers the failed download and the cancelled one. Just one file was trashed, because the
  // cancelled download has nothing on disk.
  EXPECT_EQ(report.removed, 2);
  EXPECT_EQ(report.trashed, 1);
  EXPECT_FALSE(exists(failed));
  EXPECT_FALSE(exists(cancelled));
  EXPECT_TRUE(exists(done));
  EXPECT_TRUE(fs::exists(destination + "/D/f.bin"));
  EXPECT_FALSE(fs::exists(destination + "/D/g.bin.plimsa-part"));
  // The part file was moved into the trash and not deleted, so it can still be brought back.
  EXPECT_TRUE(fs::exists(homeTrash + "/files/g.bin.plimsa-part"));
}

// ---- Queue moves

TEST_F(DownloadUpkeepTest, QueueMovesKeepTheChosenOrderAndReachTheScheduler) {
  makeUpkeep();
  const auto only = addDownload(0);
  wait(upkeep->moveInQueue({only}, true));
  // Moving a lone download to the front gives key 0 and moving it to the back gives key 1. The
  // checks further down start from that 1.
  EXPECT_EQ(row(only).queueKey, 0);
  wait(upkeep->moveInQueue({only}, false));
  EXPECT_EQ(row(only).queueKey, 1);

  const auto b = addDownload(0), c = addDownload(0), d = addDownload(0), e = addDownload(0);
  // only(1) b c d e: e, c and d to the front keep their own order (c, d, e).
  wait(upkeep->moveInQueue({e, c, d, 12345}, true));
  const auto keyOf = [&](std::int64_t id) { return row(id).queueKey; };
  EXPECT_LT(keyOf(c), keyOf(d));
  EXPECT_LT(keyOf(d), keyOf(e));
  EXPECT_LT(keyOf(e), keyOf(only));
  // The moved group ends directly before the old front: `only` has key 1, so e gets 0, and d and c
  // get lower keys still.
  EXPECT_EQ(keyOf(e) + 1, keyOf(only));
  wait(upkeep->moveInQueue({c}, false));
  EXPECT_GT(keyOf(c), keyOf(b));
}

// ---- Tools

TEST_F(DownloadUpkeepTest, ToolsGoToPostProcessingUnlessTheDownloadIsHeld) {
  makeUpkeep();
  const auto id = addDownload(3, 0, "/x/f.bin");
  EXPECT_TRUE(wait(upkeep->runTool(DownloadTool::checkAndRepair, id)));
  EXPECT_TRUE(wait(upkeep->runTool(DownloadTool::unpack, id)));
  EXPECT_TRUE(wait(upkeep->runTool(DownloadTool::join, id)));
  held->hold(id);
  // A held download is refused before post-processing is asked, which is why toolRuns below has
  // three entries and not four.
  EXPECT_FALSE(wait(upkeep->runTool(DownloadTool::unpack, id)));
  // Each pair is the raw option value and the download: 1 for check and repair, 2 for unpack, 8
  // for join.
  const std::vector<std::pair<std::int64_t, std::int64_t>> runs{{1, id}, {2, id}, {8, id}};
  EXPECT_EQ(toolRuns, runs);
}

TEST_F(DownloadUpkeepTest, AFolderBecomesAFinishedJobOfItsOwnFiles) {
  makeUpkeep();
  const auto chosen = folder.file("picked/Show");
  // Of the six entries made here just b.rar and a.par2 are taken. The hidden file, the part file,
  // the file in a subfolder and the link are left out.
  putFile(chosen + "/b.rar", "bbb");
  putFile(chosen + "/a.par2", "aa");
  putFile(chosen + "/.hidden", "h");
  putFile(chosen + "/c.bin.plimsa-part", "p");
  putFile(chosen + "/inner/d.bin", "d");
  fs::create_symlink(chosen + "/b.rar", chosen + "/link.rar");

  // The trailing slash must not change the result: the title is still the folder's name and the
  // destination its parent.
  const auto job = wait(upkeep->runToolOnFolder(DownloadTool::checkAndRepair, chosen + "/"));
  EXPECT_EQ(toolRuns, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, job}}));
  const auto jobRow = row(job);
  EXPECT_TRUE(jobRow.isFolderJob);
  EXPECT_EQ(jobRow.title, "Show");
  EXPECT_EQ(jobRow.destination, folder.file("picked"));
  EXPECT_EQ(jobRow.state, DownloadState::done);
  const auto rows = fileRows(job);
  ASSERT_EQ(rows.size(), 2u);
  // The rows are in name order, although b.rar was written first.
  EXPECT_EQ(rows[0].name, "a.par2");
  EXPECT_EQ(rows[0].finalPath, chosen + "/a.par2");
  EXPECT_EQ(rows[0].bytesTotal, 2);
  EXPECT_EQ(rows[1].name, "b.rar");
  // The bytes are already on disk, so the file counts as fully received: 3 of 3 for "bbb".
  EXPECT_EQ(rows[1].bytesDone, 3);

  // Refused by post-processing: the job goes again.
  postAccepts = false;
  const auto before = count("SELECT count(*) FROM downloads");
  try {
    wait(upkeep->runToolOnFolder(DownloadTool::unpack, chosen));
    ADD_FAILURE() << "accepted";
  } catch (const PlimsaError& error) {
    EXPECT_STREQ(error.what(), DownloadUpkeep::kClosing);
  }
  EXPECT_EQ(count("SELECT count(*) FROM downloads"), before);
}

TEST_F(DownloadUpkeepTest, FoldersThatCannotBeCheckedAreRefusedWithTheirReason) {
  PLIMSA_CASE_MOUNTS();
  makeUpkeep();
  putFile(folder.file("plain.txt"), "x");
  // Gives the test a mount point of its own. The mount may not be possible everywhere, so the
  // checks that need it depend on ready().
  test::TmpfsMount disk(folder.file("disk"), 1 << 20);
  struct Case {
    std::string path;
    const char* sentence;
  };
  std::vector<Case> cases{{folder.file("plain.txt"), DownloadUpkeep::kNotAFolder},
                          {folder.file("nowhere"), DownloadUpkeep::kNotAFolder},
                          {"/", DownloadUpkeep::kWholeDisk}};
  // The top of a mounted volume is refused with the same sentence as the root.
  if (disk.ready()) cases.push_back({disk.path(), DownloadUpkeep::kWholeDisk});
  for (const auto& c : cases) {
    try {
      wait(upkeep->runToolOnFolder(DownloadTool::checkAndRepair, c.path));
      ADD_FAILURE() << c.path << " accepted";
    } catch (const PlimsaError& error) {
      EXPECT_STREQ(error.what(), c.sentence) << c.path;
    }
  }
  // A refused folder must reach neither post-processing nor the database.
  EXPECT_TRUE(toolRuns.empty());
  EXPECT_EQ(count("SELECT count(*) FROM downloads"), 0);
  if (disk.ready()) {
    fs::create_directories(disk.path() + "/inner");
    // Being on a separate volume is no obstacle in itself: a folder below its top is accepted and
    // yields a job id.
    EXPECT_GT(wait(upkeep->runToolOnFolder(DownloadTool::checkAndRepair, disk.path() + "/inner")), 0);
  }
}

TEST(FolderFilesTest, AFolderOfTwentyThousandFilesIsTakenAndOneMoreIsRefused) {
  ScratchFolder scratch;
  const auto dir = scratch.file("many");
  fs::create_directories(dir + "/sub");
  // An ASSERT inside a lambda ends the lambda and not the test. The loop below therefore wraps the
  // call in ASSERT_NO_FATAL_FAILURE, which stops the test at the first file that cannot be
  // created.
  const auto touch = [&](const std::string& name) {
    const int fd = ::open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  };
  for (std::size_t i = 0; i < DownloadUpkeep::kFolderFileLimit; ++i) ASSERT_NO_FATAL_FAILURE(touch("f" + std::to_string(i)));
  // These three names and the folder "sub" do not count towards the limit, so the list still has
  // exactly kFolderFileLimit entries.
  touch(".hidden");
  touch("x.plimsa-part");
  touch("x.plimsa-move");
  EXPECT_EQ(listFolderFiles(dir, DownloadUpkeep::kFolderFileLimit).size(), DownloadUpkeep::kFolderFileLimit);
  // One ordinary file above the limit makes the call throw; it does not return a shortened list.
  touch("one-more");
  try {
    listFolderFiles(dir, DownloadUpkeep::kFolderFileLimit);
    ADD_FAILURE() << "accepted";
  } catch (const PlimsaError& error) {
    EXPECT_STREQ(error.what(), DownloadUpkeep::kTooManyFiles);
  }
}

TEST(FolderFilesTest, WholeVolumesAreTheRootAndTheTopOfEveryMount) {
  EXPECT_TRUE(isWholeVolume("/"));
  // /proc is a mount of its own, while /proc/self is merely an entry inside it, so being on
  // another file system than the root is not enough.
  EXPECT_TRUE(isWholeVolume("/proc"));
  EXPECT_FALSE(isWholeVolume("/proc/self"));
  ScratchFolder scratch;
  EXPECT_FALSE(isWholeVolume(scratch.path()));
}

// ---- Finishing with what arrived

TEST_F(DownloadUpkeepTest, ACancelledDownloadFinishesWithWhatArrivedWithoutAskingAgain) {
  const auto files = twoFiles("w");
  auto& server = addServer(files);
  server.holdBodies(1);  // one part arrives, the rest wait until the cancel lets them go
  addLane(server, 1);
  makeEngine();
  makeUpkeep();
  const auto id = enqueue(files);
  // A held repair volume of the download is not touched.
  exec("INSERT INTO download_files(download_id,group_name,name,folder,total_parts,bytes_total,state,held) VALUES(" +
       std::to_string(id) + ",'g','x.vol0+1.par2','Set',1,10,0,1)");
  // max(id) picks the file row inserted just above. The segment is inserted without a state, and
  // the check at the end expects to find it still at 0.
  exec("INSERT INTO download_segments(download_file_id,part_no,message_id,bytes) SELECT max(id),1,'<v@x>',10 FROM "
       "download_files");
  wait(engine->start(id));
  // One part must be stored and another one held back, so that the cancelled download has
  // something to finish with and something still missing.
  ASSERT_TRUE(test::eventually(
      [&] { return server.bodiesHeld() >= 1 && count("SELECT count(*) FROM download_segments WHERE state=1") >= 1; }));
  wait(engine->stop(id, DownloadState::cancelled, std::nullopt, true, 0.0));  // the held parts never drain
  // The counts below are read after the download has left the scheduler, so no late part can
  // change them.
  wait(engine->scheduler()->wait(id));
  ASSERT_EQ(row(id).state, DownloadState::cancelled);
  const auto arrived = count("SELECT count(*) FROM download_segments WHERE state=1");
  const auto asked = server.totalBodyRequests();

  // States 2, 0 and 3 are refused; the cancelled download is accepted.
  for (const auto other : {addDownload(2), addDownload(0), addDownload(3)})
    EXPECT_FALSE(wait(upkeep->finishWithWhatArrived(other)));
  EXPECT_TRUE(wait(upkeep->finishWithWhatArrived(id)));
  wait(engine->scheduler()->waitActivated(id));
  wait(engine->scheduler()->wait(id));

  // Missing parts are not requested again: the server's total stays at the value from before the
  // finish.
  EXPECT_EQ(server.totalBodyRequests(), asked);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state=1"), arrived);
  const auto state = row(id).state;
  // Either ending is accepted, since the test is about what gets requested and what is kept.
  EXPECT_TRUE(state == DownloadState::done || state == DownloadState::doneDamaged) << static_cast<int>(state);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE message_id='<v@x>' AND state=0"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM download_files WHERE held=1 AND state=0"), 1);
}

}  // namespace
}  // namespace plimsa
