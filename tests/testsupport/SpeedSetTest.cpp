/*
 * Checks the synthetic set of equal-sized yEnc articles: its counts, names and message-ids, the
 * bodies it serves and its overview lines. Files are numbered from 0 in calls and parts from 1,
 * while the names and subjects show both from 1. Each part carries the same block, so one block
 * and its checksum are enough to verify any part.
 */
#include <gtest/gtest.h>

#include "core/base/CRC32.h"
#include "core/download/YEnc.h"
#include "testsupport/SpeedSet.h"

namespace plimsa::testsupport {
namespace {

TEST(SpeedSetTest, CountsNamesAndIds) {
  // Counts and sizes below 1 are raised to 1, which leaves a single article at base.
  const SpeedSet tiny(0, -3, 0, 1);
  EXPECT_EQ(tiny.files(), 1);
  EXPECT_EQ(tiny.partsPerFile(), 1);
  EXPECT_EQ(tiny.partSize(), 1);
  EXPECT_EQ(tiny.parts(), 1);
  EXPECT_TRUE(tiny.overviewLine(tiny.base()));
  EXPECT_FALSE(tiny.overviewLine(tiny.base() + 1));

  const SpeedSet set(3, 4, 1000, 7);
  EXPECT_EQ(set.fileName(0), "speed.f0001.bin");
  // The number is the index plus one, padded to four digits but not cut to them. The name is
  // formed even for an index beyond the set's three files.
  EXPECT_EQ(set.fileName(9999), "speed.f10000.bin");
  EXPECT_EQ(set.fileSize(), 4000);
  EXPECT_EQ(set.totalBytes(), 12000);
  const auto id = set.messageID(2, 4);
  EXPECT_EQ(set.parse(id), std::make_pair(std::int64_t{2}, std::int64_t{4}));
  const std::string domain = std::string("@") + SpeedSet::domain;
  // Empty pieces around an x are skipped, so a doubled or leading x still gives two numbers.
  EXPECT_EQ(set.parse("sp1xx3" + domain), std::make_pair(std::int64_t{1}, std::int64_t{3}));
  EXPECT_EQ(set.parse("spx1x3" + domain), std::make_pair(std::int64_t{1}, std::int64_t{3}));
  // In turn: part 0 and part 5 of four, file 3 where the last is 2, three numbers, and one number.
  for (const std::string bad : {"sp1x0", "sp1x5", "sp3x1", "sp1x2x3", "sp1"}) EXPECT_FALSE(set.parse(bad + domain)) << bad;
  EXPECT_FALSE(set.parse("<" + id + ">"));
  EXPECT_FALSE(set.answer("other@example.com"));
}

TEST(SpeedSetTest, EveryPartDecodesToTheBlock) {
  const SpeedSet set(2, 3, 5000, 11);
  for (std::int64_t file = 0; file < 2; ++file) {
    for (std::int64_t part = 1; part <= 3; ++part) {
      const auto wire = set.wire(file, part);
      // The wire form after the status line, up to the end line, is what a client decodes.
      const auto start = std::find(wire.begin(), wire.end(), '\n') + 1;
      // The 3 bytes taken off the end are the closing line, a dot with CR LF.
      const auto part_ = YEnc::decodeBuffer(&*start, wire.end() - start - 3);
      EXPECT_EQ(part_.data, set.block());
      EXPECT_TRUE(part_.ok());
      EXPECT_EQ(part_.expectedCRC, set.blockCRC());
      EXPECT_EQ(part_.name, set.fileName(file));
      // The yEnc begin offset counts from 1, so part 2 starts at 5001.
      EXPECT_EQ(part_.begin, (part - 1) * 5000 + 1);
      EXPECT_EQ(YEnc::decode(set.body(file, part)).data, set.block());
    }
  }
  // A whole file is the block repeated once for each of its three parts, and the file checksum
  // must cover that repetition.
  std::vector<std::uint8_t> whole;
  for (int i = 0; i < 3; ++i) whole.insert(whole.end(), set.block().begin(), set.block().end());
  EXPECT_EQ(set.fileCRC(), CRC32::checksum(whole));
}

TEST(SpeedSetTest, OverviewLinesStateOneByteCount) {
  const SpeedSet set(2, 12, 3000, 3, "alt.binaries.speed", 100);
  const auto first = set.overviewLine(100);
  // Two files of 12 parts from base 100 take the numbers 100 to 123.
  const auto last = set.overviewLine(123);
  ASSERT_TRUE(first && last);
  const std::string bytes = std::to_string(set.articleBytes());
  const std::string lastText(last->begin(), last->end());
  // The tabs on both sides make the count match a whole field, not digits inside a longer number.
  EXPECT_NE(lastText.find("\t" + bytes + "\t"), std::string::npos);
  EXPECT_NE(lastText.find("Speed [2/2] - \"speed.f0002.bin\" yEnc (12/12)"), std::string::npos);
  EXPECT_FALSE(set.overviewLine(99));
  EXPECT_FALSE(set.overviewLine(124));
}

}  // namespace
}  // namespace plimsa::testsupport
