/*
 * Exercises the steps that build a sort file, from units to the finished order. Listed units are
 * grouped into a plan of blocks, a stored plan is compared with a fresh one to see what can be
 * kept, and finished runs are found again by their file names. Rows then become entries of a run,
 * which is sorted, encoded and merged with the others. The merge tests share a synthetic archive
 * that computes the expected order on its own, row by row, and they also cover a merge that is
 * stopped and one that meets a damaged run.
 */
#include "core/archive/order/ArchiveSortSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/order/ArchiveSortKey.h"
#include "core/archive/order/ArchiveSortWriter.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/read/ArchiveReadSource.h"
#include "support/BoundedSteps.h"
#include "support/ScratchFolder.h"
#include "support/SyntheticRows.h"
#include "SortFileKit.h"

namespace plimsa {
namespace {

namespace Steps = ArchiveSortSteps;

// The block id is the base divided by 65536, so units at 0, 8192 and 16384 all belong to block 0.
// The listed rows all go in cell 0, as the plan needs just their sum.
ArchiveUnit unit(std::int64_t base, std::uint32_t listed, std::uint32_t crc) {
  ArchiveUnitCounts counts;
  counts.cells[0] = listed;
  ArchiveUnit u(base, counts);
  ArchiveStore::BlockInfo info;
  info.id = base >> 16;
  info.crc = crc;
  u.block = info;
  return u;
}

TEST(ArchiveSortStepsTest, ThePlanGroupsListedUnitsByBlock) {
  const std::vector<ArchiveUnit> units{unit(0, 5, 11), unit(8192, 0, 11), unit(16384, 7, 11),
                                       unit(65536, 0, 22), unit(2 * 65536, 3, 33), unit(2 * 65536 + 8192, 1, 33)};
  // The second argument gives set marks by block id. They become the second half of the
  // fingerprint: block 2 gets 9, block 0 has no mark and gets 0, and the mark of block 7 is
  // ignored because no unit belongs to it.
  const auto plan = Steps::plan(units, {{2, 9}, {7, 1}});
  ASSERT_EQ(plan.size(), 2u);  // block 1 holds no listed row
  EXPECT_EQ(plan[0].id, 0);
  EXPECT_EQ(plan[0].fingerprint, (ArchiveSortFile::Fingerprint{11, 0}));
  // Block 0 counts 5 + 0 + 7 rows, and the unit without listed rows is dropped, which leaves two
  // of its three units.
  EXPECT_EQ(plan[0].rows, 12);
  EXPECT_EQ(plan[0].units.size(), 2u);
  EXPECT_EQ(plan[1].id, 2);
  EXPECT_EQ(plan[1].fingerprint, (ArchiveSortFile::Fingerprint{33, 9}));
  EXPECT_EQ(plan[1].rows, 4);
  EXPECT_EQ(Steps::records(plan), (ArchiveSortPlan::Blocks{{0, {11, 0}}, {2, {33, 9}}}));
  EXPECT_TRUE(Steps::plan({}, {}).empty());
}

TEST(ArchiveSortStepsTest, AStoredPlanIsTakenOverOnlyWhenEveryBlockIsUnchanged) {
  const auto fresh = Steps::plan({unit(0, 5, 11), unit(65536, 3, 22), unit(2 * 65536, 3, 33)}, {});
  struct Case {
    std::string name;
    ArchiveSortPlan::Blocks stored;
    std::optional<std::vector<std::int64_t>> ids;
  };
  // Blocks that are new since the stored plan are no obstacle, but they are left out of the
  // result: two stored against three fresh keeps 0 and 1. One differing CRC or set mark, or one
  // stored block that no longer exists, gives up the whole plan. An empty stored plan counts as
  // nothing to take over.
  const std::vector<Case> cases{
      {"same", {{0, {11, 0}}, {1, {22, 0}}, {2, {33, 0}}}, std::vector<std::int64_t>{0, 1, 2}},
      {"blocks sealed since", {{0, {11, 0}}, {1, {22, 0}}}, std::vector<std::int64_t>{0, 1}},
      {"a changed block", {{0, {11, 0}}, {1, {23, 0}}}, std::nullopt},
      {"changed set marks", {{0, {11, 4}}}, std::nullopt},
      {"a block gone", {{0, {11, 0}}, {5, {1, 0}}}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto kept = Steps::takeOver(c.stored, fresh);
    ASSERT_EQ(kept.has_value(), c.ids.has_value()) << c.name;
    // The assertion above has already established that nullopt was expected here.
    if (!kept) continue;
    std::vector<std::int64_t> ids;
    for (const auto& block : *kept) ids.push_back(block.id);
    EXPECT_EQ(ids, *c.ids) << c.name;
  }
}

TEST(ArchiveSortStepsTest, FinishedRunsFormAChainFromZero) {
  test::ScratchFolder folder;
  // The chain is 0-2, 2-5, 5-6, 6-8. "run-3-9" starts where no run ends, "run-6-8-9" has one
  // number too many, "run-x-1" one too few, and "run-8-4" starts at the chain's end but runs
  // backwards. In "run-5--6" the empty piece between the dashes is skipped, so the 6 is not
  // negative.
  for (const char* name : {"run-0-2", "run-2-5", "run-3-9", "run-5--6", "run-x-1", "run-7-7", "run-6-8-9",
                           "run.part-0", "plan", "run-8-4", "run-6-x-8"}) {
    test::writeBytes(test::dirOf(folder) / name, {1});
  }
  // "run-6-x-8" reads as 6 and 8 (the piece that is no number is skipped) and continues the chain.
  EXPECT_EQ(Steps::finishedRuns(test::dirOf(folder)),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {2, 5}, {5, 6}, {6, 8}}));
  // A folder that does not exist means no finished runs and is not an error.
  EXPECT_TRUE(Steps::finishedRuns(test::dirOf(folder) / "missing").empty());
  EXPECT_EQ(Steps::runName(3, 17), "run-3-17");
}

// Rows of a stream of 2-part files in 2-file sets (a listed row every fourth number) with
// set totals for the leads, cut into three runs.
struct Archive {
  std::vector<ArchiveRow> rows;
  Steps::SetTables sets;

