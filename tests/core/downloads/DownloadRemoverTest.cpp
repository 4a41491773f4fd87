/*
 * Runs the remover against the fixture's database and real files, with hooks that play the part of
 * the engine and a trash in the test's own folder. A removal stops post-processing, then fetching,
 * waits until the engine no longer holds the download, and only then moves files and deletes rows.
 * The hooks and the trash wrapper write to shared fields, from which the tests read the order of
 * events afterwards.
 */
#include "core/downloads/DownloadRemover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DownloadStoreFixture.h"
#include "support/FileText.h"
#include "support/RunTask.h"
#include "support/SteppingClock.h"

namespace plimsa::test {
namespace {

namespace fs = std::filesystem;

class DownloadRemoverTest : public DownloadStoreFixture {
 protected:
  // Shared with the remover and the recovery, so a test can hold a download itself and see whether
  // a hold is left behind.
  std::shared_ptr<HeldDownloads> held = std::make_shared<HeldDownloads>();
  CombineRecovery recovery{db, held, {}};
  std::string root = folder.file("dl");
  std::string homeTrash = folder.file("home/Trash");
  std::vector<std::string> trashedWhileFetching;
  std::vector<std::string> log;
  // Each question lowers this by one, and the answer is yes while it was above zero. With 2 the
  // answers are yes, yes, no, which leaves -1, so a negative value means the engine has said no at
  // least once.
  int fetchingAnswers = 0;  // how many more times the engine says it still holds the download
  std::vector<std::int64_t> forgotten;

  RemovalHooks hooks() {
    return RemovalHooks{
        .stopPostProcessing = [this](std::int64_t id) -> Task<void> {
          log.push_back("post " + std::to_string(id));
          co_return;
        },
        .stopFetching = [this](std::int64_t id) -> Task<void> {
          log.push_back("stop " + std::to_string(id));
          // The state is written to the row itself, so it stays visible when the removal gives up
          // later.
          exec("UPDATE downloads SET state=5 WHERE id=" + std::to_string(id));
          co_return;
        },
        .isFetching = [this](std::int64_t) -> Task<bool> { co_return fetchingAnswers-- > 0; },
        .forget = [this](std::vector<std::int64_t> files, std::vector<std::string>) -> Task<void> {
          forgotten.insert(forgotten.end(), files.begin(), files.end());
          co_return;
        },
    };
  }
  TrashAction trash() {
    return [this, real = Trash(homeTrash)](const std::string& path) {
      // Zero or more means the engine has not yet said it let go, so a file moved now came too
      // early. This also catches a remover that never asks.
      if (fetchingAnswers >= 0) trashedWhileFetching.push_back(path);
      real.trash(path);
    };
  }
  // Must stay below the other fields: members are initialised in the order they are declared, and
  // building this one uses the database, the holds, the recovery and the trash path.
  DownloadRemover remover{db, held, recovery, hooks(), trash(), std::make_shared<SteppingClock>(std::chrono::seconds(1))};

