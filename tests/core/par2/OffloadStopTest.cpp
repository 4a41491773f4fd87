// PAR2 work runs on the offload pool with the caller's cancellation as its stop check: a
// cancelled caller stops the read before it takes in any packet.
#include <gtest/gtest.h>

#include "core/base/concurrency/Offload.h"
#include "core/par2/Par2Packets.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

TEST(OffloadStop, ACheckNeverTurnedOnAnswersFalse) {
  const bool seen = test::runTask(Offload::run([](const Offload::CancelCheck& stop) { return stop() || stop(); }));
  EXPECT_FALSE(seen);
}

TEST(OffloadStop, CancelledBeforeTheWorkStartsTheReadStopsAtOnce) {
  test::ScratchFolder scratch;
  const auto paths = test::writeSet(scratch.path(), testsupport::Par2Creator::create(
                                                        {{"a.bin", test::randomBytes(5000, 1)}}, 1024, 2));
  CancelSource cancel;
  cancel.cancel();
  cancel.cancel();  // twice changes nothing
  auto taken = std::make_shared<Par2SetBuilder>();
  EXPECT_THROW(test::runTask(Offload::run(
                   [path = paths[0], taken](const Offload::CancelCheck& stop) { Par2Packets::read(path, *taken, stop); },
                   cancel.token())),
               Cancelled);
  EXPECT_TRUE(taken->sources.empty());
}

}  // namespace
}  // namespace plimsa
