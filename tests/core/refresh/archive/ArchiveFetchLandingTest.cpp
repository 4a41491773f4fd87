// Landing of window answers: when an answer is stored at once, when it is asked again, when
// two answers agree, and what a GROUP answer does to the fetch's range and queues.
#include <gtest/gtest.h>

#include <tuple>

#include "core/net/ArticleNumbers.h"
#include "testsupport/Synthetic.h"
#include "tests/core/refresh/archive/ArchiveFetchKit.h"

namespace plimsa {
namespace {

using Job = ArchiveFetch::Job;
using State = ArchiveStore::WindowState;

// A window of 1000 numbers inside one sub-block, below the group's high.
constexpr std::int64_t kLo = 8192;
constexpr std::int64_t kHi = 9191;

class ArchiveFetchLandingTest : public test::ArchiveFetchFixture {
 protected:
  void SetUp() override {
    makePool(2);
    fetch = fetcher();
    fetch->setRange(1, 100'000);
    fetch->openIngest();
  }

  // An answer with the first `lines` numbers of the window.
  static ArchiveFetch::Fetched answer(std::int64_t lines, std::int64_t lo = kLo) {
    ArchiveFetch::Fetched f;
    f.started = lines > 0;
    f.code = lines > 0 ? 224 : 423;
    f.compressed = true;
    for (std::int64_t n = lo; n < lo + lines; ++n) {
      const auto line = testsupport::Synthetic::overviewLine(n, asBytes("subject " + std::to_string(n)),
                                                             asBytes("p@example.invalid"), 1'700'000'000 + n,
                                                             "m" + std::to_string(n) + "@x", 1000, "");
      f.batch.appendLine(ByteView(line.data(), line.size()));
    }
    return f;
  }

  // Lands the answers one after another, each as the retry the one before asked for.
  // Gives how the window ended: stored with a state, or still waiting for another ask.
  std::optional<State> landAll(const std::vector<std::int64_t>& answers) {
    Job job = Job::window(kLo, kHi);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      fetch->startFlight(job);
      ArchiveFetch::Fetched landed = answer(answers[i]);
      fetch->land(job, landed, nullptr);
      if (fetch->retries().empty()) {
        EXPECT_EQ(i + 1, answers.size()) << "stored before the last answer";
        const auto coverage = openStore(true)->coverage(kLo);
        if (!coverage) return std::nullopt;
        return coverage->state;
      }
      job = fetch->retries().back();
      fetch->retries().clear();
    }
    return std::nullopt;
  }

