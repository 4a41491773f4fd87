#include "core/base/Error.h"

#include <gtest/gtest.h>

namespace plimsa {

TEST(Error, SentenceIsWhat) {
  Error e("The news server is not running.");
  EXPECT_STREQ(e.what(), "The news server is not running.");
}

TEST(Error, IsCancelledRecognisesOnlyCancelled) {
  EXPECT_TRUE(isCancelled(std::make_exception_ptr(Cancelled())));
  EXPECT_FALSE(isCancelled(std::make_exception_ptr(TimedOut())));
  EXPECT_FALSE(isCancelled(nullptr));
}

}  // namespace plimsa
