// HeaderFetchArchiveLater: Updates of a group whose archive already holds 1 or 10 million
// headers of many small posts (sets of 1 to 20 files, most files of one to a few parts,
// subjects in the forms posters use), over eight connections of the built-in news server:
//   - new:    100,000 new headers above the stored top;
//   - later:  20,000 later parts and files of the posts whose first parts are the stored top;
//   - resume: the new headers again, the fetch stopped once the newer half of its windows
//             landed and then started again (the figures are the second fetch's, about 50,000
//             headers).
// Each Update is measured beside a first fetch of the very same headers into a fresh archive
// (the same numbers, from the same server), alternating within one run, so that the two
// figures meet the same machine; which of the two runs first alternates from pair to pair.
// The first fetch beside a resumed Update is resumed too: the windows the stopped Update
// stored are fetched into the fresh archive first, unmeasured, so that the block both fill up
// is sealed by both; the same holes fetched into an empty archive (where no block fills and
// nothing is sealed) are reported beside it.
// Reported: the road's processor seconds per million headers (the process less the server's
// own threads, from the archive's open to its close: the program opens a group's archive for
// each fetch and closes it after) of both, their ratio (of the sums, of the sums of the pairs
// of each order, and the median of each pair's), the rows the Update recalled, the pages each
// faulted in and the windows each asked twice, the warm-up pair's roads, and the load average
// while the benchmark ran. Beside them, the floor both roads stand on: the same headers'
// overview lines read into rows as a fetch reads them and the rows packed into sealed
// sub-blocks with the archive's own codecs, on one thread, with no network, linking or disk.
//
// The stored archives are built once per run (the first fetch of 1 or 10 million headers;
// about a minute for ten million) and copied before every Update, which changes its copy; the
// copy is written to disk before the Update starts.
// The first pair of a run is a warm-up, reported apart (see the loop).
// PLIMSA_BENCH_LATER_ITERATIONS sets the pairs counted (3 by default); with
// PLIMSA_BENCH_LATER_UPDATE_ONLY set, the first fetches are left out (for profiling an
// Update alone; the ratio is then 1); PLIMSA_BENCH_LATER_PERF profiles one road of a
// resumed fetch apart (profileOnly); with PLIMSA_BENCH_LATER_NO_HEDGE set, no window is
// asked twice (for counting instructions, where every window is slow).
#include <benchmark/benchmark.h>

#include <stdlib.h>  // getloadavg

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchPool.h"
#include "bench/CpuTime.h"
#include "bench/PerfControl.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/format/ColumnCodec.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/OneShot.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "core/refresh/archive/ArchiveLines.h"
#include "core/refresh/archive/ArchiveWindows.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SmallPosts.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;

constexpr int kConnections = 8;
constexpr std::int64_t kNewHeaders = 100'000;
constexpr std::int64_t kLaterParts = 20'000;
constexpr const char* kLibraryID = "fedcba9876543210fedcba9876543210";

using testsupport::SmallPosts;

// The groups of one stored size: "base" holds the stored headers, whose top is the first
// halves of some posts; "new" goes on above them with 100,000 headers of new posts, "later"
// with the other halves of those posts (20,000 headers).
struct Groups {
  std::int64_t stored = 0;
  SmallPosts base, fresh, later;
};

