#include "core/base/Error.h"

#include <gtest/gtest.h>

namespace plimsa {

TEST(Error, SentenceIsWhat) {
  Error e("The news server is not running.");
  EXPECT_STREQ(e.what(), "The news server is not running.");
}

// Only a class that says otherwise (a database's, an archive's) means more, or shows another sentence.
TEST(Error, MeansNothingMoreAndShowsItsSentence) {
  const Error e("The news server is not running.");
  EXPECT_EQ(e.meaning(), Error::Meaning::other);
  EXPECT_EQ(e.shownSentence(), "The news server is not running.");
  EXPECT_EQ(Cancelled().meaning(), Error::Meaning::other);
  EXPECT_EQ(TimedOut().shownSentence(), "The operation took too long.");
}

TEST(Error, IsCancelledRecognisesOnlyCancelled) {
  EXPECT_TRUE(isCancelled(std::make_exception_ptr(Cancelled())));
  EXPECT_FALSE(isCancelled(std::make_exception_ptr(TimedOut())));
  EXPECT_FALSE(isCancelled(nullptr));
}

}  // namespace plimsa
