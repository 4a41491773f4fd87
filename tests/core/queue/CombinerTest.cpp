/*
 * Runs whole combines over a real store and scratch folders and compares the report, the disk, the
 * rows and the journal key. Downloads are handled one after another, so a stop affects the one in
 * progress and leaves earlier ones finished. Three kinds of stop are used: an exception from the
 * fault hook, a cancel token, and a child process that is killed. After the first and the last the
 * journal remains and a recovery completes the moves, while a cancel undoes the current download
 * at once.
 */
#include "core/queue/Combiner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "DownloadStoreFixture.h"
#include "core/base/PlimsaError.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"

namespace plimsa::test {
namespace {

namespace fs = std::filesystem;

class CombinerTest : public DownloadStoreFixture {
 protected:
  // The combiner and the recovery share this object, so each sees what the other holds or moves.
  std::shared_ptr<HeldDownloads> held = std::make_shared<HeldDownloads>();
  CombineRecovery recovery{db, held, {}};
  // Empty means that nothing goes wrong. The combiner gets a wrapper that looks here on every
  // call, so a test can set or clear the fault after the combiner has been built.
  CombineFaultHook fault;
  Combiner combiner{db, held, recovery, {}, [this](const CombineFault& f) {
                      if (fault) fault(f);
                    }};
  std::string root = folder.file("dl");
  std::string inside = folder.file("films");

