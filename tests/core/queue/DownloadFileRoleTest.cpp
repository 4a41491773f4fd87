/*
 * Checks how a file name maps to a role and a number, how stored integers read back, how post
 * options combine as bits and how byte counts are worded. The tests share no state and need no
 * order.
 */
#include <gtest/gtest.h>

#include "core/queue/DownloadFileRole.h"
#include "core/queue/PostOptions.h"
#include "core/queue/PostWords.h"

namespace plimsa {
namespace {

using DownloadFileRoles::Classified;

TEST(DownloadFileRoleTest, NamesTellTheRole) {
  // A volume needs digits on both sides of the plus sign, and the digits after it become the
  // number: "vol015+16" gives 16. When either side is missing or not a digit, the name still
  // counts as an index because of its ending.
  const std::vector<std::pair<std::string, Classified>> cases = {
      {"show.par2", {DownloadFileRole::par2Index, 0}},
      {"SHOW.PAR2", {DownloadFileRole::par2Index, 0}},
      {"show.vol00+01.par2", {DownloadFileRole::par2Volume, 1}},
      {"show.vol015+16.PAR2", {DownloadFileRole::par2Volume, 16}},
      {"show.VOL3+120.par2", {DownloadFileRole::par2Volume, 120}},
      {"show.vol+1.par2", {DownloadFileRole::par2Index, 0}},
      {"show.vol1+.par2", {DownloadFileRole::par2Index, 0}},
      {"show.vola+1.par2", {DownloadFileRole::par2Index, 0}},
      {"show.part01.rar", {DownloadFileRole::data, 0}},
      {"par2", {DownloadFileRole::data, 0}},
      {".par2", {DownloadFileRole::par2Index, 0}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(DownloadFileRoles::classify(name), expected) << name;
}

TEST(DownloadFileRoleTest, StoredRolesAndStages) {
  EXPECT_EQ(DownloadFileRoles::fromStored(1), DownloadFileRole::par2Index);
  EXPECT_EQ(DownloadFileRoles::fromStored(2), DownloadFileRole::par2Volume);
  EXPECT_EQ(DownloadFileRoles::fromStored(5), DownloadFileRole::data);
  EXPECT_EQ(PostStages::fromRaw(12), std::nullopt);
}

TEST(PostOptionsTest, RawValues) {
  const auto all = PostOptions::verify() | PostOptions::unpack() | PostOptions::removeArchives() | PostOptions::joinOnly();
  // 15 is binary 1111, so the four options together fill the low four bits.
  EXPECT_EQ(all.raw, 15);
  EXPECT_TRUE(all.contains(PostOptions::unpack()));
  EXPECT_FALSE(PostOptions::unpack().contains(PostOptions::verify()));
  EXPECT_TRUE(PostOptions{}.empty());
}

TEST(PostWordsTest, SizesInBinaryUnits) {
  // The unit follows from the raw bytes before rounding, so 1048575 stays in KB and reads "1024
  // KB". Small sizes, even 0, show as 1 KB.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1 KB"},          {100, "1 KB"},         {10 * 1024, "10 KB"},       {1048575, "1024 KB"},
      {1048576, "1 MB"},    {5 * 1048576 + 600000, "6 MB"}, {1073741823, "1024 MB"}, {1073741824, "1.0 GB"},
      {2147483648, "2.0 GB"}, {3 * 1073741824LL / 2, "1.5 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(PostWords::size(bytes), text) << bytes;
}

}  // namespace
}  // namespace plimsa
