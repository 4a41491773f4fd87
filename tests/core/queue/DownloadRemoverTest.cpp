/*
 * Checks the whole removal of downloads: stop the work, wait until the engine lets go, move files,
 * delete the rows and report. Hooks stand in for the engine; they write to a log and answer from a
 * countdown. The trash action reads the same countdown, so it notices a file moved too early. Rows
 * are written with plain SQL and their files put on disk beside them, so a test can compare both
 * after the task has run to its end.
 */
#include "core/queue/DownloadRemover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
  // The remover, the recovery and the tests share this one object, so a test can hold a download
  // and see whether the remover lets go of its own hold.
  std::shared_ptr<HeldDownloads> held = std::make_shared<HeldDownloads>();
  CombineRecovery recovery{db, held, {}};
  std::string root = folder.file("dl");
  std::string homeTrash = folder.file("home/Trash");
  std::vector<std::string> trashedWhileFetching;
  std::vector<std::string> log;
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
          // As the engine does: only a download still in the queue's hands becomes cancelled.
          exec("UPDATE downloads SET state=5 WHERE state IN (0,1,2,6) AND id=" + std::to_string(id));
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
      // The counter falls below zero only once the engine has answered no. A value of 0 or more
      // here means that a file moves before that answer.
      if (fetchingAnswers >= 0) trashedWhileFetching.push_back(path);
      real.trash(path);
    };
  }
  // Has to come after the members it uses: hooks() and trash() run while it is being built, and
  // trash() reads homeTrash at that moment.
  DownloadRemover remover{db, held, recovery, hooks(), trash(), std::make_shared<SteppingClock>(std::chrono::seconds(1))};

  // A running download "Show" under the destination with a finished and an unfinished file.
  std::int64_t runningDownload(const std::string& name) {
    exec("INSERT INTO downloads(title,dest_dir,state,created_at) VALUES('" + name + "','" + root + "',1,100)");
    // Read before the file rows are added, since each insert changes the last row id.
    const auto d = db.intValue("SELECT last_insert_rowid()");
    DownloadRows rows{db};
    // The two strings extend the column list and the value list of the insert, so they must agree
    // in number and order.
    rows.file(d, 2, ",final_path,state", ",'" + root + "/" + name + "/done.rar',2");
    rows.file(d, 2, ",final_path,state", ",'" + root + "/" + name + "/half.rar',1");
    putFile(root + "/" + name + "/done.rar", "done");
    // The row holds the final name, but on disk there is only the part file, as for a file still
    // being fetched.
    putFile(root + "/" + name + "/half.rar.plimsa-part", "half");
    return d;
  }
  std::int64_t finishedDownload(const std::string& name) {
    const auto d = runningDownload(name);
    // Only the download's state changes. The half-fetched file stays, so a finished download still
    // has one part file to trash.
    exec("UPDATE downloads SET state=3 WHERE id=" + id(d));
    return d;
  }
  std::vector<std::string> trashedNames() {
    std::vector<std::string> names;
    // Without this check the iterator would throw when nothing has been trashed yet. The names are
    // sorted because a folder is listed in no fixed order.
    if (!present(homeTrash + "/files")) return names;
    for (const auto& entry : fs::directory_iterator(homeTrash + "/files")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  RemoveReport remove(std::vector<std::int64_t> ids, RemoveFiles files) {
    return runTask(remover.removeDownloads(ids, files));
  }
};

TEST_F(DownloadRemoverTest, ARunningDownloadIsStoppedThenItsPartFilesGoThenItsRows) {
  const auto d = runningDownload("Show");
  const auto other = runningDownload("Other");
  putFile(folder.file("outside/keep.rar"), "keep");
  // Together with the row below, this gives the download a third file whose path leads out of the
  // destination through a link.
  fs::create_symlink(folder.file("outside"), root + "/Show/escape");
  exec("INSERT INTO download_files(download_id,group_name,name,folder,final_path,total_parts,bytes_total,state) "
       "VALUES(" + id(d) + ",'g','keep.rar','Show','" + root + "/Show/escape/keep.rar',1,1,1)");
  putFile(folder.file("outside/keep.rar.plimsa-part"), "keep part");
  fetchingAnswers = 2;

  const auto report = remove({d}, RemoveFiles::keep);
  // The part of half.rar is trashed, and the part of keep.rar, reached through the link, is
  // refused. A refusal does not keep the download: its rows go all the same.
  EXPECT_EQ(report, (RemoveReport{.removed = 1, .trashed = 1, .notTrashed = 1}));
  EXPECT_TRUE(trashedWhileFetching.empty()) << "files moved before the engine let go";
  // Post-processing is stopped before fetching, and each stop is asked for once even though the
  // engine is polled several times.
  EXPECT_EQ(log, (std::vector<std::string>{"post " + id(d), "stop " + id(d)}));
  EXPECT_EQ(fileText(homeTrash + "/files/half.rar.plimsa-part"), "half");
  EXPECT_EQ(fileText(root + "/Show/done.rar"), "done");
  EXPECT_EQ(fileText(folder.file("outside/keep.rar")), "keep");
  EXPECT_EQ(fileText(folder.file("outside/keep.rar.plimsa-part")), "keep part");
  EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE id=" + id(d)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM download_files WHERE download_id=" + id(d)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments s JOIN download_files f ON f.id = s.download_file_id WHERE "
                  "f.download_id=" + id(d)), 0);
  // Two files from runningDownload and the one added above.
  EXPECT_EQ(forgotten.size(), 3u);
  // Nothing of the other download was touched.
  EXPECT_EQ(count("SELECT count(*) FROM download_files WHERE download_id=" + id(other)), 2);
  EXPECT_EQ(fileText(root + "/Other/half.rar.plimsa-part"), "half");
  EXPECT_FALSE(held->contains(d));
}