  Archive() {
    auto stream = test::busyStream(6000);
    stream.partsPerFile = 2;
    stream.filesPerSet = 2;
    rows = test::syntheticRows(stream, 1, 6000);
    // Shared titles and unknown dates make ties that only the article number breaks.
    for (std::size_t i = 0; i < rows.size(); i += 37) rows[i].flags.insert(ArchiveFlags::unknownDate);
    for (const auto& row : rows) {
      if (!ArchiveListed::isListed(row.kind, row.setRef) || (row.partTotal < 2 && row.setTotal < 2)) continue;
      const std::int64_t n = row.number;
      // Leads without totals make the key fall back to the row's own values, so both ways of
      // building a key occur in one archive.
      if (n % 11 == 0) continue;  // some sets have no stored totals
      // The values follow from the article number, so they are repeatable. Their small ranges,
      // such as five values for partsSeen and three for files, make equal keys common.
      sets[0][n] = ArchiveSetAggregate{.lead = n, .partsSeen = n % 5, .partsTotal = 4, .files = n % 3,
                                       .bytes = (n * 7919) % 5000, .dateHi = n % 4 == 0 ? 0 : 1'700'000'000 + n % 97};
    }
  }

  // Works out the order without runs or a merge, as the reference for both: one key for each
  // listed row, then a single sort over all of them.
  std::vector<std::int64_t> expected(ArchiveSortOrder order) const {
    std::vector<std::pair<ArchiveSortKey, std::int64_t>> keyed;
    for (const auto& row : rows) {
      if (!ArchiveListed::isListed(row.kind, row.setRef)) continue;
      ArchiveListRow listRow;
      listRow.row = row;
      if (row.partTotal >= 2 || row.setTotal >= 2) {
        // A lead missing from the table keeps an empty set, which is how the rows skipped in the
        // constructor reach archiveSortKey.
        const auto found = sets.at(0).find(row.number);
        if (found != sets.at(0).end()) listRow.set = found->second;
      }
      keyed.emplace_back(archiveSortKey(listRow, order), row.number);
    }
    // The article number is left out of the comparison on purpose of the stable sort: ties keep
    // the sequence of rows, which equals number order as long as rows ascends by number.
    std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
      if (a.first.key != b.first.key) return a.first.key < b.first.key;
      return compareBytes(a.first.text, b.first.text) < 0;
    });
    std::vector<std::int64_t> numbers;
    for (const auto& [key, number] : keyed) numbers.push_back(number);
    return numbers;
  }

  // Slices of 2000 rows become run-0-1, run-1-2 and so on, each starting where the last ended, so
  // that finishedRuns can link them into a chain.
  std::vector<std::filesystem::path> writeRuns(const std::filesystem::path& folder, ArchiveSortOrder order) const {
    std::vector<std::filesystem::path> runs;
    for (std::size_t first = 0; first < rows.size(); first += 2000) {
      const std::vector<ArchiveRow> slice(rows.begin() + first, rows.begin() + std::min(first + 2000, rows.size()));
      Steps::RunEntries run;
      run.add(order, 0, unitSubBlock(0, ArchiveUnitRows(slice)), sets);
      // Entries are added in row order, and a merge interleaves inputs that are already in order,
      // so each run is sorted before it is encoded.
      run.sort();
      runs.push_back(folder / Steps::runName(first / 2000, first / 2000 + 1));
      test::writeBytes(runs.back(), ArchiveSortRun::encode(order, run.entries, run.texts));
    }
    return runs;
  }
};

// A run sorts into key, text, number, ties included, whatever path it takes: numeric keys
// with every byte varying, keys that share their high bytes, many equal keys, rows not by
// ascending number, and texts.
TEST(ArchiveSortStepsTest, ARunSortsByKeyTextAndNumber) {
  struct Case {
    const char* name;
    std::uint64_t keyMask;   // the key bits that vary
    std::uint64_t keyHigh;   // the bits every key shares
    bool ascendingNumbers;
    bool texts;
  };
  const std::vector<Case> cases{{"every byte", ~std::uint64_t{0}, 0, true, false},
                                {"shared high bytes", 0xFFFFFF, 0x8000000065000000ULL, true, false},
                                {"many ties", 0x3, 0x8000000000000000ULL, true, false},
                                {"numbers not ascending", 0xFF0F, 0, false, false},
                                {"texts", 0x3, 0, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Steps::RunEntries run;
    // A fixed seed makes every case repeatable. It must not be zero, because these shifts and xors
    // would then yield zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    const auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    for (std::int64_t i = 0; i < 5000; ++i) {
      ArchiveSortRunEntry entry;
      // The mask decides how many keys there are: 0x3 leaves four values for 5000 entries, so over
      // a thousand entries share a key and the later criteria have to decide.
      entry.key = c.keyHigh | (next() & c.keyMask);
      // The second form jumps about, giving 1000, 3916, 1829 and so on, yet does not repeat: 5003
      // is prime and larger than the 5000 steps. Distinct numbers leave just one correct order in
      // each case.
      entry.number = c.ascendingNumbers ? 1000 + 3 * i : 1000 + static_cast<std::int64_t>((i * 7919) % 5003);
      entry.cell = static_cast<std::uint32_t>(i % 8);
      if (c.texts) {
        // Texts are empty or one or two equal letters, five possibilities in all. Together with
        // four keys that makes 20 combinations, so many entries match in both key and text.
        const std::string text(static_cast<std::size_t>(next() % 3), static_cast<char>('a' + next() % 2));
        entry.textAt = static_cast<std::uint32_t>(run.texts.size());
        entry.textLen = static_cast<std::uint32_t>(text.size());
        run.texts.insert(run.texts.end(), text.begin(), text.end());
      }
      run.entries.push_back(entry);
    }
    // The copy is taken before run.sort() changes the entries. Its offsets still refer to
    // run.texts, so that buffer must stay in place while the reference is sorted.
    auto want = run.entries;
    const auto* base = run.texts.data();
    std::ranges::stable_sort(want, [base](const ArchiveSortRunEntry& a, const ArchiveSortRunEntry& b) {
      return archiveSortsBefore(a.key, {base + a.textAt, a.textLen}, a.number, b.key, {base + b.textAt, b.textLen},
                                b.number);
    });
    run.sort();
    using Fields = std::tuple<std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, std::uint32_t>;
    // The text offset is part of the comparison, so an entry that picked up another entry's equal
    // text would be noticed.
    const auto fields = [](const std::vector<ArchiveSortRunEntry>& entries) {
      std::vector<Fields> out;
      for (const auto& e : entries) out.emplace_back(e.key, e.number, e.textAt, e.textLen, e.cell);
      return out;
    };
    EXPECT_TRUE(fields(run.entries) == fields(want));
  }
}

