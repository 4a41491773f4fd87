// PAR2 verification (and repair) of a whole set folder. With PLIMSA_PAR2_SET naming a folder
// (bench/par2_vs_par2cmdline.sh makes a 2 GiB set and runs `par2` on the same files) the
// benchmark works on that folder once; without it, on a small set it makes itself. The
// argument is the thread count, 0 meaning every active processor. Each phase's time goes to
// the standard error as "phase <name>: <milliseconds> ms", and the rise of resident memory
// over the work as "memory: <KiB> KiB" (the script prints them): the benchmark program maps
// every library of the project before it starts, so its own total says little about PAR2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core/par2/FolderHelpers.h"
#include "core/par2/Md5.h"
#include "core/par2/Md5Lanes.h"
#include "core/par2/Par2Field.h"
#include "core/par2/Par2Repairer.h"
#include "core/par2/Par2Packets.h"
#include "core/par2/Verification.h"
#include "testsupport/Par2Creator.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> par2FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".par2") out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// 64 MiB in 8 files, slices of 768,000 bytes, every tenth slice damaged.
std::string smallSet() {
  static const std::string folder = [] {
    const std::string path = (fs::temp_directory_path() / "plimsa-bench-par2-small").string();
    fs::remove_all(path);
    fs::create_directories(path);
    std::mt19937_64 random(7);
    std::vector<plimsa::testsupport::Par2Creator::InputFile> files;
    for (int f = 0; f < 8; ++f) {
      std::vector<std::uint8_t> data(8 << 20);
      for (auto& b : data) b = static_cast<std::uint8_t>(random());
      files.push_back({"file" + std::to_string(f) + ".bin", std::move(data)});
    }
    for (const auto& out : plimsa::testsupport::Par2Creator::create(files, 768000, 0)) {
      std::ofstream(path + "/" + out.name, std::ios::binary).write(reinterpret_cast<const char*>(out.data.data()),
                                                                    static_cast<std::streamsize>(out.data.size()));
    }
    std::int64_t slice = 0;
    for (auto& file : files) {
      for (std::size_t at = 0; at < file.data.size(); at += 768000, ++slice) {
        if (slice % 10 == 0) file.data[at] ^= 0xFF;
      }
      std::ofstream(path + "/" + file.name, std::ios::binary).write(reinterpret_cast<const char*>(file.data.data()),
                                                                     static_cast<std::streamsize>(file.data.size()));
    }
    return path;
  }();
  return folder;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
std::int64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
  }
  return 0;
}

// Resets the peak of resident memory to what is resident now; prints the rise at its end,
// and how much of it is pages of files (the program's and its libraries' code and data
// first touched by the work, which stay resident) rather than anonymous memory (heap and
// stacks, at their peak).
class MemoryRise {
 public:
  MemoryRise() {
    std::ofstream("/proc/self/clear_refs") << "5";
    base_ = statusKiB("VmRSS");
    baseFile_ = statusKiB("RssFile");
  }
  ~MemoryRise() {
    const std::int64_t rise = statusKiB("VmHWM") - base_;
    const std::int64_t file = statusKiB("RssFile") - baseFile_;
    std::fprintf(stderr, "memory: %lld KiB\n", static_cast<long long>(rise));
    std::fprintf(stderr, "memory parts: file pages %lld KiB, anonymous %lld KiB\n", static_cast<long long>(file),
                 static_cast<long long>(rise - file));
  }

 private:
  std::int64_t base_ = 0;
  std::int64_t baseFile_ = 0;
};

// Prints the time since the previous phase ended (or since it was made), on the wall clock
// and in processor time of all the process's threads, which the machine's load changes little.
class PhaseClock {
 public:
  void operator()(const char* phase) {
    const auto now = std::chrono::steady_clock::now();
    const double cpu = processorMs();
    std::fprintf(stderr, "phase %s: %.1f ms (processor %.1f ms)\n", phase,
                 std::chrono::duration<double, std::milli>(now - last_).count(), cpu - lastCpu_);
    last_ = now;
    lastCpu_ = cpu;
  }

 private:
  static double processorMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  double lastCpu_ = processorMs();
};

std::string setFolder() {
  const char* given = std::getenv("PLIMSA_PAR2_SET");
  return given != nullptr && *given != 0 ? std::string(given) : smallSet();
}

