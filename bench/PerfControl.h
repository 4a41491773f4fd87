// PerfControl: profiles only a phase of a benchmark. With PLIMSA_BENCH_LATER_PERF naming the
// phase wanted, "enable" and "disable" go to the control FIFO of the `perf record -D -1
// --control fifo:CTL,ACK` that runs the benchmark (PLIMSA_BENCH_LATER_PERF_CTL and _ACK name
// them), and each waits for perf's answer. So an Update and the first fetch beside it are
// profiled apart.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace plimsa::bench {

inline void profileOnly(const char* phase, bool on) {
  const char* wanted = std::getenv("PLIMSA_BENCH_LATER_PERF");
  const char* control = std::getenv("PLIMSA_BENCH_LATER_PERF_CTL");
  const char* answer = std::getenv("PLIMSA_BENCH_LATER_PERF_ACK");
  if (wanted == nullptr || control == nullptr || answer == nullptr || std::string_view(wanted) != phase) return;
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