// A run makes each poster's key once and reuses it: the entries must be those of a key made
// row by row, for posters that repeat, that differ only in case (equal keys, texts kept
// apart) and for more posters than the run keeps keys of.
TEST(ArchiveSortStepsTest, RunsReusePosterKeysWithoutChangingAnyEntry) {
  const Archive archive;
  std::vector<std::vector<ArchiveRow>> units;
  std::vector<ArchiveRow> repeated = archive.rows;
  // Seven posters each appear in two spellings: every third row is in mixed case and the others
  // are in capitals.
  for (std::size_t i = 0; i < repeated.size(); ++i) {
    const std::string n = std::to_string(i % 7);
    repeated[i].from = i % 3 == 0 ? "Ann " + n + " <ann" + n + "@example.com>" : "ANN " + n + " <ANN" + n + "@EXAMPLE.COM>";
  }
  units.push_back(repeated);
  std::size_t distinct = 0;
  constexpr std::size_t kept = 1000;
  // Each unit lists a row or more: at most as many units as posters wanted.
  ASSERT_TRUE(test::stepUntil([&] { return distinct >= 3 * kept; },
                              [&] {
                                std::vector<ArchiveRow> fresh = archive.rows;
                                // The counter moves on after a listed row, so each listed row gets
                                // a poster of its own, and unlisted rows before it borrow that
                                // name without using one up.
                                for (auto& row : fresh) {
                                  row.from = "poster " + std::to_string(distinct) + " <p" + std::to_string(distinct) +
                                             "@example.org>";
                                  if (ArchiveListed::isListed(row.kind, row.setRef)) ++distinct;
                                }
                                units.push_back(std::move(fresh));
                              },
                              3 * kept, "listed rows of " + std::to_string(3 * kept) + " posters"));
  units.push_back(repeated);  // met again after the kept keys were let go
  for (const auto order : {ArchiveSortOrder::posterName, ArchiveSortOrder::posterEmail}) {
    SCOPED_TRACE(std::string(ArchiveSortOrders::word(order)));
    Steps::RunEntries run;
    // With 3000 fresh posters against a limit of 1000, the kept keys must be let go along the way,
    // and the repeated unit at the end has to have its keys made again.
    run.posterKeysLimit = kept;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> made, wanted;
    for (const auto& rows : units) {
      run.add(order, 0, unitSubBlock(0, ArchiveUnitRows(rows)), archive.sets);
      // The reference makes a key for each listed row directly. Unlisted rows produce no entry, so
      // they must be skipped here too or the two lists would drift apart.
      for (const auto& row : rows) {
        if (!ArchiveListed::isListed(row.kind, row.setRef)) continue;
        const auto key = ArchiveSortKeys::posterKey(row.from, order);
        wanted.emplace_back(key.key, key.text);
      }
    }
    // The run is deliberately left unsorted, so entry i still belongs to the i-th listed row.
    // Texts are compared by content, which leaves the run free to place them where it likes.
    for (const auto& e : run.entries) {
      made.emplace_back(e.key, std::vector<std::uint8_t>(run.texts.begin() + e.textAt,
                                                          run.texts.begin() + e.textAt + e.textLen));
    }
    ASSERT_EQ(made.size(), wanted.size());
    EXPECT_TRUE(made == wanted);
  }
}

