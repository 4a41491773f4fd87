/*
 * Checks the two working files of a sort, the plan that records blocks with their fingerprints and
 * the run that holds sorted entries, by writing them, reading them back and damaging them byte by
 * byte. The two fail differently: an unusable plan simply reads as no plan, while a run throws an
 * error naming the file and the reason. A run is read as a stream, so its checksum is settled
 * after the last entry has been handed out. A last test reads stored sample files of the sort
 * file, plan and run formats.
 */
#include "core/archive/order/ArchiveSortRun.h"

#include <gtest/gtest.h>

#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/order/ArchiveSortPlan.h"
#include "core/base/CRC32.h"
#include "support/BuildPaths.h"
#include "support/ScratchFolder.h"
#include "SortFileKit.h"

namespace plimsa {
namespace {

using test::archiveErrorOf;

TEST(ArchiveSortPlanTest, PlansRoundTripAndAnythingElseIsNoPlan) {
  test::ScratchFolder folder;
  // A negative id is included so that the sign has to survive the round trip.
  const ArchiveSortPlan::Blocks blocks{{4, {0xAABBCCDD, 1}}, {9, {7, 0}}, {-3, {0, 0}}};
  EXPECT_EQ(ArchiveSortPlan::read(test::dirOf(folder), ArchiveSortOrder::size), std::nullopt);  // missing
  ArchiveSortPlan::write(test::dirOf(folder), ArchiveSortOrder::size, blocks);
  // A plan is a 14-byte head, 16 bytes for each block and a 4-byte CRC, here 18 + 48 = 66 bytes.
  EXPECT_EQ(test::fileBytes(test::dirOf(folder) / "plan").size(), 18u + 16 * blocks.size());
  EXPECT_EQ(ArchiveSortPlan::read(test::dirOf(folder), ArchiveSortOrder::size), blocks);
  EXPECT_EQ(ArchiveSortPlan::read(test::dirOf(folder), ArchiveSortOrder::date), std::nullopt);  // another order
  // A plan with no blocks is still a plan: it must come back as an empty list and not as nullopt,
  // which stands for no plan.
  ArchiveSortPlan::write(test::dirOf(folder), ArchiveSortOrder::size, {});
  EXPECT_EQ(ArchiveSortPlan::read(test::dirOf(folder), ArchiveSortOrder::size), ArchiveSortPlan::Blocks{});

  const auto good = ArchiveSortPlan::encode(ArchiveSortOrder::name, blocks);
  EXPECT_EQ(ArchiveSortPlan::decode(good, ArchiveSortOrder::name), blocks);
  // A count that disagrees with the size, even under a good CRC, is no plan.
  auto wrongCount = good;
  // The old CRC comes off, the count's low byte at offset 6 drops from 3 to 2 while three records
  // remain, and a fresh CRC goes on. The count check is then the one thing left to reject it.
  wrongCount.resize(wrongCount.size() - 4);
  wrongCount[6] = 2;
  const auto crc = CRC32::checksumBytes(wrongCount);
  // The CRC is stored with its lowest byte first.
  for (int i = 0; i < 4; ++i) wrongCount.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  EXPECT_EQ(ArchiveSortPlan::decode(wrongCount, ArchiveSortOrder::name), std::nullopt);
  auto flipped = good;
  // Byte 20 lies in the first record, and the CRC is left as it was, so this one is caught by the
  // checksum.
  flipped[20] ^= 1;
  EXPECT_EQ(ArchiveSortPlan::decode(flipped, ArchiveSortOrder::name), std::nullopt);
  // One byte less than the smallest plan, a 14-byte head and a 4-byte CRC.
  EXPECT_EQ(ArchiveSortPlan::decode(std::vector<std::uint8_t>(good.begin(), good.begin() + 17), ArchiveSortOrder::name),
            std::nullopt);
  // With the head alone, the low byte still says 3 and the top byte becomes 0x7F, so the count is
  // 0x7F00000000000003. Sixteen times that does not fit in 64 bits, and the size check must not be
  // fooled by the wrapped product.
  auto huge = std::vector<std::uint8_t>(good.begin(), good.begin() + 14);
  huge[13] = 0x7F;  // a count whose size would wrap
  const auto hugeCrc = CRC32::checksumBytes(huge);
  for (int i = 0; i < 4; ++i) huge.push_back(static_cast<std::uint8_t>(hugeCrc >> (8 * i)));
  EXPECT_EQ(ArchiveSortPlan::decode(huge, ArchiveSortOrder::name), std::nullopt);
}

// Entries do not own their text: each holds an offset and a length into the shared texts buffer,
// which must travel with them.
struct RunCase {
  ArchiveSortOrder order;
  std::vector<ArchiveSortRunEntry> entries;
  std::vector<std::uint8_t> texts;
};

// The key is the plain index and not the first bytes of the text, so a round trip shows that the
// format stores both as given. Texts repeat after 50 entries and vary between 8 and 9 bytes, which
// keeps entry sizes uneven.
RunCase textRun(std::size_t count) {
  RunCase run{ArchiveSortOrder::posterName, {}, {}};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = "poster-" + std::to_string(i % 50);
    run.entries.push_back({i, static_cast<std::int64_t>(i) * 2, static_cast<std::uint32_t>(run.texts.size()),
                           static_cast<std::uint32_t>(text.size()), static_cast<std::uint8_t>(i % 8)});
    run.texts.insert(run.texts.end(), text.begin(), text.end());
  }
  return run;
}

// Numbers run downwards from 0 into the negatives, so their sign is covered too.
RunCase numericRun(std::size_t count) {
  RunCase run{ArchiveSortOrder::date, {}, {}};
  for (std::size_t i = 0; i < count; ++i) run.entries.push_back({i * 3, -static_cast<std::int64_t>(i), 0, 0, 5});
  return run;
}

TEST(ArchiveSortRunTest, RunsRoundTripAcrossBufferRefills) {
  test::ScratchFolder folder;
  // 40000 text entries are more than one 256 KiB buffer; an empty run is a head and a CRC.
  for (const auto& run : {numericRun(0), numericRun(20000), textRun(40000), textRun(1)}) {
    const auto url = test::dirOf(folder) / "run-0-1";
    test::writeBytes(url, ArchiveSortRun::encode(run.order, run.entries, run.texts));
    ArchiveSortRunReader reader(url, run.order);
    EXPECT_EQ(reader.count(), static_cast<std::int64_t>(run.entries.size()));
    for (const auto& e : run.entries) {
      ASSERT_TRUE(reader.next());
      ASSERT_EQ(reader.key(), e.key);
      ASSERT_EQ(reader.number(), e.number);
      ASSERT_EQ(reader.cell(), e.cell);
      const std::vector<std::uint8_t> text(run.texts.begin() + e.textAt, run.texts.begin() + e.textAt + e.textLen);
      ASSERT_EQ(reader.text(), text);
    }
    EXPECT_FALSE(reader.next());
  }
}

TEST(ArchiveSortRunTest, DamagedRunsFailWithTheirReason) {
  test::ScratchFolder folder;
  const auto url = test::dirOf(folder) / "run-3-7";
  const auto run = textRun(30);
  const auto good = ArchiveSortRun::encode(run.order, run.entries, run.texts);

  // The reader is built inside the lambda because some damage is reported by the constructor and
  // some by next(); both have to reach archiveErrorOf.
  const auto readAll = [&](ArchiveSortOrder order) {
    ArchiveSortRunReader reader(url, order);
    while (reader.next()) {
    }
  };
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    ArchiveSortOrder order;
    std::string text;
  };
  auto badCrc = good;
  badCrc[40] ^= 0x01;  // a key byte: only the end finds out
  auto extra = good;
  // The stray zero goes between the last entry and the CRC. The count is still 30, so every entry
  // reads well and the surplus surfaces as a checksum error.
  extra.insert(extra.end() - 4, 0);
  // The cut file ends at 44 bytes: the head, the first entry of 29 bytes and one byte of the
  // second. The 17-byte file cannot even hold a head and a CRC.
  const std::vector<Case> cases{
      {"crc", badCrc, run.order, "run-3-7: checksum"},
      {"trailing bytes", extra, run.order, "run-3-7: checksum"},
      {"cut in an entry", {good.begin(), good.begin() + 14 + 30}, run.order, "run-3-7: cut short"},
      {"too short", {good.begin(), good.begin() + 17}, run.order, "run-3-7: too short"},
      {"another order", good, ArchiveSortOrder::posterEmail, "run-3-7: not a run"},
  };
  for (const auto& c : cases) {
    test::writeBytes(url, c.bytes);
    EXPECT_EQ(archiveErrorOf([&] { readAll(c.order); }), ArchiveError::damaged(c.text)) << c.name;
  }

