// DownloadLoopback: the whole download road at speed. 2 GiB of yEnc bodies from the speed
// set, served by the in-process built-in news server over 8 or 32 loopback connections,
// fetched, decoded, checked and written into files under /tmp (removed afterwards). A second
// form writes to /dev/shm instead, which shows the engine without the disk: every batch of
// outcomes waits for its data to reach the disk (fdatasync), so on a slow disk the disk sets
// the pace.
// Reports MB/s end to end, CPU seconds per GiB of the whole process (server included), and
// the CPU seconds per GiB spent decoding with the checksum and writing.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/base/BlockOn.h"
#include "core/base/Executors.h"
#include "core/db/Database.h"
#include "core/download/DownloadEngine.h"
#include "core/net/ConnectionPool.h"
#include "testsupport/SpeedSet.h"

namespace {

using namespace plimsa;
namespace fs = std::filesystem;

constexpr std::int64_t kLoopbackFiles = 16;
constexpr std::int64_t kPartsPerFile = 171;
constexpr std::int64_t kPartSize = 786432;  // 768 KiB: 2 GiB in 2736 parts

double processCPU() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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

  double seconds = 0, cpu = 0, decode = 0, write = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    char pattern[] = "/tmp/plimsa-download-bench-XXXXXX";
    char memoryPattern[] = "/dev/shm/plimsa-download-bench-XXXXXX";
    const char* made = ::mkdtemp(memory ? memoryPattern : pattern);
    if (!made) {
      state.SkipWithError("no folder for the files");
      break;
    }
    const std::string folder = made;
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

      const double cpuBefore = processCPU();
      const auto start = std::chrono::steady_clock::now();
      blockOn(executors.work(), engine->start(id));
      blockOn(executors.work(), engine->scheduler()->waitActivated(id));
      blockOn(executors.work(), engine->scheduler()->wait(id));
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      cpu += processCPU() - cpuBefore;
      const auto& stats = *engine->context().stats;
      decode += static_cast<double>(stats.decodeNanos.load()) / 1e9;
      write += static_cast<double>(stats.writeNanos.load()) / 1e9;
      bytes += stats.decodedBytes.load();
      if (db.intValue("SELECT state FROM downloads WHERE id=" + std::to_string(id)) != 3)
        state.SkipWithError("the download did not end done");
      blockOn(executors.work(), engine->shutdown());
      blockOn(executors.work(), pool->closeAll(true));
    }
    fs::remove_all(folder);
  }
  const double gib = static_cast<double>(bytes) / (1024.0 * 1024 * 1024);
  state.counters["MB/s"] = static_cast<double>(bytes) / seconds / 1e6;
  state.counters["CPU_s/GiB"] = cpu / gib;
  state.counters["decode_s/GiB"] = decode / gib;
  state.counters["write_s/GiB"] = write / gib;
  state.SetBytesProcessed(bytes);
  state.SetLabel(std::to_string(connections) + " connections, 768 KiB parts, files in " +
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
