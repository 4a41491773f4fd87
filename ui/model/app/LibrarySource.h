// LibrarySource: the engine's library operations that the application model's own work
// asks: the subscribed groups, the gone marks, the series regroup and the upkeep steps. The
// model makes one source per engine it builds (LibrarySource::of by default), so that tests
// can hand it sources that script the background loops' answers. Every operation is awaited
// from the main executor and resumes there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/db/GroupRecords.h"
#include "core/db/HeaderProgress.h"
#include "core/db/LibraryRows.h"

namespace plimsa {
class Engine;
}

namespace plimsa::ui {

class LibrarySource {
 public:
  virtual ~LibrarySource() = default;

  // The engine's own answers.
  static std::shared_ptr<LibrarySource> of(std::shared_ptr<Engine> engine);

  virtual Task<std::vector<GroupRow>> subscribedGroups(SubscribedSort sort) = 0;
  virtual Task<std::int64_t> goneMarkChanges() = 0;
  virtual Task<bool> matchGoneMarksToServers() = 0;
  virtual Task<RegroupStep> regroupSeriesStep() = 0;
  virtual Task<void> tidyGoneMarks(CancelToken token) = 0;
  virtual Task<std::optional<UpkeepProgress>> upkeepStep(bool allowIndexes) = 0;
};

}  // namespace plimsa::ui