  // A finished download in "<root>/<name>" with the given files (name -> content).
  std::int64_t finished(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    exec("INSERT INTO downloads(title,dest_dir,state,created_at) VALUES('" + name + "','" + root + "',3,100)");
    const auto d = db.intValue("SELECT last_insert_rowid()");
    // Rows are inserted in the order of the list, so finalPaths(), which sorts by id, gives the
    // paths back in that same order.
    for (const auto& [file, content] : files) {
      const std::string path = root + "/" + name + "/" + file;
      DownloadRows{db}.file(d, 1, ",final_path,state,folder", ",'" + path + "',2,'" + name + "'");
      putFile(path, content);
    }
    return d;
  }
  std::string finalPaths(std::int64_t d) {
    return text("SELECT group_concat(final_path, '|') FROM (SELECT final_path FROM download_files WHERE download_id=" +
                id(d) + " ORDER BY id)");
  }
  CombineReport combine(std::vector<std::int64_t> ids, const std::string& name = "Both") {
    return runTask(combiner.combine(std::move(ids), name, inside));
  }
};

TEST_F(CombinerTest, TwoDownloadsEndInOneFolderWithClashingNamesNumbered) {
  const auto a = finished("A", {{"a.mkv", "first"}, {"a.nfo", "notes"}});
  const auto b = finished("B", {{"a.mkv", "second"}});
  const auto c = finished("C", {{"A.MKV", "third"}});
  // Download b is named twice but counts once, so asked is 3.
  const auto report = combine({a, b, b, c});
  EXPECT_EQ(report, (CombineReport{.folder = inside + "/Both", .moved = 4, .numbered = 2, .downloads = 3, .asked = 3}));
  EXPECT_EQ(fileText(inside + "/Both/a.mkv"), "first");
  EXPECT_EQ(fileText(inside + "/Both/a (2).mkv"), "second");
  // Names clash without regard to case. "A.MKV" meets "a.mkv", and number 2 is already taken by "a
  // (2).mkv", so it becomes number 3 and keeps its own spelling.
  EXPECT_EQ(fileText(inside + "/Both/A (3).MKV"), "third");
  EXPECT_EQ(finalPaths(b), inside + "/Both/a (2).mkv");
  EXPECT_EQ(text("SELECT dest_dir FROM downloads WHERE id=" + id(a)), inside);
  EXPECT_FALSE(present(root + "/A"));
  EXPECT_FALSE(store.metaValue(DownloadStore::kCombineJournalKey));
  EXPECT_FALSE(held->moving());
  EXPECT_TRUE(held->ids().empty());
}

TEST_F(CombinerTest, RefusalsNameTheirReason) {
  const auto running = finished("R", {{"r.mkv", "r"}});
  exec("UPDATE downloads SET state=1 WHERE id=" + id(running));
  // Returning without an exception is a failure here too, and the message has to match in full.
  // Another type of exception is not caught and fails the test by itself.
  const auto expectRefusal = [&](std::vector<std::int64_t> ids, const std::string& sentence) {
    try {
      combine(std::move(ids));
      ADD_FAILURE() << "no refusal for " << sentence;
    } catch (const PlimsaError& error) {
      EXPECT_EQ(std::string(error.what()), sentence);
    }
  };
  expectRefusal({}, "Nothing was chosen to combine.");
  expectRefusal({running}, Combiner::kBusy);
  expectRefusal({4242}, "Not found: download");
  // A refusal has to give back what it had taken, or later combines would be turned away as well.
  EXPECT_FALSE(held->moving());
  EXPECT_TRUE(held->ids().empty());
  EXPECT_FALSE(present(inside + "/Both"));
}

TEST_F(CombinerTest, AStopMidCombineIsFinishedByTheRecoveryBeforeTheNextCombine) {
  const auto a = finished("A", {{"1.rar", "1"}, {"2.rar", "2"}, {"3.rar", "3"}});
  fault = [](const CombineFault& f) {
    // The value counts moves from 0, so this stops just before the second one: 1.rar has moved,
    // while 2.rar and 3.rar have not.
    if (f.kind == CombineFault::Kind::beforeMove && f.value == 1) throw CombineKilled();
  };
  EXPECT_THROW(combine({a}), CombineKilled);
  EXPECT_TRUE(present(inside + "/Both/1.rar"));
  EXPECT_TRUE(present(root + "/A/2.rar"));
  EXPECT_TRUE(store.metaValue(DownloadStore::kCombineJournalKey));
  // The moving state ends although an exception left the combine. The recovery depends on that,
  // since it leaves the journal alone while a move is running.
  EXPECT_FALSE(held->moving());

  fault = {};
  EXPECT_EQ(runTask(recovery.finish()), CombineRecovery::Outcome::completed);
  EXPECT_EQ(finalPaths(a), inside + "/Both/1.rar|" + inside + "/Both/2.rar|" + inside + "/Both/3.rar");
  EXPECT_EQ(fileText(inside + "/Both/3.rar"), "3");
  EXPECT_FALSE(store.metaValue(DownloadStore::kCombineJournalKey));
}

TEST_F(CombinerTest, CancellingDuringTheSecondDownloadKeepsTheFirstAndUndoesTheSecond) {
  const auto a = finished("A", {{"a1.rar", "1"}, {"a2.rar", "2"}});
  const auto b = finished("B", {{"b1.rar", "1"}, {"b2.rar", "2"}});
  const auto c = finished("C", {{"a1.rar", "c"}});
  CancelSource cancel;
  const auto progress = [&](std::int64_t done, std::int64_t) {
    // The count runs on across downloads: A accounts for 1 and 2, so 3 is reached with B's first
    // file.
    if (done == 3) cancel.cancel();
  };
  const auto report = runTask(combiner.combine({a, b, c}, "Both", inside, progress, cancel.token()));
  // B is put back and C is never begun, so only A's two files count. C's a1.rar would have clashed
  // with A's, but numbered stays 0.
  EXPECT_EQ(report, (CombineReport{.folder = inside + "/Both", .moved = 2, .numbered = 0, .downloads = 1, .asked = 3}));
  EXPECT_EQ(fileText(inside + "/Both/a1.rar"), "1");
  EXPECT_EQ(fileText(root + "/B/b1.rar"), "1");
  EXPECT_EQ(fileText(root + "/B/b2.rar"), "2");
  EXPECT_EQ(fileText(root + "/C/a1.rar"), "c");
  EXPECT_EQ(finalPaths(b), root + "/B/b1.rar|" + root + "/B/b2.rar");
  EXPECT_FALSE(store.metaValue(DownloadStore::kCombineJournalKey));
}

TEST_F(CombinerTest, SkippedDownloadsAreLeftAsTheyAre) {
  // One shares a final path with another download, one lies on a disk that is gone.
  const auto a = finished("A", {{"a.mkv", "a"}});
  const auto sharing = finished("S", {{"s.mkv", "s"}});
  // This download is not passed to combine(); it exists only so that a second row points at S's
  // file. Moving that file would leave this row with a path to nothing.
  exec("INSERT INTO downloads(title,dest_dir,state,created_at) VALUES('x','" + root + "',3,100)");
  DownloadRows{db}.file(db.intValue("SELECT last_insert_rowid()"), 1, ",final_path,state",
                        ",'" + root + "/S/s.mkv',2");
  const auto unplugged = finished("U", {});
  // The row names a file whose folder does not exist, and nothing is written to disk for it.
  DownloadRows{db}.file(unplugged, 1, ",final_path,state", ",'/nonexistent-disk/U/u.mkv',2");
  const auto report = combine({a, sharing, unplugged});
  // Skipped downloads raise no error; the report shows them only as the gap between downloads and
  // asked.
  EXPECT_EQ(report.downloads, 1);
  EXPECT_EQ(report.asked, 3);
  EXPECT_EQ(fileText(root + "/S/s.mkv"), "s");
  EXPECT_EQ(finalPaths(unplugged), "/nonexistent-disk/U/u.mkv");
}

TEST_F(CombinerTest, TheUnpackFolderFollowsUnderANumberedNameAndFilesAlreadyThereStay) {
  const auto a = finished("A", {{"a.mkv", "a"}});
  exec("UPDATE downloads SET unpack_dir='" + root + "/A/Unpacked' WHERE id=" + id(a));
  putFile(root + "/A/Unpacked/film.mkv", "film");
  // This folder takes the name that A's unpack folder would get, and its content must not be mixed
  // with A's.
  putFile(inside + "/Both/Unpacked/other", "someone else's");
  const auto report = combine({a});
  // The one numbered item is the unpack folder, because a.mkv itself meets no clash.
  EXPECT_EQ(report.numbered, 1);
  EXPECT_EQ(fileText(inside + "/Both/Unpacked (2)/film.mkv"), "film");
  EXPECT_EQ(text("SELECT unpack_dir FROM downloads WHERE id=" + id(a)), inside + "/Both/Unpacked (2)");
  // A second combine into the same folder finds the file already there: nothing moves.
  const auto again = finished("B", {{"b.mkv", "b"}});
  // These two updates put A's rows in the combined folder outright, so the second combine starts
  // from a known state whatever the first one wrote.
  exec("UPDATE download_files SET final_path='" + inside + "/Both/a.mkv' WHERE download_id=" + id(a));
  exec("UPDATE downloads SET dest_dir='" + inside + "' WHERE id=" + id(a));
  const auto second = combine({a, again});
  // Only b.mkv moves, yet A counts as a combined download because its file is already where it
  // should be.
  EXPECT_EQ(second.moved, 1);
  EXPECT_EQ(second.downloads, 2);
  EXPECT_EQ(finalPaths(a), inside + "/Both/a.mkv");
}

// The result sentence says "Moved N files": an unpack folder that moves along is no file,
// however many files it holds.
TEST_F(CombinerTest, TheReportCountsTheFilesThatMovedNotTheUnpackFoldersWithThem) {
  const auto a = finished("A", {{"a.7z.001", "1"}, {"a.7z.002", "2"}, {"a.par2", "p"}});
  // The unpack folder has the same name as the download's folder around it, so "A/A" has to arrive
  // as "Both/A".
  exec("UPDATE downloads SET unpack_dir='" + root + "/A/A' WHERE id=" + id(a));
  putFile(root + "/A/A/one.jpg", "one");
  putFile(root + "/A/A/two.jpg", "two");
  const auto b = finished("B", {{"b.mkv", "b"}});
  exec("UPDATE downloads SET unpack_dir='" + root + "/B/B' WHERE id=" + id(b));
  putFile(root + "/B/B/film.mkv", "film");
  const auto report = combine({a, b});
  // Three files of A and one of B make 4. The two unpack folders and the three files in them move
  // along without being counted.
  EXPECT_EQ(report, (CombineReport{.folder = inside + "/Both", .moved = 4, .numbered = 0, .downloads = 2, .asked = 2}));
  EXPECT_EQ(fileText(inside + "/Both/a.7z.001"), "1");
  EXPECT_EQ(fileText(inside + "/Both/a.7z.002"), "2");
  EXPECT_EQ(fileText(inside + "/Both/a.par2"), "p");
  EXPECT_EQ(fileText(inside + "/Both/A/one.jpg"), "one");
  EXPECT_EQ(fileText(inside + "/Both/A/two.jpg"), "two");
  EXPECT_EQ(fileText(inside + "/Both/b.mkv"), "b");
  EXPECT_EQ(fileText(inside + "/Both/B/film.mkv"), "film");
  EXPECT_FALSE(present(root + "/A"));
  EXPECT_FALSE(present(root + "/B"));
}

TEST_F(CombinerTest, AParentFolderNamedInLatin1IsCombinedIntoAndAStoppedCombineIsRecovered) {
  // A folder named on an older system: its name holds a byte that is not UTF-8.
  const std::string parent = folder.file("M\xFBr");
  // Paths are compared as hex because their bytes are not valid UTF-8. The digits are upper case
  // to match SQLite's hex(), so byte FB gives "FB". The loop variable must be unsigned, since a
  // negative char would give a negative index.
  const auto hex = [](const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
  };
  const auto a = finished("A", {{"a.mkv", "a"}});
  const auto report = runTask(combiner.combine({a}, "Both", parent));
  EXPECT_EQ(report.downloads, 1);
  EXPECT_EQ(fileText(parent + "/Both/a.mkv"), "a");
  EXPECT_EQ(text("SELECT hex(dest_dir) FROM downloads WHERE id=" + id(a)), hex(parent));
  EXPECT_EQ(text("SELECT hex(final_path) FROM download_files WHERE download_id=" + id(a)), hex(parent + "/Both/a.mkv"));

  const auto b = finished("B", {{"1.rar", "1"}, {"2.rar", "2"}});
  // Stops b after 1.rar, so that the parent's odd byte has to pass through the stored journal and
  // not only through the rows.
  fault = [](const CombineFault& f) {
    if (f.kind == CombineFault::Kind::beforeMove && f.value == 1) throw CombineKilled();
  };
  EXPECT_THROW(runTask(combiner.combine({b}, "Both", parent)), CombineKilled);
  EXPECT_TRUE(present(parent + "/Both/1.rar"));
  EXPECT_TRUE(store.metaValue(DownloadStore::kCombineJournalKey));
  fault = {};
  // The recovery learns the target from the journal alone, so a byte changed there would send
  // 2.rar to a different folder.
  EXPECT_EQ(runTask(recovery.finish()), CombineRecovery::Outcome::completed);
  EXPECT_EQ(fileText(parent + "/Both/2.rar"), "2");
  EXPECT_EQ(text("SELECT hex(group_concat(final_path, '|')) FROM (SELECT final_path FROM download_files WHERE "
                 "download_id=" + id(b) + " ORDER BY id)"),
            hex(parent + "/Both/1.rar|" + parent + "/Both/2.rar"));
  EXPECT_FALSE(store.metaValue(DownloadStore::kCombineJournalKey));
}

TEST_F(CombinerTest, FolderNamesAreMadeSafe) {
  // Leading dots, spaces and path separators do not survive, and a name with nothing left becomes
  // "Combined". Spaces inside an ordinary name are kept.
  EXPECT_EQ(Combiner::folderName(""), "Combined");
  EXPECT_EQ(Combiner::folderName(" .. . "), "Combined");
  EXPECT_EQ(Combiner::folderName("../../etc"), "etc");
  EXPECT_EQ(Combiner::folderName("My Show"), "My Show");
}

}  // namespace
}  // namespace plimsa::test

