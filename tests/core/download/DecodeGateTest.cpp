#include <gtest/gtest.h>

#include "core/download/DecodeGate.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <vector>

namespace plimsa {
namespace {

// Callers that enter the gate on one thread, in a known order; `entered` lists who holds a
// slot, in the order they got it.
struct Callers {
  asio::io_context context;
  std::vector<int> entered;

  void enter(DecodeGate& gate, int who) {
    asio::co_spawn(
        context,
        [&gate, this, who]() -> Task<void> {
          co_await gate.enter();
          entered.push_back(who);
        },
        asio::detached);
    settle();
  }
  // Runs what is ready; a caller still waiting for a slot keeps the context busy, so this
  // never waits for more.
  void settle() {
    context.restart();
    context.poll();
  }
};

TEST(DecodeGateTest, SlotsPassToWaitersInArrivalOrder) {
  DecodeGate gate(1);
  Callers callers;
  for (int who = 1; who <= 3; ++who) callers.enter(gate, who);
  EXPECT_EQ(callers.entered, (std::vector<int>{1}));
  EXPECT_EQ(gate.waiting(), 2u);
  EXPECT_EQ(gate.freeSlots(), 0);

  // The slot goes straight to the first waiter: it never shows as free meanwhile.
  gate.leave();
  EXPECT_EQ(gate.freeSlots(), 0);
  callers.settle();
  EXPECT_EQ(callers.entered, (std::vector<int>{1, 2}));

  gate.leave();
  callers.settle();
  EXPECT_EQ(callers.entered, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(gate.waiting(), 0u);

  gate.leave();
  EXPECT_EQ(gate.freeSlots(), 1);
}

TEST(DecodeGateTest, AtLeastOneSlot) {
  for (const int slots : {0, -3}) {
    DecodeGate gate(slots);
    EXPECT_EQ(gate.freeSlots(), 1) << slots;
    Callers callers;
    callers.enter(gate, 1);
    callers.enter(gate, 2);
    EXPECT_EQ(callers.entered, (std::vector<int>{1})) << slots;
    gate.leave();
    callers.settle();
    EXPECT_EQ(callers.entered, (std::vector<int>{1, 2})) << slots;
  }
}

TEST(DecodeGateTest, FreeSlotsAreTakenWithoutWaiting) {
  DecodeGate gate(3);
  Callers callers;
  for (int who = 1; who <= 3; ++who) callers.enter(gate, who);
  EXPECT_EQ(callers.entered, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(gate.freeSlots(), 0);
  EXPECT_EQ(gate.waiting(), 0u);
}

}  // namespace
}  // namespace plimsa
