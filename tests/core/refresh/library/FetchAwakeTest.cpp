/*
 * Feeds hand-made progress reports to a FetchAwake and checks, at a logind double on a private
 * bus, when the idle lock is taken and released. A report takes the lock once the total is high
 * enough and the user's switch is on; a report with the switch off, end() or destruction gives it
 * back. Runs share the switch and a counter of holds.
 */
#include "core/refresh/library/FetchAwake.h"

#include <gtest/gtest.h>

#include "support/LogindDouble.h"
#include "support/PrivateBus.h"

namespace plimsa {
namespace {

using test::LogindDouble;
using test::PrivateBus;

HeaderProgress progress(HeaderProgress::Phase phase, std::int64_t total) {
  HeaderProgress p;
  p.phase = std::move(phase);
  p.total = total;
  return p;
}

class FetchAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << bus.problem();
    ASSERT_TRUE(logind.ready());
  }
  // Each run gets an AwakeHold of its own but shares the fixture's switch and counter, so two runs
  // can be counted together.
  std::unique_ptr<FetchAwake> run() {
    return std::make_unique<FetchAwake>(keepAwake, holds, std::make_unique<AwakeHold>(bus.address()));
  }
  long holding() const { return holds->get(); }

  // Declared before logind, whose initializer needs the bus address.
  PrivateBus bus;
  LogindDouble logind{bus.address()};
  std::shared_ptr<LockedFlag> keepAwake = std::make_shared<LockedFlag>(true);
  std::shared_ptr<LockedCounter> holds = std::make_shared<LockedCounter>(0);
};

TEST_F(FetchAwakeTest, HoldsWhileALongFetchRunsAndLetsGoWhenItEnds) {
  auto awake = run();
  // A total of exactly 200000 is not yet long; one more takes the lock.
  awake->report(progress(HeaderProgress::Phase::running(), 200000));
  EXPECT_FALSE(awake->held());
  EXPECT_TRUE(logind.calls().empty());

  awake->report(progress(HeaderProgress::Phase::running(), 200001));
  EXPECT_TRUE(awake->held());
  EXPECT_EQ(holding(), 1);
  ASSERT_EQ(logind.calls(),
            (std::vector<LogindDouble::Call>{{"idle", "Veldrian", "Veldrian is fetching headers", "block"}}));

  // Later reports while headers are fetched keep the one lock.
  awake->report(progress(HeaderProgress::Phase::running(), 300000));
  // A finished phase alone does not release: only end() does here.
  awake->report(progress(HeaderProgress::Phase::finished(), 300000));
  EXPECT_TRUE(awake->held());
  EXPECT_EQ(logind.calls().size(), 1u);
  EXPECT_EQ(holding(), 1);

  awake->end();
  EXPECT_FALSE(awake->held());
  EXPECT_EQ(holding(), 0);
  EXPECT_TRUE(logind.released(0));
  // A second end() must not count down again, or the counter would fall to -1.
  awake->end();
  EXPECT_EQ(holding(), 0);
}

TEST_F(FetchAwakeTest, TheUsersSwitchLetsGoAndTakesAgain) {
  auto awake = run();
  awake->report(progress(HeaderProgress::Phase::running(), 500000));
  ASSERT_TRUE(awake->held());
  // Setting the switch does nothing by itself here; the next report acts on it.
  keepAwake->set(false);
  awake->report(progress(HeaderProgress::Phase::running(), 500000));
  EXPECT_FALSE(awake->held());
  EXPECT_EQ(holding(), 0);
  EXPECT_TRUE(logind.released(0));
  keepAwake->set(true);
  awake->report(progress(HeaderProgress::Phase::running(), 500000));
  EXPECT_TRUE(awake->held());
  EXPECT_EQ(holding(), 1);
}

TEST_F(FetchAwakeTest, EveryWayOutLetsGo) {
  {
    // No end() in this scope: the destructor has to release the lock and count down.
    auto awake = run();
    awake->report(progress(HeaderProgress::Phase::running(), 500000));
    ASSERT_EQ(holding(), 1);
  }
  EXPECT_EQ(holding(), 0);
  EXPECT_TRUE(logind.released(0));
}

TEST_F(FetchAwakeTest, TwoRunsCountTwoHolds) {
  auto first = run();
  auto second = run();
  first->report(progress(HeaderProgress::Phase::running(), 500000));
  second->report(progress(HeaderProgress::Phase::running(), 500000));
  EXPECT_EQ(holding(), 2);
  first->end();
  EXPECT_EQ(holding(), 1);
  second.reset();
  EXPECT_EQ(holding(), 0);
}

TEST(FetchAwake, WithoutLogindNothingIsHeldOrCounted) {
  // No LogindDouble joins this bus, so the lock cannot be had and the counter must stay at 0, even
  // after end().
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.problem();
  auto holds = std::make_shared<LockedCounter>(0);
  FetchAwake awake(std::make_shared<LockedFlag>(true), holds, std::make_unique<AwakeHold>(bus.address()));
  awake.report(progress(HeaderProgress::Phase::running(), 500000));
  EXPECT_FALSE(awake.held());
  EXPECT_EQ(holds->get(), 0);
  awake.end();
  EXPECT_EQ(holds->get(), 0);
}

}  // namespace
}  // namespace plimsa