// ---- A process killed in the middle of a combine.

namespace plimsa::test {
namespace {

// The variable tells the child which scratch folder to use, and its absence makes the child test
// skip in an ordinary run.
const char* const kCombineChildFolder = "PLIMSA_COMBINE_CHILD";

// In a new database the first call creates download 1 and the second download 2, and the child
// combines them by exactly those ids. The file contents name their origin, such as "B part 2", so
// a mix-up would be noticed.
void filesOf(Database& db, const std::string& root, const std::string& name, int count) {
  db.execute("INSERT INTO downloads(title,dest_dir,state,created_at) VALUES('" + name + "','" + root + "',3,100)");
  const auto d = db.intValue("SELECT last_insert_rowid()");
  for (int i = 1; i <= count; ++i) {
    const std::string path = root + "/" + name + "/" + name + std::to_string(i) + ".rar";
    DownloadRows{db}.file(d, 1, ",final_path,state,folder", ",'" + path + "',2,'" + name + "'");
    putFile(path, name + " part " + std::to_string(i));
  }
}

// Runs only as the child of the test below: combines downloads A and B and stops for good
// after B's first move, waiting to be killed.
TEST(CombineKillChild, CombineUntilKilled) {
  const char* dir = std::getenv(kCombineChildFolder);
  if (!dir) GTEST_SKIP() << "runs only as the child of CombineKillTest";
  const std::string folder = dir;
  asio::io_context context;
  Database db(folder + "/plimsa.sqlite");
  auto held = std::make_shared<HeldDownloads>();
  CombineRecovery recovery(db, held, {});
  Combiner combiner(db, held, recovery, {});
  const auto progress = [&](std::int64_t done, std::int64_t) {
    // A has three files, so the fourth finished move is B's first and B2.rar is still in its old
    // place.
    if (done < 4) return;
    // The parent waits for this file to appear, so it must be written only once the fourth move is
    // done.
    putFile(folder + "/moved", "4");
    // pause() returns after a handled signal, hence the loop. The callback never returns, so the
    // combine cannot go on to B's second file.
    for (;;) ::pause();
  };
  runTask(context, combiner.combine({1, 2}, "Both", folder + "/films", progress));
}

TEST(CombineKillTest, AKilledCombineIsBroughtToOneStateByTheJournal) {
  ScratchFolder folder;
  const std::string root = folder.file("dl");
  {
    // The inner scope closes this connection before the child opens the same database file.
    Database db(folder.file("plimsa.sqlite"));
    filesOf(db, root, "A", 3);
    filesOf(db, root, "B", 2);
  }
  std::vector<std::string> env;
  // The child is given a full copy of the current environment with one variable added.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kCombineChildFolder) + "=" + folder.path());
  // Starts this same test program again, with a filter that selects only the child test.
  const pid_t child = spawnProcess({"/proc/self/exe", "--gtest_filter=CombineKillChild.CombineUntilKilled"}, env,
                                   folder.file("child.log"));
  ASSERT_GT(child, 0);
  // Bounded wait for the outside process to reach the middle of its moves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::access(folder.file("moved").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    // A zero timeout only asks whether the child has ended. If it died early, the loop stops at
    // once instead of waiting out the 60 seconds.
    if (waitForExit(child, std::chrono::milliseconds(0))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop can also end through the deadline or an early exit, so the file is checked again, and
  // the child's log is printed if it is missing.
  ASSERT_EQ(::access(folder.file("moved").c_str(), F_OK), 0) << readWholeFile(folder.file("child.log"));
  // SIGKILL cannot be caught, so no destructor or handler in the child gets to tidy up, unlike
  // with the exceptions used above.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(waitForExit(child, std::chrono::seconds(30), &status));
  // Confirms that the child was ended by a signal and did not finish on its own.
  EXPECT_TRUE(WIFSIGNALED(status));

  Database db(folder.file("plimsa.sqlite"));
  DownloadStore store(db);
  ASSERT_TRUE(store.metaValue(DownloadStore::kCombineJournalKey)) << "B's journal outlives the kill";
  // Shows that the kill came between B's two moves, so the recovery has real work to do.
  EXPECT_TRUE(present(root + "/B/B2.rar"));
  // Holds live only in memory, so a new object stands for the state after a restart.
  auto held = std::make_shared<HeldDownloads>();
  CombineRecovery recovery(db, held, {});
  EXPECT_EQ(runTask(recovery.finish()), CombineRecovery::Outcome::completed);

  const std::string both = folder.file("films/Both");
  for (const auto& [name, count] : std::vector<std::pair<std::string, int>>{{"A", 3}, {"B", 2}}) {
    for (int i = 1; i <= count; ++i) {
      const std::string file = name + std::to_string(i) + ".rar";
      EXPECT_EQ(fileText(both + "/" + file), name + " part " + std::to_string(i)) << file;
      EXPECT_FALSE(present(root + "/" + name + "/" + file)) << file;
    }
    EXPECT_FALSE(present(root + "/" + name));
  }
  // Three files of A and two of B give 5. The directory count below must agree, which rules out
  // numbered duplicates and leftovers.
  EXPECT_EQ(db.intValue("SELECT count(*) FROM download_files WHERE final_path LIKE '" + both + "/%'"), 5);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM downloads WHERE dest_dir='" + folder.file("films") + "'"), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(both), fs::directory_iterator()), 5);
  EXPECT_FALSE(store.metaValue(DownloadStore::kCombineJournalKey));
}

}  // namespace
}  // namespace plimsa::test
