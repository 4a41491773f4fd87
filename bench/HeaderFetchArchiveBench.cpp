// HeaderFetchArchive: the built-in news server's synthetic group of one million headers
// fetched into a fresh header archive over eight connections, end to end (plan, windows,
// landing, ingest, staging and sealing). Reports headers per second, CPU seconds per
// million headers (the whole process: the server's threads included), the same for the
// road alone (the process less the server's own threads, read from their per-thread
// clocks) and archive bytes per header on disk. The road's figure is also given for the
// first fetch apart from the later ones: the first grows the process's heap to the fetch's
// working set (every page of it faulted in), which later fetches in the same process find
// ready; run alone, the first fetch is a fresh process's. Beside them, the pages the
// process faulted in during each (the server's included).
// HeaderFetchArchivePageTouch: what this machine takes to fault in one page of fresh
// memory, to set beside the first fetch's pages.
// HeaderFetchArchiveServer: the same overview read over eight connections and thrown away,
// the server's own speed (and the process's CPU seconds per million), to set beside the fetch.
// Both run with compressed overview off (argument 0: the server refuses XZVER, every answer
// is plain) and on (argument 1: the server answers XZVER with the compressed overview of
// each range at zlib's fastest level, and the client inflates it).
#include <benchmark/benchmark.h>

#include <asio/thread_pool.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchPool.h"
#include "bench/CpuTime.h"
#include "bench/OverviewReads.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;

constexpr std::int64_t kHeaders = 1'000'000;
constexpr int kConnections = 8;
// zlib's level for the server's compressed answers: the fastest, so that the server's own
// deflating is as little of a limit as it can be.
constexpr int kDeflateLevel = 1;

testsupport::SyntheticStream benchStream() {
  testsupport::SyntheticStream s;
  s.name = "alt.binaries.bench.fetch";
  s.base = 1;
  s.count = kHeaders;
  s.partsPerFile = 40;
  s.filesPerSet = 12;
  s.startDate = 1'700'000'000;
  return s;
}

// The bytes of every file under `folder`, its sub-folders included.
std::int64_t treeBytes(const std::filesystem::path& folder) {
  std::int64_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += static_cast<std::int64_t>(entry.file_size());
  }
  return total;
}

// The bench server; the benchmark's argument says whether it answers XZVER.
void startServer(testsupport::FakeNNTPServer& server, const benchmark::State& state) {
  server.addGroup(benchStream().group());
  if (state.range(0) != 0) server.setXZVER(testsupport::FakeNNTPServer::XZVERReply::compressed(kDeflateLevel));
  server.start();
}

void HeaderFetchArchive(benchmark::State& state) {
  testsupport::FakeNNTPServer server;
  startServer(server, state);
  const auto folder = bench::runFolder("header-fetch-archive");
  double cpu = 0;
  double serverCpu = 0;
  double firstRoad = 0;
  long faults = 0;
  long firstFaults = 0;
  bool first = true;
  std::int64_t bytes = 0;
  // Placed as the program places them: connections on the network threads, the fetch on
  // the landing threads, its reading and packing on the work threads. The threads stay from
  // one fetch to the next, as the program's do.
  Executors& threads = Executors::current();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    auto pool = bench::loopbackPool(server.port(), kConnections, threads.network());
    auto store = std::make_unique<ArchiveStore>(folder, "fedcba9876543210fedcba9876543210", 1, false);
    ArchiveFetch::Options options;
    options.maxConnections = kConnections;
    options.startConnections = kConnections;
    options.tailConnections = 0;
    auto fetch = ArchiveFetch::make(pool, benchStream().name, std::move(store), options, {}, Clock::system(),
                                    threads.landing());
    state.ResumeTiming();
    const double before = bench::cpuSeconds();
    const double serverBefore = server.cpuSeconds();
    const long faultsBefore = bench::minorFaults();
    const auto report = blockOn(threads.landing(), fetch->run());
    const double road = (bench::cpuSeconds() - before) - (server.cpuSeconds() - serverBefore);
    const long faulted = bench::minorFaults() - faultsBefore;
    cpu += bench::cpuSeconds() - before;
    serverCpu += server.cpuSeconds() - serverBefore;
    faults += faulted;
    if (first) {
      firstRoad = road;
      firstFaults = faulted;
      first = false;
    }
    state.PauseTiming();
    if (report.received != kHeaders) state.SkipWithError("the fetch did not store every header");
    if ((state.range(0) != 0) != (report.compressedAnswers == report.windows)) {
      state.SkipWithError("the answers did not come in the asked form");
    }
    bytes = treeBytes(folder);
    blockOn(threads.landing(), pool->closeAll(true));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kHeaders);
  state.counters["cpu_s_per_million"] = cpu / static_cast<double>(state.iterations());
  state.counters["road_cpu_s_per_million"] = (cpu - serverCpu) / static_cast<double>(state.iterations());
  state.counters["road_cpu_s_first_fetch"] = firstRoad;
  if (state.iterations() > 1) {
    state.counters["road_cpu_s_later_fetches"] = (cpu - serverCpu - firstRoad) / static_cast<double>(state.iterations() - 1);
    state.counters["page_faults_later_fetches"] =
        static_cast<double>(faults - firstFaults) / static_cast<double>(state.iterations() - 1);
  }
  state.counters["page_faults_first_fetch"] = static_cast<double>(firstFaults);
  state.counters["bytes_per_header"] = static_cast<double>(bytes) / static_cast<double>(kHeaders);
  std::filesystem::remove_all(folder);
}
BENCHMARK(HeaderFetchArchive)->ArgName("compressed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void HeaderFetchArchivePageTouch(benchmark::State& state) {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  double cpu = 0;
  for (auto _ : state) {
    void* memory = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      state.SkipWithError("no memory");
      break;
    }
    auto* bytes = static_cast<volatile char*>(memory);
    const double before = bench::cpuSeconds();
    for (std::size_t at = 0; at < kBytes; at += page) bytes[at] = 1;
    cpu += bench::cpuSeconds() - before;
    munmap(memory, kBytes);
  }
  const double pages = static_cast<double>(state.iterations()) * static_cast<double>(kBytes / page);
  state.counters["us_per_page"] = cpu * 1e6 / pages;
}
BENCHMARK(HeaderFetchArchivePageTouch)->Unit(benchmark::kMillisecond)->Iterations(4);

void HeaderFetchArchiveServer(benchmark::State& state) {
  testsupport::FakeNNTPServer server;
  startServer(server, state);
  double cpu = 0;
  for (auto _ : state) {
    asio::thread_pool threads(4);
    auto pool = bench::loopbackPool(server.port(), kConnections, threads.get_executor());
    const double before = bench::cpuSeconds();
    const std::int64_t lines = bench::readOverview(threads.get_executor(), pool, benchStream().name, kHeaders, kConnections);
    cpu += bench::cpuSeconds() - before;
    if (lines != kHeaders) state.SkipWithError("the server did not send every header");
    blockOn(threads.get_executor(), pool->closeAll(true));
    threads.join();
  }
  state.SetItemsProcessed(state.iterations() * kHeaders);
  state.counters["cpu_s_per_million"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(HeaderFetchArchiveServer)->ArgName("compressed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