  // A running download "Show" under the destination with a finished and an unfinished file.
  std::int64_t runningDownload(const std::string& name) {
    exec("INSERT INTO downloads(title,dest_dir,state,created_at) VALUES('" + name + "','" + root + "',1,100)");
    const auto d = db.intValue("SELECT last_insert_rowid()");
    DownloadRows rows{db};
    rows.file(d, 2, ",final_path,state", ",'" + root + "/" + name + "/done.rar',2");
    // The row names half.rar, while the disk holds only half.rar.plimsa-part. Tests that look for
    // the unfinished file must use the longer name.
    rows.file(d, 2, ",final_path,state", ",'" + root + "/" + name + "/half.rar',1");
    putFile(root + "/" + name + "/done.rar", "done");
    putFile(root + "/" + name + "/half.rar.plimsa-part", "half");
    return d;
  }
  RemoveReport remove(std::vector<std::int64_t> ids, RemoveFiles files) {
    return runTask(remover.removeDownloads(ids, files));
  }
};

TEST_F(DownloadRemoverTest, ARunningDownloadIsStoppedThenItsPartFilesGoThenItsRows) {
  const auto d = runningDownload("Show");
  const auto other = runningDownload("Other");
  putFile(folder.file("outside/keep.rar"), "keep");
  // The link lies inside the download's folder but leads out of it. The file row added below has a
  // path through the link, so its part file is really in "outside" and must not be moved.
  fs::create_symlink(folder.file("outside"), root + "/Show/escape");
  exec("INSERT INTO download_files(download_id,group_name,name,folder,final_path,total_parts,bytes_total,state) "
       "VALUES(" + id(d) + ",'g','keep.rar','Show','" + root + "/Show/escape/keep.rar',1,1,1)");
  putFile(folder.file("outside/keep.rar.plimsa-part"), "keep part");
  fetchingAnswers = 2;

  const auto report = remove({d}, RemoveFiles::keep);
  // Only half.rar's part file is trashed, since finished files are kept. The part file behind the
  // link is counted as not trashed, yet the download's rows still go.
  EXPECT_EQ(report, (RemoveReport{.removed = 1, .trashed = 1, .notTrashed = 1}));
  EXPECT_TRUE(trashedWhileFetching.empty()) << "files moved before the engine let go";
  EXPECT_EQ(log, (std::vector<std::string>{"post " + id(d), "stop " + id(d)}));
  EXPECT_EQ(fileText(homeTrash + "/files/half.rar.plimsa-part"), "half");
  EXPECT_EQ(fileText(root + "/Show/done.rar"), "done");
  EXPECT_EQ(fileText(folder.file("outside/keep.rar")), "keep");
  EXPECT_EQ(fileText(folder.file("outside/keep.rar.plimsa-part")), "keep part");
  EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE id=" + id(d)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM download_files WHERE download_id=" + id(d)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments s JOIN download_files f ON f.id = s.download_file_id WHERE "
                  "f.download_id=" + id(d)), 0);
  // One id for each file row: done.rar, half.rar and the keep.rar reached through the link.
  EXPECT_EQ(forgotten.size(), 3u);
  // Nothing of the other download was touched.
  EXPECT_EQ(count("SELECT count(*) FROM download_files WHERE download_id=" + id(other)), 2);
  EXPECT_EQ(fileText(root + "/Other/half.rar.plimsa-part"), "half");
  EXPECT_FALSE(held->contains(d));
}

TEST_F(DownloadRemoverTest, TrashTakesFinishedFilesAndTheEmptiedFolder) {
  const auto d = runningDownload("Show");
  // The repeated id counts as one download. The two trashed items are done.rar and the part file;
  // the emptied folder goes too but is not counted, and the destination above it stays.
  EXPECT_EQ(remove({d, d, d}, RemoveFiles::trash), (RemoveReport{.removed = 1, .trashed = 2}));
  EXPECT_EQ(fileText(homeTrash + "/files/done.rar"), "done");
  EXPECT_FALSE(present(root + "/Show"));
  EXPECT_TRUE(present(root));
}

TEST_F(DownloadRemoverTest, HeldAndUnknownDownloadsAreLeftAlone) {
  const auto busy = runningDownload("Busy");
  const auto free = runningDownload("Free");
  held->hold(busy);
  EXPECT_EQ(remove({busy, 4242, free}, RemoveFiles::trash), (RemoveReport{.removed = 1, .trashed = 2}));
  EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE id=" + id(busy)), 1);
  EXPECT_EQ(fileText(root + "/Busy/done.rar"), "done");
  // The hold was taken by the test, so a removal that skips the download must not release it.
  EXPECT_TRUE(held->contains(busy));
  EXPECT_EQ(remove({}, RemoveFiles::trash), RemoveReport{});
}

TEST_F(DownloadRemoverTest, ADownloadTheEngineDoesNotLetGoOfIsLeftListedAndStopped) {
  const auto d = runningDownload("Show");
  // Far more yes answers than the wait can use up, so the removal has to give up. It then reports
  // nothing removed, leaves files and row in place, and drops its hold so that the download is not
  // blocked.
  fetchingAnswers = 1000000;
  EXPECT_EQ(remove({d}, RemoveFiles::trash), RemoveReport{});
  EXPECT_EQ(text("SELECT state FROM downloads WHERE id=" + id(d)), "5");
  EXPECT_EQ(fileText(root + "/Show/half.rar.plimsa-part"), "half");
  EXPECT_FALSE(held->contains(d));
  EXPECT_GT(fetchingAnswers, 1000000 - 100) << "the wait is bounded by the clock, not by a count";
}

}  // namespace
}  // namespace plimsa::test
