// DownloadLoopback: the whole download road at speed. 2 GiB of yEnc bodies from the speed
// set, served by the in-process built-in news server over 8 or 32 loopback connections,
// fetched, decoded, checked and written into files under /tmp (removed afterwards). A second
// form writes to /dev/shm instead, which shows the engine without the disk: every batch of
// outcomes waits for its data to reach the disk (fdatasync), so on a slow disk the disk sets
// the pace.
// Reports MB/s end to end, CPU seconds per GiB of the whole process (server included) and of
// the client alone (the server's threads excluded), the disk's own write speed measured in the
// same folder just before each download (as dd shows it, with one fdatasync per file at the
// end; see DiskSpeed.h) and the download's share of it, and where the client's time goes, per
// GiB: receiving (the network threads: socket reads, finding the end line, the workers'
// loops), decoding with the checksum, the checksum alone (measured apart on the same data),
// writing into the files, making them durable (fdatasync), recording the outcomes in the
// library, and the rest (scheduling on the work threads, the benchmark's own thread).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/DiskSpeed.h"
#include "bench/ProcessTime.h"
#include "bench/SimdPaths.h"
#include "core/base/CRC32.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/db/Database.h"
#include "core/download/DownloadEngine.h"
#include "core/net/pool/ConnectionPool.h"
#include "testsupport/SpeedSet.h"

namespace {

using namespace plimsa;
namespace fs = std::filesystem;

constexpr std::int64_t kLoopbackFiles = 16;
constexpr std::int64_t kPartsPerFile = 171;
constexpr std::int64_t kPartSize = 786432;  // 768 KiB: 2 GiB in 2736 parts

// Processor time of the process's threads by name, from the scheduler's own count (in
// nanoseconds, finer than the tick-based counts of getrusage).
std::map<std::string, double> threadCPU() {
  std::map<std::string, double> byName;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream commFile(task.path() / "comm");
    std::ifstream statFile(task.path() / "schedstat");
    std::string name;
    double nanos = 0;
    if (std::getline(commFile, name) && statFile >> nanos) byName[name] += nanos / 1e9;
  }
  return byName;
}

double threadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The checksum's own cost per GiB: CRC-32 over the set's block, 256 MiB in all.
double crcSecondsPerGiB(const testsupport::SpeedSet& set) {
  const auto& block = set.block();
  const std::size_t rounds = (std::size_t(256) << 20) / block.size() + 1;
  const double start = threadSeconds();
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < rounds; ++i) crc = CRC32::checksum(block, crc);
  benchmark::DoNotOptimize(crc);
  return (threadSeconds() - start) / (static_cast<double>(rounds * block.size()) / (1024.0 * 1024 * 1024));
}

std::int64_t enqueue(Database& db, const testsupport::SpeedSet& set, const std::string& destination) {
  return db.transaction([&] {
    db.execute("INSERT INTO downloads(title,dest_dir,state,created_at) VALUES('Speed','" + destination + "',0,1)");
    const auto download = db.intValue("SELECT last_insert_rowid()");
    for (std::int64_t f = 0; f < set.files(); ++f) {
      Statement& file = db.prepared(
          "INSERT INTO download_files(download_id,group_name,name,folder,total_parts,bytes_total,state) "
          "VALUES(?,?,?,?,?,?,0)");
      file.bind({download, set.name(), set.fileName(f), std::string("Speed"), set.partsPerFile(), set.fileSize()});
      file.run();
      const auto id = db.intValue("SELECT last_insert_rowid()");
      for (std::int64_t p = 1; p <= set.partsPerFile(); ++p) {
        Statement& part =
            db.prepared("INSERT INTO download_segments(download_file_id,part_no,message_id,bytes) VALUES(?,?,?,?)");
        part.bind({id, p, "<" + set.messageID(f, p) + ">", set.partSize()});
        part.run();
      }
    }
    return download;
  });
}

void DownloadLoopback(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  const bool memory = state.range(1) != 0;
  const testsupport::SpeedSet set(kLoopbackFiles, kPartsPerFile, kPartSize, 42);
  testsupport::FakeNNTPServer server;
  server.start();
  set.install(server);
  Executors executors;

  double seconds = 0, cpu = 0, client = 0, decode = 0, write = 0, disk = 0;
  const auto diskPart = bench::diskSpeedPart(static_cast<std::size_t>(kPartSize));
  std::map<std::string, double> threads;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto made = bench::scratchFolder("plimsa-download-bench", memory);
    if (!made) {
      state.SkipWithError("no folder for the files");
      break;
    }
    const std::string folder = *made;
    const double diskSeconds = bench::diskWriteSeconds(folder, static_cast<int>(kLoopbackFiles),
                                                       static_cast<int>(kPartsPerFile), diskPart, true);
    if (diskSeconds < 0) {
      state.SkipWithError("the disk's own speed could not be measured");
      break;
    }
    disk += diskSeconds;
    {
      Database db(folder + "/plimsa.sqlite");
      const auto id = enqueue(db, set, folder + "/Downloads");
      ServerConfig config("speed", "Speed", ServerKind::direct, "127.0.0.1", server.port(), false, "", connections,
                          true, std::nullopt, 0);
      ConnectionPool::Settings settings;
      settings.newPerWindow = 1000;
      settings.executor = executors.network();
      auto pool = ConnectionPool::make(config, settings);
      DownloadEngine::Settings engineSettings;
      engineSettings.tuning.workers = connections;
      engineSettings.network = executors.network();
      engineSettings.work = executors.work();
      engineSettings.blocking = executors.offload();
      auto engine = DownloadEngine::make(db, {{config, pool}}, engineSettings);

      const double cpuBefore = bench::processSeconds();
      const double serverBefore = server.cpuSeconds();
      const auto threadsBefore = threadCPU();
      const auto start = std::chrono::steady_clock::now();
      blockOn(executors.work(), engine->start(id));
      blockOn(executors.work(), engine->scheduler()->waitActivated(id));
      blockOn(executors.work(), engine->scheduler()->wait(id));
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double used = bench::processSeconds() - cpuBefore;
      cpu += used;
      client += used - (server.cpuSeconds() - serverBefore);
      for (const auto& [name, after] : threadCPU()) {
        const auto before = threadsBefore.find(name);
        threads[name] += after - (before == threadsBefore.end() ? 0 : before->second);
      }
      const auto& stats = *engine->context().stats;
      decode += static_cast<double>(stats.decodeNanos.load()) / 1e9;
      write += static_cast<double>(stats.writeNanos.load()) / 1e9;
      bytes += stats.decodedBytes.load();
      Statement& row = db.prepared("SELECT state, coalesce(message,'') FROM downloads WHERE id=?");
      row.bindInt(1, id);
      const bool found = row.step();
      if (!found || row.columnInt(0) != 3) {
        static std::string why;  // SkipWithError keeps the pointer
        why = found ? "the download did not end done: " + row.columnText(1) : "the download is gone";
        state.SkipWithError(why.c_str());
      }
      row.reset();
      blockOn(executors.work(), engine->shutdown());
      blockOn(executors.work(), pool->closeAll(true));
    }
    fs::remove_all(folder);
  }
  const double gib = static_cast<double>(bytes) / (1024.0 * 1024 * 1024);
  state.counters["MB/s"] = static_cast<double>(bytes) / seconds / 1e6;
  state.counters["disk_synced_MB/s"] =
      static_cast<double>(state.iterations() * kLoopbackFiles * kPartsPerFile * kPartSize) / disk / 1e6;
  state.counters["of_disk"] = state.counters["MB/s"] / state.counters["disk_synced_MB/s"];
  state.counters["CPU_s/GiB"] = cpu / gib;
  state.counters["client_CPU_s/GiB"] = client / gib;
  const double receive = threads["plimsa-net"], sync = threads["plimsa-offload"], record = threads["plimsa.library"];
  state.counters["receive_s/GiB"] = receive / gib;
  state.counters["decode_s/GiB"] = decode / gib;
  state.counters["crc_s/GiB"] = crcSecondsPerGiB(set);
  state.counters["write_s/GiB"] = write / gib;
  state.counters["sync_s/GiB"] = sync / gib;
  state.counters["record_s/GiB"] = record / gib;
  state.counters["rest_s/GiB"] = (client - receive - decode - write - sync - record) / gib;
  state.SetBytesProcessed(bytes);
  plimsa::bench::reportSimdPath(state, "DownloadLoopback",
                                std::to_string(connections) + " connections, 768 KiB parts, files in " +
                                    (memory ? "/dev/shm (memory)" : "/tmp (disk)"));
  executors.stop();
}
BENCHMARK(DownloadLoopback)
    ->Args({8, 0})
    ->Args({32, 0})
    ->Args({8, 1})
    ->Args({32, 1})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
