/*
 * Builds sort files from in-memory and synthetic archives and compares them, number by number,
 * with a stable sort of the same rows. A build gathers blocks into runs and merges the runs into
 * one file; stopAfterRuns and the pause callback end it early, and what it leaves in the build
 * folder lets the next call go on. Several tests call run repeatedly on one builder and folder, so
 * the counts they expect depend on the calls before.
 */
#include "core/archive/order/ArchiveSortBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/order/ArchiveSortKey.h"
#include "core/archive/order/ArchiveSortSteps.h"
#include "core/archive/read/ArchiveListRow.h"
#include "support/Sanitized.h"
#include "support/ScratchFolder.h"
#include "support/SyntheticRows.h"
#include "testsupport/SyntheticArchive.h"
#include "MemoryArchive.h"
#include "SortFileKit.h"

namespace plimsa {
namespace {

using test::MemorySource;
using test::expected;
using test::fill;

// Gives an empty list when there is no file, so a comparison with expected rows fails instead of
// reading through null. Each entry is checked before its number is read, so damage shows as an
// error and not as a wrong order.
std::vector<std::int64_t> fileNumbers(const std::filesystem::path& folder, ArchiveSortOrder order) {
  const auto file = ArchiveSortFile::open(folder, order);
  if (!file) return {};
  std::vector<std::int64_t> numbers;
  for (std::int64_t i = 0; i < file->count(); ++i) {
    file->checkEntry(i);
    numbers.push_back(file->number(i));
  }
  return numbers;
}

TEST(ArchiveSortBuilderTest, AnEmptyArchiveGivesAnEmptyFile) {
  test::ScratchFolder folder;
  MemorySource source;
  ArchiveSortBuilder builder(source, test::dirOf(folder), ArchiveSortOrder::date);
  std::vector<double> progress;
  const auto built = builder.run(nullptr, [&](double share) { progress.push_back(share); });
  EXPECT_FALSE(built.paused);
  EXPECT_EQ(built.entries, 0);
  EXPECT_EQ(built.runs, 0);
  // 64 bytes are the header alone: without blocks and rows there are no fingerprints, counts or
  // entries behind it.
  EXPECT_EQ(built.fileBytes, 64);
  // The last report must be exactly 1.0 even though there was nothing to do, and back() relies on
  // at least one report having been made.
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_FALSE(std::filesystem::exists(builder.buildFolder()));
}

TEST(ArchiveSortBuilderTest, EveryOrderEqualsAStableSortOfItsRows) {
  MemorySource source;
  fill(source, 4, test::scaled<std::int64_t>(3000, 1200));
  for (const auto order : ArchiveSortOrders::allCases) {
    SCOPED_TRACE(std::string(ArchiveSortOrders::word(order)));
    test::ScratchFolder folder;
    ArchiveSortBuilder builder(source, test::dirOf(folder), order);
    builder.runRows = 1;  // a run a block, merged
    builder.workers = 3;
    const auto built = builder.run();
    EXPECT_EQ(built.blocks, 4);
    EXPECT_EQ(built.runs, 4);
    const auto want = expected(source, order);
    EXPECT_EQ(built.entries, static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(fileNumbers(test::dirOf(folder), order), want);
    const auto file = ArchiveSortFile::open(test::dirOf(folder), order);
    // One fingerprint is kept for each of the four blocks, whatever runs they were gathered into.
    EXPECT_EQ(file->fingerprints().size(), 4u);
    EXPECT_EQ(file->numberWidth(), 4);
  }
}

TEST(ArchiveSortBuilderTest, GroupsCloseOnceTheyReachRunRows) {
  MemorySource source;
  fill(source, 3, 2000);
  test::ScratchFolder folder;
  ArchiveSortBuilder builder(source, test::dirOf(folder), ArchiveSortOrder::size);
  builder.runRows = 1;
  EXPECT_EQ(builder.run().runs, 3);
  // A million is far more than three blocks of this size hold, so a single worker puts them all
  // into one run.
  builder.runRows = 1'000'000;
  builder.workers = 1;
  EXPECT_EQ(builder.run().runs, 1);
  // The runs built at once share one bound: two workers with room for two rows in all close
  // each run at its first block, as many cores do on a large archive.
  builder.workers = 2;
  // runRows still stands at a million here, so it is the shared bound of 2 / 2 = 1 row a run that
  // closes each one.
  builder.memoryRows = 2;
  EXPECT_EQ(builder.run().runs, 3);
  const auto file = ArchiveSortFile::open(test::dirOf(folder), ArchiveSortOrder::size);
  ASSERT_TRUE(file);
  EXPECT_EQ(fileNumbers(test::dirOf(folder), ArchiveSortOrder::size), expected(source, ArchiveSortOrder::size));
}

TEST(ArchiveSortBuilderTest, StoppedBuildsResumeWithTheirFinishedRuns) {
  MemorySource source;
  fill(source, 4, 2000);
  test::ScratchFolder folder;
  ArchiveSortBuilder builder(source, test::dirOf(folder), ArchiveSortOrder::posterName);
  builder.runRows = 1;
  builder.workers = 4;
  // A limit of zero pauses the build before its first run, which leaves nothing for the next call
  // to take over.
  builder.stopAfterRuns = 0;
  auto built = builder.run();
  EXPECT_TRUE(built.paused);
  EXPECT_EQ(built.runs, 0);
  // The limit counts runs built in this call and not those taken over. The third call therefore
  // takes over 2, builds 1 and reports 3.
  builder.stopAfterRuns = 1;
  for (int call = 1; call <= 3; ++call) {
    built = builder.run();
    EXPECT_TRUE(built.paused) << call;
    EXPECT_EQ(built.runs, call);
    EXPECT_EQ(built.runsTakenOver, call - 1);
  }
  // The fourth call builds the last run and goes on to the merge: every run built once.
  const int scans = source.scans;
  built = builder.run();
  EXPECT_FALSE(built.paused);
  EXPECT_EQ(built.runs, 4);
  EXPECT_EQ(built.runsTakenOver, 3);
  EXPECT_EQ(source.scans - scans, 1);  // the last block's one unit
  EXPECT_EQ(fileNumbers(test::dirOf(folder), ArchiveSortOrder::posterName),
            expected(source, ArchiveSortOrder::posterName));
}

TEST(ArchiveSortBuilderTest, AChangedBlockStartsTheBuildAfresh) {
  MemorySource source;
  fill(source, 3, 2000);
  test::ScratchFolder folder;
  ArchiveSortBuilder builder(source, test::dirOf(folder), ArchiveSortOrder::date);
  builder.runRows = 1;
  builder.workers = 1;
  builder.stopAfterRuns = 2;
  EXPECT_EQ(builder.run().runs, 2);
  // The rows stay as they are and just the block's checksum changes, so the fingerprint is what
  // tells the builder. Both finished runs are given up, including the one that does not hold the
  // changed block: none is taken over and three are built.
  source.crcs[1] = 77;
  builder.stopAfterRuns.reset();
  const auto built = builder.run();
  EXPECT_EQ(built.runsTakenOver, 0);
  EXPECT_EQ(built.runs, 3);
  EXPECT_EQ(fileNumbers(test::dirOf(folder), ArchiveSortOrder::date), expected(source, ArchiveSortOrder::date));
  EXPECT_EQ(ArchiveSortFile::open(test::dirOf(folder), ArchiveSortOrder::date)->fingerprints().at(1).crc, 77u);
}

TEST(ArchiveSortBuilderTest, APauseInTheRunPhaseStopsBeforeTheFirstBatch) {
  MemorySource source;
  fill(source, 2, 1000);
  test::ScratchFolder folder;
  ArchiveSortBuilder builder(source, test::dirOf(folder), ArchiveSortOrder::name);
  // The callback says yes the first time it is asked. By then the blocks are counted and the plan
  // is on disk, but no run is built and no finished file is there to open.
  const auto built = builder.run([] { return true; });
  EXPECT_TRUE(built.paused);
  EXPECT_EQ(built.runs, 0);
  EXPECT_EQ(built.blocks, 2);
  EXPECT_EQ(ArchiveSortFile::open(test::dirOf(folder), ArchiveSortOrder::name), nullptr);
  EXPECT_TRUE(std::filesystem::exists(builder.buildFolder() / "plan"));
}

TEST(ArchiveSortBuilderTest, StrayAndTemporaryRunsAreIgnoredAndTheChainTakenOver) {
  MemorySource source;
  fill(source, 4, 1000);
  test::ScratchFolder folder;
  ArchiveSortBuilder builder(source, test::dirOf(folder), ArchiveSortOrder::completeness);
  builder.runRows = 1;
  builder.workers = 1;
  builder.stopAfterRuns = 2;
  EXPECT_EQ(builder.run().runs, 2);
  test::writeBytes(builder.buildFolder() / "run-3-4", {1, 2, 3});    // not in the chain: never read
  test::writeBytes(builder.buildFolder() / "run.part-0", {9});       // a run cut off while written
  test::writeBytes(builder.buildFolder() / "file.part", {9, 9, 9});  // a merge cut off
  // Lifts the limit so that this call can reach the merge. The stray bytes must neither raise the
  // number taken over above the two finished runs nor keep the other two from being built.
  builder.stopAfterRuns.reset();
  const auto built = builder.run();
  EXPECT_FALSE(built.paused);
  EXPECT_EQ(built.runsTakenOver, 2);
  EXPECT_EQ(built.runs, 4);
  EXPECT_EQ(fileNumbers(test::dirOf(folder), ArchiveSortOrder::completeness),
            expected(source, ArchiveSortOrder::completeness));
}

TEST(ArchiveSortBuilderTest, ThePauseIsAskedBeforeEachBatchAndTheNextCallGoesOn) {
  MemorySource source;
  fill(source, 2, 1000);
  test::ScratchFolder folder;
  ArchiveSortBuilder builder(source, test::dirOf(folder), ArchiveSortOrder::size);
  builder.runRows = 1;
  builder.workers = 1;  // one run a batch
  int asked = 0;
  std::vector<double> progress;
  // The first question is answered no, which lets one batch of one run through; the second is
  // answered yes and stops the build before the other run.
  auto built = builder.run([&] { return ++asked == 2; }, [&](double share) { progress.push_back(share); });
  EXPECT_TRUE(built.paused);
  EXPECT_EQ(built.runs, 1);
  ASSERT_EQ(progress.size(), 1u);
  // One run of two must show as progress, yet leave room for the other run and the merge.
  EXPECT_GT(progress[0], 0.0);
  EXPECT_LT(progress[0], 0.8);
  built = builder.run();
  EXPECT_FALSE(built.paused);
  EXPECT_EQ(built.runsTakenOver, 1);
  EXPECT_EQ(fileNumbers(test::dirOf(folder), ArchiveSortOrder::size), expected(source, ArchiveSortOrder::size));
}

// The shared synthetic archive (eight-part files with set totals, single posts, holes, wordy
// subjects and posters) across two blocks, through its own read source.
TEST(ArchiveSortBuilderTest, OrdersOverTheSyntheticArchiveEqualAStableSort) {
  testsupport::SyntheticArchiveSource source(2 * 8192, 65536 - 8192, true);  // one stretch each side of a block edge
  std::vector<ArchiveListRow> rows;
  std::unordered_map<std::int64_t, ArchiveSetAggregate> byLead;
  for (const auto& unit : source.sealedUnits()) {
    // Sets are stored by their lead, and a later unit's entry for the same lead replaces the
    // earlier one. They are joined to the rows in a second pass, once the units have all been
    // read, so that no row gets a total that is later replaced.
    for (const auto& set : source.sets(unit.blockID())) byLead[set.lead] = set;
    const auto unitRows = source.rows(unit).rows;
    for (std::size_t i = 0; i < unitRows.count(); ++i) {
      const auto row = unitRows.row(i);
      // Rows that a list does not show have no place in a sort file either, so they must be left
      // out of the expected order.
      if (!ArchiveListed::isListed(row.kind, row.setRef)) continue;
      ArchiveListRow listRow;
      listRow.row = row;
      rows.push_back(listRow);
    }
  }
  for (auto& row : rows) {
    const auto found = byLead.find(row.row.number);
    // A row gets the set's totals just when it has at least two parts or belongs to a set of at
    // least two; otherwise it keeps its own values even if a set names it as lead.
    if ((row.row.partTotal >= 2 || row.row.setTotal >= 2) && found != byLead.end()) row.set = found->second;
  }
  ASSERT_GT(rows.size(), 1000u);
  for (const auto order : ArchiveSortOrders::allCases) {
    SCOPED_TRACE(std::string(ArchiveSortOrders::word(order)));
    std::vector<std::pair<ArchiveSortKey, std::int64_t>> keyed;
    for (const auto& row : rows) keyed.emplace_back(archiveSortKey(row, order), row.row.number);
    // Compares the key first and the text when keys are equal. Rows equal in both keep the order
    // in which the units gave them, and the file must do the same.
    std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
      if (a.first.key != b.first.key) return a.first.key < b.first.key;
      return compareBytes(a.first.text, b.first.text) < 0;
    });
    std::vector<std::int64_t> want;
    for (const auto& [key, number] : keyed) want.push_back(number);

    test::ScratchFolder folder;
    ArchiveSortBuilder builder(source, test::dirOf(folder), order);
    // The larger of the two blocks holds at least half of the rows, so it reaches this third by
    // itself.
    builder.runRows = static_cast<std::int64_t>(rows.size() / 3);
    builder.workers = 2;
    const auto built = builder.run();
    EXPECT_EQ(built.blocks, 2);
    EXPECT_EQ(fileNumbers(test::dirOf(folder), order), want);
  }
}

}  // namespace
}  // namespace plimsa
