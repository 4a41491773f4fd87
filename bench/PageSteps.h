// PageSteps: the pages a FirstViews benchmark shows, one after another, against the running
// program's window, each watched by a LoopWatchdog from the click until it has been on show
// for a while. A step's figure is its longest slice of the main thread (the processor wait of
// a loaded machine taken off), split into the thread's time on a processor and its time
// blocked. Also the table the FirstViews benchmarks print and their counters.
//
// PLIMSA_BENCH_LATER_PERF=pages (under perf, see PerfControl.h) profiles the pages' showings
// only, from the click until the figure is taken; a step's own name profiles that step alone.
#pragma once

#include <benchmark/benchmark.h>

#include <QObject>
#include <QTimer>

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/PerfControl.h"
#include "ui/model/base/LoopWatchdog.h"

namespace plimsa::bench {

struct PageFigure {
  double held = 0;
  double cpu = 0;
  double blocked = 0;
};

class PageSteps : public QObject {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a page stays on show after it came up, so that what its showing set going (its
  // rows, its cards, its pictures) is counted with it.
  static constexpr auto kOnShow = std::chrono::milliseconds(800);
  // A step that has not come up by then ends the run: the program is stuck, not slow.
  static constexpr auto kStepLimit = std::chrono::seconds(120);

  // `stuck` says what the program showed when a step never came up; `done` ends the run.
  PageSteps(QObject* parent, asio::any_io_executor main, std::function<std::string()> stuck,
            std::function<void()> done)
      : QObject(parent), main_(std::move(main)), stuck_(std::move(stuck)), done_(std::move(done)) {
    // The first step (the start-up's own showing) is watched from the open window on.
    watch_ = std::make_unique<ui::LoopWatchdog>(main_);
    began_ = Clock::now();
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start(2);
  }

  // A step: `begin` clicks, `shown` says when the page is up; `page` is false for a step
  // that readies content (a fetch), left out of the pages' profile.
  void add(std::string name, std::function<void()> begin, std::function<bool()> shown, bool page = true) {
    steps_.push_back({std::move(name), std::move(begin), std::move(shown), page});
  }

  const std::map<std::string, PageFigure>& figures() const { return figures_; }
  const std::string& failure() const { return failure_; }
  // The step under way; empty once all ran.
  std::string current() const { return next_ < steps_.size() ? steps_[next_].name : std::string(); }

 private:
  struct Step {
    std::string name;
    std::function<void()> begin;
    std::function<bool()> shown;
    bool page = true;
  };

  // The profile phase of a step, none when it is not profiled.
  static const char* phaseOf(const Step& step) {
    if (phaseWanted(step.name.c_str())) return step.name.c_str();
    return step.page && phaseWanted("pages") ? "pages" : nullptr;
  }

  static double ms(std::chrono::nanoseconds n) { return std::chrono::duration<double, std::milli>(n).count(); }

  void tick() {
    if (!failure_.empty() || next_ >= steps_.size()) return;
    Step& step = steps_[next_];
    const auto now = Clock::now();
    // The watch is made a turn of the loop before the click, so that its pings wait through
    // the whole of the click's own slice.
    if (!watch_) {
      watch_ = std::make_unique<ui::LoopWatchdog>(main_);
      began_ = now;
      shownAt_.reset();
      begun_ = false;
      return;
    }
    if (!begun_) {
      begun_ = true;
      if (const char* phase = phaseOf(step)) profileOnly(phase, true);
      step.begin();
      return;
    }
    if (now - began_ > kStepLimit) {
      failure_ = "the step " + step.name + " never came up (" + stuck_() + ")";
      finish();
      return;
    }
    if (!shownAt_) {
      if (step.shown()) shownAt_ = now;
      return;
    }
    if (now - *shownAt_ < kOnShow) return;
    if (const char* phase = phaseOf(step)) profileOnly(phase, false);
    const auto worst = watch_->worst();
    figures_[step.name] = {ms(worst.held), ms(worst.onProcessor), ms(worst.held - worst.onProcessor)};
    watch_.reset();
    if (++next_ == steps_.size()) finish();
  }

  void finish() {
    timer_.stop();
    watch_.reset();
    done_();
  }

  asio::any_io_executor main_;
  std::function<std::string()> stuck_;
  std::function<void()> done_;
  QTimer timer_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::unique_ptr<ui::LoopWatchdog> watch_;
  Clock::time_point began_;
  std::optional<Clock::time_point> shownAt_;
  bool begun_ = true;
  std::map<std::string, PageFigure> figures_;
  std::string failure_;
};

// Prints the pages' first and second showings on standard error (so that a JSON report stays
// JSON) and sets the counters `<page>_ms`, `<page>_cpu_ms`, `<page>_blocked_ms` and
// `<page>_again_ms` (with its cpu and blocked parts).
inline void reportPages(benchmark::State& state, const std::map<std::string, PageFigure>& figures,
                        const std::vector<std::string>& pages) {
  std::fprintf(stderr, "%-14s %9s %9s %9s %9s %9s %9s\n", "page", "first_ms", "cpu_ms", "blocked", "again_ms", "cpu_ms",
              "blocked");
  for (const auto& page : pages) {
    const auto first = figures.find(page);
    const PageFigure one = first != figures.end() ? first->second : PageFigure{};
    const auto second = figures.find(page + "_again");
    const bool twice = second != figures.end();
    const PageFigure again = twice ? second->second : PageFigure{};
    if (twice) {
      std::fprintf(stderr, "%-14s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", page.c_str(), one.held, one.cpu, one.blocked,
                  again.held, again.cpu, again.blocked);
    } else {
      std::fprintf(stderr, "%-14s %9.1f %9.1f %9.1f %9s %9s %9s\n", page.c_str(), one.held, one.cpu, one.blocked, "-", "-",
                  "-");
    }
    state.counters[page + "_ms"] = one.held;
    state.counters[page + "_cpu_ms"] = one.cpu;
    state.counters[page + "_blocked_ms"] = one.blocked;
    if (twice) {
      state.counters[page + "_again_ms"] = again.held;
      state.counters[page + "_again_cpu_ms"] = again.cpu;
      state.counters[page + "_again_blocked_ms"] = again.blocked;
    }
  }
  std::fflush(stderr);
}

}  // namespace plimsa::bench