const SmallPosts::Pattern& mainPattern() { return SmallPosts::shared(1, 60'000); }
const SmallPosts::Pattern& latePattern() { return SmallPosts::shared(2, 60'000); }

std::unique_ptr<Groups> makeGroups(std::int64_t stored) {
  // The late posts' articles: the first part of each file (or the first half of a post's
  // files of one part) before the stored top, the rest after it, each half in posting order.
  const SmallPosts::Pattern& late = latePattern();
  std::vector<std::uint32_t> early, rest;
  SmallPosts::splitLater(late, early, rest);
  if (rest.size() < static_cast<std::size_t>(kLaterParts)) throw std::logic_error("too few later parts");
  rest.resize(static_cast<std::size_t>(kLaterParts));
  auto groups = std::make_unique<Groups>();
  groups->stored = stored;
  const auto earlyCount = static_cast<std::int64_t>(early.size());
  const std::int64_t mainCount = stored - earlyCount;
  constexpr std::uint64_t kLateIDs = 1'000'000'000'000;
  constexpr std::uint64_t kNewIDs = 2'000'000'000'000;
  for (SmallPosts* g : {&groups->base, &groups->fresh, &groups->later}) {
    g->add({1, mainCount, &mainPattern(), {}, 0});
    g->add({1 + mainCount, earlyCount, &late, early, kLateIDs});
  }
  groups->fresh.add({stored + 1, kNewHeaders, &mainPattern(), {}, kNewIDs});
  groups->later.add({stored + 1, kLaterParts, &late, rest, kLateIDs});
  return groups;
}

// ---- Fetches

struct Measured {
  ArchiveFetch::Report report;
  double road = 0;  // processor seconds of the process less the server's threads
  long faults = 0;   // pages the process faulted in meanwhile (the server's few included)
};

// A fetch's road in processor seconds per million headers it stored.
double roadPerMillion(const Measured& m) { return m.road * 1e6 / static_cast<double>(m.report.received); }

std::string groupName(std::int64_t stored, const std::string& kind) {
  return "alt.binaries.bench.later." + std::to_string(stored) + "." + kind;
}

std::filesystem::path workFolder(const std::string& what) {
  return bench::runFolder("later-" + what);
}

// The stored archives of this run, by size: built once, removed when the program ends.
std::map<std::int64_t, std::filesystem::path>& storedFolders() {
  static auto* folders = [] {
    auto* made = new std::map<std::int64_t, std::filesystem::path>;
    std::atexit([] {
      for (const auto& [size, folder] : storedFolders()) std::filesystem::remove_all(folder);
    });
    return made;
  }();
  return *folders;
}

// The server with the groups of one stored size, and a pool of connections to it.
class Bench {
 public:
  explicit Bench(std::int64_t stored) : groups_(makeGroups(stored)) {
    server_.addGroup(groups_->base.group(groupName(stored, "base")));
    server_.addGroup(groups_->fresh.group(groupName(stored, "new")));
    server_.addGroup(groups_->later.group(groupName(stored, "later")));
    // The same new headers in a group that begins with them, for the first fetches: a block
    // they fill up to its end is sealed, as the Update seals it.
    server_.addGroup(groups_->fresh.group(groupName(stored, "new.alone"), stored + 1));
    server_.addGroup(groups_->later.group(groupName(stored, "later.alone"), stored + 1));
    server_.start();
    pool_ = bench::loopbackPool(server_.port(), kConnections, Executors::current().network());
  }
  ~Bench() {
    blockOn(Executors::current().landing(), pool_->closeAll(true));
    std::filesystem::remove_all(workFolder("update"));
    std::filesystem::remove_all(workFolder("first"));
  }

  const Groups& groups() const { return *groups_; }

  // The folder of the stored archive, fetched the first time this run asks for it.
  std::filesystem::path storedArchive() {
    auto& folders = storedFolders();
    if (auto found = folders.find(groups_->stored); found != folders.end()) return found->second;
    const auto folder = workFolder("stored-" + std::to_string(groups_->stored));
    std::filesystem::remove_all(folder);
    const auto result = fetch(folder, groupName(groups_->stored, "base"), {});
    if (result.report.received != groups_->stored) throw std::runtime_error("the stored archive lacks headers");
    return folders.emplace(groups_->stored, folder).first->second;
  }

  // One fetch into `folder`; `onLanded`, when given, is called after every landing.
  Measured fetch(const std::filesystem::path& folder, const std::string& group, ArchiveFetch::Options options,
                 const std::function<void(ArchiveFetch&)>& onLanded = {}) {
    Executors& threads = Executors::current();
    options.maxConnections = kConnections;
    options.startConnections = kConnections;
    options.tailConnections = 0;
    // Under an instruction counter every window runs past the hedging bound: a second copy of
    // each would be asked and read for nothing, and their number would differ run by run.
    static const bool noHedge = std::getenv("PLIMSA_BENCH_LATER_NO_HEDGE") != nullptr;
    if (noHedge) options.hedge = false;
    // The road runs from opening the archive to its close, as every Update of the program
    // opens the group's archive, fetches, and lets the fetch go with all it built.
    Measured m;
    const double before = bench::cpuSeconds();
    const double serverBefore = server_.cpuSeconds();
    const long faultsBefore = bench::minorFaults();
    auto store = std::make_unique<ArchiveStore>(folder, kLibraryID, 1, false);
    auto fetch = ArchiveFetch::make(pool_, group, std::move(store), std::move(options), {}, Clock::system(),
                                    threads.landing());
    if (onLanded) {
      std::weak_ptr<ArchiveFetch> weak = fetch;
      fetch->store().landedProbe = [weak, onLanded] {
        if (auto f = weak.lock()) onLanded(*f);
      };
    }
    m.report = blockOn(threads.landing(), fetch->run());
    const OneShot<void> closed = fetch->closed();
    fetch.reset();
    blockOn(threads.landing(), closed.wait());
    m.road = (bench::cpuSeconds() - before) - (server_.cpuSeconds() - serverBefore);
    m.faults = bench::minorFaults() - faultsBefore;
    return m;
  }

 private:
  std::unique_ptr<Groups> groups_;
  testsupport::FakeNNTPServer server_;
  std::shared_ptr<ConnectionPool> pool_;
};

// The floor of articles from ... to of `posts`, in processor seconds: every sub-block's lines
// read into rows, with the word filter a seal keeps, and the rows packed as a seal packs
// them. The lines are made before the clock starts; `times` rounds are summed.
struct Floor {
  double read = 0;
  double pack = 0;
};

Floor floorOf(const SmallPosts& posts, std::int64_t from, std::int64_t to, int times) {
  constexpr std::int64_t span = ArchiveSubBlock::span;
  std::vector<LineBatch> batches;
  for (std::int64_t n = from; n <= to;) {
    const std::int64_t end = std::min(to, (n / span + 1) * span - 1);
    LineBatch& batch = batches.emplace_back();
    for (; n <= end; ++n) {
      if (const auto line = posts.line(n)) batch.appendLine(*line);
    }
  }
  Floor floor;
  std::size_t packed = 0;
  for (int round = 0; round < times; ++round) {
    for (const LineBatch& batch : batches) {
      const double started = bench::threadCpuSeconds();
      const ArchiveLines lines = ArchiveLines::read(batch);
      const std::int64_t base = lines.rows.empty() ? 0 : lines.rows.front().number / span * span;
      const auto words = lines.words(base, base + span - 1);
      const double read = bench::threadCpuSeconds();
      floor.read += read - started;
      if (lines.rows.empty()) continue;
      packed += ArchiveSubBlock::encode(lines.rows, base, ColumnCodecs::standard, words ? &words->filter : nullptr).size();
      floor.pack += bench::threadCpuSeconds() - read;
    }
  }
  benchmark::DoNotOptimize(packed);
  return floor;
}

// With PLIMSA_BENCH_LATER_PERF set to "update", "first" or "holes", only those fetches are
// profiled (bench::profileOnly).
using bench::profileOnly;

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

enum class Kind { fresh = 0, later = 1, resume = 2 };

void HeaderFetchArchiveLater(benchmark::State& state) {
  const std::int64_t stored = state.range(0);
  const auto kind = static_cast<Kind>(state.range(1));
  Bench bench(stored);
  const std::filesystem::path storedFolder = bench.storedArchive();
  const Groups& groups = bench.groups();
  const std::string group = groupName(stored, kind == Kind::later ? "later" : "new");
  const std::int64_t top = kind == Kind::later ? groups.later.high() : groups.fresh.high();
  const auto updateFolder = workFolder("update");
  const auto firstFolder = workFolder("first");
  double updateRoad = 0, firstRoad = 0, holesRoad = 0, loads = 0;
  std::int64_t updateHeaders = 0, firstHeaders = 0, recalled = 0;
  std::int64_t updateFaults = 0, firstFaults = 0, updateTwice = 0, firstTwice = 0;
  std::vector<double> pairRatios;
  std::optional<std::pair<Measured, Measured>> warmUp;
  // The roads of the pairs where the Update ran first ([0]) and where the first fetch did.
  struct Roads {
    double update = 0, first = 0;
  } byOrder[2];
  for (auto _ : state) {
    state.PauseTiming();
    bench::copyToDisk(storedFolder, updateFolder);
    std::optional<std::vector<ArchiveStore::Range>> only, landed;
    if (kind == Kind::resume) {
      // The first fetch is stopped when its first window lands: the windows in flight then
      // land, the others are left for the second. Which windows are in flight at that moment
      // depends on the machine, so the stopped fetch is given the newer half alone (fewer
      // windows than connections, all of them in flight at once): every run resumes the same
      // holes, and the resumed fetch is the size of a stop halfway through.
      const std::int64_t half = (stored + kNewHeaders / 2 + ArchiveSubBlock::span - 1) / ArchiveSubBlock::span *
                                ArchiveSubBlock::span;
      const std::vector<ArchiveStore::Range> newer{{half, top}};
      if (ArchiveWindows::count({half, top}) >= kConnections) {
        state.SkipWithError("the newer half holds more windows than connections");
        break;
      }
      ArchiveFetch::Options stopping;
      stopping.only = newer;
      const auto stopped = bench.fetch(updateFolder, group, stopping, [](ArchiveFetch& f) { f.stop(); });
      if (stopped.report.outcome.kind != ArchiveFetchOutcome::Kind::stopped) {
        state.SkipWithError("the fetch did not stop");
        break;
      }
      ArchiveStore store(updateFolder, kLibraryID, 1, true);
      only = ArchiveWindows::spans(stored + 1, top, store.covered(true), std::nullopt);
      landed = ArchiveWindows::spans(stored + 1, top, *only, std::nullopt);
      if (*landed != newer) {
        state.SkipWithError("the stopped fetch did not land the windows it was given");
        break;
      }
      std::int64_t numbers = 0;
      for (const auto* spans : {&*only, &*landed}) {
        for (const auto& r : *spans) numbers += r.hi - r.lo + 1;
      }
      if (numbers != top - stored) {
        state.SkipWithError("the stopped fetch's windows and the holes do not make up the new numbers");
        break;
      }
    }
    const auto updateFetch = [&] {
      state.ResumeTiming();
      profileOnly("update", true);
      const Measured m = bench.fetch(updateFolder, group, {});
      profileOnly("update", false);
      state.PauseTiming();
      return m;
    };
    static const bool skipFirst = std::getenv("PLIMSA_BENCH_LATER_UPDATE_ONLY") != nullptr;
    const auto firstFetch = [&](const std::optional<std::vector<ArchiveStore::Range>>& before, const char* road) {
      std::filesystem::remove_all(firstFolder);
      if (before) {
        ArchiveFetch::Options earlier;
        earlier.only = before;
        bench.fetch(firstFolder, group + ".alone", earlier);
      }
      ArchiveFetch::Options options;
      options.only = only;
      state.ResumeTiming();
      profileOnly(road, true);
      const Measured m = bench.fetch(firstFolder, group + ".alone", options);
      profileOnly(road, false);
      state.PauseTiming();
      return m;
    };
    // The road that runs second in a pair meets the heap and caches the first one left: the
    // Update runs first in every other pair, the first fetch in the others.
    const bool updateFirst = skipFirst || pairRatios.size() % 2 == 0;
    std::optional<Measured> early;
    if (!updateFirst) early = firstFetch(landed, "first");
    const Measured update = updateFetch();
    const Measured first = skipFirst ? update : early ? *early : firstFetch(landed, "first");
    const Measured holes = skipFirst || kind != Kind::resume ? first : firstFetch(std::nullopt, "holes");
    if (update.report.received != first.report.received || update.report.received != holes.report.received ||
        update.report.received <= 0) {
      state.SkipWithError("the Update and the first fetch stored different headers");
      break;
    }
    // The process's first pair grows its heap to the fetches' size, most of it in the Update,
    // which runs first: that pair is reported apart, not counted. The growth is a cost the
    // process pays once, not one of either road.
    if (!warmUp) {
      warmUp.emplace(update, first);
      state.ResumeTiming();
      continue;
    }
    updateRoad += update.road;
    firstRoad += first.road;
    Roads& ofOrder = byOrder[updateFirst ? 0 : 1];
    ofOrder.update += update.road;
    ofOrder.first += first.road;
    pairRatios.push_back(roadPerMillion(update) / roadPerMillion(first));
    holesRoad += holes.road;
    updateHeaders += update.report.received;
    firstHeaders += first.report.received;
    recalled += update.report.recalled;
    updateFaults += update.faults;
    firstFaults += first.faults;
    updateTwice += update.report.hedged;
    firstTwice += first.report.hedged;
    loads += loadAverage();
    state.ResumeTiming();
  }
  if (updateHeaders == 0) return;
  const SmallPosts& fetched = kind == Kind::later ? groups.later : groups.fresh;
  const auto pairs = static_cast<int>(pairRatios.size());
  const Floor floor = floorOf(fetched, stored + 1, top, pairs);
  const auto n = static_cast<double>(pairs);
  state.counters["headers"] = static_cast<double>(updateHeaders) / n;
  state.counters["recalled"] = static_cast<double>(recalled) / n;
  // Where the two roads differ beyond their instructions: a page faulted in can cost as much
  // as a header's whole road on a virtual machine (HeaderFetchArchivePageTouch measures it
  // here), and a window asked twice is read twice.
  state.counters["update_page_faults"] = static_cast<double>(updateFaults) / n;
  state.counters["first_page_faults"] = static_cast<double>(firstFaults) / n;
  state.counters["update_asked_twice"] = static_cast<double>(updateTwice) / n;
  state.counters["first_asked_twice"] = static_cast<double>(firstTwice) / n;
  state.counters["update_road_cpu_s_per_million"] = updateRoad * 1e6 / static_cast<double>(updateHeaders);
  state.counters["first_road_cpu_s_per_million"] = firstRoad * 1e6 / static_cast<double>(firstHeaders);
  if (kind == Kind::resume) {
    state.counters["holes_alone_road_cpu_s_per_million"] = holesRoad * 1e6 / static_cast<double>(firstHeaders);
  }
  state.counters["update_over_first"] = (updateRoad / static_cast<double>(updateHeaders)) /
                                        (firstRoad / static_cast<double>(firstHeaders));
  // The ratio over the pairs of each order (both roads fetch the same headers in every pair).
  const auto ratioOf = [](const Roads& r) { return r.first > 0 ? r.update / r.first : 0.0; };
  state.counters["update_over_first_update_ran_first"] = ratioOf(byOrder[0]);
  state.counters["update_over_first_first_ran_first"] = ratioOf(byOrder[1]);
  // The pairs' own ratios, each an Update and the first fetch that ran beside it: their
  // median is not moved by one slow stretch of the machine, which a ratio of sums carries.
  std::sort(pairRatios.begin(), pairRatios.end());
  const std::size_t middle = pairRatios.size() / 2;
  state.counters["update_over_first_median"] =
      pairRatios.size() % 2 == 1 ? pairRatios[middle] : (pairRatios[middle - 1] + pairRatios[middle]) / 2;
  const double perMillion = 1e6 / (static_cast<double>(top - stored) * n);
  state.counters["floor_read_cpu_s_per_million"] = floor.read * perMillion;
  state.counters["floor_pack_cpu_s_per_million"] = floor.pack * perMillion;
  state.counters["load_average"] = loads / n;
  state.counters["warm_up_update_road_cpu_s_per_million"] = roadPerMillion(warmUp->first);
  state.counters["warm_up_first_road_cpu_s_per_million"] = roadPerMillion(warmUp->second);
  state.counters["warm_up_update_page_faults"] = static_cast<double>(warmUp->first.faults);
}
BENCHMARK(HeaderFetchArchiveLater)
    ->ArgNames({"stored", "kind"})
    ->ArgsProduct({{1'000'000, 10'000'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1 + (std::getenv("PLIMSA_BENCH_LATER_ITERATIONS") ? std::atoi(std::getenv("PLIMSA_BENCH_LATER_ITERATIONS")) : 3));

}  // namespace
