// The set list model over a made-up archived group of synthetic sets (about one million,
// then about ten million), through the real engine (BrowserScroll): scrolled from top to
// bottom in steps of 40 rows (the table asks for each row it draws, so pages load and the
// band moves), the scroller's knob put at ten places, every row selected, and 20 sets opened
// and closed. The main executor runs one handler at a time, so each handler is one slice of
// the model's work between two waits: `max_slice_ms` is the longest on the wall clock and
// `max_slice_cpu_ms` the most processor time the main thread spent in one (the wall clock
// also counts the time other processes held the core). `max_cached_rows` is the most set
// rows the page cache held at any step (five pages are 1000); `rss_growth_mb` is how far
// resident memory rose above its level once the list was open.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <time.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <thread>

#include "bench/PeakMemory.h"
#include "core/base/concurrency/RunOn.h"
#include "core/engine/Engine.h"
#include "core/lists/ReadStore.h"
#include "core/db/Database.h"
#include "testsupport/SyntheticArchive.h"
#include "tests/ui/model/browser/FakeListSource.h"
#include "ui/model/browser/BrowserModel.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;
using bench::residentMB;
using Millis = std::chrono::duration<double, std::milli>;

// The processor time the calling thread has used so far: a slice's own work, without the
// time other processes held the core while it ran.
double threadCpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The page faults the calling thread has taken so far; the slice log reports them, as a
// fault costs far more under a hypervisor that keeps the page tables itself.
long threadFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

struct Slices {
  double wall = 0;
  double cpu = 0;
};

// With PLIMSA_BENCH_SLICE_LOG set to a number of milliseconds, every slice that took more
// processor time than that is written to standard error with its start and end on the
// monotonic clock, to be matched against a profile recorded with `perf record -k mono`.
std::optional<double> sliceLogMillis() {
  const char* text = std::getenv("PLIMSA_BENCH_SLICE_LOG");
  if (text == nullptr || *text == 0) return std::nullopt;
  return std::strtod(text, nullptr);
}

