/*
 * Pins the exact wording PostWords gives for sizes and for repair and unpack results, calling its
 * functions directly with ordinary and out-of-range numbers. The tests share no state.
 */
#include "core/queue/PostWords.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

TEST(PostWords, Sizes) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {{0, "1 KB"},          {500, "1 KB"},           {1024, "1 KB"},          {1047552, "1023 KB"},
               {1048576, "1 MB"},    {1073741823, "1024 MB"}, {1073741824, "1.0 GB"}, {-5, "1 KB"}};
  // Anything under 1 KB, zero and negatives included, reads "1 KB". The unit is chosen before
  // rounding: 1073741823 is one byte short of 1 GB, so it stays in MB and rounds to "1024 MB".
  for (const auto& c : cases) EXPECT_EQ(PostWords::size(c.bytes), c.text) << c.bytes;
}

TEST(PostWords, RepairSentences) {
  EXPECT_EQ(PostWords::notEnoughBlocks(1), "Repair is not possible: 1 more repair block is needed than this post has.");
  // A negative count is shown as 0, which takes the plural.
  EXPECT_EQ(PostWords::notEnoughBlocks(-2), "Repair is not possible: 0 more repair blocks are needed than this post has.");
  // The rest is worked out from the two counts: 6 - 5 = 1 gives "the other is", 8 - 5 = 3 gives
  // "the other 3 are".
  EXPECT_EQ(PostWords::checkedSome(5, 6),
            "Checked 5 of the 6 files the repair set lists; the other is not part of this download");
  EXPECT_EQ(PostWords::checkedSome(5, 8),
            "Checked 5 of the 8 files the repair set lists; the other 3 are not part of this download");
  EXPECT_EQ(PostWords::repairedNote(0), "repaired 0 files");
  EXPECT_EQ(PostWords::folderRepairedNote(2, 2, 0), "repaired 2 files; the damaged ones are in the Trash");
  EXPECT_EQ(PostWords::folderRepairedNote(1, 0, 1), "repaired 1 file; the damaged one was kept as \u201Cname (2)\u201D");
  // With 0 for both later counts, the clause after the semicolon is left out.
  EXPECT_EQ(PostWords::folderRepairedNote(3, 0, 0), "repaired 3 files");
  EXPECT_EQ(PostWords::repairCannotRead("a.bin"), "\u201Ca.bin\u201D could not be read, so nothing was repaired.");
}

}  // namespace
}  // namespace plimsa

namespace plimsa {
namespace {

TEST(PostWordsTest, SentencesFromPieces) {
  // The blank piece is skipped; the others get a capital and a full stop.
  EXPECT_EQ(PostWords::sentence({"repaired 2 files", "  \t", "unpacked into \u201CHoliday\u201D"}),
            "Repaired 2 files. Unpacked into \u201CHoliday\u201D.");
  // Nothing but blank pieces gives no value, not an empty text.
  EXPECT_EQ(PostWords::sentence({" ", ""}), std::nullopt);
  EXPECT_EQ(PostWords::sentence({"wait\u2026"}), "Wait\u2026.");
  EXPECT_EQ(PostWords::sentence({"really?"}), "Really?");
  // The capital of this letter is two letters long, so the text can grow.
  EXPECT_EQ(PostWords::sentence({"\u00DFtrasse"}), "SStrasse.");
}

TEST(PostWordsTest, UnpackTexts) {
  // Parts count from 1, so 0 is raised to 1.
  EXPECT_EQ(PostWords::archiveIncomplete(0), "The archive is not complete: part 1 is missing.");
  EXPECT_EQ(PostWords::archiveIncomplete(7), "The archive is not complete: part 7 is missing.");
  EXPECT_EQ(PostWords::damagedNoRepairFiles(-3), "0 files are damaged and there are no repair files.");
  EXPECT_EQ(PostWords::unpackedSeveralNote(1), "unpacked 1 archives");
  EXPECT_EQ(PostWords::keptWholeFiles(1, "x"), "The 1 whole file in it is in \u201Cx\u201D. The archive files are kept.");
  EXPECT_EQ(PostWords::noRoomToUnpack(2048, 1024), "Not enough room on the disk to unpack: 2 KB needed, 1 KB free.");
}

}  // namespace
}  // namespace plimsa