TEST_F(DownloadRemoverTest, TrashTakesFinishedFilesAndTheEmptiedFolder) {
  const auto d = finishedDownload("Show");
  // The repeated id is handled once. The two items are done.rar and the part file of half.rar;
  // fields left out of the expected report are zero.
  EXPECT_EQ(remove({d, d, d}, RemoveFiles::trash), (RemoveReport{.removed = 1, .trashed = 2}));
  EXPECT_EQ(fileText(homeTrash + "/files/done.rar"), "done");
  EXPECT_FALSE(present(root + "/Show"));
  EXPECT_TRUE(present(root));
}

// The remove question promises, for a download that is not finished, that "its unfinished
// pieces go to the Trash. Files that are already whole stay where they are." That holds for
// both answers; only a finished download's files go with Move Files to Trash.
TEST_F(DownloadRemoverTest, MoveToTrashTakesOnlyTheUnfinishedPiecesOfADownloadThatIsNotFinished) {
  struct Case {
    int state;
    bool wholeGo;
  };
  const Case cases[] = {{0, false}, {1, false}, {2, false}, {5, false}, {6, false},
                        {7, false}, {3, true},  {4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state));
    // Each round starts from an empty tree and an empty trash, otherwise items of the round before
    // would show up in the list of trashed names.
    fs::remove_all(root);
    fs::remove_all(homeTrash);
    const std::string show = root + "/Holiday";
    exec("INSERT INTO downloads(title,dest_dir,state,created_at,unpack_dir) VALUES('Holiday','" + root + "'," +
         std::to_string(c.state) + ",100,'" + show + "/Holiday')");
    const auto d = db.intValue("SELECT last_insert_rowid()");
    DownloadRows rows{db};
    rows.file(d, 1, ",final_path,state", ",'" + show + "/holiday.7z.001',2");
    rows.file(d, 1, ",final_path,state", ",'" + show + "/holiday.7z.002',2");
    rows.file(d, 1, ",final_path,state", ",'" + show + "/holiday.par2',2");
    // The only file not whole: its row has state 1, and just the part file is put on disk.
    rows.file(d, 2, ",final_path,state", ",'" + show + "/holiday.7z.003',1");
    putFile(show + "/holiday.7z.001", "one");
    putFile(show + "/holiday.7z.002", "two");
    putFile(show + "/holiday.par2", "repair");
    putFile(show + "/holiday.7z.003.plimsa-part", "three, half");
    putFile(show + "/Holiday/photo.jpg", "unpacked");

    const auto report = remove({d}, RemoveFiles::trash);
    if (c.wholeGo) {
      // Three whole files, one part file and the unpack folder, which counts as one item, make
      // five.
      EXPECT_EQ(report, (RemoveReport{.removed = 1, .trashed = 5}));
      EXPECT_EQ(trashedNames(), (std::vector<std::string>{"Holiday", "holiday.7z.001", "holiday.7z.002",
                                                          "holiday.7z.003.plimsa-part", "holiday.par2"}));
      EXPECT_FALSE(present(show));
    } else {
      // Whole files left in place are not reported as not trashed, so that count stays zero.
      EXPECT_EQ(report, (RemoveReport{.removed = 1, .trashed = 1}));
      EXPECT_EQ(trashedNames(), (std::vector<std::string>{"holiday.7z.003.plimsa-part"}));
      EXPECT_EQ(fileText(homeTrash + "/files/holiday.7z.003.plimsa-part"), "three, half");
      EXPECT_EQ(fileText(show + "/holiday.7z.001"), "one");
      EXPECT_EQ(fileText(show + "/holiday.7z.002"), "two");
      EXPECT_EQ(fileText(show + "/holiday.par2"), "repair");
      EXPECT_EQ(fileText(show + "/Holiday/photo.jpg"), "unpacked");
      EXPECT_FALSE(present(show + "/holiday.7z.003.plimsa-part"));
      // The part file goes under its own name; nothing is left behind under the final one.
      EXPECT_FALSE(present(show + "/holiday.7z.003"));
    }
    EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE id=" + id(d)), 0);
  }
}

