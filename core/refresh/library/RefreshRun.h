// RefreshRun: one run of a planned header refresh into the library. It sets up the fetch
// job, the window board and the activity entry, starts one window worker per connection,
// and then is the only party that writes the library for this refresh: it takes fetched
// windows from the board strictly in window order and stores each in short transactions,
// keeps the job's progress and lease, checks between windows whether it has to stop (the
// job ended elsewhere, the group's header limit, a low disk), drives the board's connection
// target and hands progress out. Every way it ends leaves the job, the measured rates, the
// log fold and the activity entry in order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Task.h"
#include "core/base/concurrency/TaskGroup.h"
#include "core/refresh/library/EmptyAnswers.h"
#include "core/refresh/library/HeaderRefresher.h"
#include "core/refresh/library/RefreshProgress.h"
#include "core/refresh/library/WindowBoard.h"

namespace plimsa {

class RefreshRun {
 public:
  RefreshRun(const HeaderRefresher& refresher, GroupRow group, RefreshPlan plan, HeaderRefresher::Progress progress,
             CancelToken token);

  Task<HeaderProgress> run();

 private:
  using TimePoint = Clock::TimePoint;

  // Set-up; false when the run already ended (a job that cannot be resumed).
  Task<bool> setUp();
  Task<HeaderProgress> nothingToFetch();
  Task<HeaderProgress> loop();
  // The storing loop up to an exit; throws what ends the run otherwise.
  Task<void> storeLoop();
  // The loop-head checks; false when the run must stop (the phase says why).
  Task<bool> loopHead();
  Task<void> storeWindow(const WindowBoard::Take& take, double waitSeconds);
  Task<void> holeWindow(const WindowBoard::Take& take);
  Task<void> touchJob();
  Task<HeaderProgress> end();
  Task<void> errorEnd(std::exception_ptr error);
  Task<void> noteConnectionRate();
  Task<void> stopWorkers();
  Task<void> waitForLibrary();
  Task<void> report();
  void handOut();
  // The record as shown: the stored counts and what the windows not yet stored brought so far.
  HeaderProgress shown() const;
  std::optional<DiskSpace> volume() const;
  static bool isLow(const DiskSpace& space);
  TimePoint now() const { return clock_->now(); }
  double elapsed() const;
  template <class F>
  auto board(F body) -> Task<std::invoke_result_t<F&, WindowBoard&>> {
    return board_->perform(std::move(body));
  }
  template <class F>
  auto library(F body) -> Task<std::invoke_result_t<F&, Database&>> {
    return db_->perform(std::move(body));
  }

  std::shared_ptr<Database> db_;
  std::shared_ptr<ConnectionPool> pool_;
  RefreshConfig config_;
  std::shared_ptr<ActivityCenter> activity_;
  std::shared_ptr<Clock> clock_;
  GroupRow group_;
  RefreshPlan plan_;
  HeaderRefresher::Progress progressOut_;
  CancelToken token_;

  RefreshProgress progress_;
  // From the last report: the lines of the windows not yet stored, and the numbers they reached.
  std::int64_t unstoredLines_ = 0;
  std::int64_t unstoredNumbers_ = 0;
  std::optional<std::int64_t> jobID_;
  std::vector<RefreshSpan> spans_;
  int workers_ = 1;
  std::shared_ptr<WindowBoard> board_;
  std::optional<std::int64_t> activityJob_;
  bool downloadingAtStart_ = false;
  std::int64_t downloadsBegunAtStart_ = 0;
  // The workers' group, while the run's loop is inside it.
  TaskGroup<void>* workerTasks_ = nullptr;
  std::unique_ptr<EmptyAnswers> empty_;

  // Loop state.
  std::optional<std::int64_t> headerLimit_;
  std::int64_t groupHigh_ = 0;
  TimePoint started_;
  TimePoint nextReport_;
  TimePoint nextTick_;
  TimePoint nextDiskCheck_;
  TimePoint cycleStart_;
  TimePoint lastTouch_;
  int chunkSize_ = 2;
};

}  // namespace plimsa
