#include "core/platform/KeepAwake.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/LogindDouble.h"
#include "support/PrivateBus.h"

namespace plimsa {
namespace {

using test::LogindDouble;
using test::PrivateBus;

constexpr const char* kReason = "Veldrian is fetching headers";

// Points the system bus at a socket that does not exist for the life of the object.
class NoSystemBus {
 public:
  NoSystemBus() {
    // The value is copied into a string before setenv runs, since the pointer from getenv may not
    // survive a change to that variable.
    if (const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = before;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/plimsa-test/system_bus_socket", 1);
  }
  ~NoSystemBus() {
    if (saved_)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
    else
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

 private:
  // Empty when the variable was not set at all, so the destructor can remove it again instead of
  // leaving it as an empty string.
  std::optional<std::string> saved_;
};

TEST(AwakeHold, WithoutASystemBusNothingIsHeldAndNothingFails) {
  NoSystemBus noBus;
  AwakeHold hold;
  // What set returns is whether the hold changed, not whether it is held: a failed take, a second
  // take and a second release all give false.
  EXPECT_FALSE(hold.set(true, kReason));
  EXPECT_FALSE(hold.held());
  EXPECT_EQ(hold.descriptor(), -1);
  EXPECT_FALSE(hold.set(false, kReason));  // giving up after a failed take does nothing
}

TEST(AwakeHold, ABusWithoutLogindHoldsNothing) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.problem();
  AwakeHold hold(bus.address());
  EXPECT_FALSE(hold.set(true, kReason));
  EXPECT_FALSE(hold.held());
}

class AwakeHoldWithLogind : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << bus.problem();
    ASSERT_TRUE(logind.ready());
  }
  PrivateBus bus;
  // Must stay below bus: members are built in order, and this one needs the bus address. It is
  // also destroyed first, while the bus still runs.
  LogindDouble logind{bus.address()};
};

TEST_F(AwakeHoldWithLogind, TakesAnIdleLockAndClosesItWhenGivenUp) {
  AwakeHold hold(bus.address());
  EXPECT_TRUE(hold.set(true, kReason));
  EXPECT_TRUE(hold.held());
  ASSERT_EQ(logind.calls(), (std::vector<LogindDouble::Call>{{"idle", "Veldrian", kReason, "block"}}));
  EXPECT_TRUE(logind.isLockOf(0, hold.descriptor()));

  EXPECT_FALSE(hold.set(true, kReason));  // taking twice asks once
  EXPECT_EQ(logind.calls().size(), 1u);

  EXPECT_TRUE(hold.set(false, kReason));
  EXPECT_FALSE(hold.held());
  EXPECT_EQ(hold.descriptor(), -1);
  EXPECT_TRUE(logind.released(0));
  EXPECT_FALSE(hold.set(false, kReason));
}

TEST_F(AwakeHoldWithLogind, ADestroyedHoldLetsGo) {
  {
    // The inner block ends the hold's life before the check, with no call to set(false).
    AwakeHold hold(bus.address());
    ASSERT_TRUE(hold.set(true, kReason));
  }
  EXPECT_TRUE(logind.released(0));
}

TEST_F(AwakeHoldWithLogind, TakenAgainAfterLettingGoIsANewLock) {
  AwakeHold hold(bus.address());
  ASSERT_TRUE(hold.set(true, kReason));
  ASSERT_TRUE(hold.set(false, kReason));
  ASSERT_TRUE(hold.set(true, kReason));
  EXPECT_EQ(logind.calls().size(), 2u);
  // Locks are numbered in the order they were asked for: 0 is the one given up and 1 the one now
  // held.
  EXPECT_TRUE(logind.released(0));
  EXPECT_TRUE(logind.isLockOf(1, hold.descriptor()));
}

}  // namespace
}  // namespace plimsa
