// The plain records of the library queries besides the shared group and set records:
// segments, gone counts, segment outcomes and upkeep progress. All fields are values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/GroupRecords.h"
#include "core/db/SetRecords.h"

namespace plimsa {

// One segment of a file as the download side needs it.
struct SegmentRef {
  std::int64_t part = 0;
  std::string messageID;
  std::int64_t bytes = 0;
  friend bool operator==(const SegmentRef&, const SegmentRef&) = default;
};

// Gone files and parts of sets or of a download.
struct GoneCount {
  std::int64_t files = 0;
  std::int64_t parts = 0;
  std::int64_t totalFiles = 0;
  std::int64_t totalParts = 0;
  std::int64_t dataFiles = 0;
  std::int64_t deadFiles = 0;

  bool isEmpty() const noexcept { return parts == 0; }
  bool all() const noexcept {
    return parts > 0 && (parts >= totalParts || (dataFiles > 0 && deadFiles >= dataFiles));
  }
  friend bool operator==(const GoneCount&, const GoneCount&) = default;
};

// A set nothing of which can be fetched any more: every part, or every data file, is gone.
bool isGone(const SetRow& set) noexcept;
// A set some of whose parts are gone, but not so many that the set is gone.
bool isPartlyGone(const SetRow& set) noexcept;

// The outcome of one part fetch, as the download bookkeeping hands it over.
struct SegmentOutcome {
  std::int64_t downloadFileID = 0;
  std::int64_t part = 0;
  std::int64_t state = 0;  // 1 done, 3 arrived with a bad checksum, else did not arrive
  std::int64_t bytes = 0;
  std::int64_t article = 0;
  std::vector<int> goneOn;  // lanes whose servers said the article is missing
  std::optional<int> from;  // the lane that delivered it
};

// Where the gone-mark tidy goes on.
struct GonePartCursor {
  std::int64_t file = 0;
  std::int64_t part = 0;
  friend bool operator==(const GonePartCursor&, const GonePartCursor&) = default;
};

// What one upkeep step reports.
struct UpkeepProgress {
  std::string task;
  std::int64_t done = 0;
  std::int64_t total = 0;
  int left = 0;
  bool waitingForIdle = false;
  friend bool operator==(const UpkeepProgress&, const UpkeepProgress&) = default;
};

// The state of one group's statistics recount.
struct GroupCount {
  std::int64_t group = 0;
  std::int64_t sets = 0;
  bool setsDone = false;
  std::optional<std::int64_t> files;
  std::int64_t span = 50000;
  bool byNumber = true;
  std::int64_t version = 0;
  std::int64_t truncations = 0;
};

// The in-memory plan of a group's file removal.
struct RemovalPlan {
  bool byNumber = false;
  std::int64_t after = 0;
  std::int64_t piece = 500;
};

}  // namespace plimsa
