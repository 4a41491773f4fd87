// RefreshConfig: the settings a header refresh reads: the fetch's tuning with the engine's
// defaults (HeaderFetchTuning), and what the run is given besides. The engine fills it from
// its own configuration; tests and tools set the fields they care about. The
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
#include "core/refresh/tuning/HeaderFetchTuning.h"

namespace plimsa {

struct RefreshConfig : HeaderFetchTuning {
  double readTimeout = 60;  // of the connections' NNTP options; named in one sentence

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