  // The bad CRC shows only once every entry has been taken.
  test::writeBytes(url, badCrc);
  // Whatever a caller makes of the entries is provisional until next() has returned false; a merge
  // must not publish its result before that.
  ArchiveSortRunReader reader(url, run.order);
  for (std::size_t i = 0; i < run.entries.size(); ++i) ASSERT_TRUE(reader.next());
  EXPECT_EQ(archiveErrorOf([&] { reader.next(); }), ArchiveError::damaged("run-3-7: checksum"));

  // A file that cannot be opened is a different error from damage, and its text gives the file
  // name without the folder.
  const auto missing = archiveErrorOf([&] { ArchiveSortRunReader r(test::dirOf(folder) / "run-9-10", run.order); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text(), "open run-9-10");
}

TEST(ArchiveSortRunTest, AHugeTextLengthIsDamageNotAnAllocation) {
  test::ScratchFolder folder;
  const auto url = test::dirOf(folder) / "run-0-1";
  const auto run = textRun(2);
  auto bytes = ArchiveSortRun::encode(run.order, run.entries, run.texts);
  // The head takes 14 bytes, and 17 more precede the length field, whose highest byte is its
  // fourth. The length of 8 turns into 0x7F000008, about two billion, which the reader has to
  // refuse as more than the file holds.
  bytes[14 + 17 + 3] = 0x7F;  // first entry's text length
  test::writeBytes(url, bytes);
  ArchiveSortRunReader reader(url, run.order);
  EXPECT_EQ(archiveErrorOf([&] { reader.next(); }), ArchiveError::damaged("run-0-1: cut short"));
}

}  // namespace
}  // namespace plimsa

