// Whole header fetches into an archive against the built-in news server: a large group
// into a new archive and read back, a group that grows between two fetches, a server whose
// high runs ahead of its articles, one fetch per archive folder, read-only archives and a
// fetch stopped before it starts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/headers/OverviewParser.h"
#include "support/SyntheticRows.h"
#include "tests/core/refresh/archive/ArchiveFetchKit.h"

namespace plimsa {
namespace {

using Outcome = ArchiveFetch::Outcome;
using test::eventually;

class ArchiveFetchRunTest : public test::ArchiveFetchFixture {
 protected:
  // Every number of lo ... hi is stored once, with the fields its overview line carries.
  void expectStored(const testsupport::SyntheticStream& s, std::int64_t lo, std::int64_t hi) {
    const auto rows = storedRows();
    ASSERT_EQ(static_cast<std::int64_t>(rows.size()), hi - lo + 1);
    EXPECT_EQ(rows.begin()->first, lo);
    EXPECT_EQ(rows.rbegin()->first, hi);
    std::int64_t wrong = 0;
    for (const auto& [number, row] : rows) {
      const ArchiveRow want = test::syntheticRow(s, number);
      const bool same = row.subject == want.subject && row.from == want.from && row.date == want.date &&
                        row.messageID == want.messageID && row.bytes == want.bytes && row.lines == want.lines;
      if (!same && ++wrong <= 3) {
        ADD_FAILURE() << "article " << number << ": got " << row.subject << " | " << row.from << " | " << row.date
                      << " | " << row.messageID << " | " << row.bytes;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
};

// The full million runs in the HeaderFetchArchive benchmark; here a group large enough to
// seal several blocks over eight connections.
TEST_F(ArchiveFetchRunTest, ALargeGroupLandsInANewArchiveAndReadsBack) {
  const std::int64_t count = test::kFetchSanitized ? 40'000 : 150'000;
  const auto s = stream(count);
  server.addGroup(s.group());
  makePool(8);

  const auto report = fetchAll();

  EXPECT_EQ(report.outcome, Outcome::finished());
  EXPECT_EQ(report.low, 1);
  EXPECT_EQ(report.high, count);
  EXPECT_EQ(report.received, count);
  EXPECT_EQ(report.asked, count);
  EXPECT_EQ(report.planned, count);
  EXPECT_EQ(report.ingest.rows, count);
  EXPECT_EQ(report.leftForLater, 0);
  EXPECT_EQ(report.shortVerified + report.emptyVerified, 0);
  EXPECT_GE(report.peakConnections, 2);
  // The built-in server refuses compressed overview: every answer came plain.
  EXPECT_EQ(report.plainAnswers, report.windows);
  // Every block below the one that holds the high is whole and sealed; the top one stays
  // staged for the headers still to come.
  const std::int64_t top = ArchiveBlock::id(count);
  std::vector<std::int64_t> want;
  for (std::int64_t b = 0; b < top; ++b) want.push_back(b);
  EXPECT_EQ(sealedBlocks(), want);
  EXPECT_EQ(openStore(true)->stagedBlocks(), std::vector<std::int64_t>{top});
  EXPECT_EQ(report.ingest.sealed, top);
  expectStored(s, 1, count);
  EXPECT_EQ(openStore(true)->covered(true), (std::vector<ArchiveStore::Range>{{1, count}}));
}

// Eight connections and room for one answer waiting to land: the readers take turns, every
// number is still stored once, and no answer keeps its place once the run has ended. The
// allocator is asked to hand its free memory back as windows land.
TEST_F(ArchiveFetchRunTest, OneAnswerWaitingToLandAtATimeStillStoresEveryNumberAndMemoryIsHandedBackAsWindowsLand) {
  const std::int64_t count = test::kFetchSanitized ? 30'000 : 90'000;
  const auto s = stream(count);
  server.addGroup(s.group());
  makePool(8);
  auto options = calm();
  options.landingBacklog = 1;
  // The allocator's free memory is handed back after every third window landed.
  options.trimEvery = 3;
  auto trims = std::make_shared<std::atomic<int>>(0);
  options.trimFree = [trims] { ++*trims; };
  auto fetch = fetcher(options);
  auto future = start(fetch);

  const auto report = drive(future);
  EXPECT_EQ(*trims, report.windows / 3);
  EXPECT_GE(report.windows, (count + 8191) / 8192);

  EXPECT_EQ(report.outcome, Outcome::finished());
  EXPECT_EQ(report.received, count);
  EXPECT_EQ(report.ingest.rows, count);
  EXPECT_EQ(report.leftForLater, 0);
  EXPECT_EQ(fetch->landingBacklog().most(), 1);
  EXPECT_EQ(fetch->landingBacklog().taken(), 0);
  expectStored(s, 1, count);
  EXPECT_EQ(openStore(true)->covered(true), (std::vector<ArchiveStore::Range>{{1, count}}));
}

TEST_F(ArchiveFetchRunTest, AGroupThatGrewIsFetchedOnlyInItsNewNumbers) {
  auto s = stream(20'000);
  server.addGroup(s.group());
  makePool(4);
  ASSERT_EQ(fetchAll().outcome, Outcome::finished());

  s.count = 30'000;
  server.addGroup(s.group());
  server.resetLog();
  const auto second = fetchAll();

  EXPECT_EQ(second.outcome, Outcome::finished());
  EXPECT_EQ(second.planned, 10'000);
  EXPECT_EQ(second.received, 10'000);
  for (const auto& range : askedRanges()) {
    const auto dash = range.find('-');
    ASSERT_NE(dash, std::string::npos);
    EXPECT_GT(std::stoll(range.substr(0, dash)), 20'000) << range;
  }
  expectStored(s, 1, 30'000);
}

// A server may report a high above the numbers it has given out yet. Those numbers are not
// recorded as fetched, so headers posted under them later arrive with the next fetch.
TEST_F(ArchiveFetchRunTest, NumbersAboveTheLastDeliveredHeaderStayOpenForTheNextFetch) {
  auto s = stream(12'000);
  auto group = s.group();
  group.high = 12'500;  // 500 numbers announced, not delivered yet
  server.addGroup(group);
  makePool(4);
  const auto first = fetchAll();
  EXPECT_EQ(first.outcome, Outcome::finished());
  EXPECT_EQ(first.received, 12'000);
  EXPECT_EQ(openStore(true)->covered(true), (std::vector<ArchiveStore::Range>{{1, 12'000}}));

  s.count = 12'400;
  group = s.group();
  group.high = 12'500;
  server.addGroup(group);
  const auto second = fetchAll();
  EXPECT_EQ(second.outcome, Outcome::finished());
  EXPECT_EQ(second.received, 400);
  expectStored(s, 1, 12'400);
}

TEST_F(ArchiveFetchRunTest, ASecondFetchIntoTheSameFolderIsTurnedAway) {
  const auto s = stream(30'000);
  server.addGroup(s.group());
  makePool(4);
  server.pauseOverview(0);  // holds the first fetch in its windows
  auto first = fetcher();
  auto running = start(first);
  ASSERT_TRUE(eventually([&] { return server.overviewAnswerCount() >= 1; }));

  // The same folder spelled with a dot component is the same folder.
  auto store = std::make_unique<ArchiveStore>(archiveFolder / ".", kLibraryID, kGroupID, false);
  auto second = ArchiveFetch::make(pool, kGroupName, std::move(store), calm(), {}, clock, threads.get_executor());
  try {
    blockOn(threads.get_executor(), second->run());
    ADD_FAILURE() << "the second fetch ran";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::busy);
    EXPECT_NE(std::string(e.what()).find("a fetch is already storing headers into this archive"), std::string::npos)
        << e.what();
  }

  server.resumeOverview();
  EXPECT_EQ(drive(running).outcome, Outcome::finished());
  // The folder is free again once the first fetch has ended.
  EXPECT_EQ(fetchAll().outcome, Outcome::finished());
}

TEST_F(ArchiveFetchRunTest, AReadOnlyArchiveIsRefusedBeforeTheFolderIsClaimed) {
  server.addGroup(stream(100).group());
  makePool(2);
  openStore();  // creates the archive
  auto readOnly = ArchiveFetch::make(pool, kGroupName, openStore(true), calm(), {}, clock, threads.get_executor());
  try {
    blockOn(threads.get_executor(), readOnly->run());
    ADD_FAILURE() << "a read-only archive was written";
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find("the archive was opened for reading"), std::string::npos) << e.what();
  }
  EXPECT_EQ(fetchAll().outcome, Outcome::finished());
}

TEST_F(ArchiveFetchRunTest, AFetchStoppedBeforeItRunsPlansAndEndsStopped) {
  server.addGroup(stream(5'000).group());
  makePool(2);
  auto options = calm();
  options.dropIDsBefore = 2'000'000'000;
  auto fetch = fetcher(options);
  fetch->stop();
  auto future = start(fetch);
  const auto report = drive(future);
  EXPECT_EQ(report.outcome, Outcome::stopped());
  EXPECT_EQ(report.planned, 5'000);
  EXPECT_EQ(report.groupChecks, 1);
}

TEST_F(ArchiveFetchRunTest, AnUnknownGroupEndsTheRunWithTheServersRefusal) {
  makePool(2);
  auto fetch = fetcher(calm(), {}, "alt.nowhere");
  auto future = start(fetch);
  EXPECT_THROW(drive(future), DoorError);
}

TEST_F(ArchiveFetchRunTest, OnlyTheAskedRangesAreFetchedAndNoUpdateFollows) {
  const auto s = stream(50'000);
  server.addGroup(s.group());
  makePool(4);
  auto options = calm();
  options.only = std::vector<ArchiveStore::Range>{{100, 199}, {40'000, 40'999}};
  const auto report = fetchAll(options);
  EXPECT_EQ(report.outcome, Outcome::finished());
  EXPECT_EQ(report.received, 1'100);
  EXPECT_EQ(report.groupChecks, 1);
  const auto rows = storedRows();
  ASSERT_EQ(rows.size(), 1'100u);
  EXPECT_EQ(rows.begin()->first, 100);
  EXPECT_EQ(rows.rbegin()->first, 40'999);
}

TEST_F(ArchiveFetchRunTest, TheLibraryHearsTheTotalsOfTheFetch) {
  struct Recorder final : ArchiveLibrary {
    std::mutex lock;
    std::int64_t asked = 0;
    std::int64_t lines = 0;
    Task<void> store(std::int64_t a, std::int64_t, ArchiveIngestCounts counts, std::vector<TextPost>) override {
      std::lock_guard guard(lock);
      asked += a;
      lines += counts.lines;
      co_return;
    }
  };
  server.addGroup(stream(25'000).group());
  makePool(4);
  auto library = std::make_shared<Recorder>();
  const auto report = fetchAll(calm(), library);
  EXPECT_EQ(report.outcome, Outcome::finished());
  EXPECT_EQ(library->asked, 25'000);
  EXPECT_EQ(library->lines, 25'000);
}

// Each overview range goes once on a connection. An Update finds the group's last three
// numbers, the middle one withdrawn: the short answer is checked by asking again on another
// connection, never on the one that gave it (once it went twice on one connection, the
// retry's delay apart), and with one connection to the server the answer stands as given.
class ArchiveFetchAskedOnceTest : public ArchiveFetchRunTest, public testing::WithParamInterface<int> {};

TEST_P(ArchiveFetchAskedOnceTest, AShortAnswerIsAskedAgainOnlyOnAnotherConnection) {
  const int connections = GetParam();
  auto s = stream(23);
  server.addGroup(s.group());
  makePool(connections);
  ASSERT_EQ(fetchAll().received, 23);

  s.count = 26;
  auto group = s.group();
  group.overview = [whole = group.overview](std::int64_t n) -> std::optional<Bytes> {
    if (n == 25) return std::nullopt;
    return whole(n);
  };
  server.addGroup(group);
  server.resetLog();
  auto options = calm();
  options.retryDelay = 2;
  const auto report = fetchAll(options);
  EXPECT_EQ(report.outcome, Outcome::finished());

  std::map<int, std::map<std::string, int>> asked;  // connection: overview line, times
  std::vector<int> askedTop;                        // the connections that asked 24-26
  for (const auto& c : server.connectionLog()) {
    for (const char* verb : {"XOVER ", "OVER ", "XZVER "}) {
      if (c.line.rfind(verb, 0) != 0) continue;
      ++asked[c.connection][c.line];
      if (c.line.substr(std::string(verb).size()) == "24-26" && (askedTop.empty() || askedTop.back() != c.connection))
        askedTop.push_back(c.connection);
    }
  }
  std::vector<std::string> twice;
  for (const auto& [connection, lines] : asked)
    for (const auto& [line, times] : lines)
      if (times > 1) twice.push_back("connection " + std::to_string(connection) + ": " + line + " x" + std::to_string(times));
  EXPECT_EQ(twice, std::vector<std::string>{});
  ASSERT_EQ(askedTop.size(), connections == 1 ? 1u : 2u);
  if (askedTop.size() == 2) EXPECT_NE(askedTop[0], askedTop[1]);
  EXPECT_EQ(report.shortVerified, 1);
  EXPECT_EQ(report.askedAgain, 1);
  const auto rows = storedRows();
  std::vector<std::int64_t> top;
  for (const auto& [number, row] : rows)
    if (number > 23) top.push_back(number);
  EXPECT_EQ(rows.size(), 25u);
  EXPECT_EQ(top, (std::vector<std::int64_t>{24, 26}));
}

INSTANTIATE_TEST_SUITE_P(Connections, ArchiveFetchAskedOnceTest, testing::Values(1, 4),
                         [](const auto& info) { return "Pool" + std::to_string(info.param); });

}  // namespace
}  // namespace plimsa
