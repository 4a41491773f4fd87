/*
 * Checks how the store keeps count of a download's parts while they are fetched. segmentPage hands
 * out parts in pages, recordSegmentOutcomes writes back a batch of results, and
 * failRemainingSegments gives up on what is left of a file. The last two are run inside
 * db.transaction, so the part states and the totals on the file row change together. The cases
 * compare both sides, reading part states by SQL and totals through downloadFileRow.
 */
#include <gtest/gtest.h>

#include "DownloadStoreFixture.h"
#include "core/db/GoneMarks.h"

namespace plimsa {
namespace {

class SegmentBookkeepingTest : public test::DownloadStoreFixture {
 protected:
  test::DownloadRows rows{db};

  // Reduces jobs to file id and part number and keeps their order, so a page can be compared as a
  // list.
  std::vector<std::pair<std::int64_t, std::int64_t>> parts(const std::vector<SegmentJob>& jobs) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& j : jobs) out.emplace_back(j.downloadFileID, j.part);
    return out;
  }
  // In these cases 0 is a part still to fetch, 1 fetched, 2 missing, 3 one with a bad checksum, 4
  // failed and 5 reserved.
  std::int64_t stateOf(std::int64_t file, std::int64_t part) {
    return count("SELECT state FROM download_segments WHERE download_file_id=" + id(file) + " AND part_no=" + id(part));
  }
};

TEST_F(SegmentBookkeepingTest, PagesContinueAfterTheCursorAndSkipWhatIsNotToFetch) {
  const auto d = rows.download();
  // The last argument fixes the row id, here 12, so that the cursor and the message ids below can
  // be written out.
  const auto twelve = rows.file(d, 42, "", "", 12);
  const auto thirteen = rows.file(d, 2, "", "", 13);
  const auto held = rows.file(d, 2, ",held", ",1", 14);
  const auto done = rows.file(d, 2, ",state", ",2", 15);
  const auto running = rows.file(d, 3, ",state", ",1", 16);
  rows.file(rows.download(), 2, "", "", 17);  // another download's file
  // File 16 has three parts. Part 2 is fetched and part 3 reserved, which leaves part 1 to hand
  // out.
  exec("UPDATE download_segments SET state=1 WHERE download_file_id=16 AND part_no=2");
  exec("UPDATE download_segments SET state=5 WHERE download_file_id=16 AND part_no=3");

  // The cursor is a file id and a part number and is itself excluded: after part 40 of file 12
  // come 41 and 42, then the first parts of later files.
  const auto page = store.segmentPage(d, 12, 40, 100);
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
      {twelve, 41}, {twelve, 42}, {thirteen, 1}, {thirteen, 2}, {running, 1}};
  EXPECT_EQ(parts(page), expected);
  EXPECT_EQ(page[0].messageID, "<12.41@x>");
  EXPECT_EQ(page[0].bytes, 10);
  EXPECT_EQ(page[0].fileName, "f42.bin");
  EXPECT_EQ(parts(store.segmentPage(d, 12, 40, 3)), (std::vector<std::pair<std::int64_t, std::int64_t>>(expected.begin(), expected.begin() + 3)));
  // From the very start there are 45 parts. Those of the held file, the finished file and the
  // other download are not among them.
  EXPECT_EQ(store.segmentPage(d, 0, 0, 1000).size(), 42u + 2u + 1u);
  EXPECT_EQ(store.pendingSegmentCounts(d),
            (std::map<std::int64_t, std::int64_t>{{twelve, 42}, {thirteen, 2}, {running, 1}}));
  (void)held;
  (void)done;

  // Reserved parts are handed out again once released.
  store.releaseReservedSegments(d);
  EXPECT_EQ(stateOf(running, 3), 0);
  // Part 3 joins part 1 as pending, while part 2 stays fetched, as only reserved parts are
  // released.
  EXPECT_EQ(store.pendingSegmentCounts(d).at(running), 2);
}

