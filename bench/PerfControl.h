// PerfControl: profiles only some phases of a benchmark. PLIMSA_BENCH_LATER_PERF names the
// phase wanted, or several with commas ("update,first"):
//   - under `perf record -D -1 --control fifo:CTL,ACK` (PLIMSA_BENCH_LATER_PERF_CTL and _ACK
//     name the FIFOs), "enable" and "disable" go to perf, and each waits for its answer; with
//     PLIMSA_BENCH_LATER_PERF_MARKS naming a file, each phase's start and end on the monotonic
//     clock are appended to it, so that a profile taken with `perf record -k CLOCK_MONOTONIC`
//     over several phases can be cut into them;
//   - under callgrind (`--instr-atstart=no`, PLIMSA_BENCH_LATER_CALLGRIND set), only those
//     phases are counted, each dumped apart: instruction counts that do not move with the
//     machine's load.
// So an Update and the first fetch beside it are profiled apart.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PLIMSA_BENCH_CALLGRIND 1
#endif

namespace plimsa::bench {

inline bool phaseWanted(const char* phase) {
  const char* wanted = std::getenv("PLIMSA_BENCH_LATER_PERF");
  if (wanted == nullptr) return false;
  for (std::string_view rest = wanted; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == phase) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

inline void profileOnly(const char* phase, bool on) {
  if (!phaseWanted(phase)) return;
#ifdef PLIMSA_BENCH_CALLGRIND
  if (std::getenv("PLIMSA_BENCH_LATER_CALLGRIND") != nullptr) {
    if (on) {
      CALLGRIND_ZERO_STATS;
      CALLGRIND_START_INSTRUMENTATION;
    } else {
      CALLGRIND_STOP_INSTRUMENTATION;
      CALLGRIND_DUMP_STATS_AT(phase);
    }
    return;
  }
#endif
  const char* control = std::getenv("PLIMSA_BENCH_LATER_PERF_CTL");
  const char* answer = std::getenv("PLIMSA_BENCH_LATER_PERF_ACK");
  if (control == nullptr || answer == nullptr) return;
  if (const char* marks = std::getenv("PLIMSA_BENCH_LATER_PERF_MARKS")) {
    if (FILE* to = std::fopen(marks, "a")) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::fprintf(to, "%s %s %lld.%09ld\n", phase, on ? "on" : "off", static_cast<long long>(now.tv_sec), now.tv_nsec);
      std::fclose(to);
    }
  }
  if (FILE* to = std::fopen(control, "w")) {
    std::fputs(on ? "enable\n" : "disable\n", to);
    std::fclose(to);
  }
  if (FILE* from = std::fopen(answer, "r")) {
    char ack[16];
    if (std::fgets(ack, sizeof ack, from) == nullptr) ack[0] = 0;
    std::fclose(from);
  }
}

}  // namespace plimsa::bench
