// SyntheticStream: computed overview lines, counts of files and sets, and a group of a
// billion articles served without building it.
#include "testsupport/SyntheticStream.h"

#include "testsupport/Synthetic.h"
#include "tests/testsupport/ServerFixture.h"
#include "tests/testsupport/TestHelpers.h"
#include "support/Sanitized.h"

#include <gmock/gmock.h>


namespace plimsa::testsupport::test {
namespace {

TEST(SyntheticStream, LineOfAPartInTheMiddleOfASet) {
  const SyntheticStream stream{"big", 1000, 100, 5, 4, 1767225600};
  const auto line = stream.line(1027);
  ASSERT_TRUE(line);
  const std::string subject = "Big post 1 [2/4] - \"big.1.part02.rar\" yEnc (3/5)";
  const std::string poster = std::string("poster1@") + SyntheticStream::posterDomain + " (Poster 1)";
  EXPECT_EQ(text(*line), "1027\t" + subject + "\t" + poster + "\t" +
                             Synthetic::rfcDate(1767225600 + 54) + "\t<s1027@" +
                             SyntheticStream::messageIDDomain + ">\t\t750000\t5769");
}

TEST(SyntheticStream, NothingOutsideTheStream) {
  const SyntheticStream stream{"big", 1000, 100, 5, 4, 0};
  EXPECT_FALSE(stream.line(999));
  EXPECT_FALSE(stream.line(1100));
  EXPECT_TRUE(stream.line(1099));
  const SyntheticStream edge{"edge", INT64_MAX - 1, 10, 1, 1, 0};
  EXPECT_TRUE(edge.line(INT64_MAX));
  EXPECT_FALSE(edge.line(INT64_MAX - 2));
  EXPECT_EQ(edge.group().high, INT64_MAX) << "held within range, not wrapped";
  EXPECT_EQ((SyntheticStream{"e", 5, 0, 1, 1, 0}.group().high), 4);
}

TEST(SyntheticStream, FilesAndSetsRoundUp) {
  EXPECT_EQ((SyntheticStream{"s", 1, 101, 5, 4, 0}.files()), 21);
  EXPECT_EQ((SyntheticStream{"s", 1, 101, 5, 4, 0}.sets()), 6);
  EXPECT_EQ((SyntheticStream{"s", 1, 0, 5, 4, 0}.files()), 0);
  EXPECT_EQ((SyntheticStream{"s", 1, 10, 0, 0, 0}.files()), 10) << "sizes below 1 taken as 1";
  const SyntheticStream twoDigits{"s", 1, 1000, 1, 12, 0};
  EXPECT_THAT(text(*twoDigits.line(11)), ::testing::HasSubstr("big.0.part11.rar"));
  EXPECT_THAT(text(*twoDigits.line(9)), ::testing::HasSubstr("big.0.part09.rar"));
}

using SyntheticStreamServed = ServerFixture;

TEST_F(SyntheticStreamServed, BillionArticleGroupAnswersWindowsInLittleMemory) {
  const SyntheticStream stream{"huge", 1, 1000000000, 40, 25, 1767225600};
  const std::size_t before = residentBytes();
  server.addGroup(stream.group());
  auto client = connect();
  EXPECT_EQ(ask(*client, "GROUP huge"), "211 1000000000 1 1000000000 huge");
  for (std::int64_t first : {1LL, 500000000LL, 999999000LL}) {
    EXPECT_EQ(ask(*client, "XOVER " + std::to_string(first) + "-" + std::to_string(first + 999)),
              "224 Overview information follows");
    auto block = client->block();
    ASSERT_TRUE(block);
    EXPECT_EQ(std::count(block->begin(), block->end(), '\n'), 1000);
    EXPECT_THAT(*block, ::testing::StartsWith(text(*stream.line(first))));
  }
  EXPECT_EQ(ask(*client, "OVER 1000000000-"), "224 Overview information follows");
  EXPECT_EQ(client->block(), text(*stream.line(1000000000)) + "\n");
  EXPECT_EQ(ask(*client, "BODY <s5@stream.veldrian.invalid>"), "430 No such article");
  // A built group would take tens of gigabytes; the computed one takes nothing to speak of.
  if (!plimsa::test::sanitized) EXPECT_LT(residentBytes(), before + 64 * 1024 * 1024);
}

}  // namespace
}  // namespace plimsa::testsupport::test
