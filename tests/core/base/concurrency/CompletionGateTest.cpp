#include "core/base/concurrency/detail/CompletionGate.h"

#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/concurrency/OneShot.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <thread>

namespace plimsa {
namespace {

using detail::CompletionGate;

TEST(CompletionGate, DestroyingTheContextClosesItsGate) {
  auto context = std::make_unique<asio::io_context>();
  const auto gate = CompletionGate::of(*context);
  EXPECT_EQ(gate, CompletionGate::of(context->get_executor()));
  int passes = 0;
  EXPECT_TRUE(gate->pass([&] { ++passes; }));
  context.reset();
  EXPECT_TRUE(gate->closed());
  EXPECT_FALSE(gate->pass([&] { ++passes; }));
  EXPECT_EQ(passes, 1);
}

TEST(CompletionGate, ClosingWaitsForThePassUnderWay) {
  CompletionGate gate;
  std::atomic<bool> closeReturned = false;
  std::thread closer;
  bool closedWhileInside = false, closeWaited = false;
  gate.pass([&] {
    closer = std::thread([&] {
      gate.close();
      closeReturned = true;
    });
    // The closer has begun once the gate reads closed; it must not get past this pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gate.closed() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    closedWhileInside = gate.closed();
    closeWaited = !closeReturned;
  });
  closer.join();
  EXPECT_TRUE(closedWhileInside);
  EXPECT_TRUE(closeWaited);
  EXPECT_TRUE(closeReturned);
}

// The waiter's context is destroyed the moment its task ends, while the thread that woke
// it may still be inside the post (a data race and use after free under ThreadSanitizer
// unless the context's end waits for that thread).
TEST(CompletionGate, ContextsEndingRightAfterAWakeUpFromAnotherThread) {
  Executors executors({.network = 2, .work = 2, .offload = 2});
  SerialThread actorThread("plimsa.test");
  Actor actor(actorThread.executor());
  for (int round = 0; round < 100; ++round) {
    OneShot<int> shot;
    std::thread settler;
    {
      auto context = std::make_unique<asio::io_context>();
      const int sum = test::runTask(*context, [&]() -> Task<int> {
        settler = std::thread([shot] { shot.settle(1); });
        int total = co_await shot.wait();
        total += co_await Offload::run([](const Offload::CancelCheck&) { return 1; }, {}, executors.offload());
        total += co_await actor.run([]() -> Task<int> { co_return 1; });
        co_return total;
      }());
      EXPECT_EQ(sum, 3);
    }
    settler.join();
  }
}

}  // namespace
}  // namespace plimsa
