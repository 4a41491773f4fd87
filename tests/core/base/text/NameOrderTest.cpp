// The order of names as a file manager lists them.
#include "core/base/text/NameOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace plimsa {
namespace {

TEST(NameOrderTest, CaseIsIgnoredAndDigitRunsCompareByValue) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Digit runs compare as numbers, so 2 sorts before 10 and 007 equals 7. Equal here means a
  // result of 0, not identical bytes.
  const Case cases[] = {
      {"Disc 2", "Disc 10", -1},    {"disc 10", "Disc 2", 1},     {"Holiday", "holiday", 0},
      {"HOLIDAY", "holiday", 0},    {"a", "B", -1},               {"File 007", "File 7", 0},
      {"Show.S01E09", "Show.S01E10", -1}, {"", "a", -1},          {"e", "\u00E9", -1},
      {"\xFF", "\xFF", 0},          {"abc", "abd", -1},
  };
  for (const auto& c : cases) {
    const int got = NameOrder::compare(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so the test relies on its sign and not on its size.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    const int back = NameOrder::compare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(NameOrderTest, ASortReadsLikeAFileManagerOnEveryThread) {
  const std::vector<std::string> expected = {"img1.jpg", "IMG2.jpg", "img10.jpg", "img20.jpg", "Zebra"};
  // One list per thread, built before the threads start, since each holds a reference to its
  // element. No two names compare equal, so the unstable std::sort has just one right answer.
  std::vector<std::vector<std::string>> sorted(3, {"img20.jpg", "Zebra", "img10.jpg", "IMG2.jpg", "img1.jpg"});
  std::vector<std::thread> threads;
  for (auto& names : sorted) {
    threads.emplace_back([&names] { std::sort(names.begin(), names.end(), NameOrder::before); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& names : sorted) EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace plimsa
