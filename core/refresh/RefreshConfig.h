// RefreshConfig: the settings a header refresh reads, with the engine's defaults. The engine
// fills it from its own configuration; tests and tools set the fields they care about. The
// clock times every wait, deadline, retry and report of a run (the system clock when absent),
// so a test moves a refresh through minutes of its life at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/Clock.h"
#include "core/platform/DiskSpace.h"

namespace plimsa {

struct RefreshConfig {
  // Connection target and window scheduling.
  int headerStartConnections = 12;
  double headerAIMDInterval = 30;
  double headerSilenceFloor = 15;
  double headerSilenceCap = 45;
  double headerReorderGrace = 5;
  int headerPlainAfter = 2;
  int headerHoleAfter = 4;
  bool headerHedge = true;
  int headerLookahead = 2;
  std::int64_t headerBufferBytes = 33554432;
  std::vector<double> retryDelays{2, 8, 30};
  std::int64_t overviewWindow = 50000;
  double headerWindowSeconds = 8;

  // Progress, leases and checks while a run stores.
  double headerEstimateWarmUp = 60;
  double headerStallSeconds = 15;
  double jobTouchSeconds = 20;
  double diskCheckSeconds = 10;
  double stopDrainSeconds = 8;
  double readTimeout = 60;  // of the connections' NNTP options; named in one sentence

  // Planning.
  std::int64_t newestCount = 200000;
  std::int64_t goToDateCount = 50000;
  std::int64_t smallGapLimit = 5000000;
  std::int64_t rescanCount = 2000;
  std::optional<std::int64_t> daysArticleCap;
  std::optional<std::int64_t> groupSegmentCap;  // the header limit of a group that sets none

  // The data folder, whose disk the run watches; `freeSpace` measures it in place of
  // DiskSpace::of when set.
  std::filesystem::path dataDirectory;
  std::function<std::optional<DiskSpace>(const std::filesystem::path&)> freeSpace;

  std::shared_ptr<Clock> clock;
  // The pool the run's lines are read and keyed on; the calling thread's set when empty.
  asio::any_io_executor work;

  // Called after each stored window with its lines and the seconds the storing side waited
  // for it and spent storing it; for tools that measure where a refresh spends its time.
  std::function<void(std::int64_t lines, double waitSeconds, double storeSeconds)> windowStored;

  const std::shared_ptr<Clock>& clockOrSystem() const {
    static const std::shared_ptr<Clock> system = Clock::system();
    return clock ? clock : system;
  }
};

}  // namespace plimsa
