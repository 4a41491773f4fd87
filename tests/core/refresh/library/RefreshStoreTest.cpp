// What a header refresh into the library stores of the windows it fetched: only lines
// numbered inside the window asked, and a window's range only once all of it is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/db/DBError.h"
#include "core/refresh/library/FetchJobs.h"
#include "core/refresh/tuning/FetchRates.h"
#include "core/refresh/RefreshKit.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;

constexpr std::int64_t kCount = 10000;
constexpr auto kHighestNumber = std::numeric_limits<std::int64_t>::max();

class RefreshStoreTest : public test::RefreshFixture {
 protected:
  // Every recorded range of the group is stored whole: nothing is taken for fetched that
  // the library does not hold.
  void expectRangesStoredWhole(std::int64_t group) {
    for (const auto& [lo, hi] : fetched(group)) {
      EXPECT_EQ(db->intValue("SELECT count(*) FROM segments WHERE artnum BETWEEN ? AND ?", {lo, hi}), hi - lo + 1)
          << lo << "-" << hi << " is recorded as fetched";
    }
  }
};

// A hostile server numbers some of its lines far outside the window asked (n + 10^6, the
// largest article number). They are counted and dropped, as the archive's fetch drops
// them, and only the numbers asked are stored.
TEST_F(RefreshStoreTest, LinesNumberedOutsideTheirWindowAreCountedAndDropped) {
  config.overviewWindow = 1000;
  const auto s = stream(kCount);
  const std::int64_t group = serve(s);
  makePool(2);
  const auto renumbered = [](std::int64_t n) -> std::optional<std::int64_t> {
    if (n % 7 == 3) return n + 1'000'000;
    if (n % 7 == 5) return kHighestNumber;
    return std::nullopt;
  };
  server.setOverviewReply([s, renumbered](std::int64_t first, std::int64_t last) -> std::optional<std::string> {
    std::string reply = "224 Overview information follows\r\n";
    for (std::int64_t n = std::max<std::int64_t>(first, 1); n <= std::min(last, kCount); ++n) {
      const auto bytes = s.line(n);
      std::string line(bytes->begin(), bytes->end());
      if (const auto number = renumbered(n)) line = std::to_string(*number) + line.substr(line.find('\t'));
      reply += line + "\r\n";
    }
    return reply + ".";
  });
  std::int64_t outside = 0;
  for (std::int64_t n = 1; n <= kCount; ++n) outside += renumbered(n) ? 1 : 0;

  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  const HeaderProgress done = finish(future);
  EXPECT_EQ(done.phase, Phase::finished());
  EXPECT_EQ(done.counts.outside, outside);
  EXPECT_EQ(done.counts.lines, kCount);
  EXPECT_EQ(count("SELECT count(*) FROM segments") + count("SELECT count(*) FROM dup_segments"), kCount - outside);
  EXPECT_EQ(count("SELECT count(*) FROM segments WHERE artnum < 1 OR artnum > " + std::to_string(kCount)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM dup_segments WHERE artnum < 1 OR artnum > " + std::to_string(kCount)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM segments WHERE artnum % 7 IN (3, 5)"), 0);
  EXPECT_EQ(fetched(group), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, kCount}}));
}

// A window is stored in several transactions and counts as fetched only with its last: a
// run that fails between two of them leaves no range recorded over posts it did not store,
// and the job's next run asks for them again.
TEST_F(RefreshStoreTest, ARunThatFailsBetweenTwoTransactionsOfAWindowLosesNothing) {
  constexpr std::int64_t kHeaders = 20000;
  config.overviewWindow = 5000;
  const std::int64_t group = serve(stream(kHeaders));
  makePool(1);
  // A fast connection measured before, so that the first window has 5,000 numbers.
  noteConnectionRate(*db, "test-server", 1e6);
  // The library refuses one post near that window's end: the window's lines come in
  // batches of 1,000 and its first transaction takes two of them, so the refusal fails a
  // later transaction of the same window.
  db->execute(
      "CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON segments WHEN NEW.artnum = 19500 BEGIN "
      "SELECT RAISE(ABORT, 'the library refuses this post'); END");
  auto first = start(RefreshMode::fetch(FetchAmount::everything()), group);
  EXPECT_THROW(finish(first), DBError);
  const auto asked = askedRanges();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "15001-20000"), asked.end()) << "the first window was cut otherwise";
  const std::int64_t stored = count("SELECT count(*) FROM segments");
  EXPECT_GT(stored, 0) << "the window's first transaction was not stored";
  EXPECT_LT(stored, 5000);
  expectRangesStoredWhole(group);

  db->execute("DROP TRIGGER refuse_one");
  const auto jobs = fetchJobs(*db);
  ASSERT_EQ(jobs.size(), 1u);
  const auto missing = remainingSpans(*db, jobs[0]);
  RefreshPlan resume(group, jobs[0].mode, missing, 0, 0);
  for (const auto& span : missing) resume.total += span.hi - span.lo + 1;
  resume.jobID = jobs[0].id;
  auto second = startPlan(resume);
  EXPECT_EQ(finish(second).phase, Phase::finished());
  expectStoredOnce(1, kHeaders);
  expectRangesStoredWhole(group);
}

}  // namespace
}  // namespace plimsa
