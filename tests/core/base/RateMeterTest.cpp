#include "core/base/RateMeter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace plimsa {
namespace {

const Clock::TimePoint t0 = Clock::TimePoint(1h);

Clock::TimePoint at(double seconds) { return t0 + Clock::seconds(seconds); }

// A count that grows by `step` every `every` seconds after `from`, `steps` times, read at
// each step; the time of the last.
double feed(RateMeter& meter, double from, double every, int steps, std::int64_t step, std::int64_t& count) {
  double last = from;
  for (int i = 1; i <= steps; ++i) {
    last = from + i * every;
    count += step;
    meter.add(at(last), count);
  }
  return last;
}

TEST(RateMeter, MeasuresFromGrowthToGrowthOverTheWindow) {
  struct Case {
    const char* name;
    double every;  // seconds between readings, each with one step
    int steps;
    std::int64_t step;
  };
  // 300,000 bytes a second read finely (the connections' counts) and in the coarse steps of
  // a download list (a part recorded now and then): the same rate, with no saw in between.
  for (const Case& c : {Case{"fine readings", 0.5, 60, 150'000}, Case{"coarse steps", 2.5, 12, 750'000},
                        Case{"frequent small steps", 0.1, 300, 30'000}}) {
    SCOPED_TRACE(c.name);
    RateMeter meter;
    std::int64_t count = 0;
    meter.add(at(0), 0);
    const double last = feed(meter, 0, c.every, c.steps, c.step, count);
    // Between two readings the rate holds: it is measured up to the latest growth.
    for (const double now : {last, last + c.every / 2, last + c.every - 0.01}) {
      EXPECT_NEAR(meter.rate(at(now)), 300'000, 1) << now;
    }
  }
}

TEST(RateMeter, AFirstRateWaitsForHalfASecondOfGrowth) {
  RateMeter meter;
  EXPECT_EQ(meter.rate(at(0)), 0);
  EXPECT_EQ(meter.decaysAt(), std::nullopt);
  meter.add(at(0), 100);
  meter.add(at(0.3), 400);
  EXPECT_EQ(meter.rate(at(0.3)), 0);
  EXPECT_EQ(meter.decaysAt(), std::nullopt);
  meter.add(at(0.5), 600);
  EXPECT_DOUBLE_EQ(meter.rate(at(0.5)), 1000);
  EXPECT_EQ(meter.decaysAt(), at(0.5) + RateMeter::window);
}

TEST(RateMeter, AStallEndsTheRateAfterTheWindowAndIsNotMeasuredAcross) {
  RateMeter meter;
  std::int64_t count = 0;
  meter.add(at(0), 0);
  feed(meter, 0, 0.5, 20, 50'000, count);  // 100,000 a second
  EXPECT_DOUBLE_EQ(meter.rate(at(10)), 100'000);
  // Readings while nothing arrives change nothing until the window has passed.
  for (double s = 10.5; s <= 15; s += 0.5) meter.add(at(s), count);
  EXPECT_DOUBLE_EQ(meter.rate(at(15)), 100'000);
  EXPECT_EQ(meter.decaysAt(), at(15));
  EXPECT_EQ(meter.rate(at(15.01)), 0);
  EXPECT_EQ(meter.rate(at(40)), 0);

  struct Case {
    const char* name;
    bool readDuringStall;  // a reading came shortly before the data resumed
    double firstRate;      // right after the stall
  };
  for (const Case& c : {Case{"read through the stall", true, 400'000}, Case{"no reading in the stall", false, 0}}) {
    SCOPED_TRACE(c.name);
    RateMeter m;
    std::int64_t n = 0;
    m.add(at(0), 0);
    feed(m, 0, 0.5, 20, 50'000, n);
    if (c.readDuringStall) m.add(at(39.5), n);
    n += 200'000;
    m.add(at(40), n);
    EXPECT_DOUBLE_EQ(m.rate(at(40)), c.firstRate) << "the 30 s without data are not in it";
    n += 200'000;
    m.add(at(40.5), n);
    EXPECT_DOUBLE_EQ(m.rate(at(40.5)), 400'000);
  }
}

TEST(RateMeter, ACountThatGoesBackStartsAgain) {
  RateMeter meter;
  meter.add(at(0), 0);
  meter.add(at(1), 1000);
  EXPECT_DOUBLE_EQ(meter.rate(at(1)), 1000);
  meter.add(at(2), 10);
  EXPECT_EQ(meter.rate(at(2)), 0);
  EXPECT_EQ(meter.decaysAt(), std::nullopt);
  meter.add(at(3), 510);
  EXPECT_DOUBLE_EQ(meter.rate(at(3)), 500);
}

TEST(RateMeter, ANewSpeedShowsOnceTheWindowHasPassed) {
  // Read a thousand times a second: the old speed has left the measure within a window and
  // the gap between kept points.
  RateMeter meter;
  std::int64_t count = 0;
  meter.add(at(0), 0);
  feed(meter, 0, 0.001, 50'000, 100, count);   // 100,000 a second
  feed(meter, 50, 0.001, 10'000, 200, count);  // then 200,000
  const double oldest = 5 + 0.45;
  EXPECT_GE(meter.rate(at(60)), (5 * 200'000 + 0.45 * 100'000) / oldest - 1);
  EXPECT_LE(meter.rate(at(60)), 200'000 + 1);
}

}  // namespace
}  // namespace plimsa