double seconds(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

struct Driver {
  asio::io_context main;
  const std::optional<double> logAbove = sliceLogMillis();
  Slices longest;
  std::int64_t slices = 0;
  // The longest slices of each phase, to find where a long one comes from.
  std::map<std::string, Slices> phases;
  std::string phase = "open";

  void note(const std::string& name, std::chrono::steady_clock::time_point start, double cpu, long faultsBefore) {
    const auto end = std::chrono::steady_clock::now();
    const double wall = Millis(end - start).count();
    if (logAbove && cpu > *logAbove) {
      std::fprintf(stderr, "slice %s %.6f-%.6f wall %.3f ms cpu %.3f ms faults %ld\n", name.c_str(), seconds(start),
                   seconds(end), wall, cpu, threadFaults() - faultsBefore);
    }
    longest.wall = std::max(longest.wall, wall);
    longest.cpu = std::max(longest.cpu, cpu);
    auto& p = phases[name];
    p.wall = std::max(p.wall, wall);
    p.cpu = std::max(p.cpu, cpu);
    ++slices;
  }
  // Runs the main executor's handlers one by one, timing each, until `done` holds. Only the
  // handler is timed: while nothing is ready the thread sleeps briefly outside any slice.
  void runUntil(const std::function<bool()>& done) {
    while (!done()) {
      main.restart();
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = threadCpuMillis();
      const long faults = logAbove ? threadFaults() : 0;
      if (main.poll_one() == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      note(phase, start, threadCpuMillis() - cpuStart, faults);
    }
  }
  void time(const std::string& name, const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMillis();
    const long faults = logAbove ? threadFaults() : 0;
    call();
    note(name, start, threadCpuMillis() - cpuStart, faults);
  }
  template <class T>
  void run(Task<T> task) {
    auto finished = std::make_shared<bool>(false);
    asio::co_spawn(main, std::move(task), [finished](auto&&...) { *finished = true; });
    runUntil([&] { return *finished; });
  }
};

void BrowserScroll(benchmark::State& state) {
  const auto folder = bench::runFolder("browser");
  std::filesystem::remove_all(folder);
  for (auto _ : state) {
    Driver d;
    EngineConfig config((folder / "data").string());
    config.standInTrash = (folder / "Trash").string();
    config.stopDrainSeconds = 0;
    // Never asked: the list is made up.
    config.servers = {ServerConfig("main", "Server main", ServerKind::direct, "127.0.0.1", 9, false, "", 1, true)};
    auto engine = Engine::make(std::move(config), std::make_shared<InMemoryCredentialStore>());
    auto madeUp = std::make_shared<testsupport::SyntheticArchiveSource>(state.range(0));
    d.run(engine->db()->reader().inspect([madeUp](ReadStore& s) { s.madeUpLists[1] = madeUp; }));
    auto model = ui::BrowserModel::make(d.main.get_executor(), Clock::system());
    d.run(model->open(ui::BrowserSource::of(engine), 1, std::nullopt));
    const std::int64_t total = model->band()->total;
    const auto idle = [&] { return model->loading().empty() && !model->isMoving(); };
    std::int64_t maxCached = 0;
    // Resident memory once the list is open, and the most it reached afterwards.
    const double openResident = residentMB();
    double maxResident = openResident;
    const auto noteMemory = [&] {
      maxCached = std::max(maxCached, model->cachedSetRows());
      maxResident = std::max(maxResident, residentMB());
    };

    // Top to bottom, 40 rows at a time, as the table would.
    d.phase = "scroll";
    std::int64_t first = 0;
    for (;;) {
      const std::int64_t listStart = model->band()->start;
      for (std::int64_t r = first; r < first + 40 && r < model->rowCount(); ++r) (void)model->row(r, true);
      model->noteTop(first, 0, first + 39);
      model->tableScrolled(first, 40);
      d.runUntil(idle);
      noteMemory();
      if (const auto request = model->takeTopRequest()) first = request->row;
      if (model->band()->start != listStart) continue;
      if (listStart + first + 40 >= total) break;
      first += 40;
    }
    d.phase = "knob";
    for (int place = 0; place < 10; ++place) {
      model->scrollerMoved(place / 9.0, 40);
      d.run(model->pageSettled());
      if (const auto request = model->takeTopRequest()) {
        for (std::int64_t r = request->row; r < request->row + 40; ++r) (void)model->row(r, true);
      }
      d.runUntil(idle);
      noteMemory();
    }
    // Selecting and closing run on the main thread at once: each call is a slice of its own.
    d.time("select", [&] { model->select(ui::IndexRanges::range(0, model->rowCount()), false); });
    d.phase = "expand";
    for (std::int64_t s = 0; s < 20; ++s) d.run(model->expand(s * 7));
    for (std::int64_t s = 0; s < 20; ++s) d.time("expand", [&] { model->collapse(s * 7); });
    noteMemory();

    state.counters["sets"] = static_cast<double>(total);
    state.counters["max_slice_ms"] = d.longest.wall;
    state.counters["max_slice_cpu_ms"] = d.longest.cpu;
    state.counters["slices"] = static_cast<double>(d.slices);
    state.counters["band_moves"] = static_cast<double>(model->pageMoves());
    state.counters["max_cached_rows"] = static_cast<double>(maxCached);
    state.counters["peak_mb"] = static_cast<double>(bench::peakBytes()) / 1048576.0;
    state.counters["rss_growth_mb"] = maxResident - openResident;
    for (const auto& [name, longest] : d.phases) {
      state.counters["max_slice_ms_" + name] = longest.wall;
      state.counters["max_slice_cpu_ms_" + name] = longest.cpu;
    }
    model.reset();
    // The engine's shut-down is not the list's work: not timed.
    d.phase = "shutdown";
    d.run(engine->shutdown(true));
  }
  std::filesystem::remove_all(folder);
}
// A made-up list answered from a thread of its own, as the engine answers from its threads:
// the list's work is not timed as the model's, and every answer resumes the model in a
// handler of its own.
class ElsewhereSource final : public ui::BrowserSource {
 public:
  explicit ElsewhereSource(std::shared_ptr<ui::test::FakeListSource> list)
      : list_(std::move(list)), guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~ElsewhereSource() override {
    guard_.reset();
    thread_.join();
  }

  Task<RowWindowHandle> openSetWindow(std::int64_t group, SetQuery query, Progress progress) override {
    return away([=, l = list_] { return l->openSetWindow(group, query, progress); });
  }
  void abandonListOpens() override {}
  Task<void> closeSetWindow(RowWindowHandle handle) override {
    return away([=, l = list_] { return l->closeSetWindow(handle); });
  }
  Task<std::vector<SetRow>> rows(RowWindowHandle handle, std::int64_t lower, std::int64_t upper) override {
    return away([=, l = list_] { return l->rows(handle, lower, upper); });
  }
  Task<std::vector<std::int64_t>> setIDs(RowWindowHandle handle, IndexSet positions) override {
    return away([=, l = list_] { return l->setIDs(handle, positions); });
  }
  Task<std::map<std::int64_t, std::int64_t>> positions(RowWindowHandle handle, std::vector<std::int64_t> sets) override {
    return away([=, l = list_] { return l->positions(handle, sets); });
  }
  Task<WindowNews> news(RowWindowHandle handle, std::optional<std::int64_t> first,
                        std::optional<std::int64_t> last) override {
    return away([=, l = list_] { return l->news(handle, first, last); });
  }
  Task<RowsAgain> rowsAgain(RowWindowHandle handle, std::vector<std::int64_t> ids) override {
    return away([=, l = list_] { return l->rowsAgain(handle, ids); });
  }
  Task<WindowGrowth> grow(RowWindowHandle handle, std::int64_t keep, std::int64_t last) override {
    return away([=, l = list_] { return l->grow(handle, keep, last); });
  }
  Task<std::vector<FileRow>> files(std::int64_t set, std::int64_t offset, std::int64_t limit) override {
    return away([=, l = list_] { return l->files(set, offset, limit); });
  }
  Task<std::optional<TitlePosts>> titlePosts(RowWindowHandle handle, std::int64_t row, std::int64_t limit) override {
    return away([=, l = list_] { return l->titlePosts(handle, row, limit); });
  }
  Task<std::optional<ListBand>> bandInfo(RowWindowHandle handle) override {
    return away([=, l = list_] { return l->bandInfo(handle); });
  }
  Task<RowWindowHandle> moveWindow(RowWindowHandle handle, std::int64_t toStart) override {
    return away([=, l = list_] { return l->moveWindow(handle, toStart); });
  }
  Task<std::map<std::int64_t, std::int64_t>> listPositions(RowWindowHandle handle,
                                                           std::vector<std::int64_t> sets) override {
    return away([=, l = list_] { return l->listPositions(handle, sets); });
  }
  Task<std::vector<std::int64_t>> listIDs(RowWindowHandle handle, IndexSet rows) override {
    return away([=, l = list_] { return l->listIDs(handle, rows); });
  }
  Task<std::optional<std::int64_t>> listPosition(RowWindowHandle handle, std::int64_t date) override {
    return away([=, l = list_] { return l->listPosition(handle, date); });
  }

 private:
  template <class Body>
  auto away(Body body) -> std::invoke_result_t<Body&> {
    return runOn(context_.get_executor(), std::move(body));
  }

  std::shared_ptr<ui::test::FakeListSource> list_;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// The model's own walks over large opened sets (BrowserSelectOpened): over a made-up list of
// ten million sets in bands, with the pages around the top loaded, the argument's number
// of sets opened with 2000 files each; then every row selected (twice), the selection read
// back as rows, counts and a place, 40 rows drawn below the last opened set, the selection
// resolved into ids, the list rebuilt keeping the selection, a jump that moves the band
// under it, and the sets closed one by one. Each call runs on the main thread at once, so each is a slice of its own.
void BrowserSelectOpened(benchmark::State& state) {
  const std::int64_t opened = state.range(0);
  for (auto _ : state) {
    Driver d;
    auto list = std::make_shared<ui::test::FakeListSource>();
    list->madeUpTotal = 10'000'000;
    list->bandSize = 131'072;
    for (std::int64_t s = 0; s < opened; ++s) list->fileCounts[s * 7 + 1] = ui::BrowserModel::maxFilesShown;
    auto source = std::make_shared<ElsewhereSource>(list);
    auto model = ui::BrowserModel::make(d.main.get_executor(), Clock::system());
    d.run(model->open(source, 1, std::nullopt));
    const auto idle = [&] { return model->loading().empty() && !model->isMoving(); };
    for (std::int64_t page = 0; page < static_cast<std::int64_t>(ui::BrowserModel::maxPages); ++page) {
      (void)model->row(page * ui::BrowserModel::pageSize, true);
    }
    d.runUntil(idle);
    d.phase = "expand";
    for (std::int64_t s = 0; s < opened; ++s) d.run(model->expand(s * 7));

    std::int64_t selected = 0;
    d.time("select", [&] { model->select(ui::IndexRanges::range(0, model->rowCount()), false); });
    // Once more over the same rows: the memory the first selection freed is at hand.
    d.time("select_again", [&] { model->select(ui::IndexRanges::range(0, model->rowCount()), false); });
    d.time("selected_rows", [&] { selected = model->selectedDisplayRows().count(); });
    d.time("counts", [&] { benchmark::DoNotOptimize(model->selectedCounts()); });
    d.time("counts", [&] { benchmark::DoNotOptimize(model->selectedRowCount()); });
    d.time("spot", [&] { benchmark::DoNotOptimize(model->currentSpot()); });
    const std::int64_t below = model->displayIndex((opened - 1) * 7) + model->rowsUnder((opened - 1) * 7) + 1;
    d.time("draw", [&] {
      for (std::int64_t r = below; r < below + 40; ++r) benchmark::DoNotOptimize(model->row(r, true));
    });
    d.phase = "draw";
    d.runUntil(idle);
    d.phase = "targets";
    d.run(model->selectedTargets());
    // A rebuild that keeps the selection and the place, then a jump far down the list, which
    // moves the band under the selection.
    d.phase = "rebuild";
    d.run(model->rebuildList(true, true));
    d.runUntil(idle);
    d.phase = "jump";
    model->jump(5'000'000, 40);
    d.run(model->pageSettled());
    d.runUntil(idle);
    d.phase = "collapse";
    for (std::int64_t s = opened - 1; s >= 0; --s) d.time("collapse", [&] { model->collapse(s * 7); });

    state.counters["opened_rows"] = static_cast<double>(opened * ui::BrowserModel::maxFilesShown);
    state.counters["selected_rows"] = static_cast<double>(selected);
    state.counters["max_slice_ms"] = d.longest.wall;
    state.counters["max_slice_cpu_ms"] = d.longest.cpu;
    for (const auto& [name, longest] : d.phases) {
      state.counters["max_slice_ms_" + name] = longest.wall;
      state.counters["max_slice_cpu_ms_" + name] = longest.cpu;
    }
  }
}
BENCHMARK(BrowserSelectOpened)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

// Archive rows: about one million sets, then about ten million.
BENCHMARK(BrowserScroll)->Arg(1'300'000)->Arg(13'000'000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
