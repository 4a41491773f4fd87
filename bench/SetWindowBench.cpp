// List windows over one group of 10,000,000 sets: opening a view and reading its first
// window of 200 rows at the top, middle and bottom (SetWindowOpen), and reading the next
// 200 rows of an open view (SetWindowPage), in date, size and name order. Every order
// opens as a keyed view: nothing is copied, rows are found by seeks on the sets indexes,
// far from the ends through the order's position index. SetWindowOpen runs warm, with the
// library's pages dropped from every cache, and as a fresh process would (pages dropped and
// the position indexes read back from their file).
// The library is built once under the temporary folder and reused (remove
// "plimsa-bench-window-2" there to build it again).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/BenchAwait.h"
#include "bench/BenchLibrary.h"
#include "core/db/Database.h"
#include "core/db/Statement.h"
#include "core/lists/PositionIndex.h"
#include "core/lists/ReadStore.h"

namespace {

using plimsa::bench::windowLibrary;
using plimsa::bench::await;

plimsa::SetQuery orderOf(std::int64_t order) {
  plimsa::SetQuery query;
  if (order == 1) query.sort = plimsa::SetSort::size;
  if (order == 2) query.sort = plimsa::SetSort::name;
  return query;
}

// Drops the library's pages (and its kept position indexes') from the kernel's cache and
// from the reader's own page cache; with `fresh`, the position indexes the reader holds in
// memory too, so that it reads them back from their file as a new process would.
void forget(plimsa::Database& db, bool fresh) {
  const auto path = std::filesystem::path(db.reader().path());
  await(db.reader().inspect([fresh](plimsa::ReadStore& s) {
    s.conn().execute("PRAGMA shrink_memory");
    if (fresh) s.positionIndexes.clear();
  }));
  for (const auto& file : {path, std::filesystem::path(path.string() + "-wal"),
                           std::filesystem::path(path.string() + "-positions")}) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Arguments: where (0 top, 1 middle, 2 bottom), order (0 date, 1 size, 2 name), cold (0
// warm, 1 pages dropped, 2 pages and the indexes in memory dropped).
void SetWindowOpen(benchmark::State& state) {
  auto& db = windowLibrary();
  auto& reader = db.reader();
  const auto query = orderOf(state.range(1));
  const std::int64_t cold = state.range(2);
  // The first opening of each order, in a reader of its own whose indexes live in memory
  // only (none kept from an earlier run): the view at its top, its middle at once (served by
  // the part of the position index counted so far, whose walk starts as the view opens), and
  // the middle of a second view. Measured once per order in a process, warm and (for the
  // cold cases) with the library's pages dropped first; later runs of the same case report
  // the same figures.
  static std::map<std::pair<std::int64_t, bool>, std::array<double, 3>> firsts;
  const std::pair<std::int64_t, bool> firstKey{state.range(1), cold > 0};
  if (!firsts.contains(firstKey)) {
    if (cold > 0) forget(db, false);
    plimsa::ReadStore fresh(db.path(), db.merges());
    // Its walkers' connections are opened first, as the program opens them with the library.
    await(fresh.inspect([](plimsa::ReadStore& s) {
      s.positionFile.reset();
      s.prepareWalksAhead();
      s.settleWalksAhead();
    }));
    const auto since = [](auto started) {
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    };
    std::array<double, 3> times{};
    auto started = std::chrono::steady_clock::now();
    auto handle = await(fresh.openView(1, query, 1700000000));
    await(fresh.windowRows(handle, 0, 200));
    times[0] = since(started);
    started = std::chrono::steady_clock::now();
    await(fresh.windowRows(handle, handle.count / 2, handle.count / 2 + 200));
    times[1] = since(started);
    await(fresh.closeView(handle.id));
    started = std::chrono::steady_clock::now();
    handle = await(fresh.openView(1, query, 1700000000));
    await(fresh.windowRows(handle, handle.count / 2, handle.count / 2 + 200));
    times[2] = since(started);
    await(fresh.closeView(handle.id));
    firsts[firstKey] = times;
  }
  const auto& first = firsts[firstKey];
  state.counters["first_top_ms"] = first[0];
  state.counters["first_middle_ms"] = first[1];
  state.counters["second_middle_ms"] = first[2];
  const auto builds = await(reader.inspect([](plimsa::ReadStore& s) { return s.positionIndexBuilds; }));
  for (auto _ : state) {
    if (cold > 0) {
      state.PauseTiming();
      forget(db, cold == 2);
      state.ResumeTiming();
    }
    const auto handle = await(reader.openView(1, query, 1700000000));
    const std::int64_t at = state.range(0) == 0 ? 0 : state.range(0) == 1 ? handle.count / 2 : handle.count - 200;
    benchmark::DoNotOptimize(await(reader.windowRows(handle, at, at + 200)));
    state.PauseTiming();
    await(reader.closeView(handle.id));
    state.ResumeTiming();
  }
  state.counters["index_builds"] =
      static_cast<double>(await(reader.inspect([](plimsa::ReadStore& s) { return s.positionIndexBuilds; })) - builds);
}
BENCHMARK(SetWindowOpen)->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

void SetWindowPage(benchmark::State& state) {
  auto& reader = windowLibrary().reader();
  const auto handle = await(reader.openView(1, orderOf(state.range(1)), 1700000000));
  std::int64_t at = state.range(0) == 0 ? 0 : state.range(0) == 1 ? handle.count / 2 : handle.count - 200 * 2000;
  benchmark::DoNotOptimize(await(reader.windowRows(handle, at, at + 200)));
  for (auto _ : state) {
    at += 200;
    benchmark::DoNotOptimize(await(reader.windowRows(handle, at, at + 200)));
  }
  await(reader.closeView(handle.id));
}
BENCHMARK(SetWindowPage)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace
