/*
 * Checks how downloads come into being, move in the queue and leave the list. Library sets and
 * files are made first, then turned into downloads by the fixture's `enqueue`, which opens the
 * transaction and supplies a fixed destination and creation time. Folder jobs enter through
 * `addFolderJob` instead and need no library rows. Results are read back through the store and,
 * where its rows do not show a column, by direct SQL. The fixture is built anew for each test, but
 * inside one test downloads pile up, so the looped cases read by id.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/base/PlimsaError.h"
#include "core/db/QuerySupport.h"
#include "DownloadStoreFixture.h"

namespace plimsa {
namespace {

using test::DownloadStoreFixture;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class DownloadStoreTest : public DownloadStoreFixture {};

TEST_F(DownloadStoreTest, OneSetBecomesOneQueuedDownloadWithItsFilesInLibraryOrder) {
  const auto set = lib.set({.group = group, .name = "Holiday Pictures"});
  // Library order is (file_no, name, id): insert them out of that order.
  const auto second = lib.file({.group = group, .set = set, .name = "b.jpg", .fileNo = 2, .totalParts = 3, .partsSeen = 3});
  // Ten parts are expected but only seven were seen, so the download must report three missing
  // parts and take over seven segments.
  const auto first = lib.file({.group = group, .set = set, .name = "a.jpg", .fileNo = 1, .totalParts = 10, .partsSeen = 7});
  lib.segments(second, 3);
  lib.segments(first, 7);

  const auto download = enqueue({set});
  const auto row = store.downloadRow(download);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "Holiday Pictures");
  EXPECT_EQ(row->destination, destination);
  EXPECT_EQ(row->state, DownloadState::queued);
  EXPECT_EQ(row->createdAt, 1700000100);
  EXPECT_EQ(row->filesTotal, 2);
  EXPECT_EQ(row->bytesTotal, 1000);  // the library's byte sums: 700 + 300
  // With no stored queue position the key falls back to the download's id, so the queue runs in
  // order of creation.
  EXPECT_EQ(row->queueKey, download);
  EXPECT_EQ(count("SELECT set_id FROM downloads WHERE id=" + id(download)), set);
  // Empty options are stored as NULL rather than 0, and no position is written while nothing has
  // been moved.
  EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE post_options IS NULL AND queue_pos IS NULL"), 1);

  const auto files = store.downloadFileRows(download);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "a.jpg");
  EXPECT_EQ(files[0].totalParts, 10);
  EXPECT_EQ(files[0].missingParts, 3);  // the library saw 7 of 10
  EXPECT_EQ(files[1].name, "b.jpg");
  EXPECT_EQ(files[1].missingParts, 0);
  // Only parts the library knows become segment rows; the three missing ones get no placeholder.
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE download_file_id=" + id(files[0].id)), 7);
  EXPECT_EQ(text("SELECT message_id FROM download_segments WHERE download_file_id=" + id(files[0].id) +
                 " AND part_no=7"),
            test::LibraryFixture::messageID(first, 7));
  // Each file carries the set's name as its folder and the group's name as text.
  EXPECT_EQ(text("SELECT folder FROM download_files WHERE id=" + id(files[1].id)), "Holiday Pictures");
  EXPECT_EQ(text("SELECT group_name FROM download_files WHERE id=" + id(files[1].id)), "alt.binaries.test");
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state<>0"), 0);
}

struct TitleCase {
  // Printed when a case fails, since all cases share the same assertion.
  const char* what;
  std::vector<int> sets;   // indexes into the made sets
  std::vector<int> files;  // indexes into the made single files
  // The title key given for each chosen set, as for posts of a list of titles (whose sets
  // of one title are one row of the list); none given: the sets of a library list.
  std::vector<std::uint64_t> keys;
  std::string title;
};

TEST_F(DownloadStoreTest, TitlesOfNewDownloads) {
  const std::vector<std::int64_t> sets = {setWithFiles("Alpha", 1, 1), setWithFiles("Beta", 1, 1),
                                          setWithFiles("Gamma", 1, 1)};
  // Gives the single files a set to belong to; the set itself is never chosen, so its name must
  // not show up in a title.
  const auto loose = lib.set({.group = group, .name = "loose"});
  const std::vector<std::int64_t> files = {lib.file({.group = group, .set = loose, .name = "one.bin"}),
                                           lib.file({.group = group, .set = loose, .name = "two.bin"})};
  // A title is the name of the first row chosen plus the number of further rows. Sets sharing a
  // nonzero key make one row, a set with key 0 or no key makes its own, and so does each file.
  // Keys 77, 78, 77 give two rows: Alpha with Gamma, and Beta, hence "Alpha (+1 more)". The group
  // title is used only when one group is the whole choice; otherwise the first set's own name
  // leads.
  const std::vector<TitleCase> cases = {
      {"one set", {0}, {}, {}, "Alpha"},
      {"two sets of different groups", {0, 1}, {}, {}, "Alpha (+1 more)"},
      {"three sets of one title group", {0, 1, 2}, {}, {77, 77, 77}, "Group Title"},
      {"a title group and a file: two rows", {0, 1}, {0}, {77, 77}, "Alpha (+1 more)"},
      {"two titles of three sets: two rows", {0, 1, 2}, {}, {77, 78, 77}, "Alpha (+1 more)"},
      {"sets of a title without a key: a row each", {0, 1, 2}, {}, {0, 0, 77}, "Alpha (+2 more)"},
      {"one set and two files", {2}, {0, 1}, {}, "Gamma (+2 more)"},
      {"one file", {}, {1}, {}, "two.bin"},
      {"two files", {}, {1, 0}, {}, "two.bin (+1 more)"},
      {"nothing", {}, {}, {}, "Download"},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> chosenSets, chosenFiles;
    std::map<std::int64_t, DownloadTitle> titles;
    for (std::size_t k = 0; k < c.sets.size(); ++k) {
      chosenSets.push_back(sets[c.sets[k]]);
      // A case without keys leaves `titles` empty, which is how sets of a library list arrive.
      if (k < c.keys.size()) titles[sets[c.sets[k]]] = {c.keys[k], c.keys[k] == 77 ? "Group Title" : "Other Title"};
    }
    for (const int i : c.files) chosenFiles.push_back(files[i]);
    const auto download = enqueue(chosenSets, chosenFiles, {}, false, titles);
    EXPECT_EQ(store.downloadRow(download)->title, c.title) << c.what;
  }
}

TEST_F(DownloadStoreTest, ASingleFileOfAChosenSetIsTakenOnceInItsSetsPlace) {
  const auto set = setWithFiles("Show", 3, 2);
  const auto other = setWithFiles("Other", 1, 1);
  // Finds the middle file of the set, so a copy taken out of place would show in the order checked
  // below.
  const auto fileOfSet = count("SELECT id FROM files WHERE set_id=" + id(set) + " AND file_no=2");
  const auto download = enqueue({set}, {fileOfSet, count("SELECT id FROM files WHERE set_id=" + id(other))});
  const auto files = store.downloadFileRows(download);
  // Three files of the set plus one other: the file chosen twice is stored once, at its position
  // within the set.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].name, "Show.part1.rar");
  EXPECT_EQ(files[1].name, "Show.part2.rar");
  EXPECT_EQ(files[2].name, "Show.part3.rar");
  EXPECT_EQ(files[3].name, "Other.part1.rar");
  // The title counts choices, not stored files: one set and two single files are three rows, even
  // though one of those files is already in the set.
  EXPECT_EQ(store.downloadRow(download)->title, "Show (+2 more)");
}

TEST_F(DownloadStoreTest, ASetWithoutFilesStillMakesADownload) {
  const auto set = lib.set({.group = group, .name = "Empty"});
  const auto download = enqueue({set});
  EXPECT_TRUE(store.downloadRow(download));
  EXPECT_TRUE(store.downloadFileRows(download).empty());
}

TEST_F(DownloadStoreTest, AMissingSetWritesNothing) {
  const auto set = setWithFiles("Real", 1, 1);
  try {
    // The existing set comes first, so the zero counts below hold only if nothing written for it
    // outlives the error.
    enqueue({set, set + 100});
    FAIL() << "no error";
  } catch (const PlimsaError& e) {
    EXPECT_EQ(e.kind(), PlimsaError::Kind::notFound);
    EXPECT_STREQ(e.what(), "Not found: set");
  }
  EXPECT_EQ(count("SELECT count(*) FROM downloads"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM download_files"), 0);
}

TEST_F(DownloadStoreTest, OptionsAndHeldRepairVolumes) {
  // The par2 index and the two volumes differ only in name, and the store derives role and block
  // count from it: vol01+02 carries 2 recovery blocks.
  const auto set = setWithFiles("Rep", 4, 1, 1700000000, {"rep.rar", "rep.par2", "rep.vol00+01.par2", "rep.vol01+02.par2"});
  struct Case {
    PostOptions options;
    bool hold;
    std::optional<std::int64_t> stored;
    // One flag per file in library order, which here is the order of the names above.
    std::vector<bool> held;
  };
  // Verify and unpack together are stored as 3 and unpack alone as 2. Holding affects only the
  // par2 volumes; the index is needed like any other file and stays unheld.
  const std::vector<Case> cases = {
      {{}, false, std::nullopt, {false, false, false, false}},
      {PostOptions::verify() | PostOptions::unpack(), true, 3, {false, false, true, true}},
      {PostOptions::unpack(), false, 2, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    const auto download = enqueue({set}, {}, c.options, c.hold);
    Statement s(db.connection(), "SELECT post_options FROM downloads WHERE id=" + id(download));
    ASSERT_TRUE(s.step());
    // Read as an optional so that NULL, meaning no options, is kept apart from a stored 0.
    EXPECT_EQ(s.columnOptionalInt(0), c.stored);
    const auto files = store.downloadFileRows(download);
    ASSERT_EQ(files.size(), 4u);
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].held, c.held[i]) << files[i].name;
    EXPECT_EQ(files[1].role, DownloadFileRole::par2Index);
    EXPECT_EQ(files[2].role, DownloadFileRole::par2Volume);
    EXPECT_EQ(files[3].recoveryBlocks, 2);
    // Held volumes count in no figure of the download.
    EXPECT_EQ(store.downloadRow(download)->filesTotal, c.hold ? 2 : 4);
  }
}

TEST_F(DownloadStoreTest, QueueOrderFollowsCreationUntilTheFirstMove) {
  const auto set = setWithFiles("Q", 1, 1);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(enqueue({set}));
  // No position is handed out while every download still follows its id.
  EXPECT_EQ(store.nextQueuePosition(), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE queue_pos IS NOT NULL"), 0);
  EXPECT_EQ(store.activeDownloadIDs(), ids);

  db.transaction([&] { store.moveInQueue(std::vector<std::int64_t>{ids[2]}, true); });
  EXPECT_EQ(store.activeDownloadIDs(), (std::vector<std::int64_t>{ids[2], ids[0], ids[1]}));
  // The moved download goes one below the smallest key of the others. With ids 1, 2 and 3 the
  // third gets key 0, while the others keep 1 and 2.
  EXPECT_EQ(store.queueKey(ids).at(ids[2]), ids[0] - 1);
  // Now every new download goes last.
  EXPECT_EQ(store.nextQueuePosition(), ids[1] + 1);
  const auto fourth = enqueue({set});
  // Once a position exists, new downloads need one too, because an id is no longer sure to sort
  // last. In the example above the fourth download gets key 3, one past the largest key, and not
  // its id 4.
  EXPECT_EQ(store.queueKey(std::vector<std::int64_t>{fourth}).at(fourth), ids[1] + 1);
  EXPECT_EQ(store.activeDownloadIDs().back(), fourth);
  EXPECT_EQ(store.downloadRow(fourth)->queueKey, ids[1] + 1);
}

TEST_F(DownloadStoreTest, MovesKeepTheOrderOfTheMovedDownloads) {
  const auto set = setWithFiles("Q", 1, 1);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(enqueue({set}));
  // Ids 1..6 get the keys 5..10.
  exec("UPDATE downloads SET queue_pos = id + 4");
  // `at` throws when the download has no row, so a wrong id fails the test instead of reading as
  // 0.
  const auto keyOf = [&](std::int64_t download) { return store.queueKey(std::vector<std::int64_t>{download}).at(download); };
  // Moving 5 and 2 to the front: the others' smallest key is 5.
  db.transaction([&] { store.moveInQueue(std::vector<std::int64_t>{ids[4], ids[1]}, true); });
  // The ids were passed as 5, 2 but keep their queue order 2, 5. Two places below the smallest
  // other key, 5, gives them 3 and 4.
  EXPECT_EQ(keyOf(ids[1]), 3);
  EXPECT_EQ(keyOf(ids[4]), 4);
  // To the back: the others' largest key is 10.
  db.transaction([&] { store.moveInQueue(std::vector<std::int64_t>{ids[0], ids[3]}, false); });
  EXPECT_EQ(keyOf(ids[0]), 11);
  EXPECT_EQ(keyOf(ids[3]), 12);
  // The final keys are 3, 4, 7, 10, 11, 12 for downloads 2, 5, 3, 6, 1, 4. Gaps are fine, since
  // only the order matters.
  EXPECT_EQ(store.activeDownloadIDs(), (std::vector<std::int64_t>{ids[1], ids[4], ids[2], ids[5], ids[0], ids[3]}));
  // Ids without rows move nothing.
  const std::string before = text("SELECT group_concat(queue_pos) FROM downloads");
  db.transaction([&] { store.moveInQueue(std::vector<std::int64_t>{999, 1000}, true); });
  EXPECT_EQ(text("SELECT group_concat(queue_pos) FROM downloads"), before);
  // Unknown ids are left out of the map and raise no error.
  EXPECT_TRUE(store.queueKey(std::vector<std::int64_t>{999}).empty());
}

TEST_F(DownloadStoreTest, MovingEverythingStartsFromOneOrZero) {
  const auto set = setWithFiles("Q", 1, 1);
  const auto a = enqueue({set});
  const auto b = enqueue({set});
  db.transaction([&] { store.moveInQueue(std::vector<std::int64_t>{b, a}, true); });
  // With no other downloads to measure against, a move to the front counts down from 1: two
  // downloads get -1 and 0. They keep their order a, b although passed as b, a.
  EXPECT_EQ(store.queueKey(std::vector<std::int64_t>{a, b}), (std::map<std::int64_t, std::int64_t>{{a, -1}, {b, 0}}));
  db.transaction([&] { store.moveInQueue(std::vector<std::int64_t>{a, b}, false); });
  // A move to the back counts up from 0 in the same situation, giving 1 and 2.
  EXPECT_EQ(store.queueKey(std::vector<std::int64_t>{a, b}), (std::map<std::int64_t, std::int64_t>{{a, 1}, {b, 2}}));
}

TEST_F(DownloadStoreTest, AFolderJobIsAFinishedDownloadOfTheFilesOnDisk) {
  const std::string shows = folder.file("shows");
  const std::vector<FolderJobFile> files = {{"show.rar", 5000}, {"show.par2", 40}};
  // The trailing slash must not matter: the title is the last folder name, and the destination is
  // the folder that contains it.
  const auto download = store.addFolderJob(shows + "/", 1700000200, files);
  const auto row = store.downloadRow(download);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "shows");
  EXPECT_EQ(row->destination, folder.path());
  EXPECT_EQ(row->state, DownloadState::done);
  EXPECT_EQ(row->createdAt, 1700000200);
  EXPECT_EQ(row->finishedAt, 1700000200);
  EXPECT_TRUE(row->isFolderJob);
  // The job is done and has no post options, so being a folder job is what rules out checking.
  EXPECT_FALSE(row->canCheck);
  EXPECT_EQ(row->filesDone, 2);
  EXPECT_EQ(row->bytesDone, row->bytesTotal);
  const auto rows = store.downloadFileRows(download);
  ASSERT_EQ(rows.size(), 2u);
  // The files already lie on disk, so their final paths are set from the start and there are no
  // segments to fetch.
  EXPECT_EQ(rows[0].finalPath, shows + "/show.rar");
  EXPECT_EQ(rows[1].role, DownloadFileRole::par2Index);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments"), 0);
  EXPECT_EQ(text("SELECT group_concat(folder) FROM download_files"), "shows,shows");
}

TEST_F(DownloadStoreTest, ClearingTakesOnlyFinishedIdleDownloadsOffTheList) {
  const auto set = setWithFiles("C", 1, 1);
  struct Case {
    const char* what;
    // The text goes straight behind SET in an UPDATE, so it may assign several columns.
    std::string setup;  // applied to the download "D"
    // The expected return value of `clearDownload`. Together with `rowsStay` it gives three
    // outcomes: refused and unchanged, kept but marked as cleared, or deleted outright.
    bool cleared;
    bool rowsStay;
  };
  // Clearing needs a finished state and no post-processing under way; stages 2 and 3 refuse it,
  // while 6, the finished stage, does not. An unpack folder keeps the row, whereas the damaged
  // download has neither that nor a final path and is deleted.
  const std::vector<Case> cases = {
      {"running", "state=1", false, true},
      {"busy in post-processing", "state=3, post_stage=2", false, true},
      {"fetching repair files", "state=3, post_stage=3", false, true},
      {"already cleared", "state=3, cleared_at=5", false, true},
      {"an import in progress", "state=3, source='nzb-importing'", false, true},
      {"done with an unpack folder", "state=3, post_stage=6, unpack_dir='/u'", true, true},
      {"damaged, nothing on disk", "state=4", true, false},
  };
  for (const auto& c : cases) {
    const auto download = enqueue({set});
    exec("UPDATE downloads SET " + c.setup + " WHERE id=" + id(download));
    EXPECT_EQ(store.clearDownload(download, 1700000300), c.cleared) << c.what;
    EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE id=" + id(download)), c.rowsStay ? 1 : 0) << c.what;
    if (c.cleared && c.rowsStay) {
      // The clearing time passed in is stored on the row that stays.
      EXPECT_EQ(count("SELECT cleared_at FROM downloads WHERE id=" + id(download)), 1700000300) << c.what;
    }
    if (!c.rowsStay) {
      // Deleting the download must take its file rows with it, or they would point to a download
      // that no longer exists.
      EXPECT_EQ(count("SELECT count(*) FROM download_files WHERE download_id=" + id(download)), 0) << c.what;
    }
  }
  // A finished download whose file has its final name stays, cleared; a folder job goes.
  const auto kept = enqueue({set});
  exec("UPDATE downloads SET state=3 WHERE id=" + id(kept));
  // A final path on one file is enough to keep the row after clearing.
  exec("UPDATE download_files SET final_path='/d/C.part1.rar' WHERE download_id=" + id(kept));
  EXPECT_TRUE(store.clearDownload(kept, 9));
  EXPECT_TRUE(store.downloadRow(kept)->cleared);
  // This job's file has a final path as well, yet clearing deletes the row: for folder jobs, files
  // on disk do not keep the entry.
  const auto job = store.addFolderJob(folder.file("job"), 1, std::vector<FolderJobFile>{{"x.bin", 1}});
  EXPECT_TRUE(store.clearDownload(job, 9));
  EXPECT_FALSE(store.downloadRow(job));
}

}  // namespace
}  // namespace plimsa
