// The network coming back: only a step into being online, from any other state, counts.
#include <gtest/gtest.h>

#include "QtLoop.h"
#include "ui/platform/NetworkReturn.h"

namespace plimsa::ui {
namespace {

TEST(NetworkReturnTest, OnlyAStepIntoBeingOnlineIsTheNetworkComingBack) {
  using R = NetworkReturn::Reachability;
  struct Case {
    R before;
    R now;
    bool back;
  };
  const Case cases[] = {
      {R::Disconnected, R::Online, true}, {R::Local, R::Online, true},         {R::Site, R::Online, true},
      {R::Unknown, R::Online, true},      {R::Online, R::Online, false},       {R::Online, R::Disconnected, false},
      {R::Disconnected, R::Local, false}, {R::Disconnected, R::Unknown, false}, {R::Local, R::Site, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkReturn::cameBack(c.before, c.now), c.back)
        << static_cast<int>(c.before) << " to " << static_cast<int>(c.now);
  }
}

// With NetworkManager, with GLib's monitor or with neither (a bare container): made and let
// go again without telling anything; what it is told later comes on the event loop.
TEST(NetworkReturnTest, MadeAndLetGoWhateverTheDesktopHas) {
  test::qtApplication();
  int told = 0;
  {
    NetworkReturn watch([&] { ++told; });
    if (!watch.watching()) GTEST_LOG_(INFO) << "no backend tells whether the network is up here";
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace plimsa::ui
