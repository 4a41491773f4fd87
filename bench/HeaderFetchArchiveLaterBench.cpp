// HeaderFetchArchiveLater: Updates of a group whose archive already holds 1 or 10 million
// headers of many small posts (sets of 1 to 20 files, most files of one to a few parts,
// subjects in the forms posters use), over eight connections of the built-in news server:
//   - new:    100,000 new headers above the stored top;
//   - later:  20,000 later parts and files of the posts whose first parts are the stored top;
//   - resume: the new headers again, the fetch stopped once about half of its windows landed
//             and then started again (the figures are the second fetch's).
// Each Update is measured beside a first fetch of the very same headers into a fresh archive
// (the same numbers, from the same server), alternating within one run, so that the two
// figures meet the same machine. Reported: the road's processor seconds per million headers
// (the process less the server's own threads) of both, their ratio, the rows the Update
// recalled, and the load average while the benchmark ran.
//
// The stored archives are built once per run (the first fetch of 1 or 10 million headers;
// about a minute for ten million) and copied before every Update, which changes its copy.
// PLIMSA_BENCH_LATER_ITERATIONS sets the iterations (3 by default); with
// PLIMSA_BENCH_LATER_UPDATE_ONLY set, the first fetches are left out (for profiling an
// Update alone; the ratio is then 1).
#include <benchmark/benchmark.h>

#include <stdlib.h>  // getloadavg

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchPool.h"
#include "bench/CpuTime.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "core/refresh/archive/ArchiveWindows.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;

constexpr int kConnections = 8;
constexpr std::int64_t kNewHeaders = 100'000;
constexpr std::int64_t kLaterParts = 20'000;
constexpr std::int64_t kStartDate = 1'700'000'000;
constexpr const char* kLibraryID = "fedcba9876543210fedcba9876543210";
constexpr const char* kPosterDomain = "posters.veldrian.invalid";

// ---- Many small posts

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// One article of a post: its file (1 ... files) and part (1 ... parts).
struct Slot {
  std::uint32_t post = 0;  // in its pattern
  std::uint16_t file = 0;
  std::uint16_t part = 0;
};

struct Post {
  std::uint8_t form = 0;  // 0 archive set, 1 pictures, 2 music, 3 episode, 4 text
  std::uint8_t poster = 0;
  std::uint16_t files = 1;
  std::uint16_t parts = 1;  // of every file but a set's par2 files (one part each)
};

// Posts of one run of numbers, as posters post them: a few posters at once, each posting
// its posts file by file, part by part, their articles interleaved.
struct Pattern {
  std::vector<Post> posts;
  std::vector<Slot> slots;
};

Post makePost(std::uint64_t h, std::uint8_t poster) {
  Post p;
  p.poster = poster;
  if (h % 20 == 0) {
    p.form = 4;
    return p;
  }
  p.form = static_cast<std::uint8_t>((h >> 8) % 4);
  p.files = (h >> 16) % 2 == 0 ? 1 : static_cast<std::uint16_t>(2 + (h >> 20) % 19);
  const std::uint64_t size = (h >> 28) % 10;
  p.parts = size < 6 ? 1 : size < 9 ? static_cast<std::uint16_t>(2 + (h >> 32) % 3) : static_cast<std::uint16_t>(5 + (h >> 36) % 8);
  if (p.form == 1) p.parts = std::min<std::uint16_t>(p.parts, 2);
  return p;
}

std::uint16_t partsOf(const Post& post, std::uint16_t file) {
  // An archive set's last file is its par2 index, of one part.
  return post.form == 0 && post.files >= 3 && file == post.files ? 1 : post.parts;
}

// About `length` articles of posts made from `seed`; every post begun is posted whole.
Pattern makePattern(std::uint64_t seed, std::int64_t length) {
  constexpr int kPosters = 6;
  Pattern out;
  struct Stream {
    std::uint32_t post = 0;
    std::uint16_t file = 1;
    std::uint16_t part = 1;
    bool busy = false;
  };
  std::array<Stream, kPosters> streams{};
  std::uint64_t draws = seed;
  bool starting = true;
  while (true) {
    if (static_cast<std::int64_t>(out.slots.size()) >= length) starting = false;
    bool anyBusy = false;
    for (const Stream& s : streams) anyBusy = anyBusy || s.busy;
    if (!starting && !anyBusy) break;
    const std::uint64_t h = mix(++draws);
    Stream& s = streams[h % kPosters];
    if (!s.busy) {
      if (!starting) continue;
      s.post = static_cast<std::uint32_t>(out.posts.size());
      out.posts.push_back(makePost(mix(h), static_cast<std::uint8_t>(&s - streams.data())));
      s.file = 1;
      s.part = 1;
      s.busy = true;
    }
    const Post& post = out.posts[s.post];
    out.slots.push_back({s.post, s.file, s.part});
    if (++s.part > partsOf(post, s.file)) {
      s.part = 1;
      if (++s.file > post.files) s.busy = false;
    }
  }
  return out;
}

