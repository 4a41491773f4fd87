// FileSink: the download's file sink against the disk's own speed, with the same durability.
// 2 GiB in 768 KiB parts, 16 files of 171 parts, as the loopback download writes them: eight
// threads take the parts in order and write them through FileSink (the first part of a file
// presizes it), while a flusher makes the written sinks durable the way the segment
// scheduler does before it records a batch (fdatasync of every sink written since the last
// flush, at 256 parts or a quarter of a second). Beside it, measured in the same run on the
// same folder, the disk's own speed as dd shows it: one thread writing the same files in
// order with one fdatasync per file at the end, and the same without any fdatasync.
// Reports MB/s of each, the sink's share of the synced disk speed, and the sink's processor
// time per GiB. Files go under /tmp (disk) or /dev/shm (memory) and are removed afterwards.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/DiskSpeed.h"
#include "bench/ProcessTime.h"
#include "core/download/FileSink.h"

namespace {

using namespace plimsa;
namespace fs = std::filesystem;

constexpr int kSinkFiles = 16;
constexpr int kSinkPartsPerFile = 171;
constexpr std::size_t kSinkPartSize = 786432;
constexpr int kSinkWriters = 8;
constexpr int kFlushCount = 256;
constexpr auto kFlushInterval = std::chrono::milliseconds(250);

std::string fileName(const std::string& folder, int file) { return folder + "/sink-" + std::to_string(file) + ".plimsa-part"; }

// The sink's way, as the download engine uses it.
double sinkSeconds(const std::string& folder, const std::vector<std::uint8_t>& part, double& cpu) {
  const std::int64_t fileBytes = static_cast<std::int64_t>(kSinkPartsPerFile) * kSinkPartSize;
  std::vector<std::shared_ptr<FileSink>> sinks;
  for (int f = 0; f < kSinkFiles; ++f)
    sinks.push_back(std::make_shared<FileSink>(
        ::open(fileName(folder, f).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), fileBytes + kSinkPartSize, 0));
  std::atomic<int> next{0};
  std::mutex lock;
  std::condition_variable wake;
  std::set<std::shared_ptr<FileSink>> written;
  int unflushed = 0, finished = 0;
  bool failed = false;

  const double cpuBefore = bench::processSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::thread flusher([&] {
    std::unique_lock guard(lock);
    for (;;) {
      wake.wait_for(guard, kFlushInterval, [&] { return unflushed >= kFlushCount || finished == kSinkWriters; });
      const bool last = finished == kSinkWriters;
      auto batch = std::move(written);
      written.clear();
      unflushed = 0;
      guard.unlock();
      try {
        for (const auto& sink : batch) sink->syncData();
      } catch (...) {
        failed = true;
      }
      guard.lock();
      if (last && written.empty()) return;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kSinkWriters; ++w) {
    writers.emplace_back([&] {
      for (int i; (i = next++) < kSinkFiles * kSinkPartsPerFile;) {
        const auto& sink = sinks[static_cast<std::size_t>(i / kSinkPartsPerFile)];
        const int p = i % kSinkPartsPerFile;
        try {
          if (p == 0) sink->presize(fileBytes);
          sink->write(static_cast<std::int64_t>(p) * kSinkPartSize, part);
        } catch (...) {
          failed = true;
        }
        std::lock_guard guard(lock);
        written.insert(sink);
        if (++unflushed >= kFlushCount) wake.notify_one();
      }
      std::lock_guard guard(lock);
      ++finished;
      wake.notify_one();
    });
  }
  for (auto& writer : writers) writer.join();
  flusher.join();
  for (const auto& sink : sinks) sink->closeSynced();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu += bench::processSeconds() - cpuBefore;
  return failed ? -1 : seconds;
}

void FileSinkDurable(benchmark::State& state) {
  const bool memory = state.range(0) != 0;
  const auto part = bench::diskSpeedPart(kSinkPartSize);
  double sink = 0, synced = 0, cached = 0, cpu = 0;
  for (auto _ : state) {
    const auto made = bench::scratchFolder("plimsa-sink-bench", memory);
    if (!made) {
      state.SkipWithError("no folder for the files");
      break;
    }
    const std::string folder = *made;
    // Each form writes into room the others have just let go, so none starts with a colder
    // page cache than the next.
    const double a = bench::diskWriteSeconds(folder, kSinkFiles, kSinkPartsPerFile, part, true);
    const double b = sinkSeconds(folder, part, cpu);
    for (int f = 0; f < kSinkFiles; ++f) fs::remove(fileName(folder, f));
    const double c = bench::diskWriteSeconds(folder, kSinkFiles, kSinkPartsPerFile, part, false);
    fs::remove_all(folder);
    if (a < 0 || b < 0 || c < 0) {
      state.SkipWithError("a write failed");
      break;
    }
    synced += a, sink += b, cached += c;
  }
  const double bytes = static_cast<double>(state.iterations()) * kSinkFiles * kSinkPartsPerFile * kSinkPartSize;
  const double gib = bytes / (1024.0 * 1024 * 1024);
  state.counters["sink_MB/s"] = bytes / sink / 1e6;
  state.counters["disk_synced_MB/s"] = bytes / synced / 1e6;
  state.counters["disk_cached_MB/s"] = bytes / cached / 1e6;
  state.counters["sink/disk_synced"] = synced / sink;
  state.counters["sink_CPU_s/GiB"] = cpu / gib;
  state.SetLabel(std::string("8 writers, 768 KiB parts, files in ") + (memory ? "/dev/shm (memory)" : "/tmp (disk)"));
}
BENCHMARK(FileSinkDurable)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
