// HeaderFetchTuning: the limits and timings of a header fetch with their defaults, written
// once: the engine's configuration holds them (its downloads and archive fetches read the
// retry delays, the stop drain and the disk check too) and hands them on whole to each
// refresh's configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace plimsa {

struct HeaderFetchTuning {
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
  std::int64_t headerBufferBytes = 33'554'432;
  std::vector<double> retryDelays{2, 8, 30};
  std::int64_t overviewWindow = 50'000;
  double headerWindowSeconds = 8;

  // Progress, leases and checks while a run stores.
  double headerEstimateWarmUp = 60;
  double headerStallSeconds = 15;
  double jobTouchSeconds = 20;
  double diskCheckSeconds = 10;
  double stopDrainSeconds = 8;

  // Planning.
  std::int64_t newestCount = 200'000;
  std::int64_t goToDateCount = 50'000;
  std::int64_t smallGapLimit = 5'000'000;
  std::int64_t rescanCount = 2000;
  std::optional<std::int64_t> daysArticleCap;
  std::optional<std::int64_t> groupSegmentCap;  // the header limit of a group that sets none
};

}  // namespace plimsa