std::string twoDigits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The subject of one article of post `id` (unique in the group).
std::string subjectOf(const Post& post, std::uint64_t id, std::uint16_t file, std::uint16_t part) {
  const std::string name = std::to_string(id);
  const std::string fileCounter = "[" + twoDigits(file) + "/" + twoDigits(post.files) + "]";
  const std::string partCounter = "yEnc (" + std::to_string(part) + "/" + std::to_string(partsOf(post, file)) + ")";
  switch (post.form) {
    case 0: {
      const std::string base = "Holiday.Photos." + name;
      const std::string fileName = post.files == 1 ? base + ".rar"
                                   : post.files >= 3 && file == post.files
                                       ? base + ".par2"
                                       : base + ".part" + twoDigits(file) + ".rar";
      if (post.files == 1) return base + " - \"" + fileName + "\" " + partCounter;
      return base + " " + fileCounter + " - \"" + fileName + "\" " + partCounter;
    }
    case 1:
      if (post.files == 1) return "\"IMG_" + name + ".jpg\" " + partCounter;
      return fileCounter + " - \"IMG_" + name + "_" + twoDigits(file) + ".jpg\" " + partCounter;
    case 2:
      return "Artist " + name + " - Album (2019) - " + fileCounter + " - \"" + twoDigits(file) + " - Track " +
             std::to_string(file) + ".mp3\" " + partCounter + " " + std::to_string(9000000 + id % 1000000) + " bytes";
    case 3:
      return "[" + name + "]-[FULL]-[#a.b.teevee@EFNet]-[ Show." + name + ".S01E" + twoDigits(id % 24 + 1) +
             ".720p.HDTV.x264-GRP ]-" + fileCounter + " - \"show." + name + ".r" + twoDigits(file) + "\" " + partCounter;
    default:
      return "Re: who has the holiday photos " + name + "?";
  }
}

// A group: its numbers cut into regions, each served from a pattern.
class SmallPosts {
 public:
  struct Region {
    std::int64_t first = 0;  // article number of the region's first slot
    std::int64_t count = 0;
    const Pattern* pattern = nullptr;
    std::vector<std::uint32_t> order;  // slots of the pattern in posting order, when not all in turn
    std::uint64_t idBase = 0;          // post ids: idBase + cycle * posts + post
  };

  void add(Region region) { regions_.push_back(std::move(region)); }
  std::int64_t high() const { return regions_.back().first + regions_.back().count - 1; }

  std::optional<Bytes> line(std::int64_t n) const {
    for (const Region& r : regions_) {
      if (n < r.first || n >= r.first + r.count) continue;
      const std::int64_t at = n - r.first;
      std::int64_t cycle = 0;
      std::size_t slotIndex = 0;
      if (!r.order.empty()) {
        slotIndex = r.order[static_cast<std::size_t>(at)];
      } else {
        const auto length = static_cast<std::int64_t>(r.pattern->slots.size());
        cycle = at / length;
        slotIndex = static_cast<std::size_t>(at % length);
      }
      const Slot& slot = r.pattern->slots[slotIndex];
      const Post& post = r.pattern->posts[slot.post];
      const std::uint64_t id = r.idBase + static_cast<std::uint64_t>(cycle) * r.pattern->posts.size() + slot.post;
      const std::string subject = subjectOf(post, id, slot.file, slot.part);
      const std::string poster = "poster" + std::to_string(post.poster) + "." + std::to_string(id % 5) + "@" +
                                 kPosterDomain + " (Poster " + std::to_string(post.poster) + ")";
      const std::int64_t bytes = post.form == 4 ? 1800 + static_cast<std::int64_t>(id % 900)
                                                : 380'000 + static_cast<std::int64_t>(mix(id) % 300'000);
      return testsupport::Synthetic::overviewLine(n, asBytes(subject), asBytes(poster), kStartDate + n, "p" + std::to_string(n) + "@later.veldrian.invalid",
                                                  bytes, "");
    }
    return std::nullopt;
  }

  // The group served from `low` on.
  testsupport::FakeNNTPServer::Group group(std::string name, std::int64_t low = 1) const {
    testsupport::FakeNNTPServer::Group g;
    g.name = std::move(name);
    g.low = low;
    g.high = high();
    g.overview = [this](std::int64_t n) { return line(n); };
    return g;
  }

 private:
  std::vector<Region> regions_;
};

// The groups of one stored size: "base" holds the stored headers, whose top is the first
// halves of some posts; "new" goes on above them with 100,000 headers of new posts, "later"
// with the other halves of those posts (20,000 headers).
struct Groups {
  std::int64_t stored = 0;
  SmallPosts base, fresh, later;
};

