#include "core/base/concurrency/Actor.h"

#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/OneShot.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <tuple>
#include <vector>

namespace plimsa {
namespace {

class Journal : public Actor {
 public:
  using Actor::Actor;

  // Reads, suspends on `gate`, then writes what it read: a lost update shows that another
  // call ran in the gap, which is allowed only at the co_await.
  Task<void> note(std::string who, OneShot<void> gate) {
    co_await run([this, who, gate]() -> Task<void> {
      entries_.push_back(who + " begins");
      co_await gate.wait();
      entries_.push_back(who + " ends");
    });
  }

  Task<long> increment() {
    co_return co_await run([this]() -> Task<long> {
      // No co_await: the read-modify-write below can never be split.
      const long seen = counter_;
      counter_ = seen + 1;
      co_return counter_;
    });
  }

  Task<std::vector<std::string>> entries() {
    co_return co_await run([this]() -> Task<std::vector<std::string>> { co_return entries_; });
  }

 private:
  std::vector<std::string> entries_;
  long counter_ = 0;
};

TEST(Actor, CallsInterleaveOnlyAtAwait) {
  asio::io_context context;
  Journal journal(context.get_executor());
  OneShot<void> gateA, gateB;
  auto entries = test::runTask(context, [&]() -> Task<std::vector<std::string>> {
    asio::co_spawn(context, journal.note("A", gateA), asio::detached);
    asio::co_spawn(context, journal.note("B", gateB), asio::detached);
    // Let both reach their gate, then open B before A.
    for (int i = 0; i < 10; ++i) co_await asio::post(context, asio::use_awaitable);
    gateB.settle();
    for (int i = 0; i < 10; ++i) co_await asio::post(context, asio::use_awaitable);
    gateA.settle();
    for (int i = 0; i < 10; ++i) co_await asio::post(context, asio::use_awaitable);
    co_return co_await journal.entries();
  }());
  EXPECT_EQ(entries, (std::vector<std::string>{"A begins", "B begins", "B ends", "A ends"}));
}

TEST(Actor, NoUpdateIsLostAcrossThreads) {
  Executors executors({.network = 4, .work = 2, .offload = 2});
  Journal journal(executors.network());
  constexpr int kTasks = 8, kEach = 2000;
  std::vector<std::future<void>> running;
  for (int t = 0; t < kTasks; ++t) {
    running.push_back(std::async(std::launch::async, [&] {
      blockOn(executors.network(), [&]() -> Task<void> {
        for (int i = 0; i < kEach; ++i) co_await journal.increment();
      }());
    }));
  }
  for (auto& r : running) r.get();
  EXPECT_EQ(blockOn(executors.network(), journal.increment()), kTasks * kEach + 1);
}

TEST(Actor, RunRethrowsTheBodysError) {
  asio::io_context context;
  Actor actor(context.get_executor());
  EXPECT_THROW(test::runTask(context, actor.run([]() -> Task<int> {
                 throw Error("The library could not be opened.");
                 co_return 1;
               })),
               Error);
}

TEST(Actor, BodyRunsOnTheActorsStrand) {
  Executors executors({.network = 4, .work = 2, .offload = 2});
  Actor actor(executors.network());
  const bool onActor = blockOn(executors.network(), actor.run([&]() -> Task<bool> { co_return actor.isCurrent(); }));
  EXPECT_TRUE(onActor);
  EXPECT_FALSE(actor.isCurrent());
}

TEST(Actor, CallerResumesOnItsOwnStrand) {
  Executors executors({.network = 4, .work = 2, .offload = 2});
  SerialThread actorThread("plimsa.test");
  Actor actor(actorThread.executor());
  auto callerStrand = asio::make_strand(executors.network());
  for (int round = 0; round < 20; ++round) {
    const auto [onStrand, bodyThread, callerThread] =
        blockOn(callerStrand, [&]() -> Task<std::tuple<bool, std::thread::id, std::thread::id>> {
          const auto body = co_await actor.run([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); });
          co_return std::tuple{callerStrand.running_in_this_thread(), body, std::this_thread::get_id()};
        }());
    EXPECT_TRUE(onStrand);
    EXPECT_NE(bodyThread, callerThread);
  }
}

// call: a plain body runs on the actor; its value (even a move-only one) or its error comes
// back, and what it captured is let go on the actor before the caller resumes.
TEST(Actor, CallRunsAPlainBodyOnTheActorAndReleasesItsCapturesThere) {
  Executors executors({.network = 2, .work = 1, .offload = 1});
  SerialThread actorThread("plimsa.test");
  Actor actor(actorThread.executor());
  // Tells, when the last holder lets it go, whether that happened on the actor.
  class Witness {
   public:
    Witness(const Actor& actor, std::shared_ptr<bool> report) : actor_(&actor), report_(std::move(report)) {}
    Witness(Witness&&) = default;
    ~Witness() {
      if (report_) *report_ = actor_->isCurrent();
    }

   private:
    const Actor* actor_;
    std::shared_ptr<bool> report_;
  };
  auto releasedOnActor = std::make_shared<bool>(false);
  const auto [value, onActor] = blockOn(executors.network(), [&]() -> Task<std::pair<std::unique_ptr<int>, bool>> {
    auto owned = co_await actor.call([&actor, witness = Witness(actor, releasedOnActor)] {
      return std::make_unique<int>(actor.isCurrent() ? 7 : 0);
    });
    co_return std::pair{std::move(owned), *releasedOnActor};
  }());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 7) << "the body did not run on the actor";
  EXPECT_TRUE(onActor) << "the body's captures were not let go on the actor before the caller resumed";

  bool ran = false;
  blockOn(executors.network(), actor.call([&] { ran = actor.isCurrent(); }));
  EXPECT_TRUE(ran);
  EXPECT_THROW(blockOn(executors.network(), actor.call([]() -> int { throw Error("The library could not be opened."); })),
               Error);
}

// An actor whose executor ends before the call runs: the caller hears Cancelled instead of
// waiting for ever or being torn down on the actor's side.
TEST(Actor, CallThatNeverRunsEndsWithCancelled) {
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "call" : "run");
    asio::io_context callerContext;
    auto actorContext = std::make_unique<asio::io_context>();
    auto actor = std::make_unique<Actor>(actorContext->get_executor());
    bool cancelled = false, ran = false;
    asio::co_spawn(callerContext, [&]() -> Task<void> {
      try {
        if (plain) {
          co_await actor->call([&] { ran = true; });
        } else {
          co_await actor->run([&]() -> Task<void> {
            ran = true;
            co_return;
          });
        }
      } catch (const Cancelled&) {
        cancelled = true;
      }
    }, asio::detached);
    callerContext.poll();  // the call now waits in the actor's context, which never runs
    actor.reset();
    actorContext.reset();
    callerContext.restart();
    callerContext.poll();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(ran);
  }
}

}  // namespace
}  // namespace plimsa
