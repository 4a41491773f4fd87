/*
 * Checks the deadline for a silent connection, learnt from the waits for first bytes. It is the
 * 95th percentile times the factor, held between floor and cap; with fewer than eight waits there
 * is no percentile and the cap applies.
 */
#include "core/refresh/tuning/SilenceDeadline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plimsa {
namespace {

SilenceDeadline withWaits(std::vector<double> waits) {
  SilenceDeadline deadline(15, 45, 4);
  for (double w : waits) deadline.noteFirstBytes(w);
  return deadline;
}

TEST(SilenceDeadline, LearnsFromTheFirstByteWaits) {
  const struct {
    std::vector<double> waits;
    double seconds;
  } cases[] = {
      {{}, 45},
      {std::vector<double>(7, 1.0), 45},   // fewer than eight: the cap
      {std::vector<double>(8, 1.0), 15},   // 4 x 1 raised to the floor
      {std::vector<double>(20, 10.0), 40},
      {std::vector<double>(20, 20.0), 45},  // 80 held to the cap
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(withWaits(c.waits).seconds(), c.seconds) << c.waits.size();
}

TEST(SilenceDeadline, TheNinetyFifthPercentileIsTheNineteenthOfTwenty) {
  std::vector<double> waits;
  // Pushed in descending order, so 19 comes out only if the percentile sorts: 0.95 x 20 = 19, the
  // nineteenth smallest.
  for (int i = 20; i >= 1; --i) waits.push_back(i);
  EXPECT_EQ(withWaits(waits).p95(), 19.0);
  EXPECT_EQ(withWaits(std::vector<double>(7, 1.0)).p95(), std::nullopt);
}

TEST(SilenceDeadline, KeepsTheLast64WaitsAndDropsBadOnes) {
  SilenceDeadline deadline(15, 45, 4);
  deadline.noteFirstBytes(100);
  for (int i = 0; i < 64; ++i) deadline.noteFirstBytes(1);
  ASSERT_EQ(deadline.waits.size(), 64u);
  EXPECT_EQ(deadline.waits.front(), 1);  // the 65th wait dropped the first
  // Bad waits must not push good ones out of the 64 kept. Zero is a valid wait and goes in.
  for (double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) deadline.noteFirstBytes(bad);
  EXPECT_EQ(deadline.waits.size(), 64u);
  deadline.noteFirstBytes(0);
  EXPECT_EQ(deadline.waits.back(), 0);
}

TEST(SilenceDeadline, SettingsAreHeldToSaneLeastValues) {
  const SilenceDeadline low(0, -1, 0.5);
  EXPECT_EQ(low.floor, 0.01);
  EXPECT_EQ(low.cap, 0.01);
  EXPECT_EQ(low.factor, 1);
  const SilenceDeadline nan(std::nan(""), std::nan(""), std::nan(""));
  EXPECT_EQ(nan.floor, 0.01);
  EXPECT_EQ(nan.cap, 0.01);
  EXPECT_EQ(nan.factor, 1);
  // A floor above the cap never lifts the deadline over the cap.
  SilenceDeadline upsideDown(60, 30, 4);
  // 4 x 0.1 = 0.4 is raised to the floor of 60, then held to 30: the cap has the last word.
  for (int i = 0; i < 8; ++i) upsideDown.noteFirstBytes(0.1);
  EXPECT_EQ(upsideDown.seconds(), 30);
}

}  // namespace
}  // namespace plimsa
