/*
 * Checks how a group and an article number are packed into one negative 64-bit set id and unpacked
 * again, and how raw header bytes become display text. The id cases sit on the edges of the
 * ranges, where a wrong shift or mask would show.
 */
#include "core/archive/read/ArchiveListRow.h"

#include <gtest/gtest.h>

#include <limits>

namespace plimsa {
namespace {

TEST(ArchiveListRowTest, ArchivedSetIDsRoundTripAndNeverMeetLibraryIDs) {
  // The number has 41 bits and the group 21, 62 together, which leaves the two top bits to mark an
  // archived id.
  const std::int64_t maxNumber = (std::int64_t{1} << 41) - 1, maxGroup = (std::int64_t{1} << 21) - 1;
  for (const auto& [group, number] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 0}, {1, 1}, {7, 65'536}, {maxGroup, maxNumber}, {maxGroup, 0}, {0, maxNumber}}) {
    const std::int64_t id = ArchiveListRow::setID(group, number);
    EXPECT_LT(id, 0) << group << " " << number;
    EXPECT_NE(id, ArchiveListRow::unopenable);
    EXPECT_EQ(ArchiveListRow::archiveRef(id), (ArchiveRef{group, number}));
    EXPECT_EQ(ArchiveListRow::number(id), number);
  }
}

TEST(ArchiveListRowTest, OutOfRangeGroupsAndNumbersCannotBeOpened) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // The first two pairs are one past the largest number and the largest group.
  for (const auto& [group, number] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, std::int64_t{1} << 41}, {std::int64_t{1} << 21, 0}, {-1, 5}, {5, -1}, {big, big}}) {
    EXPECT_EQ(ArchiveListRow::setID(group, number), ArchiveListRow::unopenable) << group << " " << number;
  }
  // Library ids, the unopenable id and ids with one top bit only name no archived set.
  for (const std::int64_t id : {std::int64_t{1}, std::int64_t{0}, big, ArchiveListRow::unopenable, std::int64_t{-1} ^ (std::int64_t{1} << 62)}) {
    // The largest value has bit 62 without bit 63, and the xor leaves bit 63 without bit 62.
    EXPECT_EQ(ArchiveListRow::archiveRef(id), std::nullopt) << id;
  }
}

TEST(ArchiveListRowTest, HeaderBytesBecomeCleanText) {
  EXPECT_EQ(archiveHeaderText("=?UTF-8?Q?Caf=C3=A9?= au lait"), "Caf\xC3\xA9 au lait");
  // The tab is dropped, not turned into a space.
  EXPECT_EQ(archiveHeaderText("be\tach"), "beach");
  EXPECT_EQ(archiveCleanText("caf\xE9"), "caf\xEF\xBF\xBD");
  const auto name = archiveSubjectName("\"holiday.part01.rar\" yEnc (1/20)");
  EXPECT_EQ(name.name, "holiday.part01.rar");
  EXPECT_EQ(name.kind, FileKind::archive);
  EXPECT_EQ(archiveSubjectName("no file named here").kind, FileKind::other);
}

}  // namespace
}  // namespace plimsa