  std::shared_ptr<ArchiveFetch> fetch;
};

struct VerifyCase {
  const char* name;
  std::vector<std::int64_t> answers;
  std::optional<State> result;  // none: asked once more
};

TEST_F(ArchiveFetchLandingTest, ShortAndEmptyAnswersAreVerifiedByAskingAgain) {
  const std::vector<VerifyCase> cases = {
      {"980 of 1000 lines is enough", {980}, State::accepted},
      {"979 of 1000 lines is asked again", {979}, std::nullopt},
      {"500 then 501 agree", {500, 501}, State::shortVerified},
      {"500 then 502 ask a third time", {500, 502}, std::nullopt},
      {"the third answer settles it", {500, 502, 400}, State::shortVerified},
      {"an earlier empty answer is not compared", {0, 500}, std::nullopt},
      {"an empty answer is asked again", {0}, std::nullopt},
      {"three empty answers are verified empty", {0, 0, 0}, State::emptyVerified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(archiveFolder);
    fetch = fetcher();
    fetch->setRange(1, 100'000);
    fetch->openIngest();
    EXPECT_EQ(landAll(c.answers), c.result);
  }
}

TEST_F(ArchiveFetchLandingTest, AVerifiedShortWindowKeepsItsLargestAnswer) {
  EXPECT_EQ(landAll({500, 502, 400}), State::shortVerified);
  EXPECT_EQ(storedRows().size(), 502u);
  EXPECT_EQ(fetch->report().shortVerified, 1);
  EXPECT_EQ(fetch->report().askedAgain, 2);
}

TEST_F(ArchiveFetchLandingTest, ARetryWaitsItsDelayAndAvoidsTheConnectionThatAnswered) {
  Job job = Job::window(kLo, kHi);
  fetch->startFlight(job);
  const auto* from = reinterpret_cast<const NNTPClient*>(0x10);
  ArchiveFetch::Fetched landed = answer(10);
  fetch->land(job, landed, from);
  ASSERT_EQ(fetch->retries().size(), 1u);
  const Job& again = fetch->retries().front();
  EXPECT_EQ(again.earlier, std::vector<std::int64_t>{10});
  EXPECT_EQ(again.avoid, std::vector<const NNTPClient*>{from});
  EXPECT_EQ(again.notBefore, clock->now() + std::chrono::seconds(5));
  EXPECT_EQ(fetch->inFlight(), 0);
}

// A window to ask again is never handed to a connection that answered it, neither as the
// retry nor as a second copy of the retry while it is slow.
TEST_F(ArchiveFetchLandingTest, AWindowIsNeverAskedAgainOnAConnectionThatAnsweredIt) {
  const auto* a = reinterpret_cast<const NNTPClient*>(0x10);
  const auto* b = reinterpret_cast<const NNTPClient*>(0x20);
  const auto* c = reinterpret_cast<const NNTPClient*>(0x30);
  Job job = Job::window(kLo, kHi);
  fetch->startFlight(job);
  ArchiveFetch::Fetched landed = answer(10);
  fetch->land(job, landed, a);
  advance(5);
  EXPECT_EQ(fetch->nextJob(a), std::nullopt) << "the retry on the connection that answered";
  ASSERT_EQ(fetch->retries().size(), 1u);
  const auto retry = fetch->nextJob(b);
  ASSERT_TRUE(retry.has_value());
  EXPECT_EQ(retry->earlier, std::vector<std::int64_t>{10});
  EXPECT_FALSE(retry->hedge);

  advance(5);
  EXPECT_EQ(fetch->nextJob(a), std::nullopt) << "a second copy on the connection that answered";
  const auto copy = fetch->nextJob(c);
  ASSERT_TRUE(copy.has_value());
  EXPECT_TRUE(copy->hedge);
  EXPECT_EQ(copy->lo, kLo);
}

// A copy of a window that fails while a second copy still flies counts as a failed try:
// otherwise, with every ask stalling, a fresh second copy would always be flying when one
// fails and the window would be asked for ever. A cancelled copy counts for nothing.
TEST_F(ArchiveFetchLandingTest, ACopyThatFailsBesideAnotherCountsAsATryAndEndsTheSecondCopies) {
  for (const bool failed : {true, false}) {
    SCOPED_TRACE(failed ? "failed" : "cancelled");
    Job job = Job::window(kLo, kHi);
    fetch->startFlight(job);
    advance(5);
    const auto copy = fetch->nextJob(nullptr);
    ASSERT_TRUE(copy && copy->hedge);

    EXPECT_FALSE(fetch->endCopy(job, failed));
    fetch->endFlight(job);
    advance(5);
    const auto another = fetch->nextJob(nullptr);
    EXPECT_EQ(another.has_value(), !failed) << "a second copy beside a window with a failed try";
    if (another) {
      Job extra = *another;
      EXPECT_FALSE(fetch->endCopy(extra, false));
      fetch->endFlight(extra);
    }

    Job last = *copy;
    EXPECT_TRUE(fetch->endCopy(last, true));
    fetch->endFlight(last);
    EXPECT_EQ(last.stalls, failed ? 1 : 0);
    EXPECT_EQ(fetch->inFlight(), 0);
  }
}

// Windows handed out get their places in their lane; windows that land before an earlier
// one wait, and once as many wait as the fetch allows, no new window of the lane goes out
// while the awaited one flies: only that one, put back, goes out again. Its landing lets
// the others be stored and the handing out go on.
TEST_F(ArchiveFetchLandingTest, WindowsLandedEarlyWaitAndHoldBackNewWindowsOfTheirLane) {
  ArchiveFetch::Options o = calm();
  o.heldWindows = 2;
  o.hedge = false;
  fetch = fetcher(o);
  fetch->setRange(1, 100'000);
  fetch->openIngest();
  fetch->newest().pushSpanBack({1, 100'000}, 0);
  std::vector<Job> out;
  for (int i = 0; i < 3; ++i) out.push_back(*fetch->nextJob(nullptr));
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> handed;
  for (const Job& job : out) handed.emplace_back(job.lo, job.hi, job.place);
  EXPECT_EQ(handed, (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
                        {98'304, 100'000, 0}, {90'112, 98'303, 1}, {81'920, 90'111, 2}}));

  // Gives the lines the answer keeps after landing: a window that waits takes them (a
  // window's batch is megabytes, not to be copied); one linked at once leaves them for reuse.
  const auto landWhole = [&](const Job& job) {
    EXPECT_TRUE(fetch->claimLanding(job, 0.1));
    ArchiveFetch::Fetched landed = answer(job.hi - job.lo + 1, job.lo);
    fetch->land(job, landed, nullptr);
    return landed.batch.count();
  };
  EXPECT_EQ(landWhole(out[2]), 0u);
  EXPECT_EQ(landWhole(out[1]), 0u);
  EXPECT_EQ(fetch->ingest()->waiting(0), 2u);
  EXPECT_EQ(fetch->report().received, 0);
  EXPECT_EQ(fetch->report().windows, 2);
  EXPECT_TRUE(openStore(true)->covered(true).empty());
  EXPECT_EQ(fetch->nextJob(nullptr), std::nullopt) << "a new window while two wait for one in flight";

  // The awaited window fails and is put back: it alone goes out again, with its place.
  EXPECT_TRUE(fetch->endCopy(out[0], false));
  fetch->putBack(out[0]);
  const auto again = fetch->nextJob(nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::tuple(again->lo, again->place), std::tuple(std::int64_t{98'304}, std::int64_t{0}));
  EXPECT_EQ(fetch->nextJob(nullptr), std::nullopt);

  EXPECT_EQ(landWhole(*again), static_cast<std::size_t>(again->hi - again->lo + 1));
  EXPECT_EQ(fetch->ingest()->waiting(0), 0u);
  EXPECT_EQ(fetch->report().received, 100'000 - 81'920 + 1);
  EXPECT_EQ(openStore(true)->covered(true), (std::vector<ArchiveStore::Range>{{81'920, 100'000}}));
  const auto next = fetch->nextJob(nullptr);
  ASSERT_TRUE(next);
  EXPECT_EQ(std::tuple(next->lo, next->place), std::tuple(std::int64_t{73'728}, std::int64_t{3}));
}

// An answer is read into rows off the landing, unless it is a copy of a window that another
// copy has landed meanwhile: that one loses its landing, and reading it would be work thrown
// away (a slow server's windows are asked twice).
TEST_F(ArchiveFetchLandingTest, ACopyOfAWindowLandedMeanwhileIsNotReadIntoRows) {
  const auto s = stream(kHi);
  server.addGroup(s.group());
  const auto ask = [&](bool flying) {
    const Job job = Job::window(kLo, kHi);
    if (flying) fetch->startFlight(job);
    return blockOn(threads.get_executor(), [&]() -> Task<ArchiveFetch::Fetched> {
      auto client = co_await pool->acquire("archive", ConnectionPool::Priority::headers, false, std::nullopt, {});
      ArchiveFetch::Fetched fetched = co_await fetch->fetch(job, client, {});
      co_await pool->release(client);
      co_return fetched;
    }());
  };
  const auto wanted = static_cast<std::size_t>(kHi - kLo + 1);

  const ArchiveFetch::Fetched flying = ask(true);
  EXPECT_EQ(flying.batch.count(), wanted);
  ASSERT_NE(flying.lines, nullptr);
  EXPECT_EQ(flying.lines->rows.size(), wanted);
  EXPECT_TRUE(flying.place.held());
  EXPECT_TRUE(fetch->claimLanding(Job::window(kLo, kHi), 0.1));

  const ArchiveFetch::Fetched late = ask(false);
  EXPECT_EQ(late.batch.count(), wanted);
  EXPECT_EQ(late.lines, nullptr);
  EXPECT_FALSE(late.words.has_value());
  EXPECT_FALSE(late.place.held());
  EXPECT_EQ(fetch->landingBacklog().taken(), 1) << "only the answer that landed holds a place";
}

TEST_F(ArchiveFetchLandingTest, AnEmptyTopWindowRecordsNothingAsFetched) {
  fetch->setRange(1, kHi);
  Job job = Job::window(kLo, kHi);
  fetch->startFlight(job);
  ArchiveFetch::Fetched landed = answer(0);
  fetch->land(job, landed, nullptr);
  EXPECT_TRUE(fetch->retries().empty());
  EXPECT_TRUE(openStore(true)->covered(true).empty());
  EXPECT_EQ(fetch->report().asked, 0);
}

TEST_F(ArchiveFetchLandingTest, ATopWindowIsCoveredUpToItsLastDeliveredNumber) {
  fetch->setRange(1, kHi);
  Job job = Job::window(kLo, kHi);
  fetch->startFlight(job);
  ArchiveFetch::Fetched landed = answer(990);
  fetch->land(job, landed, nullptr);
  EXPECT_EQ(openStore(true)->covered(true), (std::vector<ArchiveStore::Range>{{kLo, kLo + 989}}));
  EXPECT_EQ(fetch->report().asked, 990);
}

TEST_F(ArchiveFetchLandingTest, A420ForAWindowBelowTheLowQueuesOneGroupCheck) {
  fetch->setRange(20'000, 100'000);
  for (int i = 0; i < 3; ++i) {
    Job job = Job::window(kLo, kHi);
    fetch->startFlight(job);
    ArchiveFetch::Fetched gone;
    gone.code = 420;
    fetch->land(job, gone, nullptr);
  }
  EXPECT_EQ(fetch->groupJobs().size(), 1u);
  EXPECT_EQ(fetch->report().belowLow, 3000);
  EXPECT_EQ(fetch->report().windows, 0);
}

TEST_F(ArchiveFetchLandingTest, AGroupAnswerWithARisenHighQueuesTheNewNumbersNewestFirst) {
  fetch->setRange(1, 1'000'000);
  fetch->applyGroup(GroupInfo{0, 1, 1'020'000});
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  for (const auto& job : fetch->newest().jobs()) windows.emplace_back(job.lo, job.hi);
  EXPECT_EQ(windows, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {1'015'808, 1'020'000}, {1'007'616, 1'015'807}, {1'000'001, 1'007'615}}));
  EXPECT_EQ(fetch->report().planned, 20'000);
  EXPECT_EQ(fetch->high(), 1'020'000);
}

TEST_F(ArchiveFetchLandingTest, AGroupAnswerWithARisenLowDropsOnlyWindowsWhollyBelowIt) {
  fetch->setRange(1, 100'000);
  fetch->front().pushBack(Job::window(1, 8191));
  fetch->front().pushBack(Job::window(8192, 16383));
  fetch->applyGroup(GroupInfo{0, 10'000, 100'000});
  ASSERT_EQ(fetch->front().jobs().size(), 1u);
  EXPECT_EQ(fetch->front().jobs().front().lo, 8192);
  EXPECT_EQ(fetch->report().belowLow, 8191);
}

TEST_F(ArchiveFetchLandingTest, AnOpenEndedAnswerIgnoresNumbersFarAboveTheHigh) {
  fetch->setRange(1, 1000);
  Job job = Job::of(Job::Kind::openEnded, 1001, ArticleNumbers::largest);
  fetch->startFlight(job);
  auto near = answer(5, 1001);
  const auto far = answer(1, 1000 + 65536 + 10);
  near.batch.append(far.batch);
  fetch->land(job, near, nullptr);
  EXPECT_EQ(fetch->report().openEndedRows, 5);
  EXPECT_EQ(fetch->high(), 1005);
  EXPECT_EQ(fetch->inFlight(), 0);
}

TEST_F(ArchiveFetchLandingTest, TheWindowsOfASpanSkipWhatIsCovered) {
  const auto w = ArchiveFetch::windows(1, 20'000, std::vector<ArchiveStore::Range>{{1, 8191}}, std::nullopt);
  EXPECT_EQ(w, (std::vector<ArchiveStore::Range>{{8192, 16383}, {16384, 20'000}}));
}

}  // namespace
}  // namespace plimsa
