// AppBrowse: the program started as the desktop starts it, offscreen, on a library with a
// group of N sets and an archived group of N header rows (N = 10,000,000 unless
// PLIMSA_APPBROWSE_ROWS gives other sizes, comma-separated). The child process runs the
// program's own start-up and, once its window is open, a browsing script (see
// bench/appbrowse/AppBrowseScript.h): both lists opened, each scrolled from top to bottom in
// a hundred knob steps, five jumps in each, one search in the archived group.
//
// `first_window_ms` is the time from the spawn to the first paint of the start group's list
// with its rows loaded (aim: 1 s); `peak_rss_mb` the child's peak resident memory over its
// whole run, shut-down included, as its own VmHWM gives it when its main() returns (aim:
// 300 MB, the same for every N). Beside them: when main() began, when the window was open,
// when it first painted anything, when the engine was ready (times since the spawn), the
// child's processor time by main(), by the open window and by the first list (every thread:
// the figures a loaded machine does not stretch), the archived list's and the search's
// times, the peaks after start-up and after browsing with what the resident memory is made
// of, the child's processor seconds in all and the load average at the start. Argument 2:
// 1 drops the desktop's file pages from the kernel's cache first (the program's own files
// stay cached), as after a reboot.
//
// The desktop is made once under the build tree (bench-cache/appbrowse-v<version>-<N>);
// making the ten-million one takes minutes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/AppBrowseData.h"

extern char** environ;