namespace plimsa {
namespace {

// The fuzz seeds were written by a separate script from the byte layouts alone: reading
// them checks the layouts against a second writer.
TEST(ArchiveSortFormatsTest, FilesWrittenByAnotherWriterRead) {
  const std::filesystem::path seeds = std::filesystem::path(plimsa::test::sourceDir()) / "tests/fuzz/corpus/ArchiveSortFiles";
  const ArchiveSortFile sorted(seeds / "sort-date");
  EXPECT_EQ(sorted.order(), ArchiveSortOrder::date);
  ASSERT_EQ(sorted.count(), 3);
  sorted.checkChunk(0);
  EXPECT_EQ(sorted.number(1), 103);
  EXPECT_EQ(sorted.key(2), 8u);
  EXPECT_EQ(sorted.flags(2), 0x08 | 5);
  // The eight counts add up to the three entries: two in cell 1 and one in cell 5.
  EXPECT_EQ(sorted.cellCounts(0), (std::array<std::uint32_t, 8>{0, 2, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(sorted.fingerprints().at(0), (ArchiveSortFile::Fingerprint{11, 0}));
  EXPECT_EQ(ArchiveSortFile(seeds / "sort-empty").count(), 0);

  // The four bytes of 0xAABBCCDD all differ, so reading them in the wrong order could not go
  // unnoticed.
  EXPECT_EQ(ArchiveSortPlan::decode(test::fileBytes(seeds / "plan-size"), ArchiveSortOrder::size),
            (ArchiveSortPlan::Blocks{{4, {0xAABBCCDD, 1}}, {9, {7, 0}}}));
  ArchiveSortRunReader run(seeds / "run-name", ArchiveSortOrder::name);
  ASSERT_TRUE(run.next());
  EXPECT_EQ(run.number(), 3);
  ASSERT_TRUE(run.next());
  // Ten bytes are more than the 64-bit key can carry, so the text must come from its own field.
  EXPECT_EQ(run.text(), std::vector<std::uint8_t>({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}));
  EXPECT_FALSE(run.next());
}

}  // namespace
}  // namespace plimsa
