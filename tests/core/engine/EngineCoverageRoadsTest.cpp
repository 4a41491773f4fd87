// What a group holds of its numbers, read the same way whether its headers go into the
// library or into an archive: the ranges and gaps after fetches of the newest, older and a
// stretch of numbers, Load Older and Load Newer from an anchor, and a gap filled; from the
// built-in server and from INN on loopback.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RefreshEngineKit.h"
#include "support/InnServer.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;

// A coverage as "ranges a-b c-d; gaps e-f; older n newer m; sent r of s", newest first.
std::string shapeOf(const GroupCoverage& c) {
  std::string text = "ranges";
  for (const auto& r : c.ranges) text += " " + std::to_string(r.lo) + "-" + std::to_string(r.hi);
  text += "; gaps";
  for (const auto& g : c.gaps) text += " " + std::to_string(g.lo) + "-" + std::to_string(g.hi);
  text += "; older " + std::to_string(c.older) + " newer " + std::to_string(c.newer);
  text += "; sent " + std::to_string(c.rowsSent) + " of " + std::to_string(c.numbersWithRows);
  return text;
}

class EngineCoverageRoadsTest : public test::RefreshEngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineCoverageRoadsTest, RangesGapsAndAnchorsAfterEachFetch) {
  const bool archives = GetParam();
  start(refreshConfig(archives));
  const auto posts = stream(1200);
  const auto group = serve(posts);
  // The date of post n, as the stream dates it.
  const auto dated = [&](std::int64_t n) { return std::optional<std::int64_t>(posts.startDate + 2 * (n - 1)); };
  struct Step {
    const char* what;
    RefreshMode mode;
    const char* shape;
    std::int64_t oldest, newest;  // the posts whose dates end what is held
  };
  const std::vector<Step> steps = {
      {"the newest 300", RefreshMode::fetch(FetchAmount::newest(300)),
       "ranges 901-1200; gaps; older 900 newer 0; sent 300 of 300", 901, 1200},
      {"Load Older 300", RefreshMode::olderBy(FetchAmount::newest(300)),
       "ranges 601-1200; gaps; older 600 newer 0; sent 600 of 600", 601, 1200},
      {"articles 100 to 200", RefreshMode::articleRange(100, 200),
       "ranges 601-1200 100-200; gaps 201-600; older 99 newer 0; sent 701 of 701", 100, 1200},
      {"Load Older from the upper range", RefreshMode::olderFrom(601, FetchAmount::newest(100)),
       "ranges 501-1200 100-200; gaps 201-500; older 99 newer 0; sent 801 of 801", 100, 1200},
      {"Load Newer from the lower range", RefreshMode::newerFrom(200, FetchAmount::newest(100)),
       "ranges 501-1200 100-300; gaps 301-500; older 99 newer 0; sent 901 of 901", 100, 1200},
      {"the gap fetched", RefreshMode::fillGap(301, 500),
       "ranges 100-1200; gaps; older 99 newer 0; sent 1101 of 1101", 100, 1200},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto done = run(engine->refreshHeadersAndWait(group, step.mode));
    EXPECT_EQ(done.phase, Phase::finished());
    const auto coverage = run(engine->coverage(group));
    EXPECT_EQ(shapeOf(coverage), step.shape);
    EXPECT_EQ(std::pair(coverage.oldestDate, coverage.newestDate), std::pair(dated(step.oldest), dated(step.newest)));
  }
  EXPECT_EQ(run(engine->archiveLocation(group)).has_value(), archives);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, EngineCoverageRoadsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Archive" : "Library");
                         });

// The same against INN on loopback, with real posts: a stretch at each end, Load Older and
// Load Newer from the anchors the two stretches give, and the gap left between them filled.
class EngineCoverageInnTest : public test::RefreshEngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr const char* kCoveredGroup = "alt.binaries.veldrian.covered";
  static constexpr int kCoveredPosts = 12;

  void SetUp() override {
    test::RefreshEngineTest::SetUp();
    std::string whyNot;
    inn = test::InnServer::start({kCoveredGroup}, whyNot, test::InnServer::Readers::direct);
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
    for (int n = 1; n <= kCoveredPosts; ++n) {
      const std::string name = "walk" + std::to_string(n) + ".jpg";
      inn->post({"<" + std::to_string(n) + "@covered.invalid>", kCoveredGroup,
                 "Walk [" + std::to_string(n) + "/12] - \"" + name + "\" yEnc (1/1)", "Poster <poster@covered.invalid>",
                 "the picture " + name + "\r\n"});
    }
  }

  std::unique_ptr<test::InnServer> inn;
};

TEST_P(EngineCoverageInnTest, RangesGapsAndAnchorsAfterEachFetch) {
  const bool archives = GetParam();
  auto c = refreshConfig(archives);
  c.servers = {test::newsServer("inn", inn->port())};
  start(std::move(c));
  const auto row = run(engine->addGroup(kCoveredGroup, true));
  ASSERT_EQ(row.high, kCoveredPosts);
  run(engine->setSubscribed(row.id, true));
  struct Step {
    const char* what;
    RefreshMode mode;
    const char* shape;
  };
  const std::vector<Step> steps = {
      {"the newest five", RefreshMode::articleRange(8, 12), "ranges 8-12; gaps; older 7 newer 0; sent 5 of 5"},
      {"the oldest three", RefreshMode::articleRange(1, 3),
       "ranges 8-12 1-3; gaps 4-7; older 0 newer 0; sent 8 of 8"},
      {"Load Older two from the upper range", RefreshMode::olderFrom(8, FetchAmount::newest(2)),
       "ranges 6-12 1-3; gaps 4-5; older 0 newer 0; sent 10 of 10"},
      {"Load Newer one from the lower range", RefreshMode::newerFrom(3, FetchAmount::newest(1)),
       "ranges 6-12 1-4; gaps 5-5; older 0 newer 0; sent 11 of 11"},
      {"the gap fetched", RefreshMode::fillGap(5, 5), "ranges 1-12; gaps; older 0 newer 0; sent 12 of 12"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto done = run(engine->refreshHeadersAndWait(row.id, step.mode));
    EXPECT_EQ(done.phase, Phase::finished());
    EXPECT_EQ(shapeOf(run(engine->coverage(row.id))), step.shape);
  }
  EXPECT_EQ(run(engine->archiveLocation(row.id)).has_value(), archives);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, EngineCoverageInnTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Archive" : "Library");
                         });

}  // namespace
}  // namespace plimsa