TEST_F(DownloadRemoverTest, HeldAndUnknownDownloadsAreLeftAlone) {
  const auto busy = runningDownload("Busy");
  const auto free = finishedDownload("Free");
  // The test takes the hold itself, as other work on this download would.
  held->hold(busy);
  // The held download and the id without a row are skipped and leave no mark in the report. The
  // counts come from "Free" alone, so one skipped id does not stop those after it.
  EXPECT_EQ(remove({busy, 4242, free}, RemoveFiles::trash), (RemoveReport{.removed = 1, .trashed = 2}));
  EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE id=" + id(busy)), 1);
  EXPECT_EQ(fileText(root + "/Busy/done.rar"), "done");
  // The remover may release only a hold it took itself; dropping this one would open the download
  // to others while it is in use.
  EXPECT_TRUE(held->contains(busy));
  EXPECT_EQ(remove({}, RemoveFiles::trash), RemoveReport{});
}

TEST_F(DownloadRemoverTest, ADownloadTheEngineDoesNotLetGoOfIsLeftListedAndStopped) {
  const auto d = runningDownload("Show");
  // Far more yes answers than the wait can use up, so the engine never lets go during this test.
  fetchingAnswers = 1000000;
  // Giving up leaves every count at zero: files and rows stay because the engine may still be
  // writing.
  EXPECT_EQ(remove({d}, RemoveFiles::trash), RemoveReport{});
  // The stop hook ran before the wait began, so the download is already cancelled when the remover
  // gives up.
  EXPECT_EQ(text("SELECT state FROM downloads WHERE id=" + id(d)), "5");
  EXPECT_EQ(fileText(root + "/Show/half.rar.plimsa-part"), "half");
  // The remover's own hold must end on this path too, or a later removal would skip the download
  // as held.
  EXPECT_FALSE(held->contains(d));
  // Fewer than 100 polls were used before the wait ended.
  EXPECT_GT(fetchingAnswers, 1000000 - 100) << "the wait is bounded by the clock, not by a count";
}

}  // namespace
}  // namespace plimsa::test