const Pattern& mainPattern() {
  static const Pattern pattern = makePattern(1, 60'000);
  return pattern;
}

const Pattern& latePattern() {
  static const Pattern pattern = makePattern(2, 60'000);
  return pattern;
}

std::unique_ptr<Groups> makeGroups(std::int64_t stored) {
  // The late posts' articles: the first part of each file (or the first half of a post's
  // files of one part) before the stored top, the rest after it, each half in posting order.
  const Pattern& late = latePattern();
  std::vector<std::uint32_t> early, rest;
  for (std::size_t i = 0; i < late.slots.size(); ++i) {
    const Slot& s = late.slots[i];
    const Post& post = late.posts[s.post];
    const bool first = partsOf(post, s.file) > 1 ? s.part == 1 : 2 * s.file <= post.files;
    (first || post.form == 4 ? early : rest).push_back(static_cast<std::uint32_t>(i));
  }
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
};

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
    auto store = std::make_unique<ArchiveStore>(folder, kLibraryID, 1, false);
    auto fetch = ArchiveFetch::make(pool_, group, std::move(store), std::move(options), {}, Clock::system(),
                                    threads.landing());
    if (onLanded) {
      std::weak_ptr<ArchiveFetch> weak = fetch;
      fetch->store().landedProbe = [weak, onLanded] {
        if (auto f = weak.lock()) onLanded(*f);
      };
    }
    Measured m;
    const double before = bench::cpuSeconds();
    const double serverBefore = server_.cpuSeconds();
    m.report = blockOn(threads.landing(), fetch->run());
    m.road = (bench::cpuSeconds() - before) - (server_.cpuSeconds() - serverBefore);
    return m;
  }

  static void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  }

 private:
  std::unique_ptr<Groups> groups_;
  testsupport::FakeNNTPServer server_;
  std::shared_ptr<ConnectionPool> pool_;
};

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
  double updateRoad = 0, firstRoad = 0, loads = 0;
  std::int64_t updateHeaders = 0, firstHeaders = 0, recalled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Bench::copyFolder(storedFolder, updateFolder);
    std::optional<std::vector<ArchiveStore::Range>> only;
    if (kind == Kind::resume) {
      // The first fetch is stopped when its first window lands: the windows in flight then
      // land, the others are left for the second.
      const auto stopped = bench.fetch(updateFolder, group, {}, [](ArchiveFetch& f) { f.stop(); });
      if (stopped.report.outcome.kind != ArchiveFetchOutcome::Kind::stopped) {
        state.SkipWithError("the fetch did not stop");
        break;
      }
      ArchiveStore store(updateFolder, kLibraryID, 1, true);
      only = ArchiveWindows::spans(stored + 1, top, store.covered(true), std::nullopt);
    }
    state.ResumeTiming();
    const Measured update = bench.fetch(updateFolder, group, {});
    state.PauseTiming();
    std::filesystem::remove_all(firstFolder);
    ArchiveFetch::Options firstOptions;
    firstOptions.only = only;
    state.ResumeTiming();
    static const bool skipFirst = std::getenv("PLIMSA_BENCH_LATER_UPDATE_ONLY") != nullptr;
    const Measured first = skipFirst ? update : bench.fetch(firstFolder, group + ".alone", firstOptions);
    state.PauseTiming();
    if (update.report.received != first.report.received || update.report.received <= 0) {
      state.SkipWithError("the Update and the first fetch stored different headers");
      break;
    }
    updateRoad += update.road;
    firstRoad += first.road;
    updateHeaders += update.report.received;
    firstHeaders += first.report.received;
    recalled += update.report.recalled;
    loads += loadAverage();
    state.ResumeTiming();
  }
  if (updateHeaders == 0) return;
  const auto n = static_cast<double>(state.iterations());
  state.counters["headers"] = static_cast<double>(updateHeaders) / n;
  state.counters["recalled"] = static_cast<double>(recalled) / n;
  state.counters["update_road_cpu_s_per_million"] = updateRoad * 1e6 / static_cast<double>(updateHeaders);
  state.counters["first_road_cpu_s_per_million"] = firstRoad * 1e6 / static_cast<double>(firstHeaders);
  state.counters["update_over_first"] = (updateRoad / static_cast<double>(updateHeaders)) /
                                        (firstRoad / static_cast<double>(firstHeaders));
  state.counters["load_average"] = loads / n;
}
BENCHMARK(HeaderFetchArchiveLater)
    ->ArgNames({"stored", "kind"})
    ->ArgsProduct({{1'000'000, 10'000'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(std::getenv("PLIMSA_BENCH_LATER_ITERATIONS") ? std::atoi(std::getenv("PLIMSA_BENCH_LATER_ITERATIONS")) : 3);

}  // namespace