TEST_F(SegmentBookkeepingTest, ABatchUpdatesEachFileOnce) {
  const auto d = rows.download();
  const auto a = rows.file(d, 4);
  const auto b = rows.file(d, 3);
  // File a gets a fetched, a missing and a failed part, file b one with a bad checksum and one
  // that is reserved. Only a's part 2 names a server in its list, and it accounts for the single
  // gone_articles row checked below.
  std::vector<SegmentOutcome> outcomes = {
      {a, 1, 1, 700, GoneMarks::articleKey("a1@x"), {}, 0},
      {a, 2, 2, 0, GoneMarks::articleKey("a2@x"), {0}, std::nullopt},
      {b, 1, 3, 650, GoneMarks::articleKey("b1@x"), {}, 0},
      {a, 3, 4, 0, GoneMarks::articleKey("a3@x"), {}, std::nullopt},
      {b, 2, 5, 0, GoneMarks::articleKey("b2@x"), {}, std::nullopt},
  };
  const std::vector<std::int64_t> servers = {GoneMarks::serverKey("server-1")};
  // Two sentences for the same file in one batch: the first one is kept.
  const std::vector<std::pair<std::int64_t, std::string>> errors = {{a, "First sentence."}, {a, "Second sentence."}};
  db.transaction([&] { store.recordSegmentOutcomes(outcomes, servers, errors); });

  const auto fileA = store.downloadFileRow(a);
  EXPECT_EQ(fileA->state, DownloadFileState::running);
  EXPECT_EQ(fileA->bytesDone, 700);
  EXPECT_EQ(fileA->missingParts, 1);
  EXPECT_EQ(fileA->failedParts, 1);
  EXPECT_EQ(fileA->crcBadParts, 0);
  EXPECT_EQ(fileA->error, "First sentence.");
  const auto fileB = store.downloadFileRow(b);
  // A part with a bad checksum still adds its 650 bytes, whereas the reserved part changes no
  // total.
  EXPECT_EQ(fileB->bytesDone, 650);
  EXPECT_EQ(fileB->crcBadParts, 1);
  EXPECT_EQ(fileB->state, DownloadFileState::running);
  EXPECT_FALSE(fileB->error);
  EXPECT_EQ(stateOf(a, 1), 1);
  EXPECT_EQ(stateOf(a, 2), 2);
  EXPECT_EQ(stateOf(a, 3), 4);
  EXPECT_EQ(stateOf(a, 4), 0);
  EXPECT_EQ(stateOf(b, 2), 5);
  EXPECT_EQ(count("SELECT count(*) FROM gone_articles"), 1);

  // A later error sentence for a file that has one is dropped; a file that is done stays done.
  exec("UPDATE download_files SET state=2 WHERE id=" + id(b));
  db.transaction([&] {
    store.recordSegmentOutcomes(std::vector<SegmentOutcome>{{b, 3, 1, 5, 0, {}, 0}}, servers,
                                std::vector<std::pair<std::int64_t, std::string>>{{a, "Third."}, {b, "For b."}});
  });
  EXPECT_EQ(store.downloadFileRow(a)->error, "First sentence.");
  EXPECT_EQ(store.downloadFileRow(b)->error, "For b.");
  EXPECT_EQ(store.downloadFileRow(b)->state, DownloadFileState::done);
  // The late part is still added, 650 + 5 = 655, although the file is already done.
  EXPECT_EQ(store.downloadFileRow(b)->bytesDone, 655);
}

TEST_F(SegmentBookkeepingTest, AFailedBatchLeavesNothing) {
  const auto d = rows.download();
  const auto a = rows.file(d, 2);
  // Makes the write of the error sentence fail in the middle of the batch. ABORT undoes just the
  // failing statement, so whatever the batch wrote before it has to be undone by the surrounding
  // transaction.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF error ON download_files BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_ANY_THROW(db.transaction([&] {
    store.recordSegmentOutcomes(std::vector<SegmentOutcome>{{a, 1, 1, 10, 0, {}, 0}}, std::vector<std::int64_t>{},
                                std::vector<std::pair<std::int64_t, std::string>>{{a, "x"}});
  }));
  EXPECT_EQ(stateOf(a, 1), 0);
  EXPECT_EQ(store.downloadFileRow(a)->bytesDone, 0);
  EXPECT_EQ(store.downloadFileRow(a)->state, DownloadFileState::pending);
}

TEST_F(SegmentBookkeepingTest, FailingWhatIsLeftOfAFile) {
  const auto d = rows.download();
  const auto file = rows.file(d, 8);
  exec("UPDATE download_segments SET state=1 WHERE download_file_id=" + id(file) + " AND part_no IN (1,2)");
  // Parts 5 and 6 are still being fetched: they stay pending.
  EXPECT_EQ(db.transaction([&] { return store.failRemainingSegments(file, std::vector<std::int64_t>{5, 6}); }), 4);
  EXPECT_EQ(stateOf(file, 5), 0);
  EXPECT_EQ(stateOf(file, 6), 0);
  EXPECT_EQ(stateOf(file, 3), 4);
  EXPECT_EQ(stateOf(file, 1), 1);
  EXPECT_EQ(store.downloadFileRow(file)->failedParts, 4);
  // With no parts in flight, 5 and 6 are failed too, and the total grows from 4 to 6.
  EXPECT_EQ(db.transaction([&] { return store.failRemainingSegments(file, std::vector<std::int64_t>{}); }), 2);
  EXPECT_EQ(store.downloadFileRow(file)->failedParts, 6);
  // A repeated call finds no pending parts and returns 0, so parts that failed earlier are not
  // counted twice.
  EXPECT_EQ(db.transaction([&] { return store.failRemainingSegments(file, std::vector<std::int64_t>{}); }), 0);
  EXPECT_EQ(store.downloadFileRow(file)->failedParts, 6);
}

}  // namespace
}  // namespace plimsa
