// plimsa-inn-update: what an Update of a large group costs against INN 2.7, beside a first
// fetch of the same headers. A private INN (tests/support/InnServer) in its stock
// configuration is fed 300,000 articles of many small posts (sets of 1 to 20 files, subjects
// in the forms posters use; the first halves of some posts come last); they are fetched into
// an archive over 8 connections (the first fetch of the whole group). Then the other halves
// of those posts are fed, and then 40,000 articles of new posts, and each time an Update of a
// copy of the archive is measured beside a first fetch of the very same articles into a fresh
// archive, alternating, ITERATIONS times (3 by default). Last, the whole group in one first
// fetch beside the same headers in the three fetches before (where every block is sealed by
// both). Printed: the road's processor seconds (the whole process; INN is a process of its
// own) and their figure per million headers, and the ratios. Needs inn2 and root (or the news user),
// and a TMPDIR that the news user can enter; run alone, on a quiet machine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/CpuTime.h"
#include "bench/PerfControl.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/headers/OverviewParser.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "support/InnServer.h"
#include "support/ScratchFolder.h"
#include "testsupport/SmallPosts.h"

namespace {

using namespace plimsa;
using testsupport::SmallPosts;

constexpr const char* kGroup = "alt.binaries.veldrian.update";
constexpr const char* kLibraryID = "0123456789abcdef0123456789abcdef";
constexpr int kConnections = 8;
constexpr std::int64_t kStored = 300'000;
constexpr std::int64_t kNew = 40'000;
constexpr std::int64_t kLaterMost = 7'500;

// Every article the server is fed, numbered as INN numbers them: the stored 300,000 (their
// top the first halves of some posts), then the other halves, then the new posts.
struct Feed {
  SmallPosts posts;
  std::int64_t later = 0;  // articles of the other halves
  std::int64_t top() const { return kStored + later + kNew; }
};

Feed makeFeed() {
  const SmallPosts::Pattern& main = SmallPosts::shared(1, 60'000);
  const SmallPosts::Pattern& late = SmallPosts::shared(2, 20'000);
  std::vector<std::uint32_t> early, rest;
  SmallPosts::splitLater(late, early, rest);
  if (rest.size() > static_cast<std::size_t>(kLaterMost)) rest.resize(static_cast<std::size_t>(kLaterMost));
  Feed feed;
  feed.later = static_cast<std::int64_t>(rest.size());
  const auto earlyCount = static_cast<std::int64_t>(early.size());
  const std::int64_t mainCount = kStored - earlyCount;
  constexpr std::uint64_t kLateIDs = 1'000'000'000'000;
  constexpr std::uint64_t kNewIDs = 2'000'000'000'000;
  feed.posts.add({1, mainCount, &main, {}, 0});
  feed.posts.add({1 + mainCount, earlyCount, &late, early, kLateIDs});
  feed.posts.add({kStored + 1, feed.later, &late, rest, kLateIDs});
  feed.posts.add({kStored + feed.later + 1, kNew, &main, {}, kNewIDs});
  return feed;
}

// The overview line of article `n` as an article: its subject and poster as the line reads, a
// message-id of its number, a date in the last days (INN refuses articles older than ten).
test::InnServer::Article articleOf(const Feed& feed, std::int64_t n, std::time_t newest) {
  const auto line = feed.posts.line(n);
  if (!line) throw std::logic_error("no article " + std::to_string(n));
  const auto read = OverviewParser::parse(std::string_view(reinterpret_cast<const char*>(line->data()), line->size()));
  if (!read) throw std::logic_error("an overview line that does not read");
  const std::time_t date = newest - static_cast<std::time_t>(feed.top() - n);
  char when[64];
  std::strftime(when, sizeof when, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&date));
  return {"<" + std::to_string(n) + "@update.veldrian.invalid>", kGroup, read->subject, read->from,
          "=ybegin line=128 size=1000 name=a\r\nx\r\n", "", when};
}

void feedRange(test::InnServer& inn, const Feed& feed, std::int64_t from, std::int64_t to) {
  const std::time_t newest = std::time(nullptr) - 3600;
  std::vector<test::InnServer::Article> chunk;
  for (std::int64_t n = from; n <= to; ++n) {
    chunk.push_back(articleOf(feed, n, newest));
    if (chunk.size() == 10'000 || n == to) {
      inn.postAll(chunk);
      chunk.clear();
    }
  }
}

std::shared_ptr<ConnectionPool> innPool(int port) {
  ServerConfig config("inn", "INN", ServerKind::direct, "127.0.0.1", port, false, "", kConnections, true,
                      std::nullopt, 0);
  ConnectionPool::Settings settings;
  settings.newPerWindow = 1000;
  settings.executor = Executors::current().network();
  settings.activity = std::make_shared<ActivityCenter>(15, Clock::system());
  settings.options.sendModeReader = true;
  settings.options.greetingTimeout = 30;
  settings.options.readTimeout = 600;
  return ConnectionPool::make(config, std::move(settings));
}

struct Measured {
  std::int64_t received = 0;
  double road = 0;
};

Measured fetch(const std::shared_ptr<ConnectionPool>& pool, const std::filesystem::path& folder,
               std::optional<std::vector<ArchiveStore::Range>> only = std::nullopt) {
  Executors& threads = Executors::current();
  ArchiveFetch::Options options;
  options.maxConnections = kConnections;
  options.startConnections = kConnections;
  options.tailConnections = 0;
  options.only = std::move(only);
  auto store = std::make_unique<ArchiveStore>(folder, kLibraryID, 1, false);
  auto run = ArchiveFetch::make(pool, kGroup, std::move(store), std::move(options), {}, Clock::system(),
                                threads.landing());
  Measured m;
  const double before = bench::cpuSeconds();
  const ArchiveFetch::Report report = blockOn(threads.landing(), run->run());
  m.road = bench::cpuSeconds() - before;
  if (report.outcome.kind != ArchiveFetchOutcome::Kind::finished) throw std::runtime_error("a fetch did not finish");
  m.received = report.received;
  return m;
}

// With PLIMSA_BENCH_LATER_PERF set to "update" or "first" and PLIMSA_BENCH_INN_ROAD naming a
// road ("later parts", "new posts"), only those fetches of that road are profiled.
void profileOnly(std::string_view road, const char* phase, bool on) {
  const char* wantedRoad = std::getenv("PLIMSA_BENCH_INN_ROAD");
  if (wantedRoad != nullptr && road == wantedRoad) bench::profileOnly(phase, on);
}

void print(const char* what, double road, std::int64_t headers) {
  std::printf("%-34s %9lld headers %7.3f processor-s %6.2f per million\n", what, static_cast<long long>(headers), road,
              road * 1e6 / static_cast<double>(headers));
}

// Updates of copies of `stored` that bring from ... to, each beside a first fetch of the same
// articles into a fresh archive; gives the Update's mean processor seconds. The fresh archive
// holds nothing below `from`, so a block the Update fills up is sealed by the Update alone.
double compare(const char* what, const std::shared_ptr<ConnectionPool>& pool, const std::filesystem::path& stored,
             const std::filesystem::path& work, std::int64_t from, std::int64_t to, int iterations) {
  double updateRoad = 0, firstRoad = 0;
  std::int64_t updateHeaders = 0, firstHeaders = 0;
  for (int i = 0; i < iterations; ++i) {
    bench::copyToDisk(stored, work / "update");
    profileOnly(what, "update", true);
    const Measured update = fetch(pool, work / "update");
    profileOnly(what, "update", false);
    std::filesystem::remove_all(work / "first");
    profileOnly(what, "first", true);
    const Measured first = fetch(pool, work / "first", std::vector<ArchiveStore::Range>{{from, to}});
    profileOnly(what, "first", false);
    if (update.received != to - from + 1 || first.received != update.received) {
      throw std::runtime_error("the Update and the first fetch stored different headers");
    }
    std::printf("  %s, round %d: Update %.3f, first fetch %.3f processor-s\n", what, i + 1, update.road, first.road);
    updateRoad += update.road;
    firstRoad += first.road;
    updateHeaders += update.received;
    firstHeaders += first.received;
  }
  print((std::string(what) + ": Update").c_str(), updateRoad / iterations, updateHeaders / iterations);
  print((std::string(what) + ": first fetch").c_str(), firstRoad / iterations, firstHeaders / iterations);
  std::printf("%s: Update over first fetch %.3f\n", what,
              (updateRoad / static_cast<double>(updateHeaders)) / (firstRoad / static_cast<double>(firstHeaders)));
  return updateRoad / iterations;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it is measured
  try {
    const char* rounds = std::getenv("ITERATIONS");
    const int iterations = rounds ? std::max(1, std::atoi(rounds)) : 3;
    std::string whyNot;
    auto inn = test::InnServer::start({kGroup}, whyNot);
    if (!inn) {
      std::fprintf(stderr, "INN could not be started: %s\n", whyNot.c_str());
      return 2;
    }
    const Feed feed = makeFeed();
    test::ScratchFolder work;
    const std::filesystem::path folder = work.path();
    auto pool = innPool(inn->port());

    feedRange(*inn, feed, 1, kStored);
    const Measured stored = fetch(pool, folder / "stored");
    if (stored.received != kStored) throw std::runtime_error("the stored archive lacks headers");
    print("first fetch of the whole group", stored.road, stored.received);

    feedRange(*inn, feed, kStored + 1, kStored + feed.later);
    compare("later parts", pool, folder / "stored", folder, kStored + 1, kStored + feed.later, iterations);
    const Measured later = fetch(pool, folder / "stored");
    if (later.received != feed.later) throw std::runtime_error("the later parts did not land");

    feedRange(*inn, feed, kStored + feed.later + 1, feed.top());
    const double fresh =
        compare("new posts", pool, folder / "stored", folder, kStored + feed.later + 1, feed.top(), iterations);

    std::filesystem::remove_all(folder / "first");
    const Measured whole = fetch(pool, folder / "first");
    if (whole.received != feed.top()) throw std::runtime_error("the whole group did not land");
    const double three = stored.road + later.road + fresh;
    print("whole group: one first fetch", whole.road, whole.received);
    print("whole group: three fetches", three, feed.top());
    std::printf("whole group: three fetches over one %.3f\n", three / whole.road);
    blockOn(Executors::current().landing(), pool->closeAll(true));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plimsa-inn-update: %s\n", e.what());
    return 1;
  }
}
