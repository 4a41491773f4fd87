// A fetch into an archive on several connections whose windows land out of the order they
// were handed out in (the server holds each answer back for a scripted time on the test's
// clock, one window is answered short and asked again after those below it landed, one
// connection is cut mid-answer) stores every row, and every set's totals, exactly as a
// fetch on one connection, whose windows land in order.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "core/archive/format/ArchiveBlock.h"
#include "tests/core/refresh/archive/ArchiveFetchKit.h"

namespace plimsa::fetch_order {
namespace {

constexpr std::int64_t kJumbled = 90'000;  // eleven windows: one block sealed, one staged
// The lo of the second window from the top.
constexpr std::int64_t kSecond = kJumbled / ArchiveWindows::subBlock * ArchiveWindows::subBlock - ArchiveWindows::subBlock;

class ArchiveFetchOrderTest : public test::ArchiveFetchFixture {
 protected:
  struct Stored {
    std::map<std::int64_t, ArchiveRow> rows;
    std::map<std::int64_t, ArchiveStore::SetAggregate> sets;  // by lead
  };

  // Every row of the archive in `folder`, and the totals of every set a row leads.
  Stored stored(const std::filesystem::path& folder) {
    const auto kept = archiveFolder;
    archiveFolder = folder;
    Stored out;
    out.rows = storedRows();
    auto store = openStore(true);
    for (const auto& [number, row] : out.rows) {
      if (row.setRef != 0 || (row.kind != 1 && row.kind != 2)) continue;
      if (auto set = store->set(number)) out.sets.emplace(number, *set);
    }
    archiveFolder = kept;
    return out;
  }

  ArchiveFetch::Report fetchInto(const std::string& name, ArchiveFetch::Options options) {
    archiveFolder = std::filesystem::path(scratch.path()) / name;
    auto fetch = fetcher(std::move(options));
    auto future = start(fetch);
    const auto report = drive(future);
    EXPECT_EQ(report.outcome, ArchiveFetch::Outcome::finished());
    EXPECT_EQ(report.received, kJumbled);
    EXPECT_EQ(report.ingest.rows, kJumbled);
    EXPECT_EQ(report.leftForLater, 0);
    return report;
  }

  static void expectSame(const Stored& got, const Stored& want) {
    ASSERT_EQ(got.rows.size(), want.rows.size());
    std::size_t differing = 0;
    for (const auto& [number, row] : want.rows) {
      const auto it = got.rows.find(number);
      ASSERT_NE(it, got.rows.end()) << "article " << number << " missing";
      if (it->second == row) continue;
      if (++differing <= 5) {
        ADD_FAILURE() << "article " << number << ": set ref " << it->second.setRef << ", flags "
                      << it->second.flags.rawValue << "; in order: set ref " << row.setRef << ", flags "
                      << row.flags.rawValue;
      }
    }
    EXPECT_EQ(differing, 0u) << "of " << want.rows.size() << " rows";
    EXPECT_EQ(got.sets.size(), want.sets.size());
    EXPECT_TRUE(got.sets == want.sets) << "the sets' totals differ";
  }
};

// The window of the nth sub-block holds its answer back for a time that jumbles the order.
double scrambled(std::int64_t first, std::int64_t) {
  const std::int64_t window = first / ArchiveWindows::subBlock;
  return 1.0 + static_cast<double>((window * 3) % 4);
}

TEST_F(ArchiveFetchOrderTest, WindowsLandingOutOfOrderStoreWhatWindowsInOrderStore) {
  server.addGroup(stream(kJumbled).group());
  makePool(1);
  ArchiveFetch::Options one = calm();
  one.maxConnections = 1;
  one.startConnections = 1;
  fetchInto("in-order", one);
  const Stored want = stored(archiveFolder);
  ASSERT_EQ(static_cast<std::int64_t>(want.rows.size()), kJumbled);
  ASSERT_EQ(want.sets.size(), static_cast<std::size_t>(stream(kJumbled).sets()));

  ArchiveFetch::Options many = calm();
  many.maxConnections = 4;
  many.startConnections = 4;
  struct Case {
    const char* name;
    std::function<void()> script;
    int askedAgain = 0;
    int errors = 0;
  };
  const std::vector<Case> cases = {
      {"answers held back for jumbled times", [] {}, 0, 0},
      {"the second window answered short first",
       [this] {
         auto asked = std::make_shared<std::atomic<int>>(0);
         server.setOverviewReply([asked](std::int64_t first, std::int64_t) -> std::optional<std::string> {
           if (first != kSecond || asked->fetch_add(1) != 0) return std::nullopt;
           return "224 Overview information follows\r\n.";  // nothing in it
         });
       },
       1, 0},
      {"a connection cut mid-answer", [this] { server.cutOverview(1, 2'000); }, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setOverviewDelay(scrambled);
    c.script();
    makePool(4);
    const auto report = fetchInto("jumbled-" + std::to_string(++n), many);
    EXPECT_EQ(report.askedAgain, c.askedAgain);
    EXPECT_EQ(report.errors, c.errors);
    EXPECT_GE(report.peakConnections, 2);
    const Stored got = stored(archiveFolder);
    server.setOverviewReply({});
    server.setOverviewDelay([](std::int64_t, std::int64_t) { return 0.0; });
    expectSame(got, want);
  }
}

}  // namespace
}  // namespace plimsa::fetch_order
