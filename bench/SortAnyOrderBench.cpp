// SortAnyOrder10M: every order a list offers, over 10,000,000 rows on both roads: a library
// group of sets (the list view of the read store, in a reader of its own that keeps no
// position indexes from earlier runs) and an archive list (its sort-order file built from a
// synthetic wordy archive, then attached). Reports the seconds until the list is ready and
// its first window of 200 rows read, the milliseconds of the middle window after that, and
// the heap the work held at its peak, per row. The aim is at most 10 s, 100 ms and 64 bytes
// a row for every order.
// The archive road reads either the synthetic source itself, which makes every row again
// and encodes it at each read (a scan costs several times what the sealed archive's does),
// or the sealed archive of the same wordy rows that the archive benchmarks keep on disk
// (sealed once, a minute or more, at the first run), read as the program reads it.
// Arguments: road (0 library, 1 archive from the synthetic source, 2 sealed archive), order (0 date, 1 size, 2 name, 3 completeness,
// 4 poster name, 5 poster address).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchArchive.h"
#include "bench/BenchAwait.h"
#include "bench/BenchLibrary.h"
#include "bench/HeapPeak.h"
#include "core/archive/order/ArchiveSortBuilder.h"
#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/order/ArchiveSortFileView.h"
#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/read/ArchiveList.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/lists/ReadStore.h"
#include "testsupport/SyntheticArchive.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;
using bench::await;

constexpr std::array<SetSort, 6> kOrders{SetSort::date,         SetSort::size,       SetSort::name,
                                         SetSort::completeness, SetSort::posterName, SetSort::posterEmail};

double since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

struct Figures {
  double readySeconds = 0;
  double middleMs = 0;
  std::int64_t rows = 0;
  std::int64_t heapPeak = 0;
  // Archive road only: the parts of the ready time.
  double runSeconds = 0, mergeSeconds = 0, attachSeconds = 0;
  // Archive road only: the units decoded and the set records read for the middle window.
  std::int64_t middleDecodes = 0, middleSetRecords = 0;
};

Figures libraryOrder(SetSort sort) {
  auto& db = bench::windowLibrary();
  ReadStore reader(db.path(), db.merges());
  // Its walkers' connections are opened first, as the program opens them with the library.
  await(reader.inspect([](ReadStore& s) {
    s.positionFile.reset();
    s.prepareWalksAhead();
    s.settleWalksAhead();
  }));
  SetQuery query;
  query.sort = sort;
  Figures figures;
  const std::int64_t base = bench::heapInUse();
  bench::HeapPeak peak;
  auto started = std::chrono::steady_clock::now();
  const auto handle = await(reader.openView(1, query, 1700000000));
  benchmark::DoNotOptimize(await(reader.windowRows(handle, 0, 200)));
  figures.readySeconds = since(started);
  started = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(await(reader.windowRows(handle, handle.count / 2, handle.count / 2 + 200)));
  figures.middleMs = since(started) * 1000;
  peak.stop();
  figures.rows = handle.count;
  figures.heapPeak = peak.peak() - base;
  await(reader.closeView(handle.id));
  return figures;
}

std::shared_ptr<ArchiveReadSource> archiveSource(bool sealed) {
  if (!sealed) return std::make_shared<testsupport::SyntheticArchiveSource>(bench::kWindowSets, 0, true);
  const auto folder = bench::keptArchive(bench::kWindowSets);
  return std::make_shared<ArchiveStoreSource>(std::make_shared<ArchiveStore>(folder, bench::kArchiveLibraryID, 1, true));
}

Figures archiveOrder(ArchiveSortOrder order, bool sealed) {
  auto source = archiveSource(sealed);
  const auto folder = bench::runFolder("any-order");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  Figures figures;
  const std::int64_t base = bench::heapInUse();
  {
    bench::HeapPeak peak;
    auto started = std::chrono::steady_clock::now();
    ArchiveSortBuilder builder(*source, folder, order);
    const auto built = builder.run();
    figures.runSeconds = built.runSeconds;
    figures.mergeSeconds = built.mergeSeconds;
    const auto attaching = std::chrono::steady_clock::now();
    std::shared_ptr<ArchiveSortFile> file = ArchiveSortFile::open(folder, order);
    ArchiveList list(source, ArchiveListFilter{});
    if (!file || !list.attach(ArchiveSortFileView::maker(file))) throw std::runtime_error("no sorted view");
    figures.attachSeconds = since(attaching);
    benchmark::DoNotOptimize(list.rows(0, 200));
    figures.readySeconds = since(started);
    list.resetWork();
    started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(list.rows(list.total() / 2, list.total() / 2 + 200));
    figures.middleMs = since(started) * 1000;
    figures.middleDecodes = list.work().decodes;
    figures.middleSetRecords = list.work().setRecords;
    peak.stop();
    figures.rows = list.total();
    figures.heapPeak = peak.peak() - base;
  }
  std::filesystem::remove_all(folder);
  return figures;
}

void SortAnyOrder10M(benchmark::State& state) {
  const bool archive = state.range(0) >= 1;
  const SetSort sort = kOrders[static_cast<std::size_t>(state.range(1))];
  Figures figures;
  for (auto _ : state) {
    figures = archive ? archiveOrder(ArchiveSortOrders::fromSetSort(sort), state.range(0) == 2) : libraryOrder(sort);
  }
  state.SetLabel(std::string(!archive ? "library " : state.range(0) == 2 ? "sealed archive " : "archive ") +
                 std::string(ArchiveSortOrders::word(ArchiveSortOrders::fromSetSort(sort))));
  state.counters["rows"] = static_cast<double>(figures.rows);
  state.counters["readySeconds"] = figures.readySeconds;
  state.counters["middleMs"] = figures.middleMs;
  if (archive) {
    state.counters["runSeconds"] = figures.runSeconds;
    state.counters["mergeSeconds"] = figures.mergeSeconds;
    state.counters["attachSeconds"] = figures.attachSeconds;
    state.counters["middleDecodes"] = static_cast<double>(figures.middleDecodes);
    state.counters["middleSetRecords"] = static_cast<double>(figures.middleSetRecords);
  }
  state.counters["heapPeakBytesPerRow"] =
      static_cast<double>(figures.heapPeak) / static_cast<double>(std::max<std::int64_t>(figures.rows, 1));
}

}  // namespace

BENCHMARK(SortAnyOrder10M)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
