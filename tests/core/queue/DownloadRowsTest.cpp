/*
 * Checks how the download store reads its tables, and how its single writes, removal plans,
 * deletions and relocations change them. Most tests insert rows directly through `rows`, skipping
 * the enqueue path, and then force states with raw UPDATE statements, so odd combinations can be
 * read back. `rows`, `store` and the fixture's `exec`, `count` and `text` work on one `db`, so
 * what one writes the others see. The test for the state of a set uses `enqueue` instead, because
 * its downloads must be tied to library sets. Deletions are wrapped in `db.transaction` here,
 * while relocation is called bare and must be atomic by itself.
 */
#include <gtest/gtest.h>

#include "DownloadStoreFixture.h"
#include "core/db/DBError.h"

namespace plimsa {
namespace {

class DownloadRowsTest : public test::DownloadStoreFixture {
 protected:
  // Holds a reference to the base class's `db`, which is constructed before this member and
  // outlives it.
  test::DownloadRows rows{db};
};

TEST_F(DownloadRowsTest, EveryFieldOfADownloadRow) {
  // The extra columns and values are pasted behind the defaults in the INSERT, so both strings
  // must begin with a comma and list their entries in the same order.
  const auto d = rows.download(",finished_at,message,source,post_stage,post_message,post_done,post_total,unpack_dir,"
                               "queue_pos",
                               ",200,'why','nzb',5,'Unpacking',3,9,'/u',42");
  // The state needs its own UPDATE: `rows.download` already writes `state` as 0, and naming it
  // again would list the column twice. `rows.file` drops a default that the caller names, so the
  // files below can set theirs directly.
  exec("UPDATE downloads SET state=4 WHERE id=" + id(d));
  rows.file(d, 2, ",state,bytes_done", ",2,20");
  rows.file(d, 3, ",state,bytes_done", ",3,7");
  rows.file(d, 1, ",state", ",4");
  rows.file(d, 4, ",held", ",1");  // a held volume counts in nothing
  const auto row = store.downloadRow(d);
  ASSERT_TRUE(row);
  DownloadRow expected;
  expected.id = d;
  expected.title = "t";
  expected.destination = "/d";
  expected.state = DownloadState::doneDamaged;
  // Three files count, one for each outcome. At 10 bytes a part they total 20+30+10=60 bytes, and
  // 20+7 of those are done; the held file would have added 40 to the total.
  expected.filesTotal = 3;
  expected.filesDone = 1;
  expected.filesDamaged = 1;
  expected.filesFailed = 1;
  expected.bytesTotal = 60;
  expected.bytesDone = 27;
  expected.createdAt = 100;
  expected.finishedAt = 200;
  expected.message = "why";
  expected.stage = PostStage::unpacking;
  expected.stageMessage = "Unpacking";
  expected.stageDone = 3;
  expected.stageTotal = 9;
  expected.unpackFolder = "/u";
  expected.fromNZB = true;
  // Holds because the state is a finished one, no post options are stored and the source is not a
  // folder job.
  expected.canCheck = true;
  expected.queueKey = 42;
  // Compares whole rows, so fields not set above must come back with their defaults too.
  EXPECT_EQ(*row, expected);
  // The held volume is absent from the totals but still listed among the files, last because it
  // was added last.
  const auto held = store.downloadFileRows(d).back();
  EXPECT_TRUE(held.held);
  EXPECT_EQ(held.totalParts, 4);
}

// A stored number without a matching enum value must map to a fixed fallback: unknown states read
// as failed, an unknown stage as none and an unknown role as plain data.
TEST_F(DownloadRowsTest, NumbersOutsideTheirRangesReadSafely) {
  const auto d = rows.download(",post_stage", ",12");
  exec("UPDATE downloads SET state=9 WHERE id=" + id(d));
  const auto f = rows.file(d, 1, ",role", ",5");
  exec("UPDATE download_files SET state=7 WHERE id=" + id(f));
  EXPECT_EQ(store.downloadRow(d)->state, DownloadState::failed);
  EXPECT_EQ(store.downloadRow(d)->stage, PostStage::none);
  EXPECT_EQ(store.downloadState(d), DownloadState::failed);
  const auto file = store.downloadFileRow(f);
  EXPECT_EQ(file->state, DownloadFileState::failed);
  EXPECT_EQ(file->role, DownloadFileRole::data);
  // An id without a row gives an empty result, which keeps "no such download" apart from the
  // failed fallback.
  EXPECT_FALSE(store.downloadState(d + 1));
  EXPECT_FALSE(store.downloadFileRow(f + 1));
}

TEST_F(DownloadRowsTest, CanCheckOnlyFinishedDownloadsWithoutOptions) {
  struct Case {
    const char* what;
    // Passed unchanged to `rows.download`, so each non-empty string starts with a comma.
    std::string columns, values;
    int state;
    bool canCheck;
  };
  const std::vector<Case> cases = {
      {"done, no options", "", "", 3, true},
      {"damaged, no options", "", "", 4, true},
      {"done with options", ",post_options", ",1", 3, false},
      {"a folder job", ",source", ",'folder'", 3, false},
      {"running", "", "", 1, false},
  };
  // Rows of earlier cases stay in the table; that does no harm because each check reads by id.
  for (const auto& c : cases) {
    const auto d = rows.download(c.columns, c.values);
    exec("UPDATE downloads SET state=" + std::to_string(c.state) + " WHERE id=" + id(d));
    EXPECT_EQ(store.downloadRow(d)->canCheck, c.canCheck) << c.what;
  }
}

TEST_F(DownloadRowsTest, ImportsInProgressAndClearedDownloadsInTheLists) {
  const auto plain = rows.download();
  const auto importing = rows.download(",source", ",'nzb-importing'");
  const auto cleared = rows.download(",cleared_at", ",5");
  // The row exists, yet a download still being imported reads as if there were none, and both
  // lists below leave it out as well.
  EXPECT_FALSE(store.downloadRow(importing));
  auto ids = [](const std::vector<DownloadRow>& list) {
    std::vector<std::int64_t> out;
    for (const auto& r : list) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(store.downloadRows(false)), (std::vector<std::int64_t>{plain}));
  // Passing true adds the cleared download. It was written later and comes first, although both
  // rows have the same creation time.
  EXPECT_EQ(ids(store.downloadRows(true)), (std::vector<std::int64_t>{cleared, plain}));
}

TEST_F(DownloadRowsTest, TheSavedList) {
  // Newest finish first; cleared ones with files stay; finished ones without anything on disk do not.
  const auto withUnpack = rows.download(",finished_at,unpack_dir,post_stage", ",300,'/unpacked',6");
  // Already cleared, but its files have final paths, so it must still appear in the saved list.
  const auto withFiles = rows.download(",finished_at,cleared_at", ",400,401");
  const auto nothingLeft = rows.download(",finished_at", ",500");
  // Has the second-latest finish time and a file with a final path; only its state keeps it out.
  const auto running = rows.download(",finished_at", ",600");
  const auto folderJob = rows.download(",finished_at,source", ",700,'folder'");
  // `running` is left out here because it gets state 1 below; the other four count as finished.
  exec("UPDATE downloads SET state=3 WHERE id IN (" + id(withUnpack) + "," + id(withFiles) + "," + id(nothingLeft) +
       "," + id(folderJob) + ")");
  exec("UPDATE downloads SET state=1 WHERE id=" + id(running));
  rows.file(withFiles, 1, ",final_path,folder", ",'/d/A/a.bin','A'");
  rows.file(withFiles, 1, ",final_path,folder", ",'/d/B/b.bin','B'");
  rows.file(withFiles, 1, ",held", ",1");
  // This file has no final path, so only the unpack folder keeps its download in the list, and its
  // file count is 0.
  rows.file(withUnpack, 2);
  rows.file(running, 1, ",final_path", ",'/d/r.bin'");
  rows.file(folderJob, 1, ",final_path", ",'/d/j.bin'");

  const auto saved = store.savedRows(10);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].id, withFiles);
  // With files in two folders, the place is the folder of the first file. The held file adds
  // nothing: two files of 10 bytes give 20, and the folders are A and B.
  EXPECT_EQ(saved[0].place, "/d/A");
  EXPECT_EQ(saved[0].fileCount, 2);
  EXPECT_EQ(saved[0].folderCount, 2);
  EXPECT_EQ(saved[0].bytes, 20);
  EXPECT_TRUE(saved[0].cleared);
  EXPECT_EQ(saved[1].id, withUnpack);
  EXPECT_EQ(saved[1].place, "/unpacked");
  EXPECT_EQ(saved[1].fileCount, 0);
  EXPECT_EQ(saved[1].stage, PostStage::finished);
  EXPECT_EQ(saved[1].finishedAt, 300);
  // A limit below one still returns one row: zero and negative limits act like 1.
  EXPECT_EQ(store.savedRows(0).size(), 1u);
  EXPECT_EQ(store.savedRows(-5).size(), 1u);

  // Cleared downloads that left nothing on disk are the ones clearing deletes later.
  exec("UPDATE downloads SET cleared_at=9 WHERE id IN (" + id(nothingLeft) + "," + id(folderJob) + ")");
  // `withFiles` and `folderJob` are cleared too, but each has a file with a final path, so neither
  // is listed.
  EXPECT_EQ(store.clearedDownloadsWithoutFiles(), (std::vector<std::int64_t>{nothingLeft}));
}

// An active download outranks a finished one even when the finished one is newer. Set b separates
// the two rules: its older download is queued, its newer one done, and the answer is queued.
TEST_F(DownloadRowsTest, StateOfASetPrefersActiveThenNewest) {
  const auto a = setWithFiles("A", 1, 1);
  const auto b = setWithFiles("B", 1, 1);
  const auto oldDone = enqueue({a});
  const auto newPaused = enqueue({a});
  exec("UPDATE downloads SET state=3 WHERE id=" + id(oldDone));
  exec("UPDATE downloads SET state=2 WHERE id=" + id(newPaused));
  const auto oldQueued = enqueue({b});
  const auto newDone = enqueue({b});
  exec("UPDATE downloads SET state=3 WHERE id=" + id(newDone));
  // The last id belongs to no set; it must be missing from the map instead of getting a default
  // state.
  const auto states = store.downloadStateOfSet(std::vector<std::int64_t>{a, b, b + 50});
  EXPECT_EQ(states, (std::map<std::int64_t, DownloadState>{{a, DownloadState::paused}, {b, DownloadState::queued}}));
  (void)oldQueued;
}