void Par2Verify(benchmark::State& state) {
  const std::string folder = setFolder();
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const MemoryRise memory;
    auto phases = std::make_shared<PhaseClock>();
    plimsa::Par2SetBuilder builder;
    for (const auto& path : par2FilesIn(folder)) plimsa::Par2Packets::read(path, builder);
    (*phases)("reading PAR2 files");
    std::int64_t missing = 0;
    for (const auto& set : builder.build().sets) {
      const auto report = plimsa::verifySet(set, folder, plimsa::Par2Folder::listCandidateFiles(folder), std::nullopt,
                                            [&bytes](std::int64_t, std::int64_t total) { bytes = total; }, {},
                                            plimsa::VerifyOptions{threads, [phases](const char* p) { (*phases)(p); }});
      missing += static_cast<std::int64_t>(report.missingSlices.size());
    }
    state.counters["missing"] = static_cast<double>(missing);
  }
  state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(Par2Verify)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Check and repair, as the repair step does it. On its own small set the benchmark damages
// a copy first (outside the timing); on a given folder it repairs that folder once.
void Par2Repair(benchmark::State& state) {
  const char* given = std::getenv("PLIMSA_PAR2_SET");
  const bool own = given == nullptr || *given == 0;
  std::string folder = own ? "" : given;
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::int64_t rebuilt = 0;
  for (auto _ : state) {
    if (own) {
      state.PauseTiming();
      folder = (fs::temp_directory_path() / "plimsa-bench-par2-repair").string();
      fs::remove_all(folder);
      fs::create_directories(folder);
      std::mt19937_64 random(9);
      std::vector<plimsa::testsupport::Par2Creator::InputFile> files;
      for (int f = 0; f < 4; ++f) {
        std::vector<std::uint8_t> data(8 << 20);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        files.push_back({"file" + std::to_string(f) + ".bin", data});
        data[0] ^= 1;
        data[5 << 20] ^= 1;
        std::ofstream(folder + "/" + files.back().name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      }
      for (const auto& out : plimsa::testsupport::Par2Creator::create(files, 768000, 8, 0, std::nullopt, "set",
                                                                         plimsa::Par2Field::mulAdd)) {
        std::ofstream(folder + "/" + out.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data.data()), static_cast<std::streamsize>(out.data.size()));
      }
      state.ResumeTiming();
    }
    const MemoryRise memory;
    auto phases = std::make_shared<PhaseClock>();
    plimsa::Par2SetBuilder builder;
    for (const auto& path : par2FilesIn(folder)) plimsa::Par2Packets::read(path, builder);
    (*phases)("reading PAR2 files");
    for (const auto& set : builder.build().sets) {
      auto report = plimsa::verifySet(set, folder, plimsa::Par2Folder::listCandidateFiles(folder), std::nullopt, {}, {},
                                      plimsa::VerifyOptions{threads, [phases](const char* p) { (*phases)(p); }});
      report.applyRenames();
      (*phases)("putting misnamed files in place");
      plimsa::Par2Repairer::RepairOptions options;
      options.phaseEnded = [phases](const char* p) { (*phases)(p); };
      if (threads > 0) options.maxThreads = threads;
      if (const char* budget = std::getenv("PLIMSA_PAR2_MEMORY_MIB")) options.memoryBudget = std::atoll(budget) << 20;
      const auto outcome = plimsa::Par2Repairer::repair(set, report.perFile, report.found, report.missingSlices, folder,
                                                        options, {}, {});
      rebuilt += outcome.computedSlices;
    }
  }
  state.counters["slices"] = static_cast<double>(rebuilt);
}
BENCHMARK(Par2Repair)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The MD5 lanes alone over 16 messages held in memory (argument: lanes in use), beside
// OpenSSL's MD5 of one message: the gain of hashing side by side.
void Par2Md5Lanes(benchmark::State& state) {
  const auto lanes = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kBytes = 1 << 20;
  std::vector<std::vector<std::uint8_t>> messages(lanes, std::vector<std::uint8_t>(kBytes, 7));
  for (auto _ : state) {
    std::vector<plimsa::Md5Lanes::State> states(lanes, plimsa::Md5Lanes::initial());
    std::vector<plimsa::Md5Lanes::State*> pointers;
    std::vector<const std::uint8_t*> data;
    for (std::size_t i = 0; i < lanes; ++i) {
      pointers.push_back(&states[i]);
      data.push_back(messages[i].data());
    }
    plimsa::Md5Lanes::advance(pointers.data(), data.data(), lanes, kBytes / plimsa::Md5Lanes::kBlock);
    benchmark::DoNotOptimize(states.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lanes * kBytes));
}
BENCHMARK(Par2Md5Lanes)->Arg(1)->Arg(2)->Arg(8)->Arg(16);

void Par2Md5OpenSSL(benchmark::State& state) {
  std::vector<std::uint8_t> message(1 << 20, 7);
  for (auto _ : state) benchmark::DoNotOptimize(plimsa::Md5::of(message));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(Par2Md5OpenSSL);

}  // namespace
