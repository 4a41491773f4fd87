/*
 * Drives the recovery that settles a journal left behind by a stopped combine. The fixture tests
 * build the rows, the files on disk and the stored journal by hand, call finish(), and then
 * compare the outcome with the disk, the rows and the journal key. A journal that was completed,
 * already done, moved back or dropped is gone afterwards, while one that was left stays for
 * another run. The final test needs neither store nor files and checks only which moves are
 * accepted.
 */
#include "core/queue/CombineRecovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DownloadStoreFixture.h"
#include "core/queue/CombineJournal.h"
#include "support/FileText.h"
#include "support/RunTask.h"

namespace plimsa::test {
namespace {

namespace fs = std::filesystem;
using Outcome = CombineRecovery::Outcome;
using Move = CombineJournal::Move;

// Sets or clears the immutable mark (ext4); false where it cannot be set.
bool immutable(const std::string& path, bool on) {
  // Only a zero status from the shell counts as success, so a missing privilege and a file system
  // without the mark both come back as false, and chattr's own message is thrown away.
  return std::system(("chattr " + std::string(on ? "+i" : "-i") + " '" + path + "' 2>/dev/null").c_str()) == 0;
}

class CombineRecoveryTest : public DownloadStoreFixture {
 protected:
  // Shared with the recovery, so a test can hold a download or begin a move itself and see how
  // finish() reacts.
  std::shared_ptr<HeldDownloads> held = std::make_shared<HeldDownloads>();
  // The callback below reads this through the fixture on each call, so a test can flip it between
  // two runs of finish() without building a new recovery.
  bool movable = true;
  CombineRecovery recovery{db, held, [this](const DownloadRow&) -> Task<bool> { co_return movable; }};
  // The download's own root, the combined folder's parent and the combined folder.
  std::string root = folder.file("dl");
  std::string parent = folder.file("combined-in");
  // This has to equal the destination and folder that journalFor() puts into a journal, and it
  // must be declared after parent because members are initialised in order.
  std::string target = parent + "/Both";

  // The default of 100 matches the default in journalFor(), so a download and its journal belong
  // together unless a test says otherwise.
  std::int64_t finishedDownload(std::int64_t created = 100) {
    exec("INSERT INTO downloads(title,dest_dir,state,created_at) VALUES('t','" + root + "',3," + id(created) + ")");
    return db.intValue("SELECT last_insert_rowid()");
  }
  std::int64_t fileAt(std::int64_t download, const std::string& path) {
    // Both extra arguments begin with a comma because they continue a column list and a value
    // list.
    return DownloadRows{db}.file(download, 1, ",final_path", ",'" + path + "'");
  }
  std::string finalPath(std::int64_t file) {
    // A cleared path reads as "<null>", which keeps it apart from an empty string.
    return text("SELECT coalesce(final_path,'<null>') FROM download_files WHERE id=" + id(file));
  }
  void keep(const CombineJournal& journal) { store.setMetaValue(DownloadStore::kCombineJournalKey, journal.encode()); }
  bool journalStored() { return store.metaValue(DownloadStore::kCombineJournalKey).has_value(); }
  CombineJournal journalFor(std::int64_t download, std::optional<std::int64_t> created = 100) {
    return CombineJournal{.download = download, .created = created, .destination = parent, .folder = "Both"};
  }
  Outcome finish() { return runTask(recovery.finish()); }
};

TEST_F(CombineRecoveryTest, AKillAfterTwoOfFiveMovesIsFinishedOnTheNextRun) {
  const auto d = finishedDownload();
  auto journal = journalFor(d);
  std::vector<std::int64_t> files;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "part" + std::to_string(i) + ".rar";
    files.push_back(fileAt(d, root + "/Show/" + name));
    journal.moves.push_back(Move{.file = files.back(), .from = root + "/Show/" + name, .to = target + "/" + name});
    // The first two moves happened before the process was killed.
    putFile(i < 2 ? target + "/" + name : root + "/Show/" + name, "content " + std::to_string(i));
  }
  keep(journal);

