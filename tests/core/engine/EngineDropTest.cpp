// An engine let go while its own work still runs: the last reference is then held by that
// work, and goes with it on one of the engine's own threads. The engine still ends every
// thread and descriptor it had, and its library opens again at once.
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include "RefreshEngineKit.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;

constexpr std::int64_t kDropHeaders = 4000;

class EngineDropTest : public test::RefreshEngineTest {};

TEST_F(EngineDropTest, AnEngineWhoseLastReferenceGoesOnOneOfItsOwnThreadsEndsCleanly) {
  struct Case {
    const char* what;
    // Where the test's own reference goes while the refresh runs.
    bool droppedOnANetworkThread;
    // How the refresh ends afterwards: cancelled by the caller, or finished once the
    // server lets its answers go.
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"dropped by the caller, the refresh cancelled", false, true},
      {"dropped by the caller, the refresh finished", false, false},
      {"dropped on a network thread, the refresh cancelled", true, true},
      {"dropped on a network thread, the refresh finished", true, false},
  };
  // Nothing is made on the test's own context before the count.
  const auto threadsBefore = test::threadCount();
  const auto descriptorsBefore = test::openDescriptors();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    data = scratch.file("data-" + std::to_string(++round));
    start(refreshConfig(false));
    const auto group = serve(stream(kDropHeaders, std::string(kGroup) + "." + std::to_string(round)));
    news.setOverviewRate(200);
    CancelSource stop;
    auto queue = engine->refreshHeaders(group, RefreshMode::fetch(FetchAmount::everything()), stop.token());
    ASSERT_TRUE(test::eventually([&] { return news.answersHeld() >= 1; })) << "the refresh asks the server";

    // From here on the refresh's own task holds the engine.
    const std::weak_ptr<Engine> watched = engine;
    if (c.droppedOnANetworkThread) {
      const auto network = engine->pool()->executor();
      asio::post(network, [last = std::move(engine)]() mutable { last.reset(); });
    } else {
      engine.reset();
    }
    ASSERT_TRUE(test::eventually([&] { return watched.use_count() == 1; })) << "only the refresh holds the engine";
    if (c.cancelled) stop.cancel();
    else news.setOverviewRate(std::nullopt);

    std::optional<HeaderProgress> last;
    for (auto& record : drain(std::move(queue))) last = std::move(record);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->phase, c.cancelled ? Phase::cancelled() : Phase::finished()) << last->phase.sentence;
    EXPECT_TRUE(test::eventually([&] { return watched.expired(); })) << "the engine was released";
    // The built-in server runs in this process: its own sides of the connections the engine
    // closed stay open until it next reads from them, and are not the engine's.
    news.setOverviewRate(std::nullopt);
    EXPECT_TRUE(test::eventually([&] {
      return test::threadCount() == threadsBefore &&
             test::openDescriptors() == descriptorsBefore + static_cast<std::size_t>(news.openConnections());
    })) << test::threadCount() << " threads (" << threadsBefore << " before), " << test::openDescriptors()
        << " descriptors (" << descriptorsBefore << " before, " << news.openConnections() << " the server's):\n"
        << test::describeDescriptors();

    // The library was closed whole: it opens again, holding what the refresh stored.
    start(refreshConfig(false));
    const auto stored = count("SELECT count(*) FROM segments");
    if (c.cancelled) EXPECT_LT(stored, kDropHeaders);
    else EXPECT_EQ(stored, kDropHeaders);
    run(engine->shutdown(true));
    engine.reset();
  }
}

}  // namespace
}  // namespace plimsa