TEST_F(DownloadRowsTest, FilePlansAndSingleWrites) {
  const auto d = rows.download();
  const auto f = rows.file(d, 3);
  const auto plan = store.downloadFilePlan(f);
  ASSERT_TRUE(plan);
  // `rows.file(d, 3)` names the file f3.bin and gives it 3 parts of 10 bytes, hence 30. The final
  // path stays empty until `setFinalPath` stores one.
  EXPECT_EQ(*plan, (DownloadFilePlan{"/d", "F", "f3.bin", std::nullopt, 30, 3, 3}));
  store.setFinalPath("/d/F/f3.bin", f);
  EXPECT_EQ(store.downloadFilePlan(f)->finalPath, "/d/F/f3.bin");
  store.setDownloadFileState(f, DownloadFileState::damaged, "Two parts were missing.");
  EXPECT_EQ(store.downloadFileRow(f)->error, "Two parts were missing.");
  // Passing no error text removes the earlier message, so a file that succeeds later does not keep
  // an old reason.
  store.setDownloadFileState(f, DownloadFileState::done, std::nullopt);
  EXPECT_EQ(store.downloadFileRow(f)->state, DownloadFileState::done);
  EXPECT_FALSE(store.downloadFileRow(f)->error);
  EXPECT_FALSE(store.downloadFilePlan(f + 1));

  store.setArchivePassword(d, "secret");
  EXPECT_EQ(text("SELECT archive_password FROM downloads WHERE id=" + id(d)), "secret");
  store.setArchivePassword(d, std::nullopt);
  // Looks for a real NULL, not an empty string; the count is 1 because this test has a single
  // download.
  EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE archive_password IS NULL"), 1);

  EXPECT_FALSE(store.metaValue("k"));
  store.setMetaValue("k", "v1");
  store.setMetaValue("k", "v2");
  EXPECT_EQ(store.metaValue("k"), "v2");
  // Setting no value makes the key read as absent again, the same as before the first write.
  store.setMetaValue("k", std::nullopt);
  EXPECT_FALSE(store.metaValue("k"));
}

TEST_F(DownloadRowsTest, RemovalPlansLeaveWhatOthersShare) {
  const auto d = rows.download(",unpack_dir,unpack_more", ",'/shared-unpack',NULL");
  const auto mine = rows.file(d, 1, ",final_path", ",'/d/mine.bin'");
  const auto shared = rows.file(d, 1, ",final_path", ",'/d/shared.bin'");
  // A folder job names this path as well, but that does not count as sharing: the path stays in
  // the removal list.
  const auto withJob = rows.file(d, 1, ",final_path", ",'/d/job.bin'");
  // Without a final path the file appears in `files` only, so its row is covered although there is
  // nothing to remove on disk.
  const auto noPath = rows.file(d, 1);
  const auto other = rows.download(",unpack_dir", ",'/shared-unpack'");
  rows.file(other, 1, ",final_path", ",'/d/shared.bin'");
  const auto job = rows.download(",source", ",'folder'");
  rows.file(job, 1, ",final_path", ",'/d/job.bin'");

  const auto plan = store.removalPlan(d);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->root, "/d");
  EXPECT_EQ(plan->paths, (std::vector<std::string>{"/d/mine.bin", "/d/job.bin"}));
  // All three final paths, including the shared one that `paths` leaves out and `shared` counts.
  EXPECT_EQ(plan->allPaths.size(), 3u);
  EXPECT_EQ(plan->files, (std::vector<std::int64_t>{mine, shared, withJob, noPath}));
  EXPECT_EQ(plan->shared, 1);
  EXPECT_FALSE(plan->unpackFolder);  // another download names it
  EXPECT_EQ(plan->unpackMore, 0);
  EXPECT_FALSE(plan->isFolderJob);

  // Once the other download names a different folder, nobody else claims /shared-unpack and the
  // plan for `d` may include it.
  exec("UPDATE downloads SET unpack_dir='/other', unpack_more=2 WHERE id=" + id(other));
  EXPECT_EQ(store.removalPlan(d)->unpackFolder, "/shared-unpack");
  EXPECT_EQ(store.removalPlan(d)->unpackMore, 0);
  EXPECT_EQ(store.removalPlan(other)->unpackMore, 2);
  EXPECT_TRUE(store.removalPlan(job)->isFolderJob);
  EXPECT_FALSE(store.removalPlan(9999));
}

