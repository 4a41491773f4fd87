/*
 * Fixes the exact sentence that each kind of PlimsaError shows the user, and that two errors are
 * equal only when both their case and their values agree. The errors come from named factory
 * functions, and the sentence is read through what().
 */
#include "core/base/PlimsaError.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

TEST(PlimsaErrorTest, Sentences) {
  struct Case {
    PlimsaError error;
    const char* sentence;
  };
  // Values go into the sentences as given: a size of -1 is neither refused nor reworded, and the
  // text of invalid stands alone with no prefix.
  const Case cases[] = {
      {PlimsaError::notFound("download"), "Not found: download"},
      {PlimsaError::notFound("group 12"), "Not found: group 12"},
      {PlimsaError::tooLarge(5000000), "Too large to preview (5000000 bytes)."},
      {PlimsaError::tooLarge(-1), "Too large to preview (-1 bytes)."},
      {PlimsaError::undecodable("no yEnc end"), "Could not decode: no yEnc end"},
      {PlimsaError::pathEscapes("../x"), "The file name would leave the download folder: ../x"},
      {PlimsaError::invalid("nothing to download"), "nothing to download"},
      {PlimsaError::pictureTooLarge(120000, 800),
       "This picture is too large to show (120000 x 800 pixels). Press Return to download it."},
      {PlimsaError::notAPicture(), "Preview is only for pictures."},
      {PlimsaError::incomplete(), "The file is not complete, so it cannot be previewed."},
      {PlimsaError::notAShowablePicture(),
       "This file is not a JPEG, PNG, GIF, WebP or BMP picture, so Veldrian does not show it. Press Return to "
       "download it."},
  };
  // EXPECT_STREQ compares the characters; plain equality of two char pointers would compare
  // addresses.
  for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.sentence);
}

TEST(PlimsaErrorTest, EqualityComparesCaseAndValues) {
  EXPECT_NE(PlimsaError::incomplete(), PlimsaError::notAPicture());
  EXPECT_NE(PlimsaError::undecodable("a"), PlimsaError::undecodable("b"));
  EXPECT_EQ(PlimsaError::undecodable("a"), PlimsaError::undecodable("a"));
  // The same two numbers in swapped places: 1 x 2 and 2 x 1 pixels are different errors.
  EXPECT_NE(PlimsaError::pictureTooLarge(1, 2), PlimsaError::pictureTooLarge(2, 1));
  // The text is the same on both sides, so the case alone must tell them apart.
  EXPECT_NE(PlimsaError::notFound("x"), PlimsaError::invalid("x"));
}

}  // namespace
}  // namespace plimsa