  EXPECT_EQ(finish(), Outcome::completed);
  for (int i = 0; i < 5; ++i) {
    const std::string name = "part" + std::to_string(i) + ".rar";
    EXPECT_EQ(fileText(target + "/" + name), "content " + std::to_string(i));
    EXPECT_EQ(finalPath(files[i]), target + "/" + name);
  }
  EXPECT_EQ(text("SELECT dest_dir FROM downloads WHERE id=" + id(d)), parent);
  // fileAt() sets no folder, so the name comes from the recovery. A row with a different folder
  // would turn this into a comma-separated list.
  EXPECT_EQ(text("SELECT group_concat(DISTINCT folder) FROM download_files WHERE download_id=" + id(d)), "Both");
  EXPECT_FALSE(present(root + "/Show")) << "the emptied old folder is tidied away";
  // The tidying stops at the download's own root, which stays even though it is now empty.
  EXPECT_TRUE(present(root));
  EXPECT_FALSE(journalStored());
  EXPECT_FALSE(held->contains(d));
  EXPECT_FALSE(held->moving());
}

TEST_F(CombineRecoveryTest, AKillAfterTheRowUpdateOnlyDeletesTheJournal) {
  const auto d = finishedDownload();
  const auto f = fileAt(d, target + "/a.mkv");
  // With this the rows already show the end state, so only the journal is left over.
  exec("UPDATE downloads SET dest_dir='" + parent + "' WHERE id=" + id(d));
  putFile(target + "/a.mkv", "a");
  // A recovery that judged by the disk alone would take this file for one still waiting to move
  // and would put it beside the finished one as "a (2).mkv". The checks at the end rule out both
  // effects.
  putFile(root + "/Show/a.mkv", "an unrelated file that now has the old name");
  auto journal = journalFor(d);
  journal.moves.push_back(Move{.file = f, .from = root + "/Show/a.mkv", .to = target + "/a.mkv"});
  keep(journal);

  EXPECT_EQ(finish(), Outcome::alreadyDone);
  EXPECT_FALSE(journalStored());
  EXPECT_EQ(fileText(root + "/Show/a.mkv"), "an unrelated file that now has the old name");
  EXPECT_FALSE(present(target + "/a (2).mkv"));
}

TEST_F(CombineRecoveryTest, AJournalOfAGoneOrReplacedDownloadIsDeletedWithoutTouchingFiles) {
  struct Case {
    const char* name;
    bool removed;
    std::int64_t created;
  };
  // In the second case the row exists but was created at 555 while the journal says 100, so the id
  // now belongs to another download.
  for (const Case c : {Case{"removed", true, 100}, Case{"id reused", false, 555}}) {
    SCOPED_TRACE(c.name);
    const auto d = finishedDownload(c.created);
    const auto f = fileAt(d, root + "/Show/a.mkv");
    putFile(root + "/Show/a.mkv", "a");
    auto journal = journalFor(d, 100);
    journal.moves.push_back(Move{.file = f, .from = root + "/Show/a.mkv", .to = target + "/a.mkv"});
    keep(journal);
    if (c.removed) db.transaction([&] { store.deleteDownload(d); });
    // Stored once more after the deletion, so that a journal is certainly there when finish()
    // runs, whatever the deletion did to the first one.
    keep(journal);

    EXPECT_EQ(finish(), Outcome::dropped);
    EXPECT_FALSE(journalStored());
    EXPECT_EQ(fileText(root + "/Show/a.mkv"), "a");
    EXPECT_FALSE(present(target));
    // Both cases run in the same fixture, so the old files are removed before the next one starts.
    fs::remove_all(root);
  }
}

TEST_F(CombineRecoveryTest, AnUnreadableJournalIsDeleted) {
  // This is valid JSON, but the download is a string where a number is needed, so decoding fails.
  store.setMetaValue(DownloadStore::kCombineJournalKey, "{\"download\": \"seven\"}");
  EXPECT_EQ(finish(), Outcome::dropped);
  EXPECT_FALSE(journalStored());
  // A second run finds nothing to do, which shows that an unreadable journal is not met again on
  // every run.
  EXPECT_EQ(finish(), Outcome::none);
}

TEST_F(CombineRecoveryTest, AnItemInNeitherPlaceWithItsDiskGoneLeavesTheJournal) {
  const auto d = finishedDownload();
  const auto a = fileAt(d, root + "/Show/a.mkv");
  const auto b = fileAt(d, root + "/Show/b.mkv");
  putFile(root + "/Show/b.mkv", "b");
  // The combined folder's disk is not connected: neither it nor its parent is there.
  auto journal = journalFor(d);
  // The destination must be changed before the moves are added, because their paths are built from
  // target().
  journal.destination = folder.file("unplugged");
  journal.moves.push_back(Move{.file = a, .from = root + "/Show/a.mkv", .to = journal.target() + "/a.mkv"});
  journal.moves.push_back(Move{.file = b, .from = root + "/Show/b.mkv", .to = journal.target() + "/b.mkv"});
  keep(journal);

  // File a is at neither path, and with the destination folder missing too it cannot be told
  // whether it was deleted or had already moved. The recovery therefore changes nothing, not even
  // for b, which is still in its old place.
  EXPECT_EQ(finish(), Outcome::left);
  EXPECT_TRUE(journalStored());
  EXPECT_EQ(fileText(root + "/Show/b.mkv"), "b");
  EXPECT_EQ(finalPath(a), root + "/Show/a.mkv");
}

TEST_F(CombineRecoveryTest, AJournalWithoutCreatedIsAcceptedAndADeletedFileIsCleared) {
  // The row says 777 and the journal carries no creation time, so there is nothing to compare and
  // the journal is accepted.
  const auto d = finishedDownload(777);
  const auto kept = fileAt(d, root + "/Show/a.mkv");
  const auto deleted = fileAt(d, root + "/Show/gone.nfo");
  putFile(root + "/Show/a.mkv", "a");
  // The existing target folder is what separates this from a missing disk: a file found in neither
  // place now counts as deleted, and its path is cleared.
  fs::create_directories(target);
  auto journal = journalFor(d, std::nullopt);
  journal.moves.push_back(Move{.file = kept, .from = root + "/Show/a.mkv", .to = target + "/a.mkv"});
  journal.moves.push_back(Move{.file = deleted, .from = root + "/Show/gone.nfo", .to = target + "/gone.nfo"});
  keep(journal);
  EXPECT_EQ(journal.encode().find("created"), std::string::npos);

  EXPECT_EQ(finish(), Outcome::completed);
  EXPECT_EQ(finalPath(kept), target + "/a.mkv");
  EXPECT_EQ(finalPath(deleted), "<null>");
}

TEST_F(CombineRecoveryTest, AnOccupiedDestinationGivesANumberedName) {
  const auto d = finishedDownload();
  const auto f = fileAt(d, root + "/Show/a.mkv");
  putFile(root + "/Show/a.mkv", "ours");
  putFile(root + "/Show/Unpacked/x", "x");
  putFile(target + "/a.mkv", "someone else's");
  // An empty folder is enough to occupy the name, so the unpack folder is numbered and not merged
  // into it.
  fs::create_directories(target + "/Unpacked");
  auto journal = journalFor(d);
  journal.moves.push_back(Move{.file = f, .from = root + "/Show/a.mkv", .to = target + "/a.mkv"});
  // Without a file number this move sets the download's unpack_dir instead of a file's final path.
  journal.moves.push_back(Move{.file = std::nullopt, .from = root + "/Show/Unpacked", .to = target + "/Unpacked"});
  keep(journal);

  EXPECT_EQ(finish(), Outcome::completed);
  EXPECT_EQ(fileText(target + "/a (2).mkv"), "ours");
  EXPECT_EQ(fileText(target + "/a.mkv"), "someone else's");
  EXPECT_EQ(finalPath(f), target + "/a (2).mkv");
  EXPECT_EQ(fileText(target + "/Unpacked (2)/x"), "x");
  EXPECT_EQ(text("SELECT unpack_dir FROM downloads WHERE id=" + id(d)), target + "/Unpacked (2)");
}

TEST_F(CombineRecoveryTest, AFailedMoveTakesBackOnlyWhatThisDownloadMoved) {
  const auto d = finishedDownload();
  const auto a = fileAt(d, root + "/Show/a.mkv");
  const auto b = fileAt(d, root + "/Locked/b.mkv");
  putFile(root + "/Show/a.mkv", "ours");
  putFile(target + "/a.mkv", "someone else's");
  putFile(root + "/Locked/b.mkv", "b");
  // The mark must come after b.mkv is written, because an immutable folder takes no new entries.
  // It equally lets none be renamed out, which is what makes the second move fail. Setting it
  // needs a privilege that an ordinary user lacks, hence the skip.
  if (!immutable(root + "/Locked", true)) GTEST_SKIP() << "chattr +i is not possible here";
  auto journal = journalFor(d);
  journal.moves.push_back(Move{.file = a, .from = root + "/Show/a.mkv", .to = target + "/a.mkv"});
  // The order matters: a.mkv moves first and lands on "a (2).mkv", then this move fails, so there
  // is something to take back.
  journal.moves.push_back(Move{.file = b, .from = root + "/Locked/b.mkv", .to = target + "/b.mkv"});
  keep(journal);

  const auto outcome = finish();
  // Cleared before any check, so the scratch folder can be deleted even when an expectation fails.
  immutable(root + "/Locked", false);
  EXPECT_EQ(outcome, Outcome::movedBack);
  EXPECT_EQ(fileText(root + "/Show/a.mkv"), "ours");
  EXPECT_EQ(fileText(target + "/a.mkv"), "someone else's") << "the item that held the name is not taken";
  // Moving back goes by the name the file really received, not by the one in the journal, which
  // belongs to another file.
  EXPECT_FALSE(present(target + "/a (2).mkv"));
  EXPECT_EQ(fileText(root + "/Locked/b.mkv"), "b");
  EXPECT_EQ(finalPath(a), root + "/Show/a.mkv");
  EXPECT_EQ(text("SELECT dest_dir FROM downloads WHERE id=" + id(d)), root);
  EXPECT_FALSE(journalStored());
}

TEST_F(CombineRecoveryTest, ABusyOrHeldDownloadLeavesTheJournal) {
  const auto d = finishedDownload();
  fs::create_directories(target);
  const auto f = fileAt(d, root + "/Show/a.mkv");
  putFile(root + "/Show/a.mkv", "a");
  auto journal = journalFor(d);
  journal.moves.push_back(Move{.file = f, .from = root + "/Show/a.mkv", .to = target + "/a.mkv"});
  keep(journal);

  // Each block below raises one obstacle, expects the journal to be left, and removes the obstacle
  // again before the next.
  movable = false;
  EXPECT_EQ(finish(), Outcome::left);
  movable = true;
  exec("UPDATE downloads SET post_stage=5 WHERE id=" + id(d));
  EXPECT_EQ(finish(), Outcome::left);
  // This value stays until the end of the test, where finish() succeeds, so post_stage 6 does not
  // itself stop a recovery and the checks in between depend on the hold and the running move
  // alone.
  exec("UPDATE downloads SET post_stage=6 WHERE id=" + id(d));
  held->hold(d);
  EXPECT_EQ(finish(), Outcome::left);
  held->release(d);
  // Asserted because the next check means nothing unless the moving state was really taken.
  ASSERT_TRUE(held->beginMoving());
  EXPECT_EQ(finish(), Outcome::left) << "a combine that runs settles the journal itself";
  // finish() must not end a moving state that it did not begin, or a running combine would lose
  // its protection.
  EXPECT_TRUE(held->moving());
  held->endMoving();
  EXPECT_TRUE(journalStored());
  EXPECT_EQ(fileText(root + "/Show/a.mkv"), "a");

  // The same journal completes once nothing is in the way, so the refused runs damaged neither it
  // nor the file.
  EXPECT_EQ(finish(), Outcome::completed);
  EXPECT_EQ(fileText(target + "/a.mkv"), "a");
}

TEST_F(CombineRecoveryTest, AnEditedJournalChangesNothingOutsideTheDownloadFolders) {
  const auto d = finishedDownload();
  fs::create_directories(target);
  const auto f = fileAt(d, root + "/Show/a.mkv");
  putFile(root + "/Show/a.mkv", "a");
  putFile(folder.file("outside/passwd"), "root:x:0:0");
  fs::create_directories(root + "/Show");
  // The link lies inside the download's root but leads out of it, so comparing the path's text
  // with the root is not enough to judge a move that goes through it.
  fs::create_symlink(folder.file("outside"), root + "/Show/escape");
  auto journal = journalFor(d);
  // Only this move is proper. The others in turn start outside, pass through the link, end
  // outside, and take the whole root.
  journal.moves.push_back(Move{.file = f, .from = root + "/Show/a.mkv", .to = target + "/a.mkv"});
  journal.moves.push_back(Move{.file = 999, .from = folder.file("outside/passwd"), .to = target + "/passwd"});
  journal.moves.push_back(Move{.file = 998, .from = root + "/Show/escape/passwd", .to = target + "/p2"});
  journal.moves.push_back(Move{.file = 997, .from = root + "/Show/a.mkv", .to = folder.file("outside/a.mkv")});
  journal.moves.push_back(Move{.file = 996, .from = root, .to = target + "/everything"});
  keep(journal);

  // Improper moves are passed over one by one; they neither stop the proper one nor keep the
  // journal alive.
  EXPECT_EQ(finish(), Outcome::completed);
  EXPECT_EQ(fileText(folder.file("outside/passwd")), "root:x:0:0");
  EXPECT_FALSE(present(folder.file("outside/a.mkv")));
  EXPECT_FALSE(present(target + "/passwd"));
  EXPECT_FALSE(present(target + "/p2"));
  EXPECT_FALSE(present(target + "/everything"));
  EXPECT_EQ(fileText(target + "/a.mkv"), "a");
  EXPECT_EQ(finalPath(f), target + "/a.mkv");
  EXPECT_FALSE(journalStored());
}

TEST(CombineRecoveryTrust, OnlyMovesFromTheOldRootStraightIntoThePlainCombinedFolderAreKept) {
  const std::string root = "/home/u/Downloads";
  struct Case {
    const char* destination;
    const char* folder;
    const char* from;
    const char* to;
    bool kept;
  };
  // A move is kept when it starts below the old root, or already in the combined folder, and ends
  // directly in that folder. So ".../Both/sub/a.mkv" is one level too deep, ".../Both" is the
  // folder itself, and "/etc/passwd" is not inside "/etc/Both". A relative destination such as
  // "Films" is refused even when the rest agrees with it.
  const Case cases[] = {
      {"/home/u/Films", "Both", "/home/u/Downloads/Show/a.mkv", "/home/u/Films/Both/a.mkv", true},
      {"/home/u/Films", "Both", "/home/u/Films/Both/a.mkv", "/home/u/Films/Both/a.mkv", true},
      {"/home/u/Films", "Both", "/etc/passwd", "/home/u/Films/Both/passwd", false},
      {"/etc", "Both", "/home/u/Downloads/Show/a.mkv", "/etc/passwd", false},
      {"/home/u/Films", "Both", "/home/u/Downloads/Show/a.mkv", "/etc/passwd", false},
      {"/home/u/Films", "../../../etc", "/home/u/Downloads/Show/a.mkv", "/etc/a.mkv", false},
      {"/home/u/Films", "Both", "/home/u/Downloads/../../../etc/passwd", "/home/u/Films/Both/p", false},
      {"/home/u/Films", "Both", "/home/u/Downloads", "/home/u/Films/Both/all", false},
      {"/home/u/Films", "Both", "/home/u/Downloads/Show/a.mkv", "/home/u/Films/Both/sub/a.mkv", false},
      {"/home/u/Films", "Both", "/home/u/Downloads/Show/a.mkv", "/home/u/Films/Both", false},
      {"/home/u/Films", "Both", "/etc/passwd", "/etc/passwd", false},
      {"Films", "Both", "/home/u/Downloads/Show/a.mkv", "Films/Both/a.mkv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.destination) + " " + c.folder + " " + c.from + " -> " + c.to);
    CombineJournal journal{.download = 1, .destination = c.destination, .folder = c.folder};
    journal.moves.push_back(Move{.file = 7, .from = c.from, .to = c.to});
    std::vector<Move> ignored;
    // The third argument collects the moves that were refused. With one move per case, the two
    // sizes always add up to one.
    const auto kept = CombineRecovery::trusted(journal, root, &ignored);
    EXPECT_EQ(kept.moves.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(ignored.size(), c.kept ? 0u : 1u);
  }
}

}  // namespace
}  // namespace plimsa::test