TEST_F(DownloadRowsTest, DeletingADownloadTakesItsJournalOnlyWhenItNamesIt) {
  const auto named = rows.download();
  rows.file(named, 3);
  const auto other = rows.download();
  rows.file(other, 2);
  // The journal is JSON kept as one meta value, and its `download` number ties it to a row.
  const std::string journal = "{\"download\":" + id(named) +
                              ",\"destination\":\"/d\",\"folder\":\"F\",\"moves\":[],\"absent\":[]}";
  store.setMetaValue(DownloadStore::kCombineJournalKey, journal);

  db.transaction([&] { store.deleteDownload(other); });
  EXPECT_EQ(store.metaValue(DownloadStore::kCombineJournalKey), journal);
  EXPECT_EQ(count("SELECT count(*) FROM download_files WHERE download_id=" + id(other)), 0);
  // Deleting a download takes its segments along: of 3+2 segments, the 3 of `named` remain.
  EXPECT_EQ(count("SELECT count(*) FROM download_segments"), 3);

  db.transaction([&] { store.deleteDownload(named); });
  EXPECT_FALSE(store.metaValue(DownloadStore::kCombineJournalKey));
  EXPECT_EQ(count("SELECT count(*) FROM downloads"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments"), 0);

  // A journal that does not decode stays, and is no error.
  const auto third = rows.download();
  store.setMetaValue(DownloadStore::kCombineJournalKey, "{not json");
  db.transaction([&] { store.deleteDownload(third); });
  EXPECT_EQ(store.metaValue(DownloadStore::kCombineJournalKey), "{not json");
}

TEST_F(DownloadRowsTest, RelocatingRewritesPlacesInOneTransaction) {
  const auto d = rows.download(",unpack_dir", ",'/old/unpacked'");
  const auto a = rows.file(d, 1, ",final_path", ",'/old/F/a'");
  const auto b = rows.file(d, 1, ",final_path", ",'/old/F/b'");
  // A file of another download, used to check that relocation touches only files belonging to the
  // download it is given.
  const auto foreign = rows.file(rows.download(), 1, ",final_path", ",'/x'");

  // In the file map a path replaces the final path and an empty value clears it, while the foreign
  // entry is ignored. The empty last argument means the unpack folder is left as it is.
  store.relocateRows(d, "/new", "G", {{a, "/new/G/a"}, {b, std::nullopt}, {foreign, "/stolen"}}, std::nullopt);
  EXPECT_EQ(text("SELECT dest_dir FROM downloads WHERE id=" + id(d)), "/new");
  EXPECT_EQ(text("SELECT unpack_dir FROM downloads WHERE id=" + id(d)), "/old/unpacked");
  EXPECT_EQ(text("SELECT group_concat(folder) FROM download_files WHERE download_id=" + id(d)), "G,G");
  EXPECT_EQ(store.downloadFileRow(a)->finalPath, "/new/G/a");
  EXPECT_FALSE(store.downloadFileRow(b)->finalPath);
  EXPECT_EQ(store.downloadFileRow(foreign)->finalPath, "/x");

  store.relocateRows(d, "/new", "G", {}, std::optional<std::string>("/new/unpacked"));
  EXPECT_EQ(text("SELECT unpack_dir FROM downloads WHERE id=" + id(d)), "/new/unpacked");
  // `std::in_place` builds an outer optional that is set and holds an empty inner one, which means
  // "store NULL". A bare `std::nullopt` would leave the outer one empty and change nothing.
  store.relocateRows(d, "/new", "G", {}, std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
  EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE id=" + id(d) + " AND unpack_dir IS NULL"), 1);

  // A failing statement undoes the updates before it.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF folder ON download_files BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The file map is empty, yet the folder of the download's files is still rewritten, and that
  // fires the trigger. ABORT by itself undoes only the failing statement, so the old `dest_dir`
  // below shows that the whole transaction was rolled back.
  EXPECT_THROW(store.relocateRows(d, "/elsewhere", "H", {}, std::nullopt), DBError);
  EXPECT_EQ(text("SELECT dest_dir FROM downloads WHERE id=" + id(d)), "/new");
}

}  // namespace
}  // namespace plimsa
