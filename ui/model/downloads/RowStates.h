// RowStates: the tests of a download's state and post-processing stage that the downloads
// model's rules, orders and questions share.
#pragma once

#include "core/db/DownloadRecords.h"

namespace plimsa::ui::RowStates {

// Done, with or without damage.
constexpr bool isFinished(DownloadState state) noexcept {
  return state == DownloadState::done || state == DownloadState::doneDamaged;
}

// A post step works on the files now (fetching repair files is not one of these).
constexpr bool isBusy(PostStage stage) noexcept {
  return stage == PostStage::waiting || stage == PostStage::checking || stage == PostStage::repairing ||
         stage == PostStage::unpacking;
}

// A post step runs, fetching repair files included; a row whose step does not run is idle.
constexpr bool stepRuns(PostStage stage) noexcept { return isBusy(stage) || stage == PostStage::fetchingRepairFiles; }

}  // namespace plimsa::ui::RowStates
