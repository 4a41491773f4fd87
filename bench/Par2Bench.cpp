// PAR2 verification (and repair) of a whole set folder. With PLIMSA_PAR2_SET naming a folder
// (bench/par2_vs_par2cmdline.sh makes its sets and runs `par2` on the same files) the
// benchmark works on that folder once; without it, on a small set it makes itself. The
// argument is the thread count, 0 meaning every active processor. The work itself, its phase
// times and its memory lines are Par2Runs.h's: the benchmark program maps every library of
// the project before it starts, so its own total says little about PAR2, and the peak is
// lowered to what is resident before the work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Par2Runs.h"
#include "bench/BenchFolder.h"
#include "bench/SimdPaths.h"
#include "core/par2/Md5.h"
#include "core/par2/Md5Lanes.h"
#include "core/par2/Par2Field.h"
#include "testsupport/Par2Creator.h"

namespace {

namespace fs = std::filesystem;

// 64 MiB in 8 files, slices of 768,000 bytes, every tenth slice damaged.
std::string smallSet() {
  static const std::string folder = [] {
    const std::string path = plimsa::bench::runFolder("par2-small").string();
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

std::string setFolder() {
  const char* given = std::getenv("PLIMSA_PAR2_SET");
  return given != nullptr && *given != 0 ? std::string(given) : smallSet();
}

void Par2Verify(benchmark::State& state) {
  const std::string folder = setFolder();
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const plimsa::bench::MemoryRise memory(true);
    state.counters["missing"] = static_cast<double>(plimsa::bench::par2VerifyFolder(folder, threads, bytes));
  }
  state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
  plimsa::bench::reportSimdPath(state, "Par2Verify");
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
      folder = plimsa::bench::runFolder("par2-repair").string();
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
    const plimsa::bench::MemoryRise memory(true);
    rebuilt += plimsa::bench::par2RepairFolder(folder, threads);
  }
  state.counters["slices"] = static_cast<double>(rebuilt);
  plimsa::bench::reportSimdPath(state, "Par2Repair");
}
BENCHMARK(Par2Repair)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The MD5 lanes alone over 16 messages held in memory (argument: lanes in use), beside
// the MD5 of one message as one stream: the gain of hashing side by side.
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
  plimsa::bench::reportSimdPath(state, "Par2Md5Lanes", "",
                                std::string("md5 ") + plimsa::Md5Lanes::kernelName(plimsa::Md5Lanes::bestKernel()));
}
BENCHMARK(Par2Md5Lanes)->Arg(1)->Arg(2)->Arg(8)->Arg(16);

void Par2Md5OneStream(benchmark::State& state) {
  std::vector<std::uint8_t> message(1 << 20, 7);
  for (auto _ : state) benchmark::DoNotOptimize(plimsa::Md5::of(message));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
  plimsa::bench::reportSimdPath(state, "Par2Md5OneStream", "", "md5 one stream, plain registers");
}
BENCHMARK(Par2Md5OneStream);

}  // namespace
