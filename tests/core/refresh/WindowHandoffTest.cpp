// One window ask: the handoff settles once, the reader's batches, the silence watch.
#include "core/refresh/WindowHandoff.h"

#include <gtest/gtest.h>

#include "core/refresh/RefreshKit.h"
#include "support/Eventually.h"
#include "support/RunTask.h"

namespace plimsa {
namespace {

TEST(WindowHandoff, SettlesOnceAndTheFirstOutcomeWins) {
  WindowHandoff handoff;
  EXPECT_TRUE(handoff.settle(WindowResult::ofFailure(std::make_exception_ptr(WindowSilence())), false));
  EXPECT_FALSE(handoff.settle(WindowResult::ofAbandoned(), true));
  EXPECT_FALSE(handoff.abandoned());
  const WindowResult result = test::runTask(handoff.outcome());
  EXPECT_EQ(result.kind, WindowResult::Kind::failed);
}

TEST(WindowHandoff, TheWatchLooksMoreOftenForShortDeadlines) {
  EXPECT_EQ(silenceCheckInterval(45), 1);
  EXPECT_EQ(silenceCheckInterval(8), 1);
  EXPECT_EQ(silenceCheckInterval(4), 0.5);
  EXPECT_EQ(silenceCheckInterval(0.1), 0.02);
}

class WindowReadTest : public test::RefreshFixture {
 protected:
  WindowReadTest() {
    serve(stream(5000));
    makePool(1, 1000);
    client = blockOn(threads.get_executor(), pool->acquire(std::nullopt, ConnectionPool::Priority::headers));
  }
  void TearDown() override {
    if (client) blockOn(threads.get_executor(), pool->release(client));
    client.reset();
    RefreshFixture::TearDown();
  }

  // Reads lo...hi with a watch of `deadline` seconds. With a step, moves the clock on by it
  // whenever the client has read every byte the server wrote and the server holds its answer
  // back (paced on the clock or parked): the clock then never runs ahead of the answer.
  WindowResult read(std::int64_t lo, std::int64_t hi, double deadline = 1000, double step = 0) {
    auto handoff = std::make_shared<WindowHandoff>();
    WindowRead request{lo, hi, true, false, kGroup, client, pool, handoff, 8, clock};
    CancelSource stopWatch;
    const auto received = client->received();
    // The server counts a write once it has completed, which may be after the client has
    // read it (the greeting): the two counts start from the same point only once the
    // server's has caught up with what the client has read.
    EXPECT_TRUE(test::eventually([&] { return server.bytesWritten() >= received->value(); }));
    const std::int64_t receivedBefore = received->value();
    const std::int64_t writtenBefore = server.bytesWritten();
    auto reader = asio::co_spawn(threads.get_executor(), readWindow(request), asio::use_future);
    auto watch = asio::co_spawn(threads.get_executor(),
                                watchSilence(handoff, client->received(), client, deadline, clock, stopWatch.token()),
                                asio::use_future);
    auto outcome = asio::co_spawn(threads.get_executor(), handoff->outcome(), asio::use_future);
    const auto ended = [&] { return outcome.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
    if (step > 0) {
      EXPECT_TRUE(driveUntil(ended, step, [&] {
        const bool caughtUp = received->value() - receivedBefore >= server.bytesWritten() - writtenBefore;
        return caughtUp && server.answersHeld() >= 1;
      }));
    }
    if (outcome.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
      throw std::runtime_error("the read did not end in time");
    stopWatch.cancel();
    finish(reader);
    finish(watch);
    if (handoff->readerLeft()) client.reset();  // the reader gave it back to the pool
    return outcome.get();
  }

  std::shared_ptr<NNTPClient> client;
};

TEST_F(WindowReadTest, TheFirstTwoReadsMakeOneBatch) {
  const struct {
    std::int64_t lo, hi;
    std::vector<std::size_t> batches;
  } cases[] = {{1, 150, {150}}, {1, 1000, {1000}}, {1, 2500, {1000, 1000, 500}}};
  for (const auto& c : cases) {
    const WindowResult result = read(c.lo, c.hi);
    ASSERT_EQ(result.kind, WindowResult::Kind::fetched);
    std::vector<std::size_t> sizes;
    std::int64_t bytes = 0;
    for (const auto& batch : result.fetched->batches) {
      sizes.push_back(batch.count());
      bytes += static_cast<std::int64_t>(batch.bytes.size());
    }
    EXPECT_EQ(sizes, c.batches) << c.hi;
    EXPECT_EQ(result.fetched->bytes, bytes);
    EXPECT_EQ(result.fetched->code, 224);
    EXPECT_EQ(result.fetched->lines(), c.hi - c.lo + 1);
    EXPECT_EQ(result.fetched->timedLines, c.hi - c.lo + 1 - static_cast<std::int64_t>(std::min<std::size_t>(200, c.batches[0])));
    ASSERT_TRUE(client) << "the worker keeps the connection after its own outcome";
  }
}

TEST_F(WindowReadTest, ARangeWithoutArticlesHasNoBatches) {
  const WindowResult result = read(6001, 7000);
  ASSERT_EQ(result.kind, WindowResult::Kind::fetched);
  EXPECT_TRUE(result.fetched->batches.empty());
  EXPECT_EQ(result.fetched->code, 423);
  EXPECT_EQ(result.fetched->firstBytes, result.fetched->took);
}

TEST_F(WindowReadTest, ASlowButLivingAnswerIsNeverSilent) {
  server.setOverviewRate(1);  // one line a second of the clock
  const WindowResult result = read(1, 20, 4, 0.25);
  ASSERT_EQ(result.kind, WindowResult::Kind::fetched);
  EXPECT_EQ(result.fetched->lines(), 20);
  EXPECT_GE(result.fetched->took, 19);
}

TEST_F(WindowReadTest, ASilentAnswerEndsWithTheConnectionClosed) {
  server.pauseOverview(10);
  const WindowResult result = read(1, 100, 4, 0.25);
  ASSERT_EQ(result.kind, WindowResult::Kind::failed);
  EXPECT_THROW(std::rethrow_exception(result.error), WindowSilence);
  EXPECT_FALSE(client) << "the reader handed the closed connection back";
  server.resumeOverview();
  EXPECT_EQ(blockOn(threads.get_executor(), pool->state()).total, 0);
}

}  // namespace
}  // namespace plimsa
