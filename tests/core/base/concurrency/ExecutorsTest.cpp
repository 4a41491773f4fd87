// The work and offload pools run a floor of threads at rest, grow to their size while work
// waits for a thread, and end the threads above the floor once they rest; a pool back at its
// floor hands free memory back once the threads that ended have exited. Landings are single
// threads handed out in turn.
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/concurrency/Executors.h"

namespace plimsa {
namespace {

// Hands one task to each of `pools` that waits for all of them to have started: they end
// only if they all run at once. True when every one started within the bound.
bool allAtOnce(const std::vector<asio::any_io_executor>& pools) {
  const std::size_t count = pools.size();
  auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(count));
  auto through = std::make_shared<std::atomic<std::size_t>>(0);
  auto all = std::make_shared<std::promise<void>>();
  auto seen = all->get_future();
  for (const auto& pool : pools) {
    asio::post(pool, [started, through, all, count] {
      started->arrive_and_wait();
      if (through->fetch_add(1) + 1 == count) all->set_value();
    });
  }
  // A pool that does not grow never starts the last ones: the bound only ends the test.
  return seen.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

// The same for `count` tasks handed to one pool.
bool allAtOnce(asio::any_io_executor pool, std::size_t count) {
  return allAtOnce(std::vector<asio::any_io_executor>(count, pool));
}

TEST(Executors, GrowingPoolsRestAtTheirFloorAndGrowToTheirSizeForWork) {
  Executors::Sizes sizes{2, 6, 4, 2};
  sizes.floor = 2;
  sizes.restAfter = std::chrono::hours(1);
  Executors executors(sizes);
  struct Case {
    const char* name;
    std::size_t work, offload;        // tasks handed to each at once
    std::size_t workAfter, offloadAfter;  // threads once they ran
  };
  for (const Case& c : {Case{"at the floor", 2, 1, 2, 2}, Case{"grown to the size", 6, 4, 6, 4},
                        Case{"grown part way", 3, 3, 3, 3}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(executors.workThreads(), 2u);
    EXPECT_EQ(executors.offloadThreads(), 2u);
    EXPECT_TRUE(allAtOnce(executors.work(), c.work));
    EXPECT_TRUE(allAtOnce(executors.offload(), c.offload));
    EXPECT_EQ(executors.workThreads(), c.workAfter);
    EXPECT_EQ(executors.offloadThreads(), c.offloadAfter);
    executors.rest();
  }
}

TEST(Executors, AGrowingPoolNeverPassesItsSizeAndRunsWhatWaits) {
  Executors::Sizes sizes{2, 3, 2, 2};
  sizes.restAfter = std::chrono::hours(1);
  Executors executors(sizes);
  auto gate = std::make_shared<std::latch>(1);
  auto done = std::make_shared<std::latch>(10);
  for (int i = 0; i < 10; ++i) {
    asio::post(executors.work(), [gate, done] {
      gate->wait();
      done->count_down();
    });
  }
  EXPECT_EQ(executors.workThreads(), 3u);
  gate->count_down();
  done->wait();
  executors.rest();
  EXPECT_EQ(executors.workThreads(), 2u);
}

// At the process's end the shared set's threads stay (tasks may still hold its executors),
// and none may be ending then: a pool told to keep its threads ends none at rest any more.
TEST(Executors, APoolKeepingItsThreadsEndsNoneAtRest) {
  Executors::Sizes sizes{2, 4, 3, 2};
  sizes.restAfter = std::chrono::hours(1);
  Executors executors(sizes);
  EXPECT_TRUE(allAtOnce(executors.work(), 4));
  executors.rest();  // ended at rest, not joined yet: keeping them joins them
  EXPECT_EQ(executors.workThreads(), 2u);
  executors.keepThreads();
  EXPECT_TRUE(allAtOnce(executors.work(), 4));
  EXPECT_TRUE(allAtOnce(executors.offload(), 3));
  executors.rest();
  EXPECT_EQ(executors.workThreads(), 4u);
  EXPECT_EQ(executors.offloadThreads(), 3u);
}

// Threads that have exited after touching `touch()`: a thread-local's destructor runs only
// once the thread's function has returned.
std::atomic<std::size_t> threadsExited{0};
std::mutex exitsLock;
std::condition_variable exitsChanged;
struct ExitMark {
  bool touched = false;
  ~ExitMark() {
    if (!touched) return;
    std::lock_guard hold(exitsLock);
    threadsExited.fetch_add(1);
    exitsChanged.notify_all();
  }
};
void touch() {
  thread_local ExitMark mark;
  mark.touched = true;
}
// Blocks until `count` touched threads have exited; false when the bound, which only ends
// the test, passed first.
bool exited(std::size_t count) {
  std::unique_lock hold(exitsLock);
  return exitsChanged.wait_for(hold, std::chrono::seconds(60), [count] { return threadsExited.load() >= count; });
}

TEST(Executors, ThreadsAboveTheFloorEndOnceTheyHaveWaitedRestAfter) {
  Executors::Sizes sizes{2, 5, 2, 2};
  sizes.restAfter = std::chrono::milliseconds(1);
  Executors executors(sizes);
  threadsExited = 0;
  // Five threads at once, each marked: the three above the floor end, and a thread ends
  // only once the pool has stopped counting it.
  auto started = std::make_shared<std::latch>(5);
  for (int i = 0; i < 5; ++i) {
    asio::post(executors.work(), [started] {
      touch();
      started->arrive_and_wait();
    });
  }
  EXPECT_TRUE(exited(3));
  EXPECT_EQ(executors.workThreads(), 2u);
}

TEST(Executors, APoolBackAtItsFloorHandsMemoryBackOnceItsEndedThreadsHaveExited) {
  struct Case {
    const char* name;
    std::size_t work, offload;  // tasks handed to each at once
    // For each hand-back, the threads that had exited when it ran.
    std::vector<std::size_t> handBacks;
  };
  for (const Case& c : {Case{"neither grew", 2, 2, {}}, Case{"work grew by three", 5, 0, {3}},
                        Case{"offload grew by one", 0, 3, {1}}}) {
    SCOPED_TRACE(c.name);
    auto lock = std::make_shared<std::mutex>();
    auto seen = std::make_shared<std::vector<std::size_t>>();
    auto first = std::make_shared<std::promise<void>>();
    auto handedBack = first->get_future();
    {
      Executors::Sizes sizes{2, 5, 3, 2};
      sizes.floor = 2;
      sizes.restAfter = std::chrono::hours(1);
      sizes.handBack = [lock, seen, first] {
        std::lock_guard hold(*lock);
        seen->push_back(threadsExited.load());
        if (seen->size() == 1) first->set_value();
      };
      Executors executors(sizes);
      threadsExited = 0;
      const auto touchAll = [](asio::any_io_executor pool, std::size_t count) {
        auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(count));
        auto done = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
          asio::post(pool, [started, done] {
            touch();
            started->arrive_and_wait();
            done->count_down();
          });
        }
        done->wait();
      };
      touchAll(executors.work(), c.work);
      touchAll(executors.offload(), c.offload);
      executors.rest();
      // The pools' ends drop a hand-back still to come: the test waits for the first.
      if (!c.handBacks.empty()) {
        EXPECT_EQ(handedBack.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      }
      EXPECT_EQ(executors.workThreads(), 2u);
      EXPECT_EQ(executors.offloadThreads(), 2u);
    }
    std::lock_guard hold(*lock);
    EXPECT_EQ(*seen, c.handBacks);
  }
}

// Each call of landing() hands out the next of its single-threaded contexts: every task
// handed to one runs on its one thread, the contexts take turns, and each runs while the
// others are held up (a fetch's steps never wait behind another fetch's).
TEST(Executors, LandingsAreSingleThreadsHandedOutInTurn) {
  Executors::Sizes sizes{2, 2, 2, 3};
  Executors executors(sizes);
  std::vector<asio::any_io_executor> landings;
  for (int i = 0; i < 6; ++i) landings.push_back(executors.landing());
  const auto threadOf = [](const asio::any_io_executor& landing) {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    asio::post(landing, [&ran] { ran.set_value(std::this_thread::get_id()); });
    return id.get();
  };
  std::vector<std::thread::id> threads;
  for (const auto& landing : landings) {
    const std::thread::id first = threadOf(landing);
    for (int again = 0; again < 4; ++again) EXPECT_EQ(threadOf(landing), first);
    threads.push_back(first);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(threads[i], threads[i + 3]);
    for (std::size_t j = i + 1; j < 3; ++j) EXPECT_NE(threads[i], threads[j]);
  }
  // The three contexts run at once.
  EXPECT_TRUE(allAtOnce({landings[0], landings[1], landings[2]}));
}

}  // namespace
}  // namespace plimsa