namespace {

using namespace plimsa;

constexpr auto kChildLimit = std::chrono::minutes(30);

std::int64_t appBrowseNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::vector<std::int64_t> appBrowseSizes() {
  std::vector<std::int64_t> sizes;
  const char* given = std::getenv("PLIMSA_APPBROWSE_ROWS");
  std::stringstream list(given && given[0] ? given : "10000000");
  std::string item;
  while (std::getline(list, item, ',')) {
    try {
      const long long rows = std::stoll(item);
      if (rows > 0) sizes.push_back(rows);
    } catch (const std::exception&) {
      std::fprintf(stderr, "AppBrowse: \"%s\" in PLIMSA_APPBROWSE_ROWS is no number of rows\n", item.c_str());
    }
  }
  return sizes;
}

// Drops the pages of every file of the desktop from the kernel's cache (clean pages only:
// the files were written and checkpointed long before).
void appBrowseForget(const std::filesystem::path& root) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

std::map<std::string, std::string> appBrowseReport(const std::filesystem::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

struct AppBrowseRun {
  std::map<std::string, std::string> report;
  std::int64_t spawnedAt = 0;
  rusage usage{};
  int status = 0;
  std::string output;
};

AppBrowseRun appBrowseRun(const bench::AppBrowseDesktop& desk) {
  AppBrowseRun run;
  char runtimeTemplate[] = "/tmp/plimsa-appbrowse-XXXXXX";
  const char* made = ::mkdtemp(runtimeTemplate);
  if (!made) throw std::runtime_error("no temporary folder for the program's runtime files");
  const std::filesystem::path runtime = made;
  const auto reportFile = runtime / "report.txt";
  const auto outputFile = runtime / "output.txt";

  std::vector<std::string> env = {
      "HOME=" + desk.home().string(),
      "XDG_CONFIG_HOME=" + desk.config().string(),
      "XDG_DATA_HOME=" + desk.data().string(),
      "XDG_CACHE_HOME=" + desk.cache().string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "TMPDIR=" + runtime.string(),
      "QT_QPA_PLATFORM=offscreen",
      "PLIMSA_APPBROWSE_REPORT=" + reportFile.string(),
  };
  for (const char* name : {"PATH", "LANG", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = PLIMSA_APPBROWSE_PROGRAM;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  run.spawnedAt = appBrowseNanos();
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("could not start " + program);

  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  for (;;) {
    const pid_t ended = ::wait4(pid, &run.status, WNOHANG, &run.usage);
    if (ended == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &run.status, 0, &run.usage);
      run.report["failed"] = "the program did not end within the limit";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& [key, value] : appBrowseReport(reportFile)) run.report.emplace(key, value);
  {
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
  }
  std::filesystem::remove_all(runtime);
  return run;
}

double appBrowseNumber(const std::map<std::string, std::string>& report, const std::string& key) {
  const auto found = report.find(key);
  if (found == report.end()) return 0;
  try {
    return std::stod(found->second);
  } catch (const std::exception&) {
    return 0;
  }
}

void AppBrowse(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const bool cold = state.range(1) != 0;
  const auto desk = bench::appBrowseDesktop(PLIMSA_BENCH_CACHE_DIR, rows);
  double load[1] = {0};
  ::getloadavg(load, 1);
  AppBrowseRun run;
  for (auto _ : state) {
    state.PauseTiming();
    bench::appbrowse::writeSettings(desk);
    if (cold) appBrowseForget(desk.root);
    state.ResumeTiming();
    run = appBrowseRun(desk);
  }
  const auto& r = run.report;
  const bool exited = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
  if (r.count("failed") || !exited || appBrowseNumber(r, "first_window_at_ns") == 0) {
    std::fprintf(stderr, "AppBrowse: the run did not finish (%s, status %d); the program said:\n%s\n",
                 r.count("failed") ? r.at("failed").c_str() : "no failure reported", run.status, run.output.c_str());
    // Where the list stood when the script gave up.
    for (const auto& [key, value] : r) {
      if (key.rfind("stuck_", 0) == 0) std::fprintf(stderr, "  %s = %s\n", key.c_str(), value.c_str());
    }
    state.SkipWithError("the browsing script did not finish");
    return;
  }
  const auto since = [&](const std::string& key) {
    const double at = appBrowseNumber(r, key);
    return at > 0 ? (at - static_cast<double>(run.spawnedAt)) / 1e6 : 0.0;
  };
  state.counters["first_window_ms"] = since("first_window_at_ns");
  state.counters["main_ms"] = since("main_at_ns");
  state.counters["window_open_ms"] = since("window_open_at_ns");
  state.counters["first_paint_ms"] = since("first_paint_at_ns");
  state.counters["engine_ms"] = since("engine_at_ns");
  // Processor time of the child (every thread) by then: what the load of the machine does not change.
  state.counters["main_cpu_ms"] = appBrowseNumber(r, "main_cpu_ns") / 1e6;
  state.counters["window_open_cpu_ms"] = appBrowseNumber(r, "window_open_cpu_ns") / 1e6;
  state.counters["first_window_cpu_ms"] = appBrowseNumber(r, "first_window_cpu_ns") / 1e6;
  state.counters["archive_window_ms"] = appBrowseNumber(r, "archive_window_ns") / 1e6;
  state.counters["search_ms"] = appBrowseNumber(r, "search_ns") / 1e6;
  state.counters["search_rows"] = appBrowseNumber(r, "search_rows");
  // The child's own figure: wait4's ru_maxrss also counts the pages of this process that the
  // child shared until its exec.
  state.counters["peak_rss_mb"] = appBrowseNumber(r, "exit_hwm_bytes") / 1e6;
  state.counters["start_peak_mb"] = appBrowseNumber(r, "start_hwm_bytes") / 1e6;
  state.counters["browse_peak_mb"] = appBrowseNumber(r, "browse_hwm_bytes") / 1e6;
  state.counters["browse_rss_mb"] = appBrowseNumber(r, "browse_rss_bytes") / 1e6;
  state.counters["browse_anon_mb"] = appBrowseNumber(r, "browse_anon_bytes") / 1e6;
  state.counters["browse_file_mb"] = appBrowseNumber(r, "browse_file_bytes") / 1e6;
  state.counters["browse_heap_mb"] = appBrowseNumber(r, "browse_heap_bytes") / 1e6;
  state.counters["frames"] = appBrowseNumber(r, "frames");
  state.counters["rows_held_most"] = appBrowseNumber(r, "rows_held_most");
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  state.counters["child_cpu_s"] = seconds(run.usage.ru_utime) + seconds(run.usage.ru_stime);
  state.counters["load_1m"] = load[0];
}

BENCHMARK(AppBrowse)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const std::int64_t rows : appBrowseSizes()) {
        b->Args({rows, 0});
        b->Args({rows, 1});
      }
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