TEST(ArchiveSortStepsTest, MergedRunsGiveEveryOrderAsAStableSortByItsKeys) {
  const Archive archive;
  for (const auto order : ArchiveSortOrders::allCases) {
    SCOPED_TRACE(std::string(ArchiveSortOrders::word(order)));
    test::ScratchFolder folder;
    const auto runs = archive.writeRuns(test::dirOf(folder), order);
    const auto url = test::dirOf(folder) / "file.part";
    // Null callbacks mean that nobody can stop the merge and nobody hears of its progress.
    const auto merged = Steps::merge(runs, order, url, 0, 4, {{0, {5, 0}}}, nullptr, nullptr);
    EXPECT_FALSE(merged.paused);
    const ArchiveSortFile file(url);
    const auto expected = archive.expected(order);
    ASSERT_EQ(file.count(), static_cast<std::int64_t>(expected.size()));
    // Guards against a fixture that lists next to nothing, for which any order would pass.
    ASSERT_GT(file.count(), 1000);
    file.checkChunk(0);
    std::vector<std::int64_t> numbers;
    for (std::int64_t i = 0; i < file.count(); ++i) numbers.push_back(file.number(i));
    EXPECT_EQ(numbers, expected);
    // Descending is the same sequence read backwards.
    EXPECT_EQ(std::vector<std::int64_t>(numbers.rbegin(), numbers.rend()),
              std::vector<std::int64_t>(expected.rbegin(), expected.rend()));
  }
}

TEST(ArchiveSortStepsTest, AMergeStopsWhenAskedAndLeavesTheRunsAlone) {
  const Archive archive;
  test::ScratchFolder folder;
  const auto runs = archive.writeRuns(test::dirOf(folder), ArchiveSortOrder::size);
  int asked = 0;
  std::vector<double> progress;
  // The last argument makes the merge ask every 100 entries. The third question is answered with
  // yes, so it stops at 300; progress is reported after the first two questions and not after the
  // one that stops it.
  const auto merged = Steps::merge(
      runs, ArchiveSortOrder::size, test::dirOf(folder) / "file.part", 0, 4, {}, [&] { return ++asked == 3; },
      [&](double share) { progress.push_back(share); }, 100);
  EXPECT_TRUE(merged.paused);
  EXPECT_EQ(merged.entries, 300);
  EXPECT_EQ(progress.size(), 2u);
  // The runs must outlive a pause, as they are what a later merge starts from.
  for (const auto& run : runs) EXPECT_TRUE(std::filesystem::exists(run));
}

TEST(ArchiveSortStepsTest, ADamagedRunIsRemovedBeforeTheMergeFails) {
  const Archive archive;
  test::ScratchFolder folder;
  const auto runs = archive.writeRuns(test::dirOf(folder), ArchiveSortOrder::name);
  // Byte 40 lies beyond the first entry's length field, so the entries still parse and the damage
  // appears at the checksum, after the run has been read through.
  test::flipByte(runs[1], 40);
  const auto error = test::archiveErrorOf([&] {
    Steps::merge(runs, ArchiveSortOrder::name, test::dirOf(folder) / "file.part", 0, 4, {}, nullptr, nullptr);
  });
  EXPECT_EQ(error, ArchiveError::damaged("run-1-2: checksum"));
  EXPECT_FALSE(std::filesystem::exists(runs[1]));
  EXPECT_TRUE(std::filesystem::exists(runs[0]));
  // With run-1-2 gone the chain breaks after 1: run-2-3 no longer has a predecessor, so it is not
  // reported although it was not the damaged one.
  EXPECT_EQ(Steps::finishedRuns(test::dirOf(folder)), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}}));
}

}  // namespace
}  // namespace plimsa
