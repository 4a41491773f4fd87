// One verification, or one check and repair, of a whole set folder, as the repair step does
// them: shared by the benchmark program's Par2Verify and Par2Repair and by the small program
// of the PAR2 code alone (Par2Alone.cpp), so both time exactly the same work. Each phase's
// time goes to the standard error as "phase <name>: <milliseconds> ms", and the rise of
// resident memory over the work as "memory: <KiB> KiB" (bench/par2_vs_par2cmdline.sh
// prints them).
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/par2/FolderHelpers.h"
#include "core/par2/Par2Packets.h"
#include "core/par2/Par2Repairer.h"
#include "core/par2/Verification.h"

namespace plimsa::bench {

inline std::vector<std::string> par2FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".par2") out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM", "RssFile").
inline std::int64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
  }
  return 0;
}

// Prints, at its end, the rise of resident memory over the work and how much of it is pages
// of files (the program's and its libraries' code and data first touched by the work, which
// stay resident) rather than anonymous memory (heap and stacks, at their peak). With
// `resetPeak` the peak is first lowered to what is resident now, for a program whose own
// start-up (every library of the project) peaked higher than the work will; the small program
// keeps its whole peak, so that the peak its parent reads is the process's true one.
class MemoryRise {
 public:
  explicit MemoryRise(bool resetPeak) {
    if (resetPeak) std::ofstream("/proc/self/clear_refs") << "5";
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
  MemoryRise(const MemoryRise&) = delete;
  MemoryRise& operator=(const MemoryRise&) = delete;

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

// Verifies every set of the folder with `threads` threads (0: every active processor).
// Returns the slices missing in all; `bytes` is set to the bytes the check covered.
inline std::int64_t par2VerifyFolder(const std::string& folder, std::size_t threads, std::int64_t& bytes) {
  auto phases = std::make_shared<PhaseClock>();
  Par2SetBuilder builder;
  for (const auto& error : Par2Packets::readAll(par2FilesIn(folder), builder, threads)) {
    if (error) std::rethrow_exception(error);
  }
  (*phases)("reading PAR2 files");
  std::int64_t missing = 0;
  for (const auto& set : builder.build().sets) {
    const auto report = verifySet(set, folder, Par2Folder::listCandidateFiles(folder), std::nullopt,
                                  [&bytes](std::int64_t, std::int64_t total) { bytes = total; }, {},
                                  VerifyOptions{threads, [phases](const char* p) { (*phases)(p); }});
    missing += static_cast<std::int64_t>(report.missingSlices.size());
  }
  return missing;
}

// Checks and repairs every set of the folder as the repair step does, with `threads` threads
// (0: every active processor); PLIMSA_PAR2_MEMORY_MIB, when set, bounds the rebuild's memory.
// Returns the slices computed.
inline std::int64_t par2RepairFolder(const std::string& folder, std::size_t threads) {
  auto phases = std::make_shared<PhaseClock>();
  Par2SetBuilder builder;
  for (const auto& error : Par2Packets::readAll(par2FilesIn(folder), builder, threads)) {
    if (error) std::rethrow_exception(error);
  }
  (*phases)("reading PAR2 files");
  std::int64_t rebuilt = 0;
  for (const auto& set : builder.build().sets) {
    auto report = verifySet(set, folder, Par2Folder::listCandidateFiles(folder), std::nullopt, {}, {},
                            VerifyOptions{threads, [phases](const char* p) { (*phases)(p); }});
    report.applyRenames();
    (*phases)("putting misnamed files in place");
    Par2Repairer::RepairOptions options;
    options.phaseEnded = [phases](const char* p) { (*phases)(p); };
    if (threads > 0) options.maxThreads = threads;
    if (const char* budget = std::getenv("PLIMSA_PAR2_MEMORY_MIB")) options.memoryBudget = std::atoll(budget) << 20;
    const auto outcome =
        Par2Repairer::repair(set, report.perFile, report.found, report.missingSlices, folder, options, {}, {});
    rebuilt += outcome.computedSlices;
  }
  return rebuilt;
}

}  // namespace plimsa::bench
